// Byte-exact fixtures: these bytes are what saves on players' devices hold, so they never change.
#include <gtest/gtest.h>

#include <functional>

#include "host/records/PlayerData.h"
#include "host/records/RecordSerializer.h"
#include "tests/host/records/RecordTestUtil.h"

namespace {

// One row of the table. The record is built when the table is, but it is serialized only when
// write is called. hex is a borrowed pointer, so its characters must outlive the row.
struct Example {
  const char* name;
  std::function<RecordBuffer()> write;
  const char* hex;
};

// The arguments stand in stored order. A card is four 32-bit integers, low byte first, with no
// member count in front, so Card(1, 2, 3, -1) takes exactly 16 bytes and ends in FF FF FF FF.
MapCardData Card(int id, int type, int order, int flipped) { return MapCardData{id, type, order, flipped}; }

// Covers both states of a list in one record: LastDataList holds a card and NowDataList is null.
// The reset matters because a new OperationData has empty lists, which store a count of 0 and not
// FF FF FF FF.
OperationData ExampleStep() {
  OperationData step;
  step.MainCardId = 7;
  step.LastDataList = std::vector<MapCardData>{Card(12, 1, 0, 1)};
  step.NowDataList.reset();
  return step;
}

// Key 0 maps to one card and key 2 to an empty list, so an entry without cards is still stored as
// its key and a zero count. The nested step follows with its own member count, 03.
LevelMapData ExampleLevelMap() {
  LevelMapData map;
  map.CardAreaList->insert(0, std::vector<MapCardData>{Card(5, 0, 1, 0)});
  map.CardAreaList->insert(2, std::vector<MapCardData>{});
  map.OperationStepList->push_back(ExampleStep());
  return map;
}

// Member count 3, MainCardId 7, a list of one card (12, 1, 0, 1), then the null list as -1. That
// makes 1 + 4 + 4 + 16 + 4 = 29 bytes.
const char* kStepHex =
    "03 07 00 00 00 01 00 00 00 0C 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 FF FF FF FF";

// Member count 5, the texts 30001, 10001 and 20001, a list holding 1001, and an empty dictionary.
// FA FF FF FF is -6, the complement of 5 UTF-8 bytes, and the next four bytes give the length in
// UTF-16 units.
const char* kThemeUtf8 =
    "05 FA FF FF FF 05 00 00 00 33 30 30 30 31 FA FF FF FF 05 00 00 00 31 30 30 30 31"
    " FA FF FF FF 05 00 00 00 32 30 30 30 31 01 00 00 00 FB FF FF FF 04 00 00 00 31 30 30 31 00 00 00 00";
const char* kThemeUtf16 =
    "05 05 00 00 00 33 00 30 00 30 00 30 00 31 00 05 00 00 00 31 00 30 00 30 00 30 00 31 00"
    " 05 00 00 00 32 00 30 00 30 00 30 00 31 00 01 00 00 00 04 00 00 00 31 00 30 00 30 00 31 00 00 00 00 00";

// Wraps a value so that every row has the same type, whatever T is. The encoding matters only to
// values that contain text.
template <class T>
std::function<RecordBuffer()> Write(T value, StringEncoding encoding = StringEncoding::Utf8) {
  // Captured by copy because the lambda runs after Examples has returned, when its local records
  // are gone.
  return [value, encoding] { return RecordSerializer::Serialize(value, encoding); };
}

std::vector<Example> Examples() {
  std::string zeros60;
  for (int i = 0; i < 60; ++i) zeros60 += " 00";
  // Static because the row keeps only career.c_str(), which must stay valid after this function
  // returns. The text stands for 61 bytes: the member count 15 and 60 zeros.
  static std::string career = "0F" + zeros60;
  Dictionary<std::string, std::int32_t> a = OrderedMap<std::string, std::int32_t>{{"a", 1}};
  // Pairs an empty dictionary with a null list, so the expected bytes show a count of 0 directly
  // followed by a count of -1.
  LevelMapData emptyDictNullList;
  emptyDictNullList.OperationStepList.reset();
  PuzzleRewardData reward;
  reward.BelongActivityId = "";
  reward.PuzzleId = "";
  ChallengeDayData day;
  day.ChallengeTimes = 2;
  day.LevelId = 7;
  // Counts carry the null state: -1 is a null text, list or dictionary, and 0 an empty one. A
  // UTF-8 text stores the complement of its byte count, so e-acute gives FD FF FF FF for 2 bytes,
  // then 1 unit, then C3 A9. Empty text has to be plain 0 in both forms, since the complement of 0
  // is -1, the null mark. A null record is the single byte FF where its member count would stand.
  return {
      {"text 1001 utf8", Write(Text("1001")), "FB FF FF FF 04 00 00 00 31 30 30 31"},
      {"text 1001 utf16", Write(Text("1001"), StringEncoding::Utf16), "04 00 00 00 31 00 30 00 30 00 31 00"},
      {"text e-acute utf8", Write(Text("\xC3\xA9")), "FD FF FF FF 01 00 00 00 C3 A9"},
      {"empty text utf8", Write(Text("")), "00 00 00 00"},
      {"empty text utf16", Write(Text(""), StringEncoding::Utf16), "00 00 00 00"},
      {"null text", Write(Text()), "FF FF FF FF"},
      {"null text utf16", Write(Text(), StringEncoding::Utf16), "FF FF FF FF"},
      {"null list", Write(List<std::int32_t>()), "FF FF FF FF"},
      {"null dictionary", Write(Dictionary<std::string, std::int32_t>()), "FF FF FF FF"},
      {"list 3 5", Write(List<std::int32_t>(std::vector<std::int32_t>{3, 5})), "02 00 00 00 03 00 00 00 05 00 00 00"},
      {"dictionary a 1", Write(a), "01 00 00 00 FE FF FF FF 01 00 00 00 61 01 00 00 00"},
      {"null record", Write(std::optional<PlayerData>()), "FF"},
      {"level map empty dictionary null list", Write(emptyDictNullList), "02 00 00 00 00 FF FF FF FF"},
      {"operation example", Write(ExampleStep()), kStepHex},
      {"level map example", Write(ExampleLevelMap()),
       "02 | 02 00 00 00 | 00 00 00 00 01 00 00 00 05 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 |"
       " 02 00 00 00 00 00 00 00 | 01 00 00 00 | 03 07 00 00 00 01 00 00 00 0C 00 00 00 01 00 00 00 00 00 00 00"
       " 01 00 00 00 FF FF FF FF"},
      {"new level map", Write(LevelMapData()), "02 00 00 00 00 00 00 00 00"},
      {"new operation", Write(OperationData()), "03 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"new setting", Write(SettingData()), "0A 01 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"new asset", Write(PlayerAssetData()), "05 00 00 00 00 00 00 00 00"},
      {"new theme utf8", Write(ThemeData()), kThemeUtf8},
      {"new theme utf16", Write(ThemeData(), StringEncoding::Utf16), kThemeUtf16},
      {"new career", Write(PlayerCareerData()), career.c_str()},
      {"reward with empty texts", Write(reward), "03 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 00 00 00 00"},
      {"challenge day 2 7", Write(day), "02 02 00 00 00 07 00 00 00"},
      {"card with odd flipped", Write(Card(1, 2, 3, -1)), "01 00 00 00 02 00 00 00 03 00 00 00 FF FF FF FF"},
  };
}

}  // namespace

