// Saves written by older builds have fewer members; newer ones more. These rules keep the first
// readable and stop the second with a message naming the record.
#include <gtest/gtest.h>

#include "host/records/PlayerData.h"
#include "host/records/RecordSerializer.h"
#include "tests/host/records/RecordTestUtil.h"

namespace {
// n is the member count this build knows and h the one in the header. CountMessage("PlayerData",
// 46, 47) gives the text that SaveCommandTest expects from the command line, so the two must
// change together.
std::string CountMessage(const std::string& type, int n, int h) {
  return type + " property count is " + std::to_string(n) + " but binary's header maked as " + std::to_string(h) +
         ", can't deserialize about versioning.";
}
}  // namespace

// The same short save is read in two ways: a member it lacks becomes zero in a new record but
// keeps its value in a record the caller already holds.
TEST(FewerMembers, PlayerDataWithout46) {
  PlayerData stored = RichPlayerData();
  const auto bytes = WritePrefix(stored, 45);
  // Both forms have a one-byte header, so the sizes differ just by the last member, a 32-bit
  // integer.
  EXPECT_EQ(bytes.size() + 4, RecordSerializer::Serialize(stored).size());
  const auto fresh = ReadNew<PlayerData>(bytes);
  // The stored record holds -9 here, so 0 shows that the value was neither read nor taken from
  // elsewhere.
  EXPECT_EQ(fresh->ShowIntervalWinningStreakTimes_Normal, 0);
  EXPECT_EQ(fresh->MagicFragmentPosList, stored.MagicFragmentPosList);

  std::optional<PlayerData> existing(std::in_place);
  existing->ShowIntervalWinningStreakTimes_Normal = 5;
  ReadInto(bytes, existing);
  EXPECT_EQ(existing->ShowIntervalWinningStreakTimes_Normal, 5);
  // With the one missing member set to what the slot held, the records must be equal, which checks
  // the 45 members that were read.
  stored.ShowIntervalWinningStreakTimes_Normal = 5;
  EXPECT_EQ(*existing, stored);
}

// RichPlayerData sets HasUpgradeDifficulty to true, and a constructed PlayerData has a
// DailyChallengeData. Both come back false and null, so members past the prefix get neither the
// stored nor the constructed value.
TEST(FewerMembers, PlayerDataWith30IntoNewRecordHasZeroValues) {
  PlayerData stored = RichPlayerData();
  const auto p = ReadNew<PlayerData>(WritePrefix(stored, 30));
  EXPECT_EQ(p->GotSuccessRewardTimes, stored.GotSuccessRewardTimes);
  EXPECT_EQ(p->UsingThemeData, stored.UsingThemeData);
  EXPECT_FALSE(p->DailyChallengeData.has_value());
  EXPECT_FALSE(p->MagicFragmentPosList.has_value());
  EXPECT_FALSE(p->HasUpgradeDifficulty);
  EXPECT_EQ(p->ShowIntervalWinningStreakTimes_Normal, 0);
}

