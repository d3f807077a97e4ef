#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // The JSON form of one stored record written as it is read, the text that Decode's form prints with
  // two-space indents, handed to `out` in pieces: memory stays at the size of the input whatever the
  // record holds. A damaged input raises RecordEncodingError part-way through the text, so a caller
  // that wants all or nothing reads the input with Check first. Returns the bytes consumed.
  using TextSink = std::function<void(std::string_view)>;
  static std::size_t WriteJson(std::string_view typeName, std::span<const std::uint8_t> bytes, const TextSink& out);
  // Reads one stored record as WriteJson does, keeping nothing: the same errors, the bytes consumed.
  static std::size_t Check(std::string_view typeName, std::span<const std::uint8_t> bytes);

  // Parses a JSON form, refusing one nested deeper than any record form goes (kMaxDepth), so that
  // neither the parse nor an error message walks a hostile depth, and one that gives a member twice in
  // one object. Raises RecordJsonError, with a short excerpt of the parser's message when the text is
  // not JSON.
  static constexpr int kMaxDepth = 64;
  static Json Parse(std::string_view text);
  // Empties a tree without taking memory: the JSON library frees a container by moving its members
  // out first, which takes as much memory again inside a destructor, and ends the process where
  // memory has run out. Leaves the tree null.
  static void Release(Json& json) noexcept;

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
