// Saves come from disk and from other builds; damaged ones must end in their error, never a crash,
// a read outside the input, or an allocation the input could not fill.
#include <gtest/gtest.h>

#include "host/records/PlayerData.h"
#include "host/records/RecordSerializer.h"
#include "tests/host/records/RecordTestUtil.h"

namespace {
const std::string kEnd = "Sequence reached end, reader can not provide more buffer.";
std::string Length(long long n) {
  return "Length header size is larger than buffer size, length: " + std::to_string(n) + ".";
}
std::string Negative(long long n) { return "Length header is negative, length: " + std::to_string(n) + "."; }
std::string Duplicate(const std::string& key) { return "An item with the same key has already been added. Key: " + key; }
const std::string kNullKey = "Dictionary key is null, a dictionary can not hold a null key.";

using IntList = List<std::int32_t>;
using TextIntDictionary = Dictionary<std::string, std::int32_t>;
using IntBoolDictionary = Dictionary<std::int32_t, bool>;
}  // namespace

TEST(BadInput, EachEndsInItsError) {
  struct Case {
    const char* name;
    std::string (*read)(const std::vector<std::uint8_t>&);
    const char* hex;
    std::string message;
  };
  const Case cases[] = {
      {"empty input", ReadError<PlayerData>, "", kEnd},
      {"header only", ReadError<PlayerData>, "2E", kEnd},
      {"inside a fixed run", ReadError<SettingData>, "0A 01 00 00", kEnd},
      {"inside an int64", ReadError<ChallengeDayData>, "02 01 00 00 00 02 00", kEnd},
      {"list count beyond the input", ReadError<IntList>, "FF FF FF 7F 00", Length(2147483647)},
      {"list count within bytes, elements beyond", ReadError<IntList>, "03 00 00 00 01 00 00 00 02 00 00 00", kEnd},
      {"list count -2", ReadError<IntList>, "FE FF FF FF 00 00 00 00", Negative(-2)},
      {"list count most negative", ReadError<IntList>, "00 00 00 80", Negative(-2147483648LL)},
      {"count cut short", ReadError<IntList>, "02 00", kEnd},
      {"UTF-16 text beyond the input", ReadError<Text>, "03 00 00 00 41 00", Length(3)},
      {"UTF-16 text half a unit short", ReadError<Text>, "02 00 00 00 41 00 42", kEnd},
      {"UTF-8 text beyond the input", ReadError<Text>, "FA FF FF FF 05 00 00 00 31 32", Length(5)},
      {"UTF-8 text implausible unit count", ReadError<Text>, "FD FF FF FF 10 00 00 00 41 42", Length(2)},
      {"UTF-8 text without its unit count", ReadError<Text>, "FD FF FF FF 01", kEnd},
      {"duplicate int key", ReadError<IntBoolDictionary>, "02 00 00 00 01 00 00 00 01 01 00 00 00 00", Duplicate("1")},
      {"duplicate text key", ReadError<TextIntDictionary>,
       "02 00 00 00 FE FF FF FF 01 00 00 00 61 01 00 00 00 01 00 00 00 61 00 02 00 00 00", Duplicate("a")},
      {"null text key", ReadError<TextIntDictionary>, "01 00 00 00 FF FF FF FF 05 00 00 00", kNullKey},
      {"dictionary count beyond the input", ReadError<TextIntDictionary>, "00 00 00 40", Length(1073741824)},
      {"dictionary count within bytes, entries beyond", ReadError<IntBoolDictionary>,
       "03 00 00 00 01 00 00 00 01 02 00 00 00 01", kEnd},
      {"card list count beyond the input", ReadError<LevelMapData>, "02 01 00 00 00 05 00 00 00 01 00 00 00", Length(1)},
      {"card cut short", ReadError<LevelMapData>, "02 01 00 00 00 05 00 00 00 01 00 00 00 01 02 03 04 05 06 07 08", kEnd},
      {"huge card list", ReadError<List<MapCardData>>, "00 00 01 00 00 00 00 00", Length(65536)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(Hex(c.hex)), c.message) << c.name;
}

TEST(BadInput, DuplicateKeysInsideRecords) {
  // OwnedItem and CardAreaList each stored with one key twice.
  EXPECT_EQ(ReadError<PlayerAssetData>(
                Hex("05 00 00 00 | 02 00 00 00 FE FF FF FF 01 00 00 00 78 01 00 00 00 FE FF FF FF 01 00 00 00 78 02 00 "
                    "00 00 | 00")),
            Duplicate("x"));
  EXPECT_EQ(ReadError<LevelMapData>(Hex("02 | 02 00 00 00 07 00 00 00 00 00 00 00 07 00 00 00 FF FF FF FF | 00 00 00 00")),
            Duplicate("7"));
}

// A key from a damaged or hostile save is quoted short, with its control characters escaped: a key
// can be megabytes long, or hold a terminal's escapes and a line break of its own.
TEST(BadInput, AKeyQuotedInAnErrorIsCutShortAndItsControlsEscaped) {
  // A text-keyed dictionary holding `key` twice, each in the UTF-8 form: ~bytes, UTF-16 units, bytes.
  const auto twice = [](const std::string& key, std::int32_t units) {
    std::vector<std::uint8_t> bytes;
    const auto int32 = [&](std::int32_t v) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
    };
    int32(2);
    for (std::int32_t value : {1, 2}) {
      int32(~static_cast<std::int32_t>(key.size()));
      int32(units);
      bytes.insert(bytes.end(), key.begin(), key.end());
      int32(value);
    }
    return bytes;
  };
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";
  struct Case {
    std::string key;
    std::int32_t units;
    std::string quoted;
  };
  const Case cases[] = {
      {"card 7", 6, "card 7"},
      {"\x1B]0;title\x07\x1B[2J\nFAKE", 20, "\\u001b]0;title\\u0007\\u001b[2J\\u000aFAKE"},
      {"a\x7F\xC2\x9B" "b\xC2\xA0", 5, "a\\u007f\\u009bb\xC2\xA0"},  // DEL and U+009B; U+00A0 is no control
      {std::string(1 << 20, 'k'), 1 << 20, std::string(60, 'k') + "..."},
      {accented, 100, accented.substr(0, 60) + "..."},  // 30 whole characters
  };
  for (const auto& c : cases) EXPECT_EQ(ReadError<TextIntDictionary>(twice(c.key, c.units)), Duplicate(c.quoted)) << c.quoted;
}

