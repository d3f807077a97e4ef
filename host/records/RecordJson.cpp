#include "host/records/RecordJson.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "host/records/KeyHash.h"
#include "host/records/PlayerData.h"
#include "host/records/RecordSerializer.h"
#include "text/TextCodec.h"

namespace {

using Json = RecordJson::Json;

// The path grows as the codecs descend: it starts at the root's type name, then gains ".member"
// for a member and "[2]" for an element. The value of the third pair in a dictionary therefore
// ends in "[2][1]".
[[noreturn]] void Fail(const std::string& path, const std::string& problem) {
  throw RecordJsonError(path + ": " + problem);
}

std::string Kind(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a number with a fraction or exponent";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

// A value quoted in an error, cut short: a value from a damaged or hostile file can be any size.
constexpr std::size_t kExcerptLimit = 60;

void AppendExcerpt(const Json& j, std::string& text) {
  if (text.size() > kExcerptLimit) return;
  if (j.is_array() || j.is_object()) {
    text += j.is_array() ? '[' : '{';
    bool first = true;
    for (auto it = j.begin(); it != j.end() && text.size() <= kExcerptLimit; ++it) {
      if (!first) text += ',';
      first = false;
      if (j.is_object()) {
        AppendExcerpt(Json(it.key().substr(0, kExcerptLimit + 1)), text);
        text += ':';
      }
      AppendExcerpt(*it, text);
    }
    text += j.is_array() ? ']' : '}';
  } else if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    // A cut inside a character is mended by the replacing dump.
    text += TextCodec::ForTerminal(Json(s.substr(0, kExcerptLimit + 1)).dump(-1, ' ', false, Json::error_handler_t::replace));
  } else {
    text += j.dump();
  }
}


std::string Excerpt(const Json& j) {
  std::string text;
  AppendExcerpt(j, text);
  if (text.size() > kExcerptLimit) {
    text.resize(kExcerptLimit);
    text += "...";
  }
  return text;
}

// Left undefined on purpose of the build: a member type with no specialization below fails to
// compile instead of being converted in some default way.
template <class S>
struct JsonCodec;

template <class I>
struct IntegerJson {
  static Json To(I v) { return Json(v); }
  static void From(const Json& j, I& v, const std::string& path) {
    const char* type = sizeof(I) == 4 ? "a 32-bit integer" : "a 64-bit integer";
    // The parser stores a non-negative integer as unsigned and a negative one as signed. The
    // unsigned test has to come first, because is_number_integer is also true for unsigned values
    // and reading a large one as int64 would wrap.
    if (j.is_number_unsigned()) {
      const auto u = j.get<std::uint64_t>();
      // The comparison is made in 64 unsigned bits before narrowing: for a 32-bit member
      // 2147483647 passes and 2147483648 fails.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        Fail(path, "number " + j.dump() + " is out of range for " + type);
      v = static_cast<I>(u);
    } else if (j.is_number_integer()) {
      const auto s = j.get<std::int64_t>();
      // For a 64-bit member this can not fail, as s already has that range; for a 32-bit one it
      // refuses -2147483649.
      if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max())
        Fail(path, "number " + j.dump() + " is out of range for " + type);
      v = static_cast<I>(s);
    } else if (j.is_number_float()) {
      // The parser falls back to a float for an integer that fits no 64-bit type, and 1.0 is a
      // float as well, so the message names both causes.
      Fail(path, "expected " + std::string(type) + ", got " + j.dump() + " (too large, or not a whole number)");
    } else {
      Fail(path, "expected " + std::string(type) + ", got " + Kind(j));
    }
  }
};
template <>
struct JsonCodec<std::int32_t> : IntegerJson<std::int32_t> {};
template <>
struct JsonCodec<std::int64_t> : IntegerJson<std::int64_t> {};

template <>
struct JsonCodec<bool> {
  static Json To(bool v) { return Json(v); }
  static void From(const Json& j, bool& v, const std::string& path) {
    // Strict on purpose of the form: 0, 1 and "true" are refused rather than converted.
    if (!j.is_boolean()) Fail(path, "expected true or false, got " + Kind(j));
    v = j.get<bool>();
  }
};

