/*
 * Exercises a package that gets its content from a test server, from the first version request to
 * loaded assets. The fixture packs a source folder into the served one and hands out packages that
 * point at that server. The steps build on each other: the version picks the manifest, the
 * manifest decides what a downloader has to fetch, and loads read what was fetched. The tests
 * cover a first launch, content that downloads intact but does not parse, and a second launch that
 * must live on the cache alone.
 */
#include <gtest/gtest.h>

#include "AssetTestSupport.h"
#include "engine/EngineLog.h"
#include "engine/SceneObject.h"

using namespace assets_test;
namespace fs = std::filesystem;

TEST(HostMode, DownloadsEveryFileThenLoadsVerifiedAssets) {
  ServedPackage s;
  PackageManifest manifest = s.Pack(s.source, "v1", s.versionFolder);
  auto package = s.HostPackage(s.base, s.base);

  auto version = package->RequestPackageVersionAsync(true, 60);
  ASSERT_TRUE(s.Wait(version));
  ASSERT_TRUE(version->Succeeded()) << version->Error();
  EXPECT_EQ(version->PackageVersion(), "v1");
  auto versionRequests = s.server->RequestsFor("VorpelAssetBundle.version");
  ASSERT_EQ(versionRequests.size(), 1u);
  EXPECT_EQ(versionRequests[0].path, "PC/1.0.0/VorpelAssetBundle.version");
  // A match of "t=" at position 0 means the query starts with it; a "t=" further along would give
  // another index and fail.
  EXPECT_EQ(versionRequests[0].query.rfind("t=", 0), 0u) << "cache-busting query";

  auto update = package->UpdatePackageManifestAsync("v1", 60);
  ASSERT_TRUE(s.Wait(update));
  ASSERT_TRUE(update->Succeeded()) << update->Error();
  EXPECT_EQ(package->GetPackageVersion(), "v1");

  auto downloader = package->CreateResourceDownloader(10, 3);
  EXPECT_EQ(downloader->TotalDownloadCount(), 3);
  // Nothing is cached yet, so the bytes to fetch are the manifest's whole total.
  EXPECT_EQ(downloader->TotalDownloadBytes(), static_cast<std::int64_t>(manifest.TotalBytes()));
  // Known before it starts; nothing moves until it is begun.
  s.player->RunFrames(5);
  EXPECT_FALSE(downloader->IsDone());
  EXPECT_TRUE(s.server->RequestsFor(manifest.files[0].name).empty());

  DownloadRecord record = s.Download(*downloader);
  EXPECT_TRUE(downloader->Succeeded()) << downloader->Error();
  EXPECT_EQ(record.finished, std::optional<bool>(true));
  EXPECT_TRUE(record.errors.empty());
  EXPECT_EQ(record.begun.size(), 3u);
  // Stops the test here when there were no updates, because back() on an empty vector is
  // undefined.
  ASSERT_FALSE(record.updates.empty());
  EXPECT_EQ(record.updates.back().currentDownloadCount, 3);
  EXPECT_EQ(record.updates.back().totalDownloadCount, 3);
  EXPECT_EQ(record.updates.back().currentDownloadBytes, record.updates.back().totalDownloadBytes);
  // Starts at 1 so that each update has a predecessor; equal counts are accepted, a falling one is
  // not.
  for (std::size_t i = 1; i < record.updates.size(); ++i)
    EXPECT_GE(record.updates[i].currentDownloadBytes, record.updates[i - 1].currentDownloadBytes);
  // Finished downloads must leave no temporary file behind. The folder itself has to exist, since
  // is_empty throws on a missing path.
  EXPECT_TRUE(fs::is_empty(s.CacheRoot() / "temp"));

  auto dll = package->LoadAssetSync("HotUpdate.dll", AssetType::RawBytes);
  ASSERT_TRUE(dll->Succeeded()) << dll->Error();
  EXPECT_EQ(std::string(dll->AssetObject()->Bytes().begin(), dll->AssetObject()->Bytes().end()), PatternBytes(300000, 1));
  auto entry = package->LoadAssetSync("GameEntry", AssetType::SceneTemplate);
  ASSERT_TRUE(entry->Succeeded()) << entry->Error();
  EXPECT_EQ(entry->AssetObject()->Text(), R"({"name":"GameEntry","children":[{"name":"Board"}]})");
  SceneObject& copy = entry->InstantiateSync();
  EXPECT_EQ(copy.Name(), "GameEntry");
  EXPECT_EQ(copy.Parent(), nullptr);
  EXPECT_NE(copy.FindChild("Board"), nullptr);
  auto atlas = package->LoadAssetAsync("Assets/CustomAssets/SpriteAtlas/Common");
  EXPECT_FALSE(atlas->IsDone()) << "an asynchronous load finishes in a later frame";
  ASSERT_TRUE(s.Wait(atlas));
  ASSERT_TRUE(atlas->Succeeded()) << atlas->Error();
  EXPECT_EQ(atlas->AssetObject()->SpriteNames(), (std::vector<std::string>{"a", "b"}));

  // Everything is cached now: a second downloader has nothing to do, and a wrong type or a missing
  // location is refused with the reason.
  EXPECT_EQ(package->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 0);
  auto wrongType = package->LoadAssetSync("GameEntry", AssetType::RawBytes);
  EXPECT_FALSE(wrongType->Succeeded());
  EXPECT_NE(wrongType->Error().find("template"), std::string::npos) << wrongType->Error();
  auto missing = package->LoadAssetSync("Nope");
  EXPECT_FALSE(missing->Succeeded());
  EXPECT_EQ(missing->AssetObject(), nullptr);
  // InstantiateSync returns a reference, so it has no null to give back and a failed load has to
  // throw.
  EXPECT_THROW(missing->InstantiateSync(), std::runtime_error);
  EXPECT_THROW(dll->InstantiateSync(), std::runtime_error) << "raw bytes are no template";
}

