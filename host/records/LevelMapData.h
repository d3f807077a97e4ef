#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>

#include "host/records/RecordFormatter.h"

// One card of a level layout: stored as its raw 16 bytes, so its layout can never change.
struct MapCardData {
  std::int32_t CardId = 0;
  std::int32_t AreaType = 0;
  std::int32_t AreaOrder = 0;
  // An int32, not a bool: whatever value the game stores comes back unchanged.
  std::int32_t HasFlipped = 0;

  static constexpr const char* TypeName = "MapCardData";
  static constexpr bool FixedLayout = true;
  static constexpr auto Members() {
    return std::tuple{Member("CardId", &MapCardData::CardId), Member("AreaType", &MapCardData::AreaType),
                      Member("AreaOrder", &MapCardData::AreaOrder), Member("HasFlipped", &MapCardData::HasFlipped)};
  }
  static void RegisterFormatter();
  static void Serialize(RecordWriter& writer, const MapCardData& value) {
    RecordCodec<MapCardData>::Write(writer, value);
  }
  static void Deserialize(RecordReader& reader, MapCardData& value) {
    RecordCodec<MapCardData>::Read(reader, value, false);
  }

  class MapCardDataFormatter : public RecordFormatter<MapCardData> {
   public:
    void Serialize(RecordWriter& writer, const MapCardData& value) override { MapCardData::Serialize(writer, value); }
    void Deserialize(RecordReader& reader, MapCardData& value) override { MapCardData::Deserialize(reader, value); }
  };

  bool operator==(const MapCardData&) const = default;
};
static_assert(sizeof(MapCardData) == 16 && offsetof(MapCardData, HasFlipped) == 12);

// One step taken on a level: the card moved and the cards before and after.
class OperationData {
 public:
  OperationData();
  explicit OperationData(RecordZero) {}

  std::int32_t MainCardId = 0;
  List<MapCardData> LastDataList;
  List<MapCardData> NowDataList;

  static constexpr const char* TypeName = "OperationData";
  static constexpr int MemberCount = 3;
  static constexpr auto Members() {
    return std::tuple{Member("MainCardId", &OperationData::MainCardId),
                      Member("LastDataList", &OperationData::LastDataList),
                      Member("NowDataList", &OperationData::NowDataList)};
  }
  VORPEL_RECORD_ROUTINES(OperationData)
};

// The card layout of a level, cards grouped by area, and the steps taken on it.
class LevelMapData {
 public:
  LevelMapData();
  explicit LevelMapData(RecordZero) {}

  // A dictionary despite its name.
  Dictionary<std::int32_t, List<MapCardData>> CardAreaList;
  List<std::optional<OperationData>> OperationStepList;

  static constexpr const char* TypeName = "LevelMapData";
  static constexpr int MemberCount = 2;
  static constexpr auto Members() {
    return std::tuple{Member("CardAreaList", &LevelMapData::CardAreaList),
                      Member("OperationStepList", &LevelMapData::OperationStepList)};
  }
  VORPEL_RECORD_ROUTINES(LevelMapData)
};
