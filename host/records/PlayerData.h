/*
 * Defines the root record of a save: scalar counters and flags, nested records and collections,
 * tied together by the Members() table. RecordIO walks that table in order, copying runs of
 * fixed-width members through a cursor and handing each optional member to its own codec, which is
 * how nested records are written and read. The member-count header lets a save with fewer members
 * be read; the later ones are set to zero or keep their values, depending on the caller's `fresh`
 * flag. Changing the order or type of a listed member therefore changes the stored format.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "host/records/DailyChallengeData.h"
#include "host/records/LevelMapData.h"
#include "host/records/PlayerAssetData.h"
#include "host/records/PlayerCareerData.h"
#include "host/records/PuzzleActivityData.h"
#include "host/records/SettingData.h"
#include "host/records/ThemeData.h"
#include "host/records/RecordFormatter.h"

// The root of the saved state. Five members carry their type's name, so inside the class the
// types are always named from the global scope.
class PlayerData {
 public:
  // Gives the nested records and collections their own default values instead of null. That holds
  // for a newly made player only: a read can leave any of them null, so test them before use.
  PlayerData();
  // RecordIO::Read builds from this when its slot is empty: the nine optional members start null
  // and the stored members are then read over them.
  explicit PlayerData(RecordZero) {}

  // The first run is 8 + 8 + 4 + 4 = 24 bytes. The writer makes room for it together with the
  // header byte, 25 in all.
  std::int64_t OnlineTime = 0;
  std::int64_t OfflineTime = 0;
  std::int32_t PassLevelCount = 0;
  std::int32_t CurLevelId = 0;
  // A null dictionary and an empty one have different stored forms. Reading into an existing one
  // overwrites entries in place; a repeated key is an error, and the entries before it stay.
  Dictionary<std::int32_t, List<std::int32_t>> PassLevelIdDic;
  std::int32_t TodayPassLevelCount = 0;
  // Each nested record can be stored as null, with a null header in place of its member count;
  // reading that empties the slot.
  std::optional<::ThemeData> UsingThemeData;
  std::optional<::SettingData> SettingData;
  std::optional<::LevelMapData> LevelCardMapData;
  std::optional<::PlayerAssetData> PlayerAssetData;
  // From here to GameMode is one run of 53 bytes: eleven 4-byte integers, one 8-byte integer and a
  // 1-byte flag, stored without the padding the class may have in memory.
  std::int32_t GameLoginTimes = 0;
  std::int64_t FirstLoginTime = 0;
  bool HasLoginToday = false;
  std::int32_t CurScore_Normal = 0;
  std::int32_t CurSteps_Normal = 0;
  std::int32_t CurUsedTime_Normal = 0;
  std::int32_t CurLevelUsedMagicTimes = 0;
  std::int32_t CurLevelUsedHintTimes = 0;
  std::int32_t CurLevelUsedUndoTimes = 0;
  std::int32_t BestScore_Normal = 0;
  std::int32_t BestSteps_Normal = 0;
  std::int32_t BestUsedTime_Normal = 0;
  std::int32_t GameMode = 0;
  // The outer read passes its `fresh` flag down here. A shorter stored record read into an
  // existing one keeps the later members it already has, unless `fresh` is set, when they become
  // zero.
  std::optional<::PuzzleActivityData> PuzzleActivityData;
  std::optional<::PlayerCareerData> PlayerCareerData;
  std::int32_t LanguageType = 0;
  bool HasRate = false;
  bool CurWeekHasRegisterNotify = false;
  bool CurYearHasRegisterNotify = false;
  std::int32_t GotSuccessRewardTimes = 0;
  std::optional<::DailyChallengeData> DailyChallengeData;
  // From here to LastUsedTime_Normal, ten integers and three flags form a run of 43 bytes.
  std::int32_t NewLevelDrawOneDifficulty = 0;
  std::int32_t NewLevelWinningStreakTimes = 0;
  std::int32_t NewLevelDrawThreeLevelId = 0;
  bool NewLevelDifficultyHasDemote = false;
  bool CheckClaimDailyAward = false;
  std::int32_t CurDifficultyLevelUseTimes = 0;
  std::int32_t CurDifficultyLevelPassTimes = 0;
  bool HasUpgradeDifficulty = false;
  std::int32_t WinningStreakTimes_Normal = 0;
  std::int32_t WinningStreakShowMotivationalWordsTimes = 0;
  std::int32_t LastScore_Normal = 0;
  std::int32_t LastSteps_Normal = 0;
  std::int32_t LastUsedTime_Normal = 0;
  // The integers are copied as one block, so a list of three takes 4 + 3 * 4 = 16 bytes. Being
  // variable in length, the list also ends the run before it.
  List<std::int32_t> MagicFragmentPosList;
  // As the 46th member this is absent from a save whose header says 45; a fresh read of such a
  // save gives 0.
  std::int32_t ShowIntervalWinningStreakTimes_Normal = 0;

  static constexpr const char* TypeName = "PlayerData";
  // The header stores this count in one byte. A save with a larger count is rejected, so a build
  // that lists fewer members cannot read a save written after one was added.
  static constexpr int MemberCount = 46;
  // The order here is the stored order. A member inserted before PassLevelIdDic, say, would be
  // read from the bytes of that dictionary in existing saves, so append new ones at the end and
  // raise MemberCount to match.
  static constexpr auto Members() {
    return std::tuple{Member("OnlineTime", &PlayerData::OnlineTime),
                      Member("OfflineTime", &PlayerData::OfflineTime),
                      Member("PassLevelCount", &PlayerData::PassLevelCount),
                      Member("CurLevelId", &PlayerData::CurLevelId),
                      Member("PassLevelIdDic", &PlayerData::PassLevelIdDic),
                      Member("TodayPassLevelCount", &PlayerData::TodayPassLevelCount),
                      Member("UsingThemeData", &PlayerData::UsingThemeData),
                      Member("SettingData", &PlayerData::SettingData),
                      Member("LevelCardMapData", &PlayerData::LevelCardMapData),
                      Member("PlayerAssetData", &PlayerData::PlayerAssetData),
                      Member("GameLoginTimes", &PlayerData::GameLoginTimes),
                      Member("FirstLoginTime", &PlayerData::FirstLoginTime),
                      Member("HasLoginToday", &PlayerData::HasLoginToday),
                      Member("CurScore_Normal", &PlayerData::CurScore_Normal),
                      Member("CurSteps_Normal", &PlayerData::CurSteps_Normal),
                      Member("CurUsedTime_Normal", &PlayerData::CurUsedTime_Normal),
                      Member("CurLevelUsedMagicTimes", &PlayerData::CurLevelUsedMagicTimes),
                      Member("CurLevelUsedHintTimes", &PlayerData::CurLevelUsedHintTimes),
                      Member("CurLevelUsedUndoTimes", &PlayerData::CurLevelUsedUndoTimes),
                      Member("BestScore_Normal", &PlayerData::BestScore_Normal),
                      Member("BestSteps_Normal", &PlayerData::BestSteps_Normal),
                      Member("BestUsedTime_Normal", &PlayerData::BestUsedTime_Normal),
                      Member("GameMode", &PlayerData::GameMode),
                      Member("PuzzleActivityData", &PlayerData::PuzzleActivityData),
                      Member("PlayerCareerData", &PlayerData::PlayerCareerData),
                      Member("LanguageType", &PlayerData::LanguageType),
                      Member("HasRate", &PlayerData::HasRate),
                      Member("CurWeekHasRegisterNotify", &PlayerData::CurWeekHasRegisterNotify),
                      Member("CurYearHasRegisterNotify", &PlayerData::CurYearHasRegisterNotify),
                      Member("GotSuccessRewardTimes", &PlayerData::GotSuccessRewardTimes),
                      Member("DailyChallengeData", &PlayerData::DailyChallengeData),
                      Member("NewLevelDrawOneDifficulty", &PlayerData::NewLevelDrawOneDifficulty),
                      Member("NewLevelWinningStreakTimes", &PlayerData::NewLevelWinningStreakTimes),
                      Member("NewLevelDrawThreeLevelId", &PlayerData::NewLevelDrawThreeLevelId),
                      Member("NewLevelDifficultyHasDemote", &PlayerData::NewLevelDifficultyHasDemote),
                      Member("CheckClaimDailyAward", &PlayerData::CheckClaimDailyAward),
                      Member("CurDifficultyLevelUseTimes", &PlayerData::CurDifficultyLevelUseTimes),
                      Member("CurDifficultyLevelPassTimes", &PlayerData::CurDifficultyLevelPassTimes),
                      Member("HasUpgradeDifficulty", &PlayerData::HasUpgradeDifficulty),
                      Member("WinningStreakTimes_Normal", &PlayerData::WinningStreakTimes_Normal),
                      Member("WinningStreakShowMotivationalWordsTimes", &PlayerData::WinningStreakShowMotivationalWordsTimes),
                      Member("LastScore_Normal", &PlayerData::LastScore_Normal),
                      Member("LastSteps_Normal", &PlayerData::LastSteps_Normal),
                      Member("LastUsedTime_Normal", &PlayerData::LastUsedTime_Normal),
                      Member("MagicFragmentPosList", &PlayerData::MagicFragmentPosList),
                      Member("ShowIntervalWinningStreakTimes_Normal", &PlayerData::ShowIntervalWinningStreakTimes_Normal)};
  }
  // RegisterFormatter, defined in the .cpp, gets its declaration from this macro; no other line of
  // the class declares it.
  VORPEL_RECORD_ROUTINES(PlayerData)
};
