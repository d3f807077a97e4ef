/*
 * Writes records and reads them back, checking that values, nulls, stored order and the number of
 * bytes consumed come through in both text forms. Hand-written hex covers input such as damaged
 * text or two text forms in one record. Further tests read into a record that already holds data,
 * where storage must be reused and stale content must go. The last ones look at the formatter
 * registry, which is shared by the whole process, so an entry replaced there stays replaced for
 * whatever runs later.
 */
#include <gtest/gtest.h>

#include <set>

#include "host/records/FormatterRegistry.h"
#include "host/records/PlayerData.h"
#include "host/records/RecordSerializer.h"
#include "tests/host/records/RecordTestUtil.h"

namespace {
const StringEncoding kBoth[] = {StringEncoding::Utf8, StringEncoding::Utf16};
}  // namespace

// Reading is never told which encoding was used, since each stored text shows its own form.
// Records are compared by value, for a filled record and for a new one.
TEST(RoundTrip, VariedRecordsUnderBothOptions) {
  const PlayerData rich = RichPlayerData();
  const PlayerData fresh;
  for (StringEncoding encoding : kBoth) {
    for (const PlayerData* original : {&rich, &fresh}) {
      const auto bytes = RecordSerializer::Serialize(*original, encoding);
      const auto back = ReadNew<PlayerData>(bytes);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, *original);
      // Into an existing record of another shape, and into one of the same shape.
      std::optional<PlayerData> existing(std::in_place);
      // The slot starts as a new record, so for the rich original this read has to grow
      // collections. The second read finds them already at the right size.
      ReadInto(bytes, existing);
      EXPECT_EQ(*existing, *original);
      ReadInto(bytes, existing);
      EXPECT_EQ(*existing, *original);
      // The same record written in both forms reads back equal.
      EXPECT_EQ(*ReadNew<PlayerData>(RecordSerializer::Serialize(*back, StringEncoding::Utf8)),
                *ReadNew<PlayerData>(RecordSerializer::Serialize(*back, StringEncoding::Utf16)));
    }
  }
  // Shows that the encoding option takes effect, without which both passes of the loop would test
  // the same bytes. ASCII text of n characters takes 8 + n bytes in UTF-8 and 4 + 2n in UTF-16,
  // which is equal at n = 4, so this relies on the rich record holding texts of other lengths.
  EXPECT_NE(RecordSerializer::Serialize(rich).size(), RecordSerializer::Serialize(rich, StringEncoding::Utf16).size());
}

// A null is stored as -1 and an empty text or list as 0. Comparing with an optional that holds ""
// makes a null fail, where a test for emptiness alone could confuse the two.
TEST(RoundTrip, NullAndEmptyStayDistinct) {
  ThemeData theme;
  theme.CurFrontId.reset();
  theme.CurTableId = "";
  theme.CurBackId = "30001";
  theme.OwnedThemesList->clear();
  theme.TableEffectState.reset();
  for (StringEncoding encoding : kBoth) {
    const auto back = ReadNew<ThemeData>(RecordSerializer::Serialize(theme, encoding));
    EXPECT_FALSE(back->CurFrontId.has_value());
    EXPECT_EQ(back->CurTableId, std::optional<std::string>(""));
    EXPECT_EQ(back->CurBackId, std::optional<std::string>("30001"));
    ASSERT_TRUE(back->OwnedThemesList.has_value());
    EXPECT_TRUE(back->OwnedThemesList->empty());
    EXPECT_FALSE(back->TableEffectState.has_value());
  }
}

TEST(RoundTrip, NullRoot) {
  EXPECT_EQ(ToHex(RecordSerializer::Serialize(std::optional<PlayerData>())), "FF");
  std::optional<PlayerData> slot(std::in_place);
  // The FF alone is the record. The 2E after it looks like a member count but must stay unread, so
  // one byte is consumed, and the record already in the slot is dropped.
  EXPECT_EQ(RecordSerializer::Deserialize(Hex("FF 2E"), slot), 1u);
  EXPECT_FALSE(slot.has_value());
}

TEST(RoundTrip, ReportsBytesConsumedAndLeavesTheRest) {
  auto bytes = RecordSerializer::Serialize(SettingData()).ToVector();
  bytes.push_back(0x99);
  std::size_t consumed = 0;
  EXPECT_TRUE(RecordSerializer::DeserializeNew<SettingData>(bytes, &consumed)->IsOpenSound);
  // A SettingData is its member count and 13 bytes of members. The appended 0x99 is neither
  // counted nor treated as an error.
  EXPECT_EQ(consumed, 14u);
}

