/*
 * Builds the root record with its nested records and collections present, and registers formatters
 * for it, its array and two collection types during static initialisation.
 */
#include "host/records/PlayerData.h"

#include "host/records/FormatterRegistry.h"

PlayerData::PlayerData()
    : PassLevelIdDic(std::in_place),
      UsingThemeData(std::in_place),
      SettingData(std::in_place),
      LevelCardMapData(std::in_place),
      PlayerAssetData(std::in_place),
      PuzzleActivityData(std::in_place),
      PlayerCareerData(std::in_place),
      DailyChallengeData(std::in_place),
      MagicFragmentPosList(std::in_place) {}

void PlayerData::RegisterFormatter() {
  FormatterRegistry::RegisterIfAbsent<PlayerData>(std::make_shared<PlayerDataFormatter>());
  FormatterRegistry::RegisterIfAbsent<ArrayOf<PlayerData>>();
  FormatterRegistry::RegisterIfAbsent<Dictionary<std::int32_t, List<std::int32_t>>>();
  // PuzzleActivityData.cpp registers this list type as well, and the order of static
  // initialisation between source files is unspecified, so either registration may come first.
  FormatterRegistry::RegisterIfAbsent<List<std::int32_t>>();
}

namespace {
const bool registered = (PlayerData::RegisterFormatter(), true);
}  // namespace
