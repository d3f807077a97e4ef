// `vorpel save`: reads and writes player saves for game teams and support.
//   decode [FILE|-] [--type NAME]                       the stored record as JSON on stdout
//   encode [FILE|-] [--type NAME] [--utf16] [-o OUT]    the bytes of a record given as JSON
// Exit status: 0 done, 1 the input could not be read, decoded or encoded (the reason on stderr).

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "app/Commands.h"
#include "host/records/RecordEncodingError.h"
#include "host/records/RecordJson.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFailed = 1;

struct SaveOptions {
  std::string input = "-";
  std::string type = "PlayerData";
  bool utf16 = false;
  std::string output;
};

struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::uint8_t> ReadInput(const std::string& path) {
  if (path == "-") {
    std::cin >> std::noskipws;
    return {std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot open " + path);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw InputError("cannot read " + path);
  return bytes;
}

bool CheckType(const std::string& command, const std::string& type) {
  if (RecordJson::IsTypeName(type)) return true;
  std::string names;
  for (const auto& n : RecordJson::TypeNames()) names += (names.empty() ? "" : ", ") + n;
  std::cerr << "vorpel save " << command << ": unknown record type '" << type << "'; one of: " << names << '\n';
  return false;
}

int Decode(const SaveOptions& o) {
  if (!CheckType("decode", o.type)) return kFailed;
  std::vector<std::uint8_t> bytes;
  try {
    bytes = ReadInput(o.input);
  } catch (const InputError& e) {
    std::cerr << "vorpel save decode: " << e.what() << '\n';
    return kFailed;
  }
  RecordJson::Json json;
  std::size_t consumed = 0;
  try {
    json = RecordJson::Decode(o.type, bytes, &consumed);
  } catch (const RecordEncodingError& e) {
    // The encoding's own message, alone, so that scripts and support can match it.
    std::cerr << e.what() << '\n';
    return kFailed;
  }
  std::cout << json.dump(2, ' ', false, RecordJson::Json::error_handler_t::replace) << '\n';
  if (consumed < bytes.size())
    std::cerr << "note: " << bytes.size() - consumed << " bytes after the record were not read\n";
  return 0;
}

// The output appears whole or not at all: a half-written save is worse than none.
bool WriteOutput(const std::string& path, const RecordBuffer& bytes) {
  if (path.empty() || path == "-") {
    std::cout.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    return static_cast<bool>(std::cout);
  }
  const fs::path target(path);
  fs::path temp = target;
  temp += ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

int Encode(const SaveOptions& o) {
  if (!CheckType("encode", o.type)) return kFailed;
  RecordBuffer bytes;
  try {
    const auto text = ReadInput(o.input);
    const auto json = RecordJson::Json::parse(text.begin(), text.end());
    bytes = RecordJson::Encode(o.type, json, o.utf16 ? StringEncoding::Utf16 : StringEncoding::Utf8);
  } catch (const RecordJson::Json::parse_error& e) {
    std::cerr << "vorpel save encode: the input is not valid JSON: " << e.what() << '\n';
    return kFailed;
  } catch (const std::exception& e) {
    std::cerr << "vorpel save encode: " << e.what() << '\n';
    return kFailed;
  }
  if (!WriteOutput(o.output, bytes)) {
    std::cerr << "vorpel save encode: cannot write " << (o.output.empty() ? "stdout" : o.output) << '\n';
    return kFailed;
  }
  return 0;
}

const CommandRegistrar registrar([](CLI::App& root) {
  auto* save = root.add_subcommand("save", "Read and write player saves (the record encoding) as JSON");
  save->require_subcommand(1);
  auto options = std::make_shared<SaveOptions>();

  auto* decode = save->add_subcommand("decode", "Print a stored record as JSON");
  decode->add_option("file", options->input, "The stored record, or - for stdin")->capture_default_str();
  decode->add_option("--type", options->type, "Record type of the root value")->capture_default_str();
  decode->callback([options] { SetCommandExitCode(Decode(*options)); });

  auto* encode = save->add_subcommand("encode", "Write the bytes of a record given as JSON");
  encode->add_option("file", options->input, "The JSON form, or - for stdin")->capture_default_str();
  encode->add_option("--type", options->type, "Record type of the root value")->capture_default_str();
  encode->add_flag("--utf16", options->utf16, "Store text in the UTF-16 form instead of UTF-8");
  encode->add_option("-o,--output", options->output, "Where to write the bytes (default stdout)");
  encode->callback([options] { SetCommandExitCode(Encode(*options)); });
});

}  // namespace
