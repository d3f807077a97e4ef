// `vorpel prefs`: reads and changes the preferences of an app data folder, the way QA sets up a
// launch ("IsFirstOpenGame", an orientation mode) without playing up to it.
//
// Exit status: 0 done, 1 the key is not set (get), 2 an error; 64 for a wrong command line, such as a
// --data that names something other than a folder or a value that is not of its --type.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "app/Commands.h"
#include "engine/Preferences.h"
#include "text/TextCodec.h"

namespace {

namespace fs = std::filesystem;

constexpr int kNotSet = 1;
constexpr int kError = 2;

const char* TypeName(const Preferences::Value& v) {
  switch (v.index()) {
    case 0:
      return "int";
    case 1:
      return "float";
    default:
      return "string";
  }
}

const char* Article(const Preferences::Value& v) { return v.index() == 0 ? "an" : "a"; }

// Strings quoted and escaped, so that an empty value, spaces and line breaks stay visible.
std::string Show(const Preferences::Value& v) {
  if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
  if (const auto* f = std::get_if<float>(&v)) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *f);
    return ec == std::errc{} ? std::string(buffer, end) : "?";
  }
  // Quotes, backslashes and the usual controls as JSON writes them; every other control, and a byte
  // that is no part of UTF-8, as the terminal's text shows them.
  std::string shown = "\"";
  for (const char c : std::get<std::string>(v)) {
    switch (c) {
      case '"': shown += "\\\""; break;
      case '\\': shown += "\\\\"; break;
      case '\b': shown += "\\b"; break;
      case '\f': shown += "\\f"; break;
      case '\n': shown += "\\n"; break;
      case '\r': shown += "\\r"; break;
      case '\t': shown += "\\t"; break;
      default: shown += c;
    }
  }
  return TextCodec::ForTerminal(shown) + "\"";
}

// Keys print as they are, so that the usual ones read plainly, unless that would make a line
// ambiguous: a key with a tab, a line break or another control character, a byte that is no UTF-8, an
// empty key, or one that begins with a quote prints quoted and escaped like a string value.
std::string ShowKey(const std::string& key) {
  const bool plain = !key.empty() && key.front() != '"' && TextCodec::ForTerminal(key) == key;
  return plain ? key : Show(Preferences::Value(key));
}

std::string Raw(const Preferences::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return Show(v);
}

void PrintEntry(const std::string& key, const Preferences::Value& v) {
  std::cout << ShowKey(key) << '\t' << TypeName(v) << '\t' << Show(v) << '\n';
}

void PrintUnreadable(const std::string& key) { std::cout << ShowKey(key) << "\tdamaged\t-\n"; }

// Reading never creates or changes a store: a folder without one simply has nothing set, and a
// read-only copy (a backup, a device image) reads as well as the live one.
std::unique_ptr<Preferences> OpenToRead(const fs::path& data) {
  auto file = data / Preferences::FileName;
  if (!fs::exists(file)) return nullptr;
  return Preferences::OpenToRead(file);
}

// Deleting from a folder without a store has nothing to do, and makes none.
std::unique_ptr<Preferences> OpenToChange(const fs::path& data) {
  auto file = data / Preferences::FileName;
  if (!fs::exists(file)) return nullptr;
  return std::make_unique<Preferences>(file);
}

template <class F>
void Run(F&& body) {
  try {
    SetCommandExitCode(body());
  } catch (const std::exception& e) {
    std::cerr << "vorpel prefs: " << e.what() << '\n';
    SetCommandExitCode(kError);
  }
}

std::optional<Preferences::Value> Parse(const std::string& type, const std::string& text) {
  if (type == "string") return Preferences::Value(text);
  std::string_view digits = text;
  // from_chars takes a '-' but no '+': one '+' is let through, and no second sign after it.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return std::nullopt;
  }
  const char* first = digits.data();
  const char* last = first + digits.size();
  if (type == "int") {
    int32_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (digits.empty() || ec != std::errc{} || end != last) return std::nullopt;
    return Preferences::Value(value);
  }
  float value = 0.0f;
  auto [end, ec] = std::from_chars(first, last, value);
  if (digits.empty() || ec != std::errc{} || end != last) return std::nullopt;
  return Preferences::Value(value);
}

struct Options {
  std::string data;
  std::string key;
  std::string value;
  std::string type;
  bool raw = false;
};