template <>
struct JsonCodec<Text> {
  static Json To(const Text& v) { return v ? Json(*v) : Json(nullptr); }
  static void From(const Json& j, Text& v, const std::string& path) {
    if (j.is_null()) {
      v.reset();
    } else if (j.is_string()) {
      v = j.get<std::string>();
    } else {
      Fail(path, "expected a string or null, got " + Kind(j));
    }
  }
};

template <>
struct JsonCodec<std::string> {
  static Json To(const std::string& v) { return Json(v); }
  static void From(const Json& j, std::string& v, const std::string& path) {
    if (!j.is_string()) Fail(path, "expected a string (a dictionary key is never null), got " + Kind(j));
    v = j.get<std::string>();
  }
};

template <class E>
struct JsonCodec<List<E>> {
  static Json To(const List<E>& v) {
    // A null list becomes null and an empty one becomes [], and From keeps the two apart in the
    // same way.
    if (!v) return nullptr;
    Json a = Json::array();
    for (const auto& e : *v) a.push_back(JsonCodec<E>::To(e));
    return a;
  }
  static void From(const Json& j, List<E>& v, const std::string& path) {
    if (j.is_null()) {
      v.reset();
      return;
    }
    if (!j.is_array()) Fail(path, "expected an array or null, got " + Kind(j));
    // Starts from a fresh, empty list, so elements the target held before do not mix with the new
    // ones.
    v.emplace();
    v->reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      // The element is created in place and then filled by reference, so nested lists and records
      // are not built elsewhere and copied in.
      v->emplace_back();
      JsonCodec<E>::From(j[i], v->back(), path + "[" + std::to_string(i) + "]");
    }
  }
};

template <class K, class V>
struct JsonCodec<Dictionary<K, V>> {
  static Json To(const Dictionary<K, V>& v) {
    if (!v) return nullptr;
    Json a = Json::array();
    // Pairs are used instead of a JSON object because a key may be an integer, and because an
    // array keeps the order in which the dictionary is iterated.
    for (const auto& [key, value] : *v) a.push_back(Json::array({JsonCodec<K>::To(key), JsonCodec<V>::To(value)}));
    return a;
  }
  static void From(const Json& j, Dictionary<K, V>& v, const std::string& path) {
    if (j.is_null()) {
      v.reset();
      return;
    }
    if (!j.is_array()) Fail(path, "expected an array of [key, value] pairs or null, got " + Kind(j));
    v.emplace();
    v->reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      const std::string at = path + "[" + std::to_string(i) + "]";
      const Json& pair = j[i];
      // The shape must be checked before pair[0] and pair[1] are read, since indexing a const JSON
      // array past its end is not checked by the library.
      if (!pair.is_array() || pair.size() != 2) Fail(at, "expected a [key, value] pair, got " + Excerpt(pair));
      K key{};
      V value{};
      JsonCodec<K>::From(pair[0], key, at + "[0]");
      JsonCodec<V>::From(pair[1], value, at + "[1]");
      // Tested before the insert, which moves the key away. With [[1,"a"],[1,"b"]] the second pair
      // fails at "[1]" with "duplicate key 1".
      if (v->contains(key)) Fail(at, "duplicate key " + Excerpt(pair[0]));
      v->insert(std::move(key), std::move(value));
    }
  }
};

// Records, and the fixed-layout MapCardData: an object keyed by member name.
template <class X, class Slot>
struct ObjectJson {
  static Json To(const X& v) {
    Json o = Json::object();
    std::apply([&](auto... m) { ((o[m.Name] = JsonCodec<typename decltype(m)::Type>::To(v.*(m.Pointer))), ...); },
               X::Members());
    return o;
  }
  static void FromObject(const Json& j, X& v, const std::string& path) {
    if (!j.is_object()) Fail(path, "expected an object" + std::string(HeaderRecord<X> ? " or null" : "") + ", got " + Kind(j));
    for (const auto& item : j.items()) {
      const std::string& name = item.key();
      const Json& value = item.value();
      bool known = false;
      std::apply(
          [&](auto... m) {
            auto one = [&](auto member) {
              if (known || name != member.Name) return;
              known = true;
              JsonCodec<typename decltype(member)::Type>::From(value, v.*(member.Pointer), path + "." + name);
            };
            (one(m), ...);
          },
          X::Members());
      if (!known) Fail(path + "." + TextCodec::Excerpt(name), std::string("unknown member of ") + X::TypeName);
    }
  }
};

