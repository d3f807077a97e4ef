// The sample game's sprite atlases as the boot loads them: real pictures, decoded.
#include "engine/window/AtlasSheet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "assets/Asset.h"
#include "assets/AssetHandle.h"
#include "assets/AssetPackageManager.h"
#include "assets/PackageState.h"
#include "assets/ResourcePackage.h"
#include "host/content/HotUpdateManager.h"
#include "host/launcher/GameLauncher.h"
#include "tests/host/launcher/BootHarness.h"

namespace fs = std::filesystem;

namespace {

std::uint32_t Alpha(std::uint32_t argb) { return argb >> 24; }

// The nine atlases that the boot loads from the packed built-in package before the hand-over each
// carry a sheet with a tile for every sprite they name: opaque inside, transparent at its corners.
TEST(SampleGameAtlases, TheBootsNineAtlasLoadsBringTheirPictures) {
  Boot boot;
  ASSERT_TRUE(boot.RunUntil(GameLauncher::BootState::HandedOver));
  auto package = AssetPackageManager::FindPackage(HotUpdateManager::AssetBundlePackage);
  ASSERT_NE(package, nullptr);
  std::set<std::vector<std::uint32_t>> sheets;
  for (const char* name : GameLauncher::SpriteAtlasNames) {
    SCOPED_TRACE(name);
    const std::string location = GameLauncher::SpriteAtlasFolder + std::string(name);
    ASSERT_TRUE(package->State()->IsLoaded(location));
    // What the boot loaded, from the package's keeping.
    auto handle = package->LoadAssetSync(location);
    ASSERT_TRUE(handle->Succeeded()) << handle->Error();
    const auto& atlas = *handle->AssetObject();
    ASSERT_FALSE(atlas.SpriteNames().empty());

    AtlasSheet sheet(atlas.Bytes());
    std::set<std::string> framed;
    for (const auto& [sprite, frame] : sheet.Frames()) framed.insert(sprite);
    EXPECT_EQ(framed, std::set<std::string>(atlas.SpriteNames().begin(), atlas.SpriteNames().end()));
    std::vector<std::uint32_t> pixels;
    for (const auto& [sprite, f] : sheet.Frames()) {
      SCOPED_TRACE(sprite);
      EXPECT_EQ(Alpha(sheet.Pixel(f.x + f.width / 2, f.y + f.height / 2)), 255u);
      EXPECT_EQ(Alpha(sheet.Pixel(f.x + f.width / 3, f.y + f.height / 2)), 255u);
      EXPECT_EQ(Alpha(sheet.Pixel(f.x + 1, f.y + 1)), 0u);
      EXPECT_EQ(Alpha(sheet.Pixel(f.x + f.width - 2, f.y + f.height - 2)), 0u);
      // The face beside the suit, whose colour comes from the sprite's name.
      pixels.push_back(sheet.Pixel(f.x + f.width / 2 - 50, f.y + f.height / 2 + 40));
    }
    sheets.insert(pixels);
  }
  EXPECT_EQ(sheets.size(), GameLauncher::SpriteAtlasNames.size()) << "two atlases look the same";
}

// A broken sheet is refused with a reason, not drawn as garbage: each case is a staged atlas changed.
TEST(SampleGameAtlases, AnAtlasWithoutAUsableSheetIsRefused) {
  std::ifstream in(fs::path(VORPEL_GAME_STAGE) / "atlases" / "Common.json");
  const auto good = nlohmann::json::parse(in);
  const auto bytes = [](const nlohmann::json& atlas) {
    const std::string text = atlas.dump();
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  ASSERT_NO_THROW(AtlasSheet{bytes(good)});
  const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> cases = {
      {"no sheet", [](nlohmann::json& a) { a.erase("sheet"); }},
      {"not base64", [](nlohmann::json& a) { a["sheet"]["data"] = "!!!"; }},
      {"not a picture", [](nlohmann::json& a) { a["sheet"]["data"] = "aGVsbG8="; }},
      {"another format", [](nlohmann::json& a) { a["sheet"]["format"] = "webp"; }},
      {"another width", [](nlohmann::json& a) { a["sheet"]["width"] = a["sheet"]["width"].get<int>() + 1; }},
      {"a frame off the sheet", [](nlohmann::json& a) { a["frames"]["btn_ok"][0] = 500; }},
      {"a frame that is not four numbers", [](nlohmann::json& a) { a["frames"]["btn_ok"] = {0, 0, 128}; }},
  };
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    nlohmann::json atlas = good;
    change(atlas);
    EXPECT_THROW(AtlasSheet{bytes(atlas)}, std::runtime_error);
  }
  // A sheet whose header declares 30000 x 30000 pixels (a few dozen bytes): refused before the decoder
  // reserves them, which it could not even count.
  nlohmann::json huge = good;
  huge["sheet"]["data"] = "iVBORw0KGgoAAAANSUhEUgAAdTAAAHUwCAIAAADpRW/tAAAAC0lEQVR4nGNggAEAAAoAAX+AdF4=";
  try {
    AtlasSheet{bytes(huge)};
    ADD_FAILURE() << "taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("declares 30000x30000 pixels, more than a picture may have"), std::string::npos) << e.what();
  }
}

}  // namespace
