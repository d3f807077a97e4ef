#include "host/bridge/IntegerText.h"

#include <limits>

#include "text/TextCodec.h"

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The text comes from a native report: cut short and with its control characters escaped, so that it
// cannot forge log lines. Appended in order: GCC 12 warns of a bogus overlap inside `"\"" + ...` at -O3.
std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted += '"';
  quoted += TextCodec::Excerpt(text);
  quoted += '"';
  return quoted;
}

std::int64_t Parse(std::string_view text, std::int64_t min, std::int64_t max, const char* typeName) {
  std::string_view rest = text;
  while (!rest.empty() && IsWhite(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && IsWhite(rest.back())) rest.remove_suffix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Catches empty text, blank text and a lone sign.
  if (rest.empty()) throw IntegerTextError(Quoted(text) + " is not a decimal integer");
  // Accumulated as a negative number, which reaches the minimum of the range as well.
  std::int64_t value = 0;
  // Positive text is held to -max, not min, so negating the result at the end cannot overflow.
  const std::int64_t low = negative ? min : -max;
  for (char c : rest) {
    if (c < '0' || c > '9') throw IntegerTextError(Quoted(text) + " is not a decimal integer");
    int digit = c - '0';
    // For 32-bit negative text with value at -214748364, digit 8 gives the limit -214748364 and
    // passes, ending at the minimum -2147483648. Digit 9 gives -214748363, as division truncates
    // toward zero, and is refused.
    if (value < (low + digit) / 10) throw IntegerTextError(Quoted(text) + " is out of range for " + typeName);
    value = value * 10 - digit;
  }
  return negative ? value : -value;
}

}  // namespace

std::int32_t IntegerText::ParseInt32(std::string_view text) {
  return static_cast<std::int32_t>(Parse(text, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max(), "a 32-bit integer"));
}

std::int64_t IntegerText::ParseInt64(std::string_view text) {
  return Parse(text, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
               "a 64-bit integer");
}
