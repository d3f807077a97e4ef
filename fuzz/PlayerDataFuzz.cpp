// libFuzzer target: the root read of PlayerData over any bytes. A damaged save must end in a
// RecordEncodingError, never a crash, a read outside the input or an unbounded allocation; a save that
// reads must write and read back to the same record in both text forms, and through its JSON form.
#include <cstddef>
#include <cstdint>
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
    Check(streamed == RecordJson::ToJson(fresh).dump(2, ' ', false, RecordJson::Json::error_handler_t::replace));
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
