/*
 * Gives a new ThemeData its starting ids and collections, and registers the formatters it needs
 * during static initialization.
 */
#include "host/records/ThemeData.h"

#include "host/records/FormatterRegistry.h"

ThemeData::ThemeData() : CurFrontId("30001"), CurTableId("10001"), CurBackId("20001"), OwnedThemesList(std::in_place) {
  OwnedThemesList->push_back("1001");
  // Present but empty, which stays distinct from the null that the RecordZero constructor leaves.
  TableEffectState.emplace();
}

void ThemeData::RegisterFormatter() {
  FormatterRegistry::RegisterIfAbsent<ThemeData>(std::make_shared<ThemeDataFormatter>());
  FormatterRegistry::RegisterIfAbsent<ArrayOf<ThemeData>>();
  FormatterRegistry::RegisterIfAbsent<List<Text>>();
  FormatterRegistry::RegisterIfAbsent<Dictionary<std::string, std::int32_t>>();
}

namespace {
const bool registered = (ThemeData::RegisterFormatter(), true);
}  // namespace
