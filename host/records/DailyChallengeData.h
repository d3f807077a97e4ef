/*
 * Defines the daily challenge's saved state: a record per day, the current and selected day, the
 * card map in play, the played levels and the medals. Members() pairs each field's name with its
 * member pointer, so that record code can walk the fields without naming them.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "host/records/LevelMapData.h"
#include "host/records/RecordFormatter.h"

// The state of one challenge day.
class ChallengeDayData {
 public:
  ChallengeDayData();
  // Gives the same zeros as the default constructor, since this record has no containers.
  explicit ChallengeDayData(RecordZero) {}

  std::int32_t ChallengeTimes = 0;
  std::int32_t LevelId = 0;

  static constexpr const char* TypeName = "ChallengeDayData";
  // Has to match the number of entries in Members().
  static constexpr int MemberCount = 2;
  static constexpr auto Members() {
    return std::tuple{Member("ChallengeTimes", &ChallengeDayData::ChallengeTimes),
                      Member("LevelId", &ChallengeDayData::LevelId)};
  }
  VORPEL_RECORD_ROUTINES(ChallengeDayData)
};

// The saved state of the daily challenge; days are int64 values the game chooses.
class DailyChallengeData {
 public:
  DailyChallengeData();
  // Skips the in-place construction of the default constructor, so CurPlayCardMapData starts
  // absent.
  explicit DailyChallengeData(RecordZero) {}

  // The value is optional, so finding a day's key does not yet mean the day has data.
  Dictionary<std::int64_t, std::optional<ChallengeDayData>> DayChallengeDataDic;
  std::int64_t CurPlayDayDate = 0;
  std::int64_t CurSelectDayDate = 0;
  std::optional<LevelMapData> CurPlayCardMapData;
  List<std::int32_t> PlayedLevelList;
  Dictionary<std::int64_t, std::int32_t> GotMedalsDic;

  static constexpr const char* TypeName = "DailyChallengeData";
  static constexpr int MemberCount = 6;
  // A new field needs an entry here and a higher MemberCount.
  static constexpr auto Members() {
    return std::tuple{Member("DayChallengeDataDic", &DailyChallengeData::DayChallengeDataDic),
                      Member("CurPlayDayDate", &DailyChallengeData::CurPlayDayDate),
                      Member("CurSelectDayDate", &DailyChallengeData::CurSelectDayDate),
                      Member("CurPlayCardMapData", &DailyChallengeData::CurPlayCardMapData),
                      Member("PlayedLevelList", &DailyChallengeData::PlayedLevelList),
                      Member("GotMedalsDic", &DailyChallengeData::GotMedalsDic)};
  }
  VORPEL_RECORD_ROUTINES(DailyChallengeData)
};
