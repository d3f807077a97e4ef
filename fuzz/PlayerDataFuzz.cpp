// libFuzzer target: the root read of PlayerData over any bytes. A damaged save must end in a
// RecordEncodingError, never a crash, a read outside the input or an unbounded allocation; a save that
// reads must write and read back to the same record in both text forms, and through its JSON form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "host/records/PlayerData.h"
#include "host/records/RecordJson.h"
#include "host/records/RecordSerializer.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  std::optional<PlayerData> fresh;
  try {
    const std::size_t consumed = RecordSerializer::Deserialize(bytes, fresh);
    Check(consumed <= size);
    for (StringEncoding encoding : {StringEncoding::Utf8, StringEncoding::Utf16}) {
      const RecordBuffer again = RecordSerializer::Serialize(fresh, encoding);
      std::size_t againConsumed = 0;
      Check(RecordSerializer::DeserializeNew<PlayerData>(again.Span(), &againConsumed) == fresh);
      Check(againConsumed == again.size());
    }
    Check(RecordJson::FromJson<PlayerData>(RecordJson::ToJson(fresh)) == fresh);
    // The text written as the save is read is the text of the record read whole.
    std::string streamed;
    Check(RecordJson::WriteJson("PlayerData", bytes, [&](std::string_view piece) { streamed += piece; }) == consumed);
    // The library's text escapes the controls below 0x20; the save's escapes DEL and U+0080..U+009F too.
    const std::string dumped = RecordJson::ToJson(fresh).dump(2, ' ', false, RecordJson::Json::error_handler_t::replace);
    std::string expected;
    for (std::size_t i = 0; i < dumped.size(); ++i) {
      const auto c = static_cast<unsigned char>(dumped[i]);
      const auto next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0;
      if (c != 0x7F && !(c == 0xC2 && next >= 0x80 && next <= 0x9F)) {
        expected += dumped[i];
        continue;
      }
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c == 0x7F ? 0x7Fu : static_cast<unsigned>(next));
      expected += code;
      if (c == 0xC2) ++i;
    }
    Check(streamed == expected);
  } catch (const RecordEncodingError&) {
    Check(!fresh.has_value());  // a failed read into an empty slot leaves nothing behind
  }

  // Into an existing record, which may be left partly updated but must stay a sound value.
  std::optional<PlayerData> existing(std::in_place);
  try {
    RecordSerializer::Deserialize(bytes, existing);
  } catch (const RecordEncodingError&) {
  }
  if (existing) {
    const RecordBuffer written = RecordSerializer::Serialize(existing);
    Check(RecordSerializer::DeserializeNew<PlayerData>(written.Span()) == existing);
  }
  return 0;
}
