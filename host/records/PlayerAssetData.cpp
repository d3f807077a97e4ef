/*
 * Builds a default asset record whose OwnedItem is empty rather than null, and registers the
 * formatters for the record, its array and its dictionary during static initialisation.
 */
#include "host/records/PlayerAssetData.h"

#include "host/records/FormatterRegistry.h"

PlayerAssetData::PlayerAssetData() : OwnedItem(std::in_place) {}

void PlayerAssetData::RegisterFormatter() {
  FormatterRegistry::RegisterIfAbsent<PlayerAssetData>(std::make_shared<PlayerAssetDataFormatter>());
  FormatterRegistry::RegisterIfAbsent<ArrayOf<PlayerAssetData>>();
  FormatterRegistry::RegisterIfAbsent<Dictionary<std::string, std::int32_t>>();
}

namespace {
const bool registered = (PlayerAssetData::RegisterFormatter(), true);
}  // namespace
