/*
 * Each function formats one failure's message and throws it as this class, never returning, so the
 * codecs call them as plain statements and carry on knowing the check passed.
 */
#include "host/records/RecordEncodingError.h"

#include "text/TextCodec.h"

void RecordEncodingError::SequenceEnd() {
  throw RecordEncodingError("Sequence reached end, reader can not provide more buffer.");
}

// Takes 64 bits because ListCodec's CountOf passes sizes that don't fit an Int32 count, 2147483648
// being the first.
void RecordEncodingError::LengthTooLarge(std::int64_t length) {
  throw RecordEncodingError("Length header size is larger than buffer size, length: " + std::to_string(length) +
                            ".");
}

// Counts below -1 are never written; treating them as empty would hide a damaged save.
void RecordEncodingError::NegativeLength(std::int64_t length) {
  throw RecordEncodingError("Length header is negative, length: " + std::to_string(length) + ".");
}

// Only a stored count above the type's own ends here: with 5 members, a header of 7 throws, while
// 3 is read as an older record.
void RecordEncodingError::MemberCount(std::string_view typeName, int count, int storedCount) {
  throw RecordEncodingError(std::string(typeName) + " property count is " + std::to_string(count) +
                            " but binary's header maked as " + std::to_string(storedCount) +
                            ", can't deserialize about versioning.");
}

void RecordEncodingError::MemberCountTooLarge(int count) {
  throw RecordEncodingError("MemberCount/Tag allows < 250 but try to write " + std::to_string(count) + ".");
}

// Thrown from NestedScope's constructor, so that scope's destructor doesn't run and LeaveNested
// isn't called for the refused level.
void RecordEncodingError::DepthLimit(std::string_view typeName) {
  throw RecordEncodingError("Serializing Type '" + std::string(typeName) +
                            "' reached depth limit, maybe detect circular reference.");
}

// Integer keys arrive as decimal text from KeyText.
void RecordEncodingError::DuplicateKey(std::string_view key) {
  throw RecordEncodingError("An item with the same key has already been added. Key: " + TextCodec::Excerpt(key));
}

void RecordEncodingError::NullKey() {
  throw RecordEncodingError("Dictionary key is null, a dictionary can not hold a null key.");
}
