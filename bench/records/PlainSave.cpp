/*
 * Builds the two saves the codecs are fed: a default one and a large one filled from a seeded
 * generator. The large save depends on the order of its random draws, so adding, removing or
 * moving one changes the values drawn after it.
 */
#include "bench/records/PlainSave.h"

#include <cstdio>

namespace bench::plain {
namespace {

// Fixed seed: every run, and every codec within a run, sees the same save.
class Random {
 public:
  // Xorshift step, then a remainder, giving 0 to bound - 1. The bound must be positive. The state
  // never reaches zero, because the shifts are reversible and it starts non-zero.
  int32_t Below(int32_t bound) {
    _state ^= _state << 13;
    _state ^= _state >> 7;
    _state ^= _state << 17;
    return static_cast<int32_t>(_state % static_cast<uint64_t>(bound));
  }

 private:
  uint64_t _state = 0x9E3779B97F4A7C15ull;
};

// Card values as a game stores them: small numbers, which flatters the varint peers rather than us.
MapCardData Card(Random& random) {
  // Braces fix the evaluation order left to right, so the id is drawn first; plain call arguments
  // would not promise that.
  return MapCardData{random.Below(52), random.Below(13), random.Below(24), random.Below(2)};
}

}  // namespace

PlayerData NewSave() { return PlayerData{}; }

PlayerData LargeSave() {
  Random random;
  PlayerData save;
  save.OnlineTime = 1735689600123;
  save.OfflineTime = 1735690000456;
  save.PassLevelCount = 5000;
  save.CurLevelId = 5001;
  save.PassLevelIdDic.reserve(5000);
  for (int32_t level = 1; level <= 5000; ++level) {
    save.PassLevelIdDic.emplace_back(
        level, std::vector<int32_t>{random.Below(100000), random.Below(300), random.Below(3600)});
  }
  save.TodayPassLevelCount = 12;
  save.SettingData.IsAutoHint = true;
  save.SettingData.ScreenOrientation = 1;

  auto& map = save.LevelCardMapData;
  for (int32_t area = 0; area < 13; ++area) {
    std::vector<MapCardData> cards;
    // 13 areas of 4 give 52 cards, but ids are drawn independently and may repeat.
    for (int i = 0; i < 4; ++i) cards.push_back(Card(random));
    map.CardAreaList.emplace_back(area, std::move(cards));
  }
  map.OperationStepList.resize(2000);
  for (auto& step : map.OperationStepList) {
    step.MainCardId = random.Below(52);
    for (int i = 0; i < 14; ++i) step.LastDataList.push_back(Card(random));
    for (int i = 0; i < 14; ++i) step.NowDataList.push_back(Card(random));
  }

  save.PlayerAssetData.OwnedItem.reserve(1000);
  for (int i = 0; i < 1000; ++i) {
    char key[16];
    // At most "item_0999", nine characters and a terminator, so the 16 bytes suffice.
    std::snprintf(key, sizeof key, "item_%04d", i);
    save.PlayerAssetData.OwnedItem.emplace_back(key, random.Below(1000));
  }

  save.GameLoginTimes = 812;
  save.FirstLoginTime = 1704067200000;
  save.HasLoginToday = true;
  save.BestScore_Normal = 98765;
  save.PlayerCareerData.PlayAllGameTimes = 6000;
  save.PlayerCareerData.WinGameTimes_Draw1 = 4100;

  auto& daily = save.DailyChallengeData;
  constexpr int64_t kDayMs = 86400000;
  for (int64_t day = 0; day < 365; ++day) {
    daily.DayChallengeDataDic.emplace_back(1704067200000 + day * kDayMs,
                                           ChallengeDayData{random.Below(6), 1 + random.Below(3000)});
  }
  // Day 364 is the last key the loop added, so this date has an entry in the dictionary.
  daily.CurPlayDayDate = 1704067200000 + 364 * kDayMs;
  daily.CurSelectDayDate = daily.CurPlayDayDate;

  save.MagicFragmentPosList.reserve(10000);
  for (int i = 0; i < 10000; ++i) save.MagicFragmentPosList.push_back(random.Below(100));
  save.ShowIntervalWinningStreakTimes_Normal = 3;
  return save;
}

}  // namespace bench::plain