TEST(EncodingExamples, WriteTheFixedBytes) {
  for (const auto& example : Examples()) {
    // The fixture is parsed and printed again, so the spaces and bars that group its bytes play no
    // part in the comparison.
    EXPECT_EQ(ToHex(example.write()), ToHex(Hex(example.hex))) << example.name;
  }
}

TEST(EncodingExamples, NewRecordSizes) {
  auto both = [](auto value) {
    return std::pair{RecordSerializer::Serialize(value), RecordSerializer::Serialize(value, StringEncoding::Utf16)};
  };
  auto [p8, p16] = both(PlayerData());
  auto [pa8, pa16] = both(PuzzleActivityData());
  auto [d8, d16] = both(DailyChallengeData());
  // The UTF-16 form is three bytes longer because of the theme. Each five-character identifier
  // takes 4 + 4 + 5 = 13 bytes in UTF-8 and 4 + 10 = 14 in UTF-16, while 1001 takes 12 in both.
  EXPECT_EQ(p8.size(), 426u);
  EXPECT_EQ(p16.size(), 429u);
  EXPECT_EQ(pa8.size(), 87u);
  EXPECT_EQ(pa16.size(), 87u);
  EXPECT_EQ(d8.size(), 38u);
  EXPECT_EQ(d16.size(), 38u);
}

