#include "host/records/RecordWriter.h"

#include <algorithm>
#include <limits>

void RecordWriter::Grow(std::size_t n) {
  const std::size_t used = Size();
  // A first kilobyte holds a whole new PlayerData, so small writes allocate once.
  const std::size_t wanted = std::max({used + n, _out._capacity * 2, std::size_t{1024}});
  _out._size = used;
  _out.Reserve(wanted);
  _pos = _out._data.get() + used;
  _end = _out._data.get() + _out._capacity;
}

void RecordWriter::WriteTextSlow(const std::uint8_t* p, std::size_t n) {
  if (_encoding == StringEncoding::Utf16) {
    // At most one code unit per input byte, so room for n units always suffices; the count is
    // patched in once the units are known.
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) RecordEncodingError::LengthTooLarge(n);
    Ensure(4 + 2 * n);
    std::uint8_t* countAt = _pos;
    _pos += 4;
    const std::size_t units = TextCodec::Utf8ToUtf16Le(p, n, _pos);
    _pos += 2 * units;
    const auto count = static_cast<std::int32_t>(units);
    std::memcpy(countAt, &count, 4);
    return;
  }
  std::string sanitized;
  if (!TextCodec::IsValidUtf8(p, n)) {
    TextCodec::SanitizeUtf8(p, n, sanitized);
    p = reinterpret_cast<const std::uint8_t*>(sanitized.data());
    n = sanitized.size();
  }
  if (n >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) RecordEncodingError::LengthTooLarge(n);
  const auto bytes = static_cast<std::int32_t>(n);
  const auto units = static_cast<std::int32_t>(TextCodec::Utf16Length(p, n));
  Ensure(8 + n);
  Put(~bytes);
  Put(units);
  PutBytes(p, n);
}
