#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/records/RecordBuffer.h"
#include "host/records/RecordWriter.h"

// A JSON form that mirrors a record exactly, for people who inspect or repair saves: a record is an
// object with its members in wire order (or null); a dictionary is an array of [key, value] pairs in
// stored order; integers are exact over their whole range.
class RecordJsonError : public std::runtime_error {
 public:
  explicit RecordJsonError(const std::string& message) : std::runtime_error(message) {}
};

class RecordJson {
 public:
  using Json = nlohmann::ordered_json;

  // The twelve record type names.
  static const std::vector<std::string>& TypeNames();
  static bool IsTypeName(std::string_view name);

  // Reads one stored record of the named type into an empty slot and gives its JSON form.
  // A damaged input raises RecordEncodingError.
  static Json Decode(std::string_view typeName, std::span<const std::uint8_t> bytes, std::size_t* consumed = nullptr);
  // The bytes of the record that a JSON form describes; members the object leaves out take the value
  // of a newly constructed record. A form that does not fit raises RecordJsonError naming the member.
  static RecordBuffer Encode(std::string_view typeName, const Json& json,
                             StringEncoding encoding = StringEncoding::Utf8);

  // The same for a record held in memory (X one of the twelve records).
  template <class X>
  static Json ToJson(const std::optional<X>& record);
  template <class X>
  static std::optional<X> FromJson(const Json& json);
};
