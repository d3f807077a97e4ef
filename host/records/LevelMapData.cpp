/*
 * Builds new level-map records and registers the formatters of cards, steps and whole maps, with
 * their collections, during static initialisation. Each record registers the collections it uses
 * itself, so none relies on another having run first.
 */
#include "host/records/LevelMapData.h"

#include "host/records/FormatterRegistry.h"

OperationData::OperationData() : LastDataList(std::in_place), NowDataList(std::in_place) {
  // Sets room aside for 14 cards; the list itself stays empty.
  LastDataList->reserve(14);
  NowDataList->reserve(14);
}

// Both containers start present and empty, where RecordZero skips this.
LevelMapData::LevelMapData() : CardAreaList(std::in_place), OperationStepList(std::in_place) {}

void MapCardData::RegisterFormatter() {
  FormatterRegistry::RegisterIfAbsent<MapCardData>(std::make_shared<MapCardDataFormatter>());
  // With no argument, the registry makes a CodecFormatter for the type itself.
  FormatterRegistry::RegisterIfAbsent<ArrayOf<MapCardData>>();
}

void OperationData::RegisterFormatter() {
  FormatterRegistry::RegisterIfAbsent<OperationData>(std::make_shared<OperationDataFormatter>());
  FormatterRegistry::RegisterIfAbsent<ArrayOf<OperationData>>();
  FormatterRegistry::RegisterIfAbsent<List<MapCardData>>();
}

void LevelMapData::RegisterFormatter() {
  FormatterRegistry::RegisterIfAbsent<LevelMapData>(std::make_shared<LevelMapDataFormatter>());
  FormatterRegistry::RegisterIfAbsent<ArrayOf<LevelMapData>>();
  FormatterRegistry::RegisterIfAbsent<Dictionary<std::int32_t, List<MapCardData>>>();
  // OperationData registers this list too; whichever call comes second returns false and changes
  // nothing.
  FormatterRegistry::RegisterIfAbsent<List<MapCardData>>();
  FormatterRegistry::RegisterIfAbsent<List<std::optional<OperationData>>>();
}

namespace {
// Registration before any record of these types can be created, written or read.
const bool registered = (MapCardData::RegisterFormatter(), OperationData::RegisterFormatter(),
                         LevelMapData::RegisterFormatter(), true);
}  // namespace
