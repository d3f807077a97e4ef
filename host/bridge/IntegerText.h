#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class IntegerTextError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Decimal integers as the native layer sends them: surrounding white space and one leading sign are
// allowed, nothing else. Out-of-range values are errors, never wrapped or clamped.
class IntegerText {
 public:
  IntegerText() = delete;

  static std::int32_t ParseInt32(std::string_view text);
  static std::int64_t ParseInt64(std::string_view text);
};