// Content that is what the manifest says but not what its type says fails its load, with the reason.
TEST(HostMode, BrokenTemplateOrAtlasFailsItsLoad) {
  ServedPackage s;
  ContentSource broken(s.dir / "broken");
  // Both files are packed and downloaded as they are, so hashes and sizes agree and only reading
  // them as their type can fail. The atlas is valid JSON, but it has "frames" where a working one
  // has "sprites".
  broken.Add("GameEntry", "e.template", "not json", "template").Add("Atlas", "a.atlas", R"({"frames":[]})", "atlas");
  s.Pack(broken, "v1", s.versionFolder);
  auto package = s.HostPackage(s.base, s.base);
  s.UpdateTo(*package, "v1");
  auto downloader = package->CreateResourceDownloader(10, 0);
  s.Download(*downloader);
  ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
  auto entry = package->LoadAssetSync("GameEntry");
  EXPECT_FALSE(entry->Succeeded());
  EXPECT_NE(entry->Error().find("GameEntry"), std::string::npos) << entry->Error();
  auto atlas = package->LoadAssetSync("Atlas");
  EXPECT_FALSE(atlas->Succeeded());
  EXPECT_NE(atlas->Error().find("not an atlas file"), std::string::npos) << atlas->Error();
}

TEST(HostMode, NextLaunchUsesTheCachedManifestAndFilesWithoutTheNetwork) {
  ServedPackage s;
  s.Pack(s.source, "v1", s.versionFolder);
  {
    auto package = s.HostPackage(s.base, s.base);
    s.UpdateTo(*package, "v1");
    auto downloader = package->CreateResourceDownloader(10, 3);
    s.Download(*downloader);
    ASSERT_TRUE(downloader->Succeeded());
  }
  // The block above has already dropped its package and downloader, so the shutdown ends the first
  // launch completely and only what is on disk carries over.
  AssetPackageManager::Shutdown();
  s.server.reset();  // offline from here on

  s.Configure();
  AssetPackageManager::Initialize();
  auto package = s.HostPackage("http://127.0.0.1:9", "http://127.0.0.1:9");
  auto version = package->RequestPackageVersionAsync(true, 60);
  ASSERT_TRUE(s.Wait(version));
  EXPECT_FALSE(version->Succeeded());
  EXPECT_FALSE(version->Error().empty());
  // The version request has just failed, yet asking for "v1" by name succeeds, because the first
  // launch left that manifest in the cache.
  auto update = package->UpdatePackageManifestAsync("v1", 60);
  ASSERT_TRUE(s.Wait(update));
  ASSERT_TRUE(update->Succeeded()) << update->Error();
  EXPECT_EQ(package->CreateResourceDownloader(1, 3)->TotalDownloadCount(), 0);
  EXPECT_TRUE(package->LoadAssetSync("HotUpdate.dll")->Succeeded());
}