TEST(RoundTrip, MixedTextFormsInOneInput) {
  // A ThemeData whose identifiers alternate between the two forms, and whose dictionary key is UTF-16.
  const auto bytes = Hex(
      "05 | 05 00 00 00 33 00 30 00 30 00 30 00 31 00 | FA FF FF FF 05 00 00 00 31 30 30 30 31 |"
      " 01 00 00 00 E9 00 | 01 00 00 00 FD FF FF FF 01 00 00 00 C3 A9 | 01 00 00 00 02 00 00 00 61 00 62 00 05 00 00 00");
  // The sign of each count selects the form for that text alone: 05 announces five UTF-16 units,
  // FA FF FF FF is -6 and announces five UTF-8 bytes. Both spellings of e-acute, E9 00 and C3 A9,
  // end up as the same UTF-8 string in memory.
  const auto theme = RecordSerializer::DeserializeNew<ThemeData>(bytes);
  EXPECT_EQ(theme->CurFrontId, std::optional<std::string>("30001"));
  EXPECT_EQ(theme->CurTableId, std::optional<std::string>("10001"));
  EXPECT_EQ(theme->CurBackId, std::optional<std::string>("\xC3\xA9"));
  EXPECT_EQ(theme->OwnedThemesList->at(0), std::optional<std::string>("\xC3\xA9"));
  EXPECT_EQ(theme->TableEffectState->at("ab"), 5);
}

// Malformed text never fails a read here. The bad parts become U+FFFD, which is EF BF BD in UTF-8.
TEST(Text, LenientConversions) {
  struct Case {
    const char* name;
    const char* stored;
    std::string text;
  };
  // The overlong case declares one UTF-16 unit yet yields two replacement characters, so the
  // declared length does not limit the result. The pair D83C DCCF joins into U+1F0CF. The literal
  // before "A" is split because A would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"invalid UTF-8 byte", "FD FF FF FF 02 00 00 00 61 FF", "a\xEF\xBF\xBD"},
      {"truncated UTF-8 sequence", "FD FF FF FF 01 00 00 00 E6 97", "\xEF\xBF\xBD"},
      {"overlong UTF-8", "FD FF FF FF 01 00 00 00 C0 AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"unpaired high surrogate", "02 00 00 00 00 D8 41 00", "\xEF\xBF\xBD" "A"},
      {"unpaired low surrogate", "01 00 00 00 00 DC", "\xEF\xBF\xBD"},
      {"surrogate pair", "02 00 00 00 3C D8 CF DC", "\xF0\x9F\x83\x8F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecordSerializer::DeserializeNew<Text>(Hex(c.stored)), std::optional<std::string>(c.text)) << c.name;
  }
  // Text that is not valid UTF-8 in memory is stored as U+FFFD in either form.
  const Text bad("x\xFF");
  // The replacement happens while writing, so this text does not read back equal to the one in
  // memory. The bytes are 78 EF BF BD, four of them, hence FB FF FF FF, and two UTF-16 units.
  EXPECT_EQ(ToHex(RecordSerializer::Serialize(bad)), "FB FF FF FF 02 00 00 00 78 EF BF BD");
  EXPECT_EQ(ToHex(RecordSerializer::Serialize(bad, StringEncoding::Utf16)), "02 00 00 00 78 00 FD FF");
  // The stored UTF-16 count of the UTF-8 form counts a character outside the BMP twice.
  EXPECT_EQ(ToHex(RecordSerializer::Serialize(Text("\xF0\x9F\x83\x8F"))), "FB FF FF FF 02 00 00 00 F0 9F 83 8F");
}

// The keys 5, 1, 3 are deliberately unsorted. Enumeration has to follow the stored order, or
// writing the dictionary again would give different bytes.
TEST(Collections, DictionaryKeepsStoredOrder) {
  const auto bytes = Hex("03 00 00 00 | 05 00 00 00 01 | 01 00 00 00 00 | 03 00 00 00 01");
  const auto dict = RecordSerializer::DeserializeNew<Dictionary<std::int32_t, bool>>(bytes);
  std::vector<std::int32_t> keys;
  for (const auto& [key, value] : *dict) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::int32_t>{5, 1, 3}));
  EXPECT_EQ(ToHex(RecordSerializer::Serialize(dict)), ToHex(bytes));
}

