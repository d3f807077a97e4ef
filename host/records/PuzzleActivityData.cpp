/*
 * Sets the starting state of the puzzle activity record and registers the formatters for both
 * puzzle records and the collection types used by the activity, during static initialisation.
 */
#include "host/records/PuzzleActivityData.h"

#include "host/records/FormatterRegistry.h"

PuzzleRewardData::PuzzleRewardData() = default;

// CurPlayLevelId starts at 1 only in a record built here. Its in-class initializer is 0, so a
// record built from RecordZero has 0, and a fresh read of one stored with fewer than 15 members
// leaves 0 too.
PuzzleActivityData::PuzzleActivityData()
    : LevelCardMapData(std::in_place),
      HasGotPuzzleBlocks(std::in_place),
      LightUpPuzzleBlocks(std::in_place),
      PuzzleLevelList(std::in_place),
      PuzzleRewardDataDic(std::in_place),
      ExperiencedActivity(std::in_place),
      HasFlipCardList(std::in_place),
      HasShowPuzzleStartUi(std::in_place),
      CurPlayLevelId(1),
      NewLevelCardMapData(std::in_place),
      HasPlayLevelCfgIdList(std::in_place) {}

void PuzzleRewardData::RegisterFormatter() {
  FormatterRegistry::RegisterIfAbsent<PuzzleRewardData>(std::make_shared<PuzzleRewardDataFormatter>());
  FormatterRegistry::RegisterIfAbsent<ArrayOf<PuzzleRewardData>>();
}

void PuzzleActivityData::RegisterFormatter() {
  FormatterRegistry::RegisterIfAbsent<PuzzleActivityData>(std::make_shared<PuzzleActivityDataFormatter>());
  FormatterRegistry::RegisterIfAbsent<ArrayOf<PuzzleActivityData>>();
  FormatterRegistry::RegisterIfAbsent<Dictionary<std::int32_t, bool>>();
  FormatterRegistry::RegisterIfAbsent<List<std::int32_t>>();
  FormatterRegistry::RegisterIfAbsent<Dictionary<std::string, List<std::optional<PuzzleRewardData>>>>();
  FormatterRegistry::RegisterIfAbsent<List<std::optional<PuzzleRewardData>>>();
  FormatterRegistry::RegisterIfAbsent<List<Text>>();
  FormatterRegistry::RegisterIfAbsent<Dictionary<std::string, bool>>();
}

namespace {
// The comma operator runs both calls in order, drops their void results and yields true, which
// gives the constant a value to hold.
const bool registered = (PuzzleRewardData::RegisterFormatter(), PuzzleActivityData::RegisterFormatter(), true);
}  // namespace
