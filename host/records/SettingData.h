/*
 * Pairs a flat record of nine flags and one integer with a compile-time table giving each member's
 * JSON key and place in wire order.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "host/records/RecordFormatter.h"

// The player's switches and chosen screen orientation; always 14 bytes when stored.
class SettingData {
 public:
  SettingData();
  // Leaves the initializers below in force, so IsOpenSound is false here but true after the
  // default constructor.
  explicit SettingData(RecordZero) {}

  bool IsOpenSound = false;
  bool IsOpenShake = false;
  bool IsOpenClickEffect = false;
  bool IsDrawThree = false;
  bool IsAutoFinish = false;
  bool IsAutoCollectCard = false;
  bool IsAutoHint = false;
  bool IsLeftHand = false;
  bool IsOpenAutoRotateScreen = false;
  std::int32_t ScreenOrientation = 0;

  static constexpr const char* TypeName = "SettingData";
  // Matches the ten entries of Members(): one header byte, nine one-byte flags and a four-byte
  // integer make 1 + 9 + 4 = 14.
  static constexpr int MemberCount = 10;
  // Moving an entry changes the stored layout; renaming one changes the JSON form.
  static constexpr auto Members() {
    return std::tuple{Member("IsOpenSound", &SettingData::IsOpenSound),
                      Member("IsOpenShake", &SettingData::IsOpenShake),
                      Member("IsOpenClickEffect", &SettingData::IsOpenClickEffect),
                      Member("IsDrawThree", &SettingData::IsDrawThree),
                      Member("IsAutoFinish", &SettingData::IsAutoFinish),
                      Member("IsAutoCollectCard", &SettingData::IsAutoCollectCard),
                      Member("IsAutoHint", &SettingData::IsAutoHint),
                      Member("IsLeftHand", &SettingData::IsLeftHand),
                      Member("IsOpenAutoRotateScreen", &SettingData::IsOpenAutoRotateScreen),
                      Member("ScreenOrientation", &SettingData::ScreenOrientation)};
  }
  VORPEL_RECORD_ROUTINES(SettingData)
};