TEST(FewerMembers, ZeroHeaderAndShortRecords) {
  // Header 0: a new record is all zero, an existing one is untouched.
  EXPECT_FALSE(RecordSerializer::DeserializeNew<SettingData>(Hex("00"))->IsOpenSound);
  // This slot is carried through the next reads as well, so the later checks depend on the values
  // set here.
  std::optional<SettingData> setting(std::in_place);
  setting->IsLeftHand = true;
  RecordSerializer::Deserialize(Hex("00"), setting);
  EXPECT_TRUE(setting->IsOpenSound);
  EXPECT_TRUE(setting->IsLeftHand);

  // SettingData without ScreenOrientation takes 10 bytes.
  SettingData nine;
  // The prefix below leaves this 4 out; it is set so that a reader getting the value from anywhere
  // but the bytes would show.
  nine.ScreenOrientation = 4;
  nine.IsAutoHint = true;
  const auto nineBytes = WritePrefix(nine, 9);
  // Header 9, then nine one-byte members. The two 01 bytes are IsOpenSound, true by construction,
  // and IsAutoHint, set above.
  EXPECT_EQ(ToHex(nineBytes), "09 01 00 00 00 00 00 01 00 00");
  EXPECT_EQ(ReadNew<SettingData>(nineBytes)->ScreenOrientation, 0);
  EXPECT_TRUE(ReadNew<SettingData>(nineBytes)->IsAutoHint);
  setting->ScreenOrientation = 3;
  ReadInto(nineBytes, setting);
  EXPECT_EQ(setting->ScreenOrientation, 3);
  EXPECT_TRUE(setting->IsAutoHint);
  // IsLeftHand was true in the slot but is among the stored members, so the stored false replaces
  // it. ScreenOrientation is not stored and keeps its 3.
  EXPECT_FALSE(setting->IsLeftHand);

  // ThemeData with its three identifiers only: the collections stay null in a new record.
  ThemeData theme;
  theme.CurFrontId = "1";
  const auto theme3 = ReadNew<ThemeData>(WritePrefix(theme, 3));
  EXPECT_EQ(theme3->CurFrontId, std::optional<std::string>("1"));
  // 20001 is the constructor's value, but it comes from the bytes: it was written as one of the
  // three stored members. The two collections were not written and stay null.
  EXPECT_EQ(theme3->CurBackId, std::optional<std::string>("20001"));
  EXPECT_FALSE(theme3->OwnedThemesList.has_value());
  EXPECT_FALSE(theme3->TableEffectState.has_value());

  // LevelMapData with one member: a null step list in a new record, the old list in an existing one.
  LevelMapData map;
  map.CardAreaList->insert(3, std::nullopt);
  const auto map1 = WritePrefix(map, 1);
  EXPECT_FALSE(ReadNew<LevelMapData>(map1)->OperationStepList.has_value());
  std::optional<LevelMapData> existingMap(std::in_place);
  // The step is what the old slot must keep, while its empty CardAreaList is replaced by the
  // stored one with key 3.
  existingMap->OperationStepList->push_back(OperationData());
  ReadInto(map1, existingMap);
  EXPECT_EQ(existingMap->OperationStepList->size(), 1u);
  EXPECT_EQ(existingMap->CardAreaList, map.CardAreaList);

  // PlayerCareerData with the draw-one figures only.
  PlayerCareerData career;
  career.WinningStreak_Draw1 = 8;
  career.BestMoves_Draw3 = 9;
  const auto career8 = WritePrefix(career, 8);
  // One header byte and eight 32-bit integers: 1 + 8 * 4 = 33.
  EXPECT_EQ(career8.size(), 33u);
  EXPECT_EQ(ReadNew<PlayerCareerData>(career8)->WinningStreak_Draw1, 8);
  EXPECT_EQ(ReadNew<PlayerCareerData>(career8)->BestMoves_Draw3, 0);
  std::optional<PlayerCareerData> existingCareer(std::in_place);
  existingCareer->BestMoves_Draw3 = 4;
  ReadInto(career8, existingCareer);
  EXPECT_EQ(existingCareer->BestMoves_Draw3, 4);
  EXPECT_EQ(existingCareer->WinningStreak_Draw1, 8);

  // ChallengeDayData with one member.
  ChallengeDayData day;
  day.ChallengeTimes = 2;
  day.LevelId = 7;
  EXPECT_EQ(ReadNew<ChallengeDayData>(WritePrefix(day, 1))->LevelId, 0);
  std::optional<ChallengeDayData> existingDay = ChallengeDayData();
  existingDay->LevelId = 3;
  ReadInto(WritePrefix(day, 1), existingDay);
  EXPECT_EQ(existingDay->LevelId, 3);
  EXPECT_EQ(existingDay->ChallengeTimes, 2);
}