template <>
struct JsonCodec<MapCardData> : ObjectJson<MapCardData, MapCardData> {
  static void From(const Json& j, MapCardData& v, const std::string& path) {
    // FromObject writes only the members present, so the reset keeps old values of the target from
    // surviving in those left out.
    v = MapCardData{};
    FromObject(j, v, path);
  }
};

template <HeaderRecord X>
struct JsonCodec<std::optional<X>> : ObjectJson<X, std::optional<X>> {
  // The base To is named in full because this To hides it; it handles only a record that is
  // present.
  static Json To(const std::optional<X>& v) { return v ? ObjectJson<X, std::optional<X>>::To(*v) : Json(nullptr); }
  static void From(const Json& j, std::optional<X>& v, const std::string& path) {
    if (j.is_null()) {
      v.reset();
      return;
    }
    v.emplace();  // members left out keep the new record's values
    ObjectJson<X, std::optional<X>>::FromObject(j, *v, path);
  }
};

// The stored bytes read straight into JSON text, member by member, with the reading rules of the
// record layer: its reader for every value, a record's unstored members at their zero values, its
// errors with their messages. Nothing of the record is kept but the keys of the dictionary being read.
// Out is one of the two below: TextOut writes the text, NoOut only reads.

// The text that nlohmann's dump(2) gives for the same form.
class TextOut {
 public:
  // Only a reference to the sink is kept, so the sink must outlive this object.
  explicit TextOut(const RecordJson::TextSink& sink) : _sink(sink) {}
  void Null() { Scalar("null"); }
  void Bool(bool v) { Scalar(v ? "true" : "false"); }
  template <class I>
  void Integer(I v) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars always has
    // room and its error code need not be looked at.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    Scalar(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  void String(std::string_view text) {
    Place();
    Escaped(text);
    Spill();
  }
  // Place comes before the push, so that the comma and indent belong to the enclosing container
  // and not to the one being opened.
  void Open(char bracket) {
    Place();
    _text += bracket;
    _first.push_back(true);
  }
  void Close(char bracket) {
    // An empty container closes on the same line, as [] or {}. Otherwise the level is popped
    // before the new line, which puts the bracket at the indent of the enclosing level.
    const bool empty = _first.back();
    _first.pop_back();
    if (!empty) NewLine();
    _text += bracket;
    Spill();
  }
  void Key(const char* name) {
    Separate();
    _text += '"';
    _text += name;  // member names are plain identifiers
    _text += "\": ";
    // Tells the next Place that the value follows on this line, without a comma or line break of
    // its own.
    _afterKey = true;
  }
  // Hands over what is buffered. It must also be called once after the last value, or the tail
  // shorter than a chunk never reaches the sink.
  void Finish() {
    _sink(_text);
    _text.clear();
  }

 private:
  void Scalar(std::string_view text) {
    Place();
    _text += text;
    Spill();
  }
  // Where a value goes: after its key, as the next element of an array, or alone at the root.
  void Place() {
    if (_afterKey) {
      _afterKey = false;
    } else if (!_first.empty()) {
      Separate();
    }
  }
  void Separate() {
    if (!_first.back()) _text += ',';
    _first.back() = false;
    NewLine();
  }
  void NewLine() {
    _text += '\n';
    _text.append(2 * _first.size(), ' ');
  }
  void Escaped(std::string_view text) {
    // The reader gives valid UTF-8 only, so escaping is all there is to do.
    _text += '"';
    bool skip = false;
    for (const char& c : text) {
      if (skip) {
        skip = false;
        continue;
      }
      switch (c) {
        case '"': _text += "\\\""; break;
        case '\\': _text += "\\\\"; break;
        case '\b': _text += "\\b"; break;
        case '\f': _text += "\\f"; break;
        case '\n': _text += "\\n"; break;
        case '\r': _text += "\\r"; break;
        case '\t': _text += "\\t"; break;
        default: {
          // DEL and U+0080..U+009F are controls too, which a terminal may act on.
          const auto u = static_cast<unsigned char>(c);
          const auto next = &c + 1 < text.data() + text.size() ? static_cast<unsigned char>(*(&c + 1)) : 0;
          unsigned control = u < 0x20 || u == 0x7F ? u : 0x100;
          if (u == 0xC2 && next >= 0x80 && next <= 0x9F) control = next;
          if (control == 0x100) {
            _text += c;
            break;
          }
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", control);
          _text += code;
          if (u == 0xC2) skip = true;
        }
      }
    }
    _text += '"';
  }
  void Spill() {
    if (_text.size() >= kChunk) Finish();
  }

  static constexpr std::size_t kChunk = 64 * 1024;
  const RecordJson::TextSink& _sink;
  std::string _text;
  std::vector<bool> _first;  // per open object or array: nothing in it yet
  bool _afterKey = false;
};

