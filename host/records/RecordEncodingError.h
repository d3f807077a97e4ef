#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Every failure of a root write or root read ends in this one error; what() is the fixed message
// that callers and support tools match on, so the texts below never change.
class RecordEncodingError : public std::runtime_error {
 public:
  explicit RecordEncodingError(const std::string& message) : std::runtime_error(message) {}

  [[noreturn]] static void SequenceEnd();
  [[noreturn]] static void LengthTooLarge(std::int64_t length);
  [[noreturn]] static void NegativeLength(std::int64_t length);
  [[noreturn]] static void MemberCount(std::string_view typeName, int count, int storedCount);
  [[noreturn]] static void MemberCountTooLarge(int count);
  [[noreturn]] static void DepthLimit(std::string_view typeName);
  [[noreturn]] static void DuplicateKey(std::string_view key);
  [[noreturn]] static void NullKey();
};
