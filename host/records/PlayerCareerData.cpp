/*
 * Registers the formatters for the career record and its array during static initialisation; the
 * default constructor leaves every counter at zero.
 */
#include "host/records/PlayerCareerData.h"

#include "host/records/FormatterRegistry.h"

PlayerCareerData::PlayerCareerData() = default;

void PlayerCareerData::RegisterFormatter() {
  FormatterRegistry::RegisterIfAbsent<PlayerCareerData>(std::make_shared<PlayerCareerDataFormatter>());
  FormatterRegistry::RegisterIfAbsent<ArrayOf<PlayerCareerData>>();
}

namespace {
const bool registered = (PlayerCareerData::RegisterFormatter(), true);
}  // namespace