TEST(BadInput, FailedReadLeavesAnEmptySlotEmpty) {
  auto bytes = RecordSerializer::Serialize(RichPlayerData()).ToVector();
  bytes.resize(bytes.size() - 1);
  std::optional<PlayerData> slot;
  EXPECT_EQ(ErrorOf([&] { RecordSerializer::Deserialize(bytes, slot); }), kEnd);
  EXPECT_FALSE(slot.has_value());
  // Every shorter prefix of a save fails the same way, whatever member it ends in.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    const std::string message = ReadError<PlayerData>(prefix);
    EXPECT_TRUE(message == kEnd || message.rfind("Length header size is larger", 0) == 0) << n << ": " << message;
  }
}

TEST(BadInput, AllocationsStayWithinWhatTheInputCanFill) {
  // A count as large as the bytes left passes the count check, but each entry needs more than one
  // byte: room is made only for the entries those bytes could hold. The filler fails early (a
  // duplicate key, or a step header too large), so a count-sized reservation would stand out.
  auto input = Hex("00 10 00 00");
  input.resize(4 + 4096, 0x00);
  {
    using Entry = std::pair<std::int32_t, List<std::int32_t>>;  // at least 8 bytes stored
    CountAllocations counter;
    EXPECT_EQ((ReadError<Dictionary<std::int32_t, List<std::int32_t>>>(input)), Duplicate("0"));
    EXPECT_LE(counter.Largest(), input.size() / 8 * sizeof(Entry));
  }
  std::fill(input.begin() + 4, input.end(), 0xFE);
  {
    CountAllocations counter;
    EXPECT_EQ(ReadError<List<Text>>(input), Length(16843009));
    EXPECT_LE(counter.Largest(), input.size() / 4 * sizeof(Text));
  }
}

TEST(WriteFailures, MemberCountAndDepthLimit) {
  RecordBuffer out;
  RecordWriter writer(out);
  EXPECT_EQ(ErrorOf([&] { writer.WriteMemberCountHeader(250); }),
            "MemberCount/Tag allows < 250 but try to write 250.");
  EXPECT_EQ(ErrorOf([&] { writer.WriteMemberCountHeader(249); }), "");
  // A value at depth 999 is written; one at depth 1000 fails.
  for (int i = 0; i < 998; ++i) ASSERT_TRUE(writer.EnterNested());
  EXPECT_EQ(ErrorOf([&] { SettingData::Serialize(writer, SettingData()); }), "");
  EXPECT_TRUE(writer.EnterNested());
  EXPECT_EQ(ErrorOf([&] { SettingData::Serialize(writer, SettingData()); }),
            "Serializing Type 'SettingData' reached depth limit, maybe detect circular reference.");
}

TEST(WriteFailures, RootWriteDepthReturnsToZero) {
  RecordBuffer out;
  RecordWriter writer(out);
  PlayerData::Serialize(writer, RichPlayerData());
  EXPECT_EQ(writer.Depth(), 0);
}
