#include "host/records/RecordJson.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <tuple>

#include "host/records/PlayerData.h"
#include "host/records/RecordSerializer.h"

namespace {

using Json = RecordJson::Json;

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

template <class S>
struct JsonCodec;

template <class I>
struct IntegerJson {
  static Json To(I v) { return Json(v); }
  static void From(const Json& j, I& v, const std::string& path) {
    const char* type = sizeof(I) == 4 ? "a 32-bit integer" : "a 64-bit integer";
    if (j.is_number_unsigned()) {
      const auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        Fail(path, "number " + j.dump() + " is out of range for " + type);
      v = static_cast<I>(u);
    } else if (j.is_number_integer()) {
      const auto s = j.get<std::int64_t>();
      if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max())
        Fail(path, "number " + j.dump() + " is out of range for " + type);
      v = static_cast<I>(s);
    } else if (j.is_number_float()) {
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
    v.emplace();
    v->reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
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
      if (!pair.is_array() || pair.size() != 2) Fail(at, "expected a [key, value] pair, got " + pair.dump());
      K key{};
      V value{};
      JsonCodec<K>::From(pair[0], key, at + "[0]");
      JsonCodec<V>::From(pair[1], value, at + "[1]");
      if (v->contains(key)) Fail(at, "duplicate key " + pair[0].dump());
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
      if (!known) Fail(path + "." + name, std::string("unknown member of ") + X::TypeName);
    }
  }
};

template <>
struct JsonCodec<MapCardData> : ObjectJson<MapCardData, MapCardData> {
  static void From(const Json& j, MapCardData& v, const std::string& path) {
    v = MapCardData{};
    FromObject(j, v, path);
  }
};

template <HeaderRecord X>
struct JsonCodec<std::optional<X>> : ObjectJson<X, std::optional<X>> {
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

struct TypeEntry {
  std::string name;
  std::function<Json(std::span<const std::uint8_t>, std::size_t*)> decode;
  std::function<RecordBuffer(const Json&, StringEncoding)> encode;
};

template <class X>
TypeEntry EntryFor() {
  return {X::TypeName,
          [](std::span<const std::uint8_t> bytes, std::size_t* consumed) {
            SlotType<X> slot{};
            const std::size_t n = RecordSerializer::Deserialize(bytes, slot);
            if (consumed) *consumed = n;
            return RecordJson::ToJson<X>(slot);
          },
          [](const Json& json, StringEncoding encoding) {
            const std::optional<X> record = RecordJson::FromJson<X>(json);
            if constexpr (HeaderRecord<X>) {
              return RecordSerializer::Serialize(record, encoding);
            } else {
              return RecordSerializer::Serialize(*record, encoding);
            }
          }};
}

const std::vector<TypeEntry>& Entries() {
  static const std::vector<TypeEntry> entries = {
      EntryFor<PlayerData>(),       EntryFor<SettingData>(),        EntryFor<ThemeData>(),
      EntryFor<PlayerAssetData>(),  EntryFor<PlayerCareerData>(),   EntryFor<LevelMapData>(),
      EntryFor<MapCardData>(),      EntryFor<OperationData>(),      EntryFor<PuzzleActivityData>(),
      EntryFor<PuzzleRewardData>(), EntryFor<DailyChallengeData>(), EntryFor<ChallengeDayData>(),
  };
  return entries;
}

const TypeEntry& EntryNamed(std::string_view name) {
  for (const auto& e : Entries())
    if (e.name == name) return e;
  throw RecordJsonError("unknown record type '" + std::string(name) + "'");
}

}  // namespace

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

RecordBuffer RecordJson::Encode(std::string_view typeName, const Json& json, StringEncoding encoding) {
  return EntryNamed(typeName).encode(json, encoding);
}

template <class X>
RecordJson::Json RecordJson::ToJson(const std::optional<X>& record) {
  if constexpr (HeaderRecord<X>) {
    return JsonCodec<std::optional<X>>::To(record);
  } else {
    return record ? JsonCodec<X>::To(*record) : Json(nullptr);
  }
}

template <class X>
std::optional<X> RecordJson::FromJson(const Json& json) {
  std::optional<X> slot;
  if constexpr (HeaderRecord<X>) {
    JsonCodec<std::optional<X>>::From(json, slot, X::TypeName);
  } else {
    slot.emplace();
    JsonCodec<X>::From(json, *slot, X::TypeName);
  }
  return slot;
}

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
