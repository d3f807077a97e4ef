#include "host/records/RecordEncodingError.h"

#include <cstdio>

void RecordEncodingError::SequenceEnd() {
  throw RecordEncodingError("Sequence reached end, reader can not provide more buffer.");
}

void RecordEncodingError::LengthTooLarge(std::int64_t length) {
  throw RecordEncodingError("Length header size is larger than buffer size, length: " + std::to_string(length) +
                            ".");
}

// Counts below -1 are never written; treating them as empty would hide a damaged save.
void RecordEncodingError::NegativeLength(std::int64_t length) {
  throw RecordEncodingError("Length header is negative, length: " + std::to_string(length) + ".");
}

void RecordEncodingError::MemberCount(std::string_view typeName, int count, int storedCount) {
  throw RecordEncodingError(std::string(typeName) + " property count is " + std::to_string(count) +
                            " but binary's header maked as " + std::to_string(storedCount) +
                            ", can't deserialize about versioning.");
}

void RecordEncodingError::MemberCountTooLarge(int count) {
  throw RecordEncodingError("MemberCount/Tag allows < 250 but try to write " + std::to_string(count) + ".");
}

void RecordEncodingError::DepthLimit(std::string_view typeName) {
  throw RecordEncodingError("Serializing Type '" + std::string(typeName) +
                            "' reached depth limit, maybe detect circular reference.");
}

void RecordEncodingError::DuplicateKey(std::string_view key) {
  throw RecordEncodingError("An item with the same key has already been added. Key: " + Excerpt(key));
}

void RecordEncodingError::NullKey() {
  throw RecordEncodingError("Dictionary key is null, a dictionary can not hold a null key.");
}

std::string RecordEncodingError::Excerpt(std::string_view text) {
  constexpr std::size_t limit = 60;
  std::size_t end = text.size();
  if (end > limit) {
    end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  std::string out;
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned code = c < 0x20 || c == 0x7F ? c : 0;
    // U+0080 to U+009F, which some terminals take as controls too.
    if (c == 0xC2 && i + 1 < end && static_cast<unsigned char>(text[i + 1]) <= 0x9F) code = static_cast<unsigned char>(text[++i]);
    if (code == 0 && c != 0) {
      out += static_cast<char>(c);
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
    out += escaped;
  }
  if (end < text.size()) out += "...";
  return out;
}