// The new PlayerData, part by part, as the layout of its runs sets it out.
TEST(EncodingExamples, NewPlayerDataLayout) {
  const auto bytes = RecordSerializer::Serialize(PlayerData()).ToVector();
  ASSERT_EQ(bytes.size(), 426u);
  // 0x2E is the member count, 46. The first run of fixed-size members fills bytes 1 to 32, so the
  // theme starts at 33.
  EXPECT_EQ(bytes[0], 0x2E);
  for (int i = 1; i <= 32; ++i) EXPECT_EQ(bytes[i], 0) << i;
  std::size_t at = 33;
  // Compares the next bytes with a part serialized on its own, then moves at past it. The calls
  // below must therefore follow the stored order, and a part of the wrong size shifts all those
  // after it.
  auto expectPart = [&](const char* name, const RecordBuffer& part) {
    std::vector<std::uint8_t> actual(bytes.begin() + at, bytes.begin() + at + part.size());
    EXPECT_EQ(ToHex(actual), ToHex(part)) << name;
    at += part.size();
  };
  auto zeros = [](std::size_t n) {
    RecordBuffer b;
    RecordWriter w(b);
    for (std::size_t i = 0; i < n; ++i) w.WriteFixed(std::uint8_t{0});
    w.Flush();
    return b;
  };
  expectPart("theme", RecordSerializer::Serialize(ThemeData()));
  expectPart("setting", RecordSerializer::Serialize(SettingData()));
  expectPart("level map", RecordSerializer::Serialize(LevelMapData()));
  expectPart("asset", RecordSerializer::Serialize(PlayerAssetData()));
  expectPart("run 5", zeros(53));
  expectPart("puzzle", RecordSerializer::Serialize(PuzzleActivityData()));
  expectPart("career", RecordSerializer::Serialize(PlayerCareerData()));
  expectPart("run 7", zeros(11));
  expectPart("daily", RecordSerializer::Serialize(DailyChallengeData()));
  expectPart("run 9, list, member 46", zeros(43 + 4 + 4));
  // The parts must use up the whole record, so a member added at the end cannot go unnoticed.
  EXPECT_EQ(at, bytes.size());
}

// The documented offsets of the fixed runs, checked with a distinct value in every member.
TEST(EncodingExamples, PlayerDataFieldOffsets) {
  PlayerData p;
  // Eight different bytes show both the position and the byte order: the low byte 08 lands at
  // offset 1 and the high byte 01 at offset 8.
  p.OnlineTime = 0x0102030405060708;
  p.CurLevelId = 0x11223344;
  p.GameLoginTimes = 0x21;
  p.FirstLoginTime = 0x22;
  p.HasLoginToday = true;
  p.CurScore_Normal = 0x23;
  p.GameMode = 0x2C;
  p.LanguageType = 0x31;
  p.CurYearHasRegisterNotify = true;
  p.GotSuccessRewardTimes = 0x35;
  p.NewLevelDrawOneDifficulty = 0x41;
  p.CheckClaimDailyAward = true;
  p.HasUpgradeDifficulty = true;
  p.LastUsedTime_Normal = 0x4C;
  // A null record takes 1 byte where a new SettingData takes 14, so everything after it moves 13
  // bytes forward.
  p.SettingData.reset();
  const auto b = RecordSerializer::Serialize(p).ToVector();
  EXPECT_EQ(b[1], 0x08);
  EXPECT_EQ(b[8], 0x01);
  EXPECT_EQ(b[21], 0x44);
  EXPECT_EQ(b[24], 0x11);
  // theme at 33 (60 bytes), a null setting (1 byte), level map (9), asset (9): run 5 starts at 112.
  ASSERT_EQ(b[33 + 60], 0xFF);
  const std::size_t run5 = 33 + 60 + 1 + 9 + 9;
  EXPECT_EQ(b[run5 + 0], 0x21);
  EXPECT_EQ(b[run5 + 4], 0x22);
  EXPECT_EQ(b[run5 + 12], 1);
  EXPECT_EQ(b[run5 + 13], 0x23);
  EXPECT_EQ(b[run5 + 49], 0x2C);
  // Skips run 5 (53 bytes), the puzzle record (87) and the career record (61): 112 + 201 = 313.
  const std::size_t run7 = run5 + 53 + 87 + 61;
  EXPECT_EQ(b[run7 + 0], 0x31);
  EXPECT_EQ(b[run7 + 6], 1);
  EXPECT_EQ(b[run7 + 7], 0x35);
  // Skips run 7 (11 bytes) and the daily record (38), which gives 362.
  const std::size_t run9 = run7 + 11 + 38;
  EXPECT_EQ(b[run9 + 0], 0x41);
  EXPECT_EQ(b[run9 + 13], 1);
  EXPECT_EQ(b[run9 + 22], 1);
  EXPECT_EQ(b[run9 + 39], 0x4C);
  // The last run has 43 bytes, and the list count and final member add 8. The total is 413, the
  // usual 426 less the 13 saved by the null setting.
  EXPECT_EQ(b.size(), run9 + 43 + 8);
}
