/*
 * Holds fifteen 32-bit counters and the table by which RecordIO stores them. Since all of them
 * have a fixed width, they form one run: a full record takes 1 header byte plus 15 * 4 = 60 bytes,
 * written after a single room check and read after a single presence check. Both constructors give
 * the same all-zero record.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "host/records/RecordFormatter.h"

// Lifetime game statistics, kept apart for the two draw modes.
class PlayerCareerData {
 public:
  PlayerCareerData();
  explicit PlayerCareerData(RecordZero) {}

  std::int32_t PlayAllGameTimes = 0;
  std::int32_t PlayNormalModeTimes_Draw1 = 0;
  std::int32_t WinGameTimes_Draw1 = 0;
  std::int32_t BestMoves_Draw1 = 0;
  std::int32_t BestTime_Draw1 = 0;
  std::int32_t BestScore_Draw1 = 0;
  std::int32_t TempWinningStreak_Draw1 = 0;
  std::int32_t WinningStreak_Draw1 = 0;
  std::int32_t PlayNormalModeTimes_Draw3 = 0;
  std::int32_t WinGameTimes_Draw3 = 0;
  std::int32_t BestMoves_Draw3 = 0;
  std::int32_t BestTime_Draw3 = 0;
  std::int32_t BestScore_Draw3 = 0;
  std::int32_t TempWinningStreak_Draw3 = 0;
  std::int32_t WinningStreak_Draw3 = 0;

  static constexpr const char* TypeName = "PlayerCareerData";
  // RecordIO compares this with the size of the Members() tuple at compile time, so a member added
  // to one but not the other fails to build.
  static constexpr int MemberCount = 15;
  // Members are stored by position, and RecordIO does not write their names. Add new ones at the
  // end only, since a record stored with h members is read as the first h of this table.
  static constexpr auto Members() {
    return std::tuple{Member("PlayAllGameTimes", &PlayerCareerData::PlayAllGameTimes),
                      Member("PlayNormalModeTimes_Draw1", &PlayerCareerData::PlayNormalModeTimes_Draw1),
                      Member("WinGameTimes_Draw1", &PlayerCareerData::WinGameTimes_Draw1),
                      Member("BestMoves_Draw1", &PlayerCareerData::BestMoves_Draw1),
                      Member("BestTime_Draw1", &PlayerCareerData::BestTime_Draw1),
                      Member("BestScore_Draw1", &PlayerCareerData::BestScore_Draw1),
                      Member("TempWinningStreak_Draw1", &PlayerCareerData::TempWinningStreak_Draw1),
                      Member("WinningStreak_Draw1", &PlayerCareerData::WinningStreak_Draw1),
                      Member("PlayNormalModeTimes_Draw3", &PlayerCareerData::PlayNormalModeTimes_Draw3),
                      Member("WinGameTimes_Draw3", &PlayerCareerData::WinGameTimes_Draw3),
                      Member("BestMoves_Draw3", &PlayerCareerData::BestMoves_Draw3),
                      Member("BestTime_Draw3", &PlayerCareerData::BestTime_Draw3),
                      Member("BestScore_Draw3", &PlayerCareerData::BestScore_Draw3),
                      Member("TempWinningStreak_Draw3", &PlayerCareerData::TempWinningStreak_Draw3),
                      Member("WinningStreak_Draw3", &PlayerCareerData::WinningStreak_Draw3)};
  }
  VORPEL_RECORD_ROUTINES(PlayerCareerData)
};
