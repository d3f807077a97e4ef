#include <gtest/gtest.h>

#include "AssetTestSupport.h"
#include "assets/PackageBuilder.h"
#include "engine/EngineLog.h"

using namespace assets_test;
namespace fs = std::filesystem;

namespace {

// One packed version served from <server>/PC/1.0.0/, the address layout the host uses.
struct Served : AssetFixture {
  fs::path serverRoot = dir / "server";
  fs::path versionFolder = serverRoot / "PC" / "1.0.0";
  ContentSource source{dir / "src"};
  TestServer server{serverRoot};
  std::string base = server.BaseUrl() + "/PC/1.0.0";

  Served() {
    source.Add("HotUpdate.dll", "code/HotUpdate.dll", Pattern(300000, 1))
        .Add("GameEntry", "GameEntry.template", R"({"components":["GameEntry"]})", "template")
        .Add("Assets/CustomAssets/SpriteAtlas/Common", "atlas/Common.atlas", R"({"sprites":["a","b"]})", "atlas");
  }
  // Idle connections close before the server stops.
  ~Served() { AssetPackageManager::Shutdown(); }
};

}  // namespace

TEST(HostMode, DownloadsEveryFileThenLoadsVerifiedAssets) {
  Served s;
  PackageManifest manifest = s.Pack(s.source, "v1", s.versionFolder);
  auto package = s.HostPackage(s.base, s.base);

  auto version = package->RequestPackageVersionAsync(true, 60);
  ASSERT_TRUE(s.Wait(version));
  ASSERT_TRUE(version->Succeeded()) << version->Error();
  EXPECT_EQ(version->PackageVersion(), "v1");
  auto versionRequests = s.server.RequestsFor("VorpelAssetBundle.version");
  ASSERT_EQ(versionRequests.size(), 1u);
  EXPECT_EQ(versionRequests[0].path, "PC/1.0.0/VorpelAssetBundle.version");
  EXPECT_EQ(versionRequests[0].query.rfind("t=", 0), 0u) << "cache-busting query";

  auto update = package->UpdatePackageManifestAsync("v1", 60);
  ASSERT_TRUE(s.Wait(update));
  ASSERT_TRUE(update->Succeeded()) << update->Error();
  EXPECT_EQ(package->GetPackageVersion(), "v1");

  auto downloader = package->CreateResourceDownloader(10, 3);
  EXPECT_EQ(downloader->TotalDownloadCount(), 3);
  EXPECT_EQ(downloader->TotalDownloadBytes(), static_cast<std::int64_t>(manifest.TotalBytes()));
  // Known before it starts; nothing moves until it is begun.
  s.player->RunFrames(5);
  EXPECT_FALSE(downloader->IsDone());
  EXPECT_TRUE(s.server.RequestsFor(manifest.files[0].name).empty());

  std::vector<std::string> begun;
  std::vector<DownloadUpdateData> updates;
  std::optional<bool> finished;
  downloader->DownloadFileBeginCallback = [&](const DownloadFileData& d) { begun.push_back(d.fileName); };
  downloader->DownloadUpdateCallback = [&](const DownloadUpdateData& d) { updates.push_back(d); };
  downloader->DownloadFinishCallback = [&](const DownloaderFinishData& d) { finished = d.succeed; };
  downloader->DownloadErrorCallback = [&](const DownloadErrorData& d) { ADD_FAILURE() << d.fileName << ": " << d.errorInfo; };
  downloader->BeginDownload();
  ASSERT_TRUE(s.Wait(downloader));
  EXPECT_TRUE(downloader->Succeeded()) << downloader->Error();
  EXPECT_EQ(finished, std::optional<bool>(true));
  EXPECT_EQ(begun.size(), 3u);
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back().currentDownloadCount, 3);
  EXPECT_EQ(updates.back().currentDownloadBytes, updates.back().totalDownloadBytes);
  for (std::size_t i = 1; i < updates.size(); ++i) EXPECT_GE(updates[i].currentDownloadBytes, updates[i - 1].currentDownloadBytes);

  auto dll = package->LoadAssetSync("HotUpdate.dll", AssetType::RawBytes);
  ASSERT_TRUE(dll->Succeeded()) << dll->Error();
  EXPECT_EQ(dll->AssetObject()->Bytes().size(), 300000u);
  auto entry = package->LoadAssetSync("GameEntry", AssetType::SceneTemplate);
  ASSERT_TRUE(entry->Succeeded()) << entry->Error();
  EXPECT_EQ(entry->AssetObject()->Text(), R"({"components":["GameEntry"]})");
  auto atlas = package->LoadAssetAsync("Assets/CustomAssets/SpriteAtlas/Common");
  EXPECT_FALSE(atlas->IsDone()) << "an asynchronous load finishes in a later frame";
  ASSERT_TRUE(s.Wait(atlas));
  ASSERT_TRUE(atlas->Succeeded()) << atlas->Error();
  EXPECT_EQ(atlas->AssetObject()->SpriteNames(), (std::vector<std::string>{"a", "b"}));

  // Everything is cached now: a second downloader has nothing to do, and a wrong type is refused.
  EXPECT_EQ(package->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 0);
  auto wrongType = package->LoadAssetSync("GameEntry", AssetType::RawBytes);
  EXPECT_FALSE(wrongType->Succeeded());
  EXPECT_NE(wrongType->Error().find("template"), std::string::npos);
}