// A folder, or a path where one can be made; anything else is a mistake to report, not a folder with
// nothing set in it.
std::string CheckDataFolder(const std::string& path) {
  if (path.empty()) return "an empty path names no folder";
  // The folder itself, or where it is missing, the nearest part of its path that is there.
  for (fs::path p = fs::absolute(path); !p.empty(); p = p.parent_path()) {
    std::error_code error;
    const auto status = fs::status(p, error);
    if (status.type() == fs::file_type::not_found) {
      if (p == p.parent_path()) break;
      continue;
    }
    if (error) return "cannot use " + p.string() + ": " + error.message();
    if (status.type() != fs::file_type::directory) return p.string() + " is not a folder";
    break;
  }
  return {};
}

void AddData(CLI::App& command, Options& o) {
  command.add_option("--data", o.data, "The app data folder that holds the preferences")
      ->required()
      ->check(CLI::Validator([](std::string& path) { return CheckDataFolder(path); }, "FOLDER"));
}

CommandRegistrar registrar([](CLI::App& root) {
  auto o = std::make_shared<Options>();
  auto* prefs = root.add_subcommand("prefs", "Read and change the preferences of an app data folder");
  prefs->require_subcommand(1);

  auto* list =
      prefs->add_subcommand("list", "Every key with its type and value, one per line: key, type, value");
  AddData(*list, *o);
  list->callback([o] {
    Run([&] {
      auto store = OpenToRead(o->data);
      if (!store) return 0;
      // An entry another program left with no value of its kind is listed too, in key order: the host
      // reads it as not set, and `delete` removes it.
      std::vector<std::string> unreadable;
      const auto entries = store->All(&unreadable);
      auto damaged = unreadable.begin();
      for (const auto& e : entries) {
        for (; damaged != unreadable.end() && *damaged < e.key; ++damaged) PrintUnreadable(*damaged);
        PrintEntry(e.key, e.value);
      }
      for (; damaged != unreadable.end(); ++damaged) PrintUnreadable(*damaged);
      return 0;
    });
  });

  auto* get =
      prefs->add_subcommand("get", "One key's type and value; \"not set\" and status 1 when it has none");
  AddData(*get, *o);
  get->add_option("key", o->key, "The key")->required();
  get->add_flag("--raw", o->raw, "Print only the value, strings unquoted");
  get->callback([o] {
    Run([&] {
      auto store = OpenToRead(o->data);
      auto value = store ? store->Get(o->key) : std::nullopt;
      if (!value && store && store->HasEntry(o->key)) {
        std::cerr << "vorpel prefs: " << ShowKey(o->key) << " holds no value the host can read (written by another program: a value "
                  << "not of its kind, or a key stored other than as text); the host reads it as not set\n";
        return kError;
      }
      if (!value) {
        std::cout << ShowKey(o->key) << ": not set\n";
        return kNotSet;
      }
      if (o->raw)
        std::cout << Raw(*value) << '\n';
      else
        PrintEntry(o->key, *value);
      return 0;
    });
  });

  auto* set = prefs->add_subcommand("set", "Store a value under a key, as an int, a float or a string");
  AddData(*set, *o);
  set->add_option("key", o->key, "The key")->required();
  set->add_option("value", o->value, "The value")->required();
  set->add_option("--type", o->type, "int (32-bit), float (32-bit) or string")
      ->required()
      ->check(CLI::IsMember({"int", "float", "string"}));
  set->callback([o] {
    Run([&] {
      auto value = Parse(o->type, o->value);
      if (!value) {
        // A wrong command line, like a --type that is none of the three.
        std::cerr << "vorpel prefs: value " << Show(Preferences::Value(o->value)) << " is not a 32-bit " << o->type << '\n';
        return kUsageStatus;
      }
      Preferences store(Preferences::FileIn(o->data));
      if (auto before = store.Get(o->key); before && before->index() != value->index())
        std::cerr << "vorpel prefs: note: " << Show(Preferences::Value(o->key)) << " held " << Article(*before) << ' '
                  << TypeName(*before) << ", now " << Article(*value) << ' ' << TypeName(*value) << '\n';
      if (const auto* i = std::get_if<int32_t>(&*value))
        store.SetInt(o->key, *i);
      else if (const auto* f = std::get_if<float>(&*value))
        store.SetFloat(o->key, *f);
      else
        store.SetString(o->key, std::get<std::string>(*value));
      PrintEntry(o->key, *store.Get(o->key));
      return 0;
    });
  });

  auto* del = prefs->add_subcommand("delete", "Remove a key, as if it had never been set");
  AddData(*del, *o);
  del->add_option("key", o->key, "The key")->required();
  del->callback([o] {
    Run([&] {
      if (auto store = OpenToChange(o->data)) store->DeleteKey(o->key);
      return 0;
    });
  });
});

}  // namespace
