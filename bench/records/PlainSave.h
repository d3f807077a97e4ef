/*
 * Declares the save as a tree of plain structs with PlayerData at its root. Each struct exposes
 * its members as a tuple of references, and equality is built on that tuple, so comparing two
 * PlayerData values descends through the whole tree. The same tuple decides what a member-walking
 * codec writes and in which position. The default values describe a new save, which NewSave
 * returns unchanged.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// The save data as plain standard types: what the peer serializers carry, and the common form that every
// codec's round trip is checked against. Member names and order follow the records; a dictionary is a
// vector of pairs so that its stored order survives. Nothing here is null, so the peers need no
// presence flags; the two texts that a new record leaves null are empty strings here.
namespace bench::plain {

// Each type lists its members once, in wire order, for equality and for the peers that walk members.
#define BENCH_MEMBERS(...)                                         \
  auto Members() { return std::tie(__VA_ARGS__); }                 \
  auto Members() const { return std::tie(__VA_ARGS__); }           \
  bool operator==(const auto& other) const { return Members() == other.Members(); }

// Nothing enforces unique keys, and equality depends on order: {1,a},{2,b} differs from
// {2,b},{1,a}. Elements are real pairs, so a bool value can be bound by reference, unlike an
// element of std::vector<bool>.
template <class K, class V>
using Dict = std::vector<std::pair<K, V>>;

// The smallest repeated unit, four integers. LargeSave stores 28 of these per operation step, so
// any change here weighs heavily on the encoded size.
struct MapCardData {
  int32_t CardId = 0;
  int32_t AreaType = 0;
  int32_t AreaOrder = 0;
  int32_t HasFlipped = 0;
  // The tuple refers to the members of this object, so it must not outlive it. A member left out
  // of the list is neither packed by a member-walking codec nor compared, so the round trip check
  // would not notice its loss.
  BENCH_MEMBERS(CardId, AreaType, AreaOrder, HasFlipped)
};

// Both lists carry their own length and may differ in size or be empty; LargeSave gives each 14
// cards.
struct OperationData {
  int32_t MainCardId = 0;
  std::vector<MapCardData> LastDataList;
  std::vector<MapCardData> NowDataList;
  BENCH_MEMBERS(MainCardId, LastDataList, NowDataList)
};

// Used four times in the tree: once in PlayerData, twice in PuzzleActivityData and once in
// DailyChallengeData. A change to its shape therefore reaches all of these.
struct LevelMapData {
  Dict<int32_t, std::vector<MapCardData>> CardAreaList;
  std::vector<OperationData> OperationStepList;
  BENCH_MEMBERS(CardAreaList, OperationStepList)
};

struct SettingData {
  // The only flag in these types that starts true, so a decoder filling a default object must also
  // write a stored false.
  bool IsOpenSound = true;
  bool IsOpenShake = false;
  bool IsOpenClickEffect = false;
  bool IsDrawThree = false;
  bool IsAutoFinish = false;
  bool IsAutoCollectCard = false;
  bool IsAutoHint = false;
  bool IsLeftHand = false;
  bool IsOpenAutoRotateScreen = false;
  int32_t ScreenOrientation = 0;
  BENCH_MEMBERS(IsOpenSound, IsOpenShake, IsOpenClickEffect, IsDrawThree, IsAutoFinish, IsAutoCollectCard,
                IsAutoHint, IsLeftHand, IsOpenAutoRotateScreen, ScreenOrientation)
};

struct ThemeData {
  std::string CurFrontId = "30001";
  std::string CurTableId = "10001";
  std::string CurBackId = "20001";
  // Starts with one entry, so a decoder has to replace the list rather than append to it;
  // appending would turn a new save's single "1001" into two.
  std::vector<std::string> OwnedThemesList{"1001"};
  Dict<std::string, int32_t> TableEffectState;
  BENCH_MEMBERS(CurFrontId, CurTableId, CurBackId, OwnedThemesList, TableEffectState)
};

struct PlayerAssetData {
  bool IsSubscriptClearAd = false;
  bool IsSubscriptGrade1 = false;
  bool IsForeverClearAd = false;
  Dict<std::string, int32_t> OwnedItem;
  bool HasGotLoginRewardToday = false;
  BENCH_MEMBERS(IsSubscriptClearAd, IsSubscriptGrade1, IsForeverClearAd, OwnedItem, HasGotLoginRewardToday)
};

// Every member is an int32_t, so the compiler cannot catch two of them being swapped in the list
// below or in a hand-written copy.
struct PlayerCareerData {
  int32_t PlayAllGameTimes = 0;
  int32_t PlayNormalModeTimes_Draw1 = 0;
  int32_t WinGameTimes_Draw1 = 0;
  int32_t BestMoves_Draw1 = 0;
  int32_t BestTime_Draw1 = 0;
  int32_t BestScore_Draw1 = 0;
  int32_t TempWinningStreak_Draw1 = 0;
  int32_t WinningStreak_Draw1 = 0;
  int32_t PlayNormalModeTimes_Draw3 = 0;
  int32_t WinGameTimes_Draw3 = 0;
  int32_t BestMoves_Draw3 = 0;
  int32_t BestTime_Draw3 = 0;
  int32_t BestScore_Draw3 = 0;
  int32_t TempWinningStreak_Draw3 = 0;
  int32_t WinningStreak_Draw3 = 0;
  BENCH_MEMBERS(PlayAllGameTimes, PlayNormalModeTimes_Draw1, WinGameTimes_Draw1, BestMoves_Draw1, BestTime_Draw1,
                BestScore_Draw1, TempWinningStreak_Draw1, WinningStreak_Draw1, PlayNormalModeTimes_Draw3,
                WinGameTimes_Draw3, BestMoves_Draw3, BestTime_Draw3, BestScore_Draw3, TempWinningStreak_Draw3,
                WinningStreak_Draw3)
};

struct PuzzleRewardData {
  std::string BelongActivityId;
  std::string PuzzleId;
  // 64 bits wide, as are the other time and date members: values such as 1735689600123 do not fit
  // in an int32_t.
  int64_t GotTime = 0;
  BENCH_MEMBERS(BelongActivityId, PuzzleId, GotTime)
};

struct PuzzleActivityData {
  std::string CurActivityId;
  int64_t InitActivityEnd = 0;
  int32_t ActivityState = 0;
  // The plain:: prefix names the type explicitly. It is essential where a member shares its type's
  // name, as SettingData does in PlayerData, because the bare name would change meaning inside the
  // class.
  plain::LevelMapData LevelCardMapData;
  Dict<int32_t, bool> HasGotPuzzleBlocks;
  std::vector<int32_t> LightUpPuzzleBlocks;
  std::vector<int32_t> PuzzleLevelList;
  std::string CurTargetId;
  int32_t CurLevelId = 0;
  // The deepest nesting here: each key holds a list of structs, so an encoder passes through pair,
  // vector and struct in turn.
  Dict<std::string, std::vector<PuzzleRewardData>> PuzzleRewardDataDic;
  std::vector<std::string> ExperiencedActivity;
  std::vector<int32_t> HasFlipCardList;
  int32_t PuzzleOpenTipsTimes = 0;
  Dict<std::string, bool> HasShowPuzzleStartUi;
  // Starts at 1, not 0, so zeroing this struct does not give the state of a new save.
  int32_t CurPlayLevelId = 1;
  int32_t CurLevelConfigId = 0;
  plain::LevelMapData NewLevelCardMapData;
  std::vector<int32_t> HasPlayLevelCfgIdList;
  BENCH_MEMBERS(CurActivityId, InitActivityEnd, ActivityState, LevelCardMapData, HasGotPuzzleBlocks,
                LightUpPuzzleBlocks, PuzzleLevelList, CurTargetId, CurLevelId, PuzzleRewardDataDic,
                ExperiencedActivity, HasFlipCardList, PuzzleOpenTipsTimes, HasShowPuzzleStartUi, CurPlayLevelId,
                CurLevelConfigId, NewLevelCardMapData, HasPlayLevelCfgIdList)
};

// The value half of DayChallengeDataDic; its date is not stored here but is the key of the pair.
struct ChallengeDayData {
  int32_t ChallengeTimes = 0;
  int32_t LevelId = 0;
  BENCH_MEMBERS(ChallengeTimes, LevelId)
};

struct DailyChallengeData {
  // Keys are dates as 64-bit numbers. LargeSave spaces them 86400000 apart, the milliseconds in 24
  // hours, and adds them in rising order.
  Dict<int64_t, ChallengeDayData> DayChallengeDataDic;
  int64_t CurPlayDayDate = 0;
  int64_t CurSelectDayDate = 0;
  plain::LevelMapData CurPlayCardMapData;
  std::vector<int32_t> PlayedLevelList;
  Dict<int64_t, int32_t> GotMedalsDic;
  BENCH_MEMBERS(DayChallengeDataDic, CurPlayDayDate, CurSelectDayDate, CurPlayCardMapData, PlayedLevelList,
                GotMedalsDic)
};

// The root that every codec receives in Load and returns from Result. It has 46 members, and a
// decoder that checks the array length, as the msgpack one does, rejects data written with a
// different number.
struct PlayerData {
  int64_t OnlineTime = 0;
  int64_t OfflineTime = 0;
  int32_t PassLevelCount = 0;
  int32_t CurLevelId = 0;
  // Each level maps to a list of any length; LargeSave stores three numbers per level.
  Dict<int32_t, std::vector<int32_t>> PassLevelIdDic;
  int32_t TodayPassLevelCount = 0;
  plain::ThemeData UsingThemeData;
  plain::SettingData SettingData;
  plain::LevelMapData LevelCardMapData;
  plain::PlayerAssetData PlayerAssetData;
  int32_t GameLoginTimes = 0;
  int64_t FirstLoginTime = 0;
  bool HasLoginToday = false;
  int32_t CurScore_Normal = 0;
  int32_t CurSteps_Normal = 0;
  int32_t CurUsedTime_Normal = 0;
  int32_t CurLevelUsedMagicTimes = 0;
  int32_t CurLevelUsedHintTimes = 0;
  int32_t CurLevelUsedUndoTimes = 0;
  int32_t BestScore_Normal = 0;
  int32_t BestSteps_Normal = 0;
  int32_t BestUsedTime_Normal = 0;
  int32_t GameMode = 0;
  plain::PuzzleActivityData PuzzleActivityData;
  plain::PlayerCareerData PlayerCareerData;
  int32_t LanguageType = 0;
  bool HasRate = false;
  bool CurWeekHasRegisterNotify = false;
  bool CurYearHasRegisterNotify = false;
  int32_t GotSuccessRewardTimes = 0;
  plain::DailyChallengeData DailyChallengeData;
  int32_t NewLevelDrawOneDifficulty = 0;
  int32_t NewLevelWinningStreakTimes = 0;
  int32_t NewLevelDrawThreeLevelId = 0;
  bool NewLevelDifficultyHasDemote = false;
  bool CheckClaimDailyAward = false;
  int32_t CurDifficultyLevelUseTimes = 0;
  int32_t CurDifficultyLevelPassTimes = 0;
  bool HasUpgradeDifficulty = false;
  int32_t WinningStreakTimes_Normal = 0;
  int32_t WinningStreakShowMotivationalWordsTimes = 0;
  int32_t LastScore_Normal = 0;
  int32_t LastSteps_Normal = 0;
  int32_t LastUsedTime_Normal = 0;
  std::vector<int32_t> MagicFragmentPosList;
  int32_t ShowIntervalWinningStreakTimes_Normal = 0;
  // A new member must be added here and also to both PlayerData overloads in the protobuf codec,
  // which copy by name and do not read this list. Reordering alters the msgpack bytes but not the
  // protobuf copying.
  BENCH_MEMBERS(OnlineTime, OfflineTime, PassLevelCount, CurLevelId, PassLevelIdDic, TodayPassLevelCount,
                UsingThemeData, SettingData, LevelCardMapData, PlayerAssetData, GameLoginTimes, FirstLoginTime,
                HasLoginToday, CurScore_Normal, CurSteps_Normal, CurUsedTime_Normal, CurLevelUsedMagicTimes,
                CurLevelUsedHintTimes, CurLevelUsedUndoTimes, BestScore_Normal, BestSteps_Normal,
                BestUsedTime_Normal, GameMode, PuzzleActivityData, PlayerCareerData, LanguageType, HasRate,
                CurWeekHasRegisterNotify, CurYearHasRegisterNotify, GotSuccessRewardTimes, DailyChallengeData,
                NewLevelDrawOneDifficulty, NewLevelWinningStreakTimes, NewLevelDrawThreeLevelId,
                NewLevelDifficultyHasDemote, CheckClaimDailyAward, CurDifficultyLevelUseTimes,
                CurDifficultyLevelPassTimes, HasUpgradeDifficulty, WinningStreakTimes_Normal,
                WinningStreakShowMotivationalWordsTimes, LastScore_Normal, LastSteps_Normal, LastUsedTime_Normal,
                MagicFragmentPosList, ShowIntervalWinningStreakTimes_Normal)
};

#undef BENCH_MEMBERS

// A newly constructed save, and the large one of a long-played game.
PlayerData NewSave();
// Starts a new generator on each call, so two calls return equal saves.
PlayerData LargeSave();

}  // namespace bench::plain
