/*
 * Turns sound on in a new SettingData and registers formatters for the record and its array during
 * static initialization.
 */
#include "host/records/SettingData.h"

#include "host/records/FormatterRegistry.h"

SettingData::SettingData() : IsOpenSound(true) {}

void SettingData::RegisterFormatter() {
  FormatterRegistry::RegisterIfAbsent<SettingData>(std::make_shared<SettingDataFormatter>());
  FormatterRegistry::RegisterIfAbsent<ArrayOf<SettingData>>();
}

namespace {
const bool registered = (SettingData::RegisterFormatter(), true);
}  // namespace