// Has the same calls as TextOut with empty bodies, so a check runs the very same reading code, and
// raises the same errors, without producing text.
struct NoOut {
  void Null() {}
  void Bool(bool) {}
  template <class I>
  void Integer(I) {}
  void String(std::string_view) {}
  void Open(char) {}
  void Close(char) {}
  void Key(const char*) {}
};

template <class S>
struct StreamCodec;

template <class I>
struct StreamScalar {
  template <class Out>
  static void Read(RecordReader& r, Out& out) {
    I v;
    r.ReadFixed(v);
    // A bool must print as true or false, and to_chars does not accept one.
    if constexpr (std::is_same_v<I, bool>) {
      out.Bool(v);
    } else {
      out.Integer(v);
    }
  }
  template <class Out>
  static void Zero(Out& out) {
    if constexpr (std::is_same_v<I, bool>) {
      out.Bool(false);
    } else {
      out.Integer(I{0});
    }
  }
  // Returns the key instead of writing it, because the dictionary reader needs it twice: for the
  // text and for finding duplicates.
  static I Key(RecordReader& r) {
    I v;
    r.ReadFixed(v);
    return v;
  }
  template <class Out>
  static void PutKey(Out& out, I key) {
    out.Integer(key);
  }
};
template <>
struct StreamCodec<bool> : StreamScalar<bool> {};
template <>
struct StreamCodec<std::int32_t> : StreamScalar<std::int32_t> {};
template <>
struct StreamCodec<std::int64_t> : StreamScalar<std::int64_t> {};

// What is null in a record's zero value: text, collections and nested records.
struct StreamNullable {
  template <class Out>
  static void Zero(Out& out) {
    out.Null();
  }
  // A collection's count; false, with the null written, for a null collection.
  template <class Out>
  static bool Count(RecordReader& r, Out& out, std::int32_t& count) {
    // The count is stored even when the result is false, but callers must then return at once:
    // null is already written, and opening a bracket would add a second value.
    count = r.ReadCount();
    if (count != RecordReader::NullCount) return true;
    out.Null();
    return false;
  }
};

template <>
struct StreamCodec<Text> : StreamNullable {
  template <class Out>
  static void Read(RecordReader& r, Out& out) {
    Text text;
    r.ReadText(text);
    if (text) {
      out.String(*text);
    } else {
      out.Null();
    }
  }
};

// Offers only the key calls. A plain string used as a member or element would not compile here;
// Text is the type for those.
template <>
struct StreamCodec<std::string> {
  static std::string Key(RecordReader& r) {
    std::string key;
    r.ReadKeyText(key);
    return key;
  }
  template <class Out>
  static void PutKey(Out& out, const std::string& key) {
    out.String(key);
  }
};

template <class X>
struct StreamMembers {
  // The callback must write exactly one value for each member, since its key has already been
  // written. The index counts up in Members() order, and the record reader compares it with the
  // stored member count.
  template <class Out, class Each>
  static void Object(Out& out, Each&& each) {
    out.Open('{');
    std::size_t index = 0;
    std::apply([&](auto... m) { ((out.Key(m.Name), each(m, index++)), ...); }, X::Members());
    out.Close('}');
  }
};

