/*
 * Describes a record of three nullable texts, a nullable list and a nullable dictionary, with
 * Members() fixing their wire order and JSON keys.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "host/records/RecordFormatter.h"

// The theme in use and the themes owned.
class ThemeData {
 public:
  ThemeData();
  // Leaves all five members null, so a record read into an empty slot does not start with the
  // default ids.
  explicit ThemeData(RecordZero) {}

  Text CurFrontId;
  Text CurTableId;
  Text CurBackId;
  List<Text> OwnedThemesList;
  Dictionary<std::string, std::int32_t> TableEffectState;

  static constexpr const char* TypeName = "ThemeData";
  static constexpr int MemberCount = 5;
  static constexpr auto Members() {
    return std::tuple{Member("CurFrontId", &ThemeData::CurFrontId),
                      Member("CurTableId", &ThemeData::CurTableId),
                      Member("CurBackId", &ThemeData::CurBackId),
                      Member("OwnedThemesList", &ThemeData::OwnedThemesList),
                      Member("TableEffectState", &ThemeData::TableEffectState)};
  }
  VORPEL_RECORD_ROUTINES(ThemeData)
};
