/*
 * Defines a reward record and the activity record that keeps rewards in lists under text keys.
 * RecordIO stores each as a member-count byte followed by the members in Members() order. The
 * activity's scalars lie between texts, nested records and collections, so they are written in
 * several short runs instead of one long one.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "host/records/LevelMapData.h"
#include "host/records/RecordFormatter.h"

// One puzzle reward received.
class PuzzleRewardData {
 public:
  PuzzleRewardData();
  explicit PuzzleRewardData(RecordZero) {}

  Text BelongActivityId;
  Text PuzzleId;
  // The only fixed-width member of this record, so it makes an 8-byte run by itself after the two
  // texts.
  std::int64_t GotTime = 0;

  static constexpr const char* TypeName = "PuzzleRewardData";
  static constexpr int MemberCount = 3;
  static constexpr auto Members() {
    return std::tuple{Member("BelongActivityId", &PuzzleRewardData::BelongActivityId),
                      Member("PuzzleId", &PuzzleRewardData::PuzzleId),
                      Member("GotTime", &PuzzleRewardData::GotTime)};
  }
  VORPEL_RECORD_ROUTINES(PuzzleRewardData)
};

// The saved state of the puzzle activity.
class PuzzleActivityData {
 public:
  PuzzleActivityData();
  // Leaves the nested records and collections null and CurPlayLevelId at 0, unlike the default
  // constructor.
  explicit PuzzleActivityData(RecordZero) {}

  Text CurActivityId;
  // This and ActivityState form one run of 8 + 4 = 12 bytes.
  std::int64_t InitActivityEnd = 0;
  std::int32_t ActivityState = 0;
  std::optional<LevelMapData> LevelCardMapData;
  // An entry takes 5 bytes, a 4-byte key and a 1-byte flag. If the stored count says 1000 but 50
  // bytes are left, the read reserves room for min(1000, 50 / 5) = 10 entries.
  Dictionary<std::int32_t, bool> HasGotPuzzleBlocks;
  List<std::int32_t> LightUpPuzzleBlocks;
  List<std::int32_t> PuzzleLevelList;
  Text CurTargetId;
  std::int32_t CurLevelId = 0;
  // List elements are optional, so a reward can be null within its list. They are read as fresh
  // even when an old element is reused: a reward stored with two members ends with GotTime 0, not
  // the time the element held before.
  Dictionary<std::string, List<std::optional<PuzzleRewardData>>> PuzzleRewardDataDic;
  List<Text> ExperiencedActivity;
  List<std::int32_t> HasFlipCardList;
  std::int32_t PuzzleOpenTipsTimes = 0;
  Dictionary<std::string, bool> HasShowPuzzleStartUi;
  std::int32_t CurPlayLevelId = 0;
  std::int32_t CurLevelConfigId = 0;
  std::optional<LevelMapData> NewLevelCardMapData;
  List<std::int32_t> HasPlayLevelCfgIdList;

  static constexpr const char* TypeName = "PuzzleActivityData";
  static constexpr int MemberCount = 18;
  // Append new members after HasPlayLevelCfgIdList and raise MemberCount with them; a record
  // stored with 18 members then still reads, as the first 18.
  static constexpr auto Members() {
    return std::tuple{Member("CurActivityId", &PuzzleActivityData::CurActivityId),
                      Member("InitActivityEnd", &PuzzleActivityData::InitActivityEnd),
                      Member("ActivityState", &PuzzleActivityData::ActivityState),
                      Member("LevelCardMapData", &PuzzleActivityData::LevelCardMapData),
                      Member("HasGotPuzzleBlocks", &PuzzleActivityData::HasGotPuzzleBlocks),
                      Member("LightUpPuzzleBlocks", &PuzzleActivityData::LightUpPuzzleBlocks),
                      Member("PuzzleLevelList", &PuzzleActivityData::PuzzleLevelList),
                      Member("CurTargetId", &PuzzleActivityData::CurTargetId),
                      Member("CurLevelId", &PuzzleActivityData::CurLevelId),
                      Member("PuzzleRewardDataDic", &PuzzleActivityData::PuzzleRewardDataDic),
                      Member("ExperiencedActivity", &PuzzleActivityData::ExperiencedActivity),
                      Member("HasFlipCardList", &PuzzleActivityData::HasFlipCardList),
                      Member("PuzzleOpenTipsTimes", &PuzzleActivityData::PuzzleOpenTipsTimes),
                      Member("HasShowPuzzleStartUi", &PuzzleActivityData::HasShowPuzzleStartUi),
                      Member("CurPlayLevelId", &PuzzleActivityData::CurPlayLevelId),
                      Member("CurLevelConfigId", &PuzzleActivityData::CurLevelConfigId),
                      Member("NewLevelCardMapData", &PuzzleActivityData::NewLevelCardMapData),
                      Member("HasPlayLevelCfgIdList", &PuzzleActivityData::HasPlayLevelCfgIdList)};
  }
  VORPEL_RECORD_ROUTINES(PuzzleActivityData)
};