template <>
struct StreamCodec<MapCardData> {
  template <class Out>
  static void Read(RecordReader& r, Out& out) {
    MapCardData card;
    // The card's memory layout is its stored layout, so reordering members or changing their size
    // changes the format. memcpy is used because the bytes need not be aligned for the struct.
    std::memcpy(&card, r.Take(sizeof card), sizeof card);
    StreamMembers<MapCardData>::Object(out, [&](auto m, std::size_t) { out.Integer(card.*(m.Pointer)); });
  }
};

template <class E>
struct StreamCodec<List<E>> : StreamNullable {
  template <class Out>
  static void Read(RecordReader& r, Out& out) {
    std::int32_t count;
    if (!StreamNullable::Count(r, out, count)) return;
    out.Open('[');
    for (std::int32_t i = 0; i < count; ++i) StreamCodec<E>::Read(r, out);
    out.Close(']');
  }
};

template <class K, class V>
struct StreamCodec<Dictionary<K, V>> : StreamNullable {
  template <class Out>
  static void Read(RecordReader& r, Out& out) {
    std::int32_t count;
    if (!StreamNullable::Count(r, out, count)) return;
    // Lives for one dictionary only, so the same key may appear in two different ones. The error
    // names the key held in the set, since the one just read has been handed to insert.
    std::unordered_set<K, KeyHash> seen;
    out.Open('[');
    for (std::int32_t i = 0; i < count; ++i) {
      K key = StreamCodec<K>::Key(r);
      out.Open('[');
      StreamCodec<K>::PutKey(out, key);
      StreamCodec<V>::Read(r, out);
      out.Close(']');
      // Checked once the value is read, as the record layer does.
      if (const auto [at, added] = seen.insert(std::move(key)); !added) RecordEncodingError::DuplicateKey(KeyText(*at));
    }
    out.Close(']');
  }
};

template <HeaderRecord X>
struct StreamCodec<std::optional<X>> : StreamNullable {
  template <class Out>
  static void Read(RecordReader& r, Out& out) {
    // The members this build knows, fixed at compile time. More stored members than that is an
    // error, while fewer is accepted.
    constexpr int N = static_cast<int>(std::tuple_size_v<decltype(X::Members())>);
    const int h = r.ReadMemberCountHeader();
    if (h == RecordReader::NullHeader) {
      out.Null();
      return;
    }
    if (h > N) RecordEncodingError::MemberCount(X::TypeName, N, h);
    StreamMembers<X>::Object(out, [&](auto m, std::size_t index) {
      using M = typename decltype(m)::Type;
      // Stored members are matched by position, not name. With 5 members and a header of 3,
      // indexes 0 to 2 are read and 3 and 4 get zero values, so a new member has to go at the end
      // of Members().
      if (index < static_cast<std::size_t>(h)) {
        StreamCodec<M>::Read(r, out);
      } else {
        StreamCodec<M>::Zero(out);  // a member an older build did not store
      }
    });
  }
};

// Hides the record type behind three functions, which lets the type be picked by name at run time.
struct TypeEntry {
  std::string name;
  std::function<Json(std::span<const std::uint8_t>, std::size_t*)> decode;
  std::function<RecordBuffer(const Json&, StringEncoding)> encode;
  // Writes the text to the sink, or with none only reads; gives the bytes consumed.
  std::function<std::size_t(std::span<const std::uint8_t>, const RecordJson::TextSink*)> stream;
};