TEST(FewerMembers, ConstructorValuesDoNotSurviveIntoNewRecords) {
  PuzzleActivityData puzzle;
  // The three possible sources give three different values: 6 was in the written record but lies
  // past the prefix, 1 is the constructor's, and 0 is what a new record must show.
  puzzle.CurPlayLevelId = 6;
  const auto p14 = WritePrefix(puzzle, 14);
  const auto fresh = ReadNew<PuzzleActivityData>(p14);
  EXPECT_EQ(fresh->CurPlayLevelId, 0);
  EXPECT_EQ(fresh->CurLevelConfigId, 0);
  EXPECT_FALSE(fresh->NewLevelCardMapData.has_value());
  EXPECT_FALSE(fresh->HasPlayLevelCfgIdList.has_value());
  ASSERT_TRUE(fresh->HasShowPuzzleStartUi.has_value());
  std::optional<PuzzleActivityData> existing(std::in_place);
  existing->CurLevelConfigId = 2;
  existing->HasPlayLevelCfgIdList->push_back(8);
  ReadInto(p14, existing);
  // The slot was constructed by the caller, so its 1 stays. Reading must not zero members the save
  // lacks when a record is already there.
  EXPECT_EQ(existing->CurPlayLevelId, 1);
  EXPECT_EQ(existing->CurLevelConfigId, 2);
  EXPECT_EQ(existing->HasPlayLevelCfgIdList, List<std::int32_t>(std::vector<std::int32_t>{8}));
  ASSERT_TRUE(existing->NewLevelCardMapData.has_value());

  const auto d3 = ReadNew<DailyChallengeData>(WritePrefix(DailyChallengeData(), 3));
  ASSERT_TRUE(d3->DayChallengeDataDic.has_value());
  EXPECT_FALSE(d3->CurPlayCardMapData.has_value());
  EXPECT_FALSE(d3->PlayedLevelList.has_value());
  EXPECT_FALSE(d3->GotMedalsDic.has_value());

  // Records inside collections are always read as new records, even into an existing collection.
  LevelMapData map;
  map.OperationStepList->push_back(OperationData());
  std::optional<LevelMapData> existingMap = map;
  // value(), not operator*: GCC 12 at -O3 cannot see that the copied list is there and warns.
  existingMap->OperationStepList.value()[0]->NowDataList->push_back({1, 1, 1, 1});
  RecordBuffer shortStep = WritePrefix(OperationData(), 2);
  RecordBuffer mapBytes;
  {
    RecordWriter w(mapBytes);
    // Writes a LevelMapData by hand, since its writer would store full steps: header 2, a
    // CardAreaList count of 0, a step count of 1. The bytes of the two-member step follow.
    w.WriteFixed(std::uint8_t{2}, std::int32_t{0}, std::int32_t{1});
    w.WriteBytes(shortStep.data(), shortStep.size());
  }
  ReadInto(mapBytes, existingMap);
  // The member is null, not the old list with its card: the elements of a stored list replace the
  // old ones and are not merged with them.
  EXPECT_FALSE((*existingMap->OperationStepList)[0]->NowDataList.has_value());
}

TEST(MoreMembers, FailWithTheRecordsOwnName) {
  struct Case {
    const char* type;
    int n;
    std::function<RecordBuffer()> bytes;
    std::function<void(const RecordBuffer&)> read;
  };
  // Returns a function that builds a header and eight zero bytes. The padding gives a reader that
  // misses the count check something to read, so it would not stop at the end of the data instead.
  auto header = [](int h) {
    return [h] {
      RecordBuffer b;
      RecordWriter w(b);
      w.WriteMemberCountHeader(h);
      w.WriteBytes("\0\0\0\0\0\0\0\0", 8);
      return b;
    };
  };
  // The counts are written out by hand and each header is one above. Adding a member to a record
  // means changing its row here.
  const Case cases[] = {
      {"PlayerData", 46, header(47), [](auto& b) { ReadNew<PlayerData>(b); }},
      {"SettingData", 10, header(11), [](auto& b) { ReadNew<SettingData>(b); }},
      {"ThemeData", 5, header(6), [](auto& b) { ReadNew<ThemeData>(b); }},
      {"PlayerAssetData", 5, header(6), [](auto& b) { ReadNew<PlayerAssetData>(b); }},
      {"PlayerCareerData", 15, header(16), [](auto& b) { ReadNew<PlayerCareerData>(b); }},
      {"LevelMapData", 2, header(3), [](auto& b) { ReadNew<LevelMapData>(b); }},
      {"OperationData", 3, header(4), [](auto& b) { ReadNew<OperationData>(b); }},
      {"PuzzleActivityData", 18, header(19), [](auto& b) { ReadNew<PuzzleActivityData>(b); }},
      {"PuzzleRewardData", 3, header(4), [](auto& b) { ReadNew<PuzzleRewardData>(b); }},
      {"DailyChallengeData", 6, header(7), [](auto& b) { ReadNew<DailyChallengeData>(b); }},
      {"ChallengeDayData", 2, header(3), [](auto& b) { ReadNew<ChallengeDayData>(b); }},
  };
  for (const auto& c : cases) {
    const auto bytes = c.bytes();
    EXPECT_EQ(ErrorOf([&] { c.read(bytes); }), CountMessage(c.type, c.n, c.n + 1)) << c.type;
  }
  // Headers 250 to 254 are reserved and read as (too large) member counts.
  for (int h = 250; h <= 254; ++h) {
    // The single byte is the whole input, so the count must be checked before any member is read,
    // or the error would be about missing bytes. 255 is left out because it marks a null record.
    EXPECT_EQ(ReadError<PlayerData>({static_cast<std::uint8_t>(h)}), CountMessage("PlayerData", 46, h));
  }
}