TEST(Collections, NullElementsAndValues) {
  LevelMapData map;
  map.CardAreaList->insert(1, std::nullopt);
  map.OperationStepList->push_back(std::nullopt);
  const auto bytes = RecordSerializer::Serialize(map);
  // The width of a null depends on what is null: the list under key 1 takes four FF bytes in place
  // of its count, the null step only one in place of its member count.
  EXPECT_EQ(ToHex(bytes), "02 01 00 00 00 01 00 00 00 FF FF FF FF 01 00 00 00 FF");
  EXPECT_EQ(*ReadNew<LevelMapData>(bytes), map);
  // Cards copy raw, any HasFlipped value included; three cards take 4 + 48 bytes.
  List<MapCardData> cards(std::vector<MapCardData>{{1, 1, 1, 2}, {2, 2, 2, -1}, {3, 3, 3, 0x7FFFFFFF}});
  const auto cardBytes = RecordSerializer::Serialize(cards);
  EXPECT_EQ(cardBytes.size(), 52u);
  EXPECT_EQ(RecordSerializer::DeserializeNew<List<MapCardData>>(cardBytes.Span()), cards);
}

// Reading into an existing record fills its nested records and collections in place.
TEST(ExistingRecord, RefillsInPlace) {
  const PlayerData stored = RichPlayerData();
  const auto bytes = RecordSerializer::Serialize(stored);
  std::optional<PlayerData> slot = RichPlayerData();
  PlayerData& p = *slot;
  // Gives the slot content that the stored record lacks. The read must remove key 777 and shrink
  // both lists, not merge into them.
  p.PassLevelIdDic->insert(777, std::vector<std::int32_t>{1});
  p.UsingThemeData->OwnedThemesList->assign(8, Text("old"));
  p.MagicFragmentPosList->assign(100, 1);
  // The addresses are taken after the lists were enlarged, since assign may move their storage. If
  // they are unchanged after the read, the vectors were refilled and not replaced.
  const auto* owned = p.UsingThemeData->OwnedThemesList->data();
  const auto* fragments = p.MagicFragmentPosList->data();
  // This list is a value inside a dictionary, so the dictionary too must keep its entries' storage
  // while it is refilled.
  const auto* cards = p.LevelCardMapData->CardAreaList->at(2)->data();
  ReadInto(bytes, slot);
  EXPECT_EQ(p, stored);
  EXPECT_EQ(p.UsingThemeData->OwnedThemesList->data(), owned);
  EXPECT_EQ(p.MagicFragmentPosList->data(), fragments);
  EXPECT_EQ(p.LevelCardMapData->CardAreaList->at(2)->data(), cards);
}

TEST(ExistingRecord, StoredNullReplacesTheCollection) {
  ThemeData stored;
  stored.OwnedThemesList.reset();
  std::optional<ThemeData> slot(std::in_place);
  // A new ThemeData already owns a list with one entry. A stored null has to remove that list, not
  // just empty it or leave it as it was.
  ReadInto(RecordSerializer::Serialize(stored), slot);
  EXPECT_FALSE(slot->OwnedThemesList.has_value());
}