template <class X>
TypeEntry EntryFor() {
  return {X::TypeName,
          [](std::span<const std::uint8_t> bytes, std::size_t* consumed) {
            SlotType<X> slot{};
            const std::size_t n = RecordSerializer::Deserialize(bytes, slot);
            // The caller may pass null when it does not need the number of bytes used.
            if (consumed) *consumed = n;
            return RecordJson::ToJson<X>(slot);
          },
          [](const Json& json, StringEncoding encoding) {
            const std::optional<X> record = RecordJson::FromJson<X>(json);
            if constexpr (HeaderRecord<X>) {
              return RecordSerializer::Serialize(record, encoding);
            } else {
              // Dereferencing is fine without a test, because FromJson gives a type that is not a
              // header record a value before filling it.
              return RecordSerializer::Serialize(*record, encoding);
            }
          },
          [](std::span<const std::uint8_t> bytes, const RecordJson::TextSink* sink) {
            RecordReader reader(bytes);
            if (sink) {
              TextOut out(*sink);
              StreamCodec<SlotType<X>>::Read(reader, out);
              // Needed only on success: if the read throws, the text still buffered is dropped
              // with the writer.
              out.Finish();
            } else {
              NoOut out;
              StreamCodec<SlotType<X>>::Read(reader, out);
            }
            return reader.Consumed();
          }};
}

// Built on the first call and shared afterwards. A root type missing from this list is unknown to
// every call that takes a name, and the order here is the order TypeNames reports.
const std::vector<TypeEntry>& Entries() {
  static const std::vector<TypeEntry> entries = {
      EntryFor<PlayerData>(),       EntryFor<SettingData>(),        EntryFor<ThemeData>(),
      EntryFor<PlayerAssetData>(),  EntryFor<PlayerCareerData>(),   EntryFor<LevelMapData>(),
      EntryFor<MapCardData>(),      EntryFor<OperationData>(),      EntryFor<PuzzleActivityData>(),
      EntryFor<PuzzleRewardData>(), EntryFor<DailyChallengeData>(), EntryFor<ChallengeDayData>(),
  };
  return entries;
}

// Matches the exact name with a plain scan and throws instead of returning null, so callers use
// the result directly.
const TypeEntry& EntryNamed(std::string_view name) {
  for (const auto& e : Entries())
    if (e.name == name) return e;
  throw RecordJsonError("unknown record type '" + std::string(name) + "'");
}

}  // namespace

// Filled once from Entries(), so the names can not drift from the types that can be converted; the
// reference stays valid until the program ends.
const std::vector<std::string>& RecordJson::TypeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& e : Entries()) n.push_back(e.name);
    return n;
  }();
  return names;
}

