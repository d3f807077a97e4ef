/*
 * Defines the record of owned items and flags and, through Members(), the order in which RecordIO
 * stores them after a one-byte member count. The dictionary splits the four flags into a run of
 * three bytes and a run of one.
 */
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "host/records/RecordFormatter.h"

// Owned items and four subscription and reward flags.
class PlayerAssetData {
 public:
  PlayerAssetData();
  // Leaves OwnedItem null, where the default constructor makes it empty; the two are stored
  // differently.
  explicit PlayerAssetData(RecordZero) {}

  bool IsSubscriptClearAd = false;
  bool IsSubscriptGrade1 = false;
  bool IsForeverClearAd = false;
  Dictionary<std::string, std::int32_t> OwnedItem;
  bool HasGotLoginRewardToday = false;

  static constexpr const char* TypeName = "PlayerAssetData";
  static constexpr int MemberCount = 5;
  static constexpr auto Members() {
    return std::tuple{Member("IsSubscriptClearAd", &PlayerAssetData::IsSubscriptClearAd),
                      Member("IsSubscriptGrade1", &PlayerAssetData::IsSubscriptGrade1),
                      Member("IsForeverClearAd", &PlayerAssetData::IsForeverClearAd),
                      Member("OwnedItem", &PlayerAssetData::OwnedItem),
                      Member("HasGotLoginRewardToday", &PlayerAssetData::HasGotLoginRewardToday)};
  }
  VORPEL_RECORD_ROUTINES(PlayerAssetData)
};
