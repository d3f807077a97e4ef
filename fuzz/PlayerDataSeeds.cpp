// Writes the seed corpus for the PlayerData fuzz target: valid saves of several shapes and both text
// forms, so that the fuzzer starts from inputs that reach deep into the record.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/records/PlayerData.h"
#include "host/records/RecordSerializer.h"

namespace {

// Gives many members small distinct values and mixes present, null and false entries, so that the
// serialized save takes paths a default record may leave out.
PlayerData Varied() {
  PlayerData p;
  p.OnlineTime = 1700000000;
  p.PassLevelIdDic->insert(3, std::vector<std::int32_t>{1, 2, 3});
  p.PassLevelIdDic->insert(1, std::nullopt);
  // One-, two- and four-byte UTF-8 characters stand together here. The last lies beyond the basic
  // plane and needs a surrogate pair in UTF-16, so both text forms carry multi-unit characters.
  p.UsingThemeData->CurBackId = "th\xC3\xA9me \xF0\x9F\x83\x8F";
  p.UsingThemeData->TableEffectState->insert("glow", 2);
  p.LevelCardMapData->CardAreaList->insert(0, std::vector<MapCardData>{{1, 2, 3, 1}, {4, 5, 6, 0}});
  OperationData step;
  step.MainCardId = 4;
  step.LastDataList->push_back({1, 2, 3, 1});
  p.LevelCardMapData->OperationStepList->push_back(step);
  p.LevelCardMapData->OperationStepList->push_back(std::nullopt);
  p.PlayerAssetData->OwnedItem->insert("hint", 5);
  p.PuzzleActivityData->CurActivityId = "a1";
  p.PuzzleActivityData->HasGotPuzzleBlocks->insert(2, true);
  PuzzleRewardData reward;
  reward.PuzzleId = "p";
  p.PuzzleActivityData->PuzzleRewardDataDic->insert("a1", std::vector<std::optional<PuzzleRewardData>>{reward});
  p.PuzzleActivityData->HasShowPuzzleStartUi->insert("a1", false);
  ChallengeDayData day;
  day.LevelId = 9;
  p.DailyChallengeData->DayChallengeDataDic->insert(20240101, day);
  p.DailyChallengeData->GotMedalsDic->insert(20240101, 1);
  p.MagicFragmentPosList->assign({1, 5, 9});
  // Leaves a null member among filled ones.
  p.SettingData.reset();
  return p;
}

// The stream is a temporary, so the file is closed when the statement ends; a file already under
// that name is replaced.
void Write(const std::filesystem::path& dir, const std::string& name, const RecordBuffer& bytes) {
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  std::filesystem::create_directories(dir);
  for (StringEncoding encoding : {StringEncoding::Utf8, StringEncoding::Utf16}) {
    const std::string form = encoding == StringEncoding::Utf8 ? "utf8" : "utf16";
    Write(dir, "new-" + form, RecordSerializer::Serialize(PlayerData(), encoding));
    Write(dir, "varied-" + form, RecordSerializer::Serialize(Varied(), encoding));
  }
  Write(dir, "null", RecordSerializer::Serialize(std::optional<PlayerData>()));
  // An older build's save: the header says 45 and the last member is missing.
  RecordBuffer older = RecordSerializer::Serialize(PlayerData());
  std::vector<std::uint8_t> bytes = older.ToVector();
  // This edit and the resize below belong together: the first byte is the header's member count,
  // and the four bytes cut off are taken as the whole of the last member. Adding a member at the
  // end of PlayerData means matching both numbers to the new layout.
  bytes[0] = 45;
  bytes.resize(bytes.size() - 4);
  std::ofstream(dir / "older-45", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return 0;
}