bool RecordJson::IsTypeName(std::string_view name) {
  const auto& names = TypeNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

RecordJson::Json RecordJson::Decode(std::string_view typeName, std::span<const std::uint8_t> bytes,
                                    std::size_t* consumed) {
  return EntryNamed(typeName).decode(bytes, consumed);
}

// Text reaches the sink while the bytes are still being read, so damage found late throws after
// earlier chunks were delivered. A caller that must not keep partial output can call Check first
// or discard what it received.
std::size_t RecordJson::WriteJson(std::string_view typeName, std::span<const std::uint8_t> bytes,
                                  const TextSink& out) {
  return EntryNamed(typeName).stream(bytes, &out);
}

// A null sink selects NoOut. The result is the number of bytes consumed, which lets a caller
// compare it with the size of the input.
std::size_t RecordJson::Check(std::string_view typeName, std::span<const std::uint8_t> bytes) {
  return EntryNamed(typeName).stream(bytes, nullptr);
}

namespace {

// The parser's own message, cut short: for a syntax error or a number past any double it quotes the
// token whole.
RecordJsonError NotJson(const std::exception& e) {
  std::string what = e.what();
  if (what.size() > 200) what = what.substr(0, 200) + "...";
  return RecordJsonError("the input is not valid JSON: " + TextCodec::ForTerminal(what));
}

template <class... X>
constexpr std::size_t MostMembers() {
  return std::max({std::tuple_size_v<decltype(X::Members())>...});
}
// No record has more members than this, so no object of the form has more names.
constexpr std::size_t kMostMembers =
    MostMembers<PlayerData, SettingData, ThemeData, PlayerAssetData, PlayerCareerData, LevelMapData, MapCardData, OperationData,
                PuzzleActivityData, PuzzleRewardData, DailyChallengeData, ChallengeDayData>();

// A first pass over the text that builds nothing: it refuses a form nested deeper than any record goes,
// an object that gives a member twice (which the tree would silently keep one of, where a dictionary
// key given twice is refused), and one with more members than any record (the tree keeps an object's
// members in order and looks each new one up among them, quadratic in a wide object). The tree is
// then built by the plain parser: the parser's own per-event hook re-scans the enclosing array at the
// end of every object, quadratic in a long list.
class FormCheck {
 public:
  using number_integer_t = RecordJson::Json::number_integer_t;
  using number_unsigned_t = RecordJson::Json::number_unsigned_t;
  using number_float_t = RecordJson::Json::number_float_t;
  using string_t = RecordJson::Json::string_t;
  using binary_t = RecordJson::Json::binary_t;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) {
    Deeper();
    // Each level's names are kept and cleared, so that a long list of small objects builds nothing each.
    if (_objects == _names.size()) _names.emplace_back();
    _names[_objects].Clear();
    ++_objects;
    return true;
  }
  bool key(string_t& name) {
    Names& names = _names[_objects - 1];
    if (names.Size() == kMostMembers)
      throw RecordJsonError("an object gives more than " + std::to_string(kMostMembers) + " members, more than any record has (the member \"" +
                            TextCodec::Excerpt(name) + "\")");
    if (!names.Add(name)) throw RecordJsonError("the member \"" + TextCodec::Excerpt(name) + "\" is given twice in one object");
    return true;
  }
  bool end_object() {
    --_objects;
    --_depth;
    return true;
  }
  bool start_array(std::size_t) {
    Deeper();
    return true;
  }
  bool end_array() {
    --_depth;
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw NotJson(e);
  }

 private:
  void Deeper() {
    if (_depth >= RecordJson::kMaxDepth)
      throw RecordJsonError("the JSON nests deeper than " + std::to_string(RecordJson::kMaxDepth) +
                            " levels, which no record form does");
    ++_depth;
  }

  // The names of one open object: a few compared in turn (every record's own objects), more in a set
  // with keyed hashing, as they come from the input.
  class Names {
   public:
    void Clear() {
      _few.clear();
      _many.clear();
    }
    bool Add(const std::string& name) {
      if (_many.empty()) {
        if (std::find(_few.begin(), _few.end(), name) != _few.end()) return false;
        _few.push_back(name);
        if (_few.size() > kFew) _many.insert(_few.begin(), _few.end());
        return true;
      }
      return _many.insert(name).second;
    }
    std::size_t Size() const { return _many.empty() ? _few.size() : _many.size(); }

   private:
    static constexpr std::size_t kFew = 16;
    std::vector<std::string> _few;
    std::unordered_set<std::string, KeyHash> _many;
  };

  int _depth = 0;
  std::size_t _objects = 0;
  std::vector<Names> _names;
};

}  // namespace

namespace {

// Builds the tree of a form the check has passed, so that nothing of it is ever copied: the library's
// own builder grows an object's members by copying them whole (a member is not moved without the
// chance of an error), twice the memory, and a copy that runs out of memory is freed inside the
// library in a way that takes memory again, which ends the process. Here each open object's members
// are gathered and moved into an object of their number at its end, and what is built is released
// without taking memory when building fails.
class TreeBuilder {
 public:
  using Json = RecordJson::Json;
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  ~TreeBuilder() {
    for (auto& open : _open) {
      for (auto& item : open.items) RecordJson::Release(item);
      for (auto& member : open.members) RecordJson::Release(member.second);
    }
    RecordJson::Release(_root);
  }

  bool null() { return Put(Json(nullptr)); }
  bool boolean(bool value) { return Put(Json(value)); }
  bool number_integer(number_integer_t value) { return Put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return Put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) { return Put(Json(value)); }
  bool string(string_t& value) { return Put(Json(std::move(value))); }
  bool binary(binary_t& value) { return Put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) {
    _open.emplace_back();
    _open.back().object = true;
    return true;
  }
  bool key(string_t& name) {
    _open.back().key = std::move(name);
    return true;
  }
  bool end_object() {
    Json object(Json::value_t::object);
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(_open.back().members.size());
    // Names were checked once each by the form check: appended, not looked up again.
    for (auto& [name, value] : _open.back().members) members.Container::emplace_back(std::move(name), std::move(value));
    _open.pop_back();
    return Put(std::move(object));
  }
  bool start_array(std::size_t) {
    _open.emplace_back();
    return true;
  }
  bool end_array() {
    Json array(Json::value_t::array);
    array.get_ref<Json::array_t&>() = std::move(_open.back().items);
    _open.pop_back();
    return Put(std::move(array));
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw NotJson(e);
  }