// Reading over a record of equal shape must find room for everything in the storage already there,
// nested lists, dictionary entries and strings included.
TEST(ExistingRecord, SameShapeReadMakesNoAllocation) {
  PlayerData big = RichPlayerData();
  for (int i = 0; i < 300; ++i) {
    big.PassLevelIdDic->insert(1000 + i, std::vector<std::int32_t>{i, i + 1, i + 2});
    big.PlayerAssetData.emplace();
    // The names have at least 25 characters, more than std::string usually keeps inside the
    // object, so a string that was rebuilt would show up as an allocation.
    big.UsingThemeData->TableEffectState->insert("effect-with-a-long-name-" + std::to_string(i), i);
    OperationData step;
    step.LastDataList->assign(14, MapCardData{i, 1, 2, 3});
    step.NowDataList->assign(14, MapCardData{i, 4, 5, 6});
    big.LevelCardMapData->OperationStepList->push_back(step);
    big.DailyChallengeData->DayChallengeDataDic->insert(i, ChallengeDayData());
  }
  // Copied before counting starts. The copy has the sizes of big, so even the first read needs no
  // more room.
  std::optional<PlayerData> slot = big;
  for (StringEncoding encoding : kBoth) {
    const auto bytes = RecordSerializer::Serialize(big, encoding);
    std::size_t allocations;
    {
      // The counter lives in its own block and its result is copied out, which keeps the
      // assertions below out of the count.
      CountAllocations counter;
      RecordSerializer::Deserialize(bytes.Span(), slot);
      allocations = counter.Count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(*slot, big);
    // Writing into a reused buffer does not allocate either.
    RecordBuffer reused;
    // This first write is not counted, because it has to grow the buffer. The second one finds the
    // capacity in place.
    RecordSerializer::Serialize(big, reused, encoding);
    {
      CountAllocations counter;
      RecordSerializer::Serialize(big, reused, encoding);
      allocations = counter.Count();
    }
    EXPECT_EQ(allocations, 0u);
  }
}

TEST(Registry, EveryRecordRegistersItsTypesOnce) {
  EXPECT_TRUE(FormatterRegistry::IsRegistered<PlayerData>());
  EXPECT_TRUE(FormatterRegistry::IsRegistered<ArrayOf<PlayerData>>());
  EXPECT_TRUE((FormatterRegistry::IsRegistered<Dictionary<std::int32_t, List<std::int32_t>>>()));
  EXPECT_TRUE(FormatterRegistry::IsRegistered<List<std::int32_t>>());
  EXPECT_TRUE(FormatterRegistry::IsRegistered<MapCardData>());
  EXPECT_TRUE(FormatterRegistry::IsRegistered<ArrayOf<MapCardData>>());
  EXPECT_TRUE((FormatterRegistry::IsRegistered<Dictionary<std::string, List<std::optional<PuzzleRewardData>>>>()));
  EXPECT_TRUE((FormatterRegistry::IsRegistered<Dictionary<std::int64_t, std::optional<ChallengeDayData>>>()));
  // A type that was not registered is not created on demand: the lookup returns null, and callers
  // have to check for it.
  EXPECT_FALSE(FormatterRegistry::IsRegistered<List<std::int64_t>>());
  EXPECT_EQ(FormatterRegistry::GetFormatter<List<std::int64_t>>(), nullptr);

  // Snapshot for comparison after the calls below. Repeating RegisterFormatter must neither add
  // names nor replace the PlayerData formatter, whose address is compared as well.
  const auto before = FormatterRegistry::RegisteredTypeNames();
  auto* formatter = FormatterRegistry::GetFormatter<PlayerData>();
  ASSERT_NE(formatter, nullptr);
  EXPECT_NE(dynamic_cast<PlayerData::PlayerDataFormatter*>(formatter), nullptr);
  for (int round = 0; round < 2; ++round) {
    DailyChallengeData::RegisterFormatter();
    PlayerData::RegisterFormatter();
    ThemeData::RegisterFormatter();
    LevelMapData::RegisterFormatter();
    MapCardData::RegisterFormatter();
    OperationData::RegisterFormatter();
    SettingData::RegisterFormatter();
    PlayerAssetData::RegisterFormatter();
    PlayerCareerData::RegisterFormatter();
    PuzzleActivityData::RegisterFormatter();
    PuzzleRewardData::RegisterFormatter();
    ChallengeDayData::RegisterFormatter();
  }
  EXPECT_EQ(FormatterRegistry::RegisteredTypeNames(), before);
  EXPECT_EQ(FormatterRegistry::GetFormatter<PlayerData>(), formatter);
  std::set<std::string> unique(before.begin(), before.end());
  EXPECT_EQ(unique.size(), before.size());
  // 12 records and their 12 arrays, and the 13 distinct collection shapes of the members.
  EXPECT_EQ(before.size(), 37u);

  // A registered formatter writes and reads the same bytes as the root operations.
  RecordBuffer out;
  RecordWriter writer(out);
  // Formatters work on optional records because a null is a valid value to store. The writer is
  // flushed before the buffer's size is read.
  formatter->Serialize(writer, std::optional<PlayerData>(std::in_place));
  writer.Flush();
  // 426 is the size of a new PlayerData in UTF-8, against 429 in UTF-16, so a writer made without
  // an encoding uses UTF-8.
  EXPECT_EQ(out.size(), 426u);
  RecordReader reader(out.Span());
  std::optional<PlayerData> back;
  formatter->Deserialize(reader, back);
  EXPECT_EQ(*back, PlayerData());
}

TEST(Registry, RegisterReplacesAnEarlierEntry) {
  auto replacement = std::make_shared<CodecFormatter<ArrayOf<ChallengeDayData>>>();
  // Unlike the RegisterFormatter calls above, Register overwrites an existing entry, and later
  // lookups of this type return the new formatter.
  FormatterRegistry::Register<ArrayOf<ChallengeDayData>>(replacement);
  EXPECT_EQ(FormatterRegistry::GetFormatter<ArrayOf<ChallengeDayData>>(), replacement.get());
  // An array of records stores a count, then each element as a nested record.
  ArrayOf<ChallengeDayData> days(std::in_place, 2);
  (*days)[1].emplace();
  // Count 2, then FF for the element left null, then a new ChallengeDayData as member count 02 and
  // two zero integers: 4 + 1 + 9 = 14 bytes.
  EXPECT_EQ(ToHex(RecordSerializer::Serialize(days)), "02 00 00 00 FF 02 00 00 00 00 00 00 00 00");
}
