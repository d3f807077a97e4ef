// The JSON text written as a save is read must be exactly the text of the record read whole and
// printed: the same members, zero values, errors and bytes consumed, on sound and damaged input alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/records/RecordEncodingError.h"
#include "host/records/RecordJson.h"
#include "tests/host/records/RecordTestUtil.h"

namespace {

struct Outcome {
  std::string text;  // the JSON, or the error's message
  std::size_t consumed = 0;
  bool operator==(const Outcome&) const = default;
};

// The library's text escapes the controls below 0x20; the save's JSON escapes DEL and U+0080..U+009F
// as well, which a terminal may act on.
std::string WithEveryControlEscaped(const std::string& dumped) {
  std::string out;
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    const auto c = static_cast<unsigned char>(dumped[i]);
    const auto next = i + 1 < dumped.size() ? static_cast<unsigned char>(dumped[i + 1]) : 0;
    char code[8];
    if (c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F)) {
      std::snprintf(code, sizeof code, "\\u%04x", c == 0x7F ? 0x7Fu : static_cast<unsigned>(next));
      out += code;
      if (c == 0xC2) ++i;
    } else {
      out += dumped[i];
    }
  }
  return out;
}

Outcome Whole(const std::string& type, const std::vector<std::uint8_t>& bytes) {
  try {
    Outcome o;
    o.text = WithEveryControlEscaped(
        RecordJson::Decode(type, bytes, &o.consumed).dump(2, ' ', false, RecordJson::Json::error_handler_t::replace));
    return o;
  } catch (const RecordEncodingError& e) {
    return {std::string("error: ") + e.what(), 0};
  }
}

Outcome Streamed(const std::string& type, const std::vector<std::uint8_t>& bytes) {
  std::size_t checked = 0;
  try {
    checked = RecordJson::Check(type, bytes);
  } catch (const RecordEncodingError& e) {
    const std::string checkError = e.what();
    // Writing meets the same error at the same place.
    try {
      RecordJson::WriteJson(type, bytes, [](std::string_view) {});
    } catch (const RecordEncodingError& again) {
      EXPECT_EQ(checkError, again.what());
      return {"error: " + checkError, 0};
    }
    ADD_FAILURE() << "Check failed but WriteJson did not: " << checkError;
    return {};
  }
  Outcome o;
  o.consumed = RecordJson::WriteJson(type, bytes, [&o](std::string_view piece) { o.text += piece; });
  EXPECT_EQ(o.consumed, checked);
  return o;
}

std::vector<std::uint8_t> Bytes(const RecordBuffer& b) { return b.ToVector(); }

PlayerData WithAwkwardText() {
  PlayerData p = RichPlayerData();
  p.UsingThemeData->CurFrontId = std::string("q\"uote \\ back\ttab\nline\r\b\f\x01\x1f\x7f end \xc2\x9b" "2J \xc2\xa0", 41);
  p.UsingThemeData->TableEffectState->insert(std::string("\0key", 4), 1);
  return p;
}

TEST(JsonStream, SoundSavesGiveTheTextOfTheWholeRecord) {
  for (StringEncoding encoding : {StringEncoding::Utf8, StringEncoding::Utf16}) {
    for (const PlayerData& p : {PlayerData(), RichPlayerData(), WithAwkwardText()}) {
      const auto bytes = Bytes(RecordSerializer::Serialize(p, encoding));
      const Outcome whole = Whole("PlayerData", bytes);
      ASSERT_EQ(whole.text.rfind("error", 0), std::string::npos) << whole.text;
      EXPECT_EQ(Streamed("PlayerData", bytes), whole);
    }
  }
  // Every record type: a new record, a null one where there is a null form, bytes after the record.
  for (const auto& type : RecordJson::TypeNames()) {
    auto bytes = Bytes(RecordJson::Encode(type, RecordJson::Json::object()));
    bytes.push_back(0x42);
    EXPECT_EQ(Streamed(type, bytes), Whole(type, bytes)) << type;
    if (type != "MapCardData") {
      EXPECT_EQ(Streamed(type, {0xFF}), Whole(type, {0xFF})) << type;
    }
  }
  // Stored by an older build: members left out read as zero values, not as the constructor's.
  const std::vector<std::uint8_t> older = {0x02, 0x01, 0x00};  // SettingData with 2 of its members
  EXPECT_EQ(Streamed("SettingData", older), Whole("SettingData", older));
}

// Every byte of a rich save flipped, set to 00 or FF, and the save cut there: whatever the whole read
// makes of it, success or which error, the streamed one makes too.
TEST(JsonStream, DamagedSavesFailAsTheWholeReadFails) {
  for (StringEncoding encoding : {StringEncoding::Utf8, StringEncoding::Utf16}) {
    const auto sound = Bytes(RecordSerializer::Serialize(WithAwkwardText(), encoding));
    std::size_t errors = 0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
      std::vector<std::vector<std::uint8_t>> damaged(4, sound);
      damaged[0][i] ^= 0x01;
      damaged[1][i] = 0x00;
      damaged[2][i] = 0xFF;
      damaged[3].resize(i);
      for (const auto& bytes : damaged) {
        const Outcome whole = Whole("PlayerData", bytes);
        errors += whole.text.rfind("error", 0) == 0;
        ASSERT_EQ(Streamed("PlayerData", bytes), whole) << "byte " << i;
      }
    }
    EXPECT_GT(errors, sound.size());  // the damage reached the error paths, not only the values
  }
}

}  // namespace
