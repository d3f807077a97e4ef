/*
 * Builds new daily-challenge records and registers the formatters of both record types and of the
 * collections they use while static initialisers run. Types that already have a formatter keep it,
 * so repeated registration is harmless.
 */
#include "host/records/DailyChallengeData.h"

#include "host/records/FormatterRegistry.h"

ChallengeDayData::ChallengeDayData() = default;

// A new record starts with its containers and card map present, unlike one built with RecordZero.
DailyChallengeData::DailyChallengeData()
    : DayChallengeDataDic(std::in_place),
      CurPlayCardMapData(std::in_place),
      PlayedLevelList(std::in_place),
      GotMedalsDic(std::in_place) {}

void ChallengeDayData::RegisterFormatter() {
  FormatterRegistry::RegisterIfAbsent<ChallengeDayData>(std::make_shared<ChallengeDayDataFormatter>());
  FormatterRegistry::RegisterIfAbsent<ArrayOf<ChallengeDayData>>();
}

void DailyChallengeData::RegisterFormatter() {
  FormatterRegistry::RegisterIfAbsent<DailyChallengeData>(std::make_shared<DailyChallengeDataFormatter>());
  FormatterRegistry::RegisterIfAbsent<ArrayOf<DailyChallengeData>>();
  FormatterRegistry::RegisterIfAbsent<Dictionary<std::int64_t, std::optional<ChallengeDayData>>>();
  FormatterRegistry::RegisterIfAbsent<List<std::int32_t>>();
  FormatterRegistry::RegisterIfAbsent<Dictionary<std::int64_t, std::int32_t>>();
}

namespace {
// The comma expression exists for its calls; the value is just true.
const bool registered = (ChallengeDayData::RegisterFormatter(), DailyChallengeData::RegisterFormatter(), true);
}  // namespace