TEST(MoreMembers, DeepInsidePlayerData) {
  // Each case puts a nested record with a distinctive value into a new PlayerData and returns that
  // record's own bytes, so that its header can be found in the whole and raised by one.
  struct Case {
    const char* type;
    int n;
    std::function<RecordBuffer(PlayerData&)> place;
  };
  // Each marker value makes the nested bytes unlike anything else in the save. A record with
  // ordinary values could match earlier bytes, and the wrong byte would be raised.
  const Case cases[] = {
      {"ThemeData", 5,
       [](PlayerData& p) {
         p.UsingThemeData->CurFrontId = "marker";
         return RecordSerializer::Serialize(p.UsingThemeData);
       }},
      {"OperationData", 3,
       [](PlayerData& p) {
         OperationData step;
         step.MainCardId = 0x5A5A5A5A;
         p.PuzzleActivityData->NewLevelCardMapData->OperationStepList->push_back(step);
         return RecordSerializer::Serialize(step);
       }},
      {"ChallengeDayData", 2,
       [](PlayerData& p) {
         ChallengeDayData day;
         day.ChallengeTimes = 0x5A5A5A5A;
         p.DailyChallengeData->DayChallengeDataDic->insert(1, day);
         return RecordSerializer::Serialize(day);
       }},
      {"PuzzleRewardData", 3,
       [](PlayerData& p) {
         PuzzleRewardData reward;
         reward.GotTime = 0x5A5A5A5A5A5A;
         p.PuzzleActivityData->PuzzleRewardDataDic->insert(
             "k", std::vector<std::optional<PuzzleRewardData>>{reward});
         return RecordSerializer::Serialize(reward);
       }},
  };
  for (const auto& c : cases) {
    PlayerData p;
    // The nested record is serialized on its own, and the same bytes must then appear unchanged
    // inside the whole save.
    const RecordBuffer nested = c.place(p);
    auto bytes = RecordSerializer::Serialize(p).ToVector();
    // The match starts at the nested record's header, so raising its first byte changes that count
    // and leaves the outer header valid.
    auto it = std::search(bytes.begin(), bytes.end(), nested.begin(), nested.end());
    ASSERT_NE(it, bytes.end()) << c.type;
    *it = static_cast<std::uint8_t>(c.n + 1);
    // The message must name the inner record: the 47th member is not the problem when PlayerData's
    // own header is still 46.
    EXPECT_EQ(ReadError<PlayerData>(bytes), CountMessage(c.type, c.n, c.n + 1)) << c.type;
    // Reading into an existing record must fail with the same message as reading into a new one.
    std::optional<PlayerData> existing(std::in_place);
    EXPECT_EQ(ErrorOf([&] { RecordSerializer::Deserialize(bytes, existing); }), CountMessage(c.type, c.n, c.n + 1));
  }
}