  Json Take() { return std::move(_root); }

 private:
  struct Open {
    bool object = false;
    std::string key;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;
  };
  // A value that cannot be added (its container cannot grow) is released here: left to the caller's
  // destructor, the library would take memory to free it.
  bool Put(Json&& value) {
    try {
      if (_open.empty()) {
        _root = std::move(value);
      } else if (_open.back().object) {
        _open.back().members.emplace_back(std::move(_open.back().key), std::move(value));
      } else {
        _open.back().items.push_back(std::move(value));
      }
    } catch (...) {
      RecordJson::Release(value);
      throw;
    }
    return true;
  }

  std::vector<Open> _open;
  Json _root;
};

}  // namespace

void RecordJson::Release(Json& json) noexcept {
  // From the leaves up (the check keeps the depth to kMaxDepth), so that every container is empty when
  // the library frees it, and moves nothing.
  if (json.is_array()) {
    auto& items = json.get_ref<Json::array_t&>();
    for (auto& item : items) Release(item);
    items.clear();
  } else if (json.is_object()) {
    auto& members = json.get_ref<Json::object_t&>();
    for (auto& member : members) Release(member.second);
    members.clear();
  }
  json = nullptr;
}

RecordJson::Json RecordJson::Parse(std::string_view text) {
  FormCheck check;
  Json::sax_parse(text.begin(), text.end(), &check);
  TreeBuilder builder;
  try {
    Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception& e) {
    // Not expected once the check has read the same text; kept so that any difference between the two
    // readings is still the input's error.
    throw NotJson(e);
  }
  return builder.Take();
}

RecordBuffer RecordJson::Encode(std::string_view typeName, const Json& json, StringEncoding encoding) {
  return EntryNamed(typeName).encode(json, encoding);
}

template <class X>
RecordJson::Json RecordJson::ToJson(const std::optional<X>& record) {
  // A header record's codec handles the empty case itself. Other types have a codec for the bare
  // value only, so null is produced here.
  if constexpr (HeaderRecord<X>) {
    return JsonCodec<std::optional<X>>::To(record);
  } else {
    return record ? JsonCodec<X>::To(*record) : Json(nullptr);
  }
}

template <class X>
std::optional<X> RecordJson::FromJson(const Json& json) {
  // A codec that fails midway leaves its target half filled; the slot is local, so the exception
  // discards it.
  std::optional<X> slot;
  if constexpr (HeaderRecord<X>) {
    JsonCodec<std::optional<X>>::From(json, slot, X::TypeName);
  } else {
    // The codec needs an existing object to fill. JSON null is refused for such a type, as its
    // codec expects an object.
    slot.emplace();
    JsonCodec<X>::From(json, *slot, X::TypeName);
  }
  return slot;
}

// The template bodies are in this .cpp, so other source files can link only against the
// instantiations listed here. A new root type needs a line below as well as one in Entries().
#define VORPEL_RECORD_JSON(X)                                                       \
  template RecordJson::Json RecordJson::ToJson<X>(const std::optional<X>& record); \
  template std::optional<X> RecordJson::FromJson<X>(const Json& json);
VORPEL_RECORD_JSON(PlayerData)
VORPEL_RECORD_JSON(SettingData)
VORPEL_RECORD_JSON(ThemeData)
VORPEL_RECORD_JSON(PlayerAssetData)
VORPEL_RECORD_JSON(PlayerCareerData)
VORPEL_RECORD_JSON(LevelMapData)
VORPEL_RECORD_JSON(MapCardData)
VORPEL_RECORD_JSON(OperationData)
VORPEL_RECORD_JSON(PuzzleActivityData)
VORPEL_RECORD_JSON(PuzzleRewardData)
VORPEL_RECORD_JSON(DailyChallengeData)
VORPEL_RECORD_JSON(ChallengeDayData)
