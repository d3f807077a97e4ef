// The bytes of a download move on the asset layer's transfer thread: they arrive, are checked and land
// in the cache while the main thread runs no frame at all, and what the player is told still comes on
// the main thread, in its order. Destroying the package stops that work cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "assets/AssetPackageManager.h"
#include "assets/Sha256.h"
#include "tests/host/content/UpdateRunFixture.h"

using namespace vorpel_test;

namespace {

// Sleeps (no frame runs) until the predicate holds or the time is up.
bool WaitWithoutFrames(const std::function<bool()>& done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class TransferThreadTest : public UpdateRunTest {
 protected:
  // Every manifest file in the cache under its final name holds the bytes the manifest names.
  void ExpectOnlyVerifiedFilesInPlace(const PackageManifest& m) {
    for (const auto& file : m.files) {
      for (const auto& cached : FindFiles(data / "PackageCache", file.name))
        EXPECT_EQ(Sha256::OfFile(cached).value_or(""), file.sha256) << cached;
    }
  }
  std::size_t FilesInPlace(const PackageManifest& m) {
    std::size_t n = 0;
    for (const auto& file : m.files) n += FindFiles(data / "PackageCache", file.name).size();
    return n;
  }
};

TEST_F(TransferThreadTest, ManyFilesLandWhileNoFrameRunsAndTheCallbacksFollowOnTheMainThread) {
  for (int i = 0; i < 60; ++i) source.Put("Assets/Extra/" + std::to_string(i), PatternBytes(20000 + i, 30 + i));
  // A new version: a published one is never packed over with other content.
  manifest = source.Publish(serverRoot, "v2");
  UpdateRun run(Options());
  run.Start();
  // Up to the moment the downloader is handed its work.
  ASSERT_TRUE(run.StepUntil([&] { return HasLineStartingWith(run.Log(), LogLevel::Info, "totalDownloadCount = "); }, 30));
  run.GetPlayer().Step();
  const auto framesAtStart = run.GetPlayer().FrameCount();
  const auto reportsAtStart = run.progress.size();

  ASSERT_TRUE(WaitWithoutFrames([&] { return FilesInPlace(manifest) == manifest.files.size(); }, 30))
      << FilesInPlace(manifest) << " of " << manifest.files.size() << " files arrived";
  EXPECT_EQ(run.GetPlayer().FrameCount(), framesAtStart);
  EXPECT_EQ(run.progress.size(), reportsAtStart) << "no callback runs outside a frame";
  EXPECT_EQ(run.successCalls + run.failCalls, 0);
  ExpectOnlyVerifiedFilesInPlace(manifest);

  // The next frames tell the player, in order: the counts and bytes end complete, then success.
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.successCalls, 1);
  EXPECT_EQ(run.hasUpdate, true);
  EXPECT_EQ(run.GameVersion(), "v2");
  ASSERT_FALSE(run.progress.empty());
  EXPECT_EQ(run.progress.back().currentCount, static_cast<int>(manifest.files.size()));
  EXPECT_EQ(run.progress.back().currentBytes, static_cast<std::int64_t>(manifest.TotalBytes()));
  EXPECT_EQ(CountLines(run.Log(), LogLevel::Info, "下载完成!"), 1);
}

TEST_F(TransferThreadTest, PackageDestroyedMidDownloadStopsTheThreadAndANewPackageResumes) {
  const ManifestFile* big = nullptr;
  for (const auto& f : manifest.files)
    if (!big || f.size > big->size) big = &f;
  server->SetFault(big->name, Fault::StallMidBody);
  {
    UpdateRun run(Options());
    run.Start();
    ASSERT_TRUE(run.StepUntil([&] { return server->WaitStalled(big->name, 0); }, 30));
    // The other files finish while the big one is held halfway.
    ASSERT_TRUE(run.StepUntil([&] { return FilesInPlace(manifest) == manifest.files.size() - 1; }, 30));
    // And the half the server sent is all written.
    ASSERT_TRUE(run.StepUntil(
        [&] {
          auto partials = FindPartials(data / "PackageCache", big->name);
          std::error_code ec;
          return partials.size() == 1 && std::filesystem::file_size(partials[0], ec) == big->size / 2;
        },
        30));
    ASSERT_TRUE(AssetPackageManager::TransfersRunning());

    auto package = AssetPackageManager::FindPackage(HotUpdateManager::AssetBundlePackage);
    ASSERT_TRUE(package);
    auto destroy = package->DestroyAsync();
    ASSERT_TRUE(run.StepUntil([&] { return destroy->IsDone(); }, 10));
    EXPECT_TRUE(destroy->Succeeded()) << destroy->Error();
    EXPECT_FALSE(AssetPackageManager::TransfersRunning()) << "nothing runs on the transfer thread any more";
    // The download ended as a failed one, as the player sees it.
    ASSERT_TRUE(run.RunToEnd(10));
    EXPECT_EQ(run.failCalls, 1);
    EXPECT_EQ(run.GameVersion(), "<absent>");

    // Released now, the server's rest of the file reaches no one.
    server->ClearFaults();
    server->Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(FindFiles(data / "PackageCache", big->name).empty());
    EXPECT_EQ(FindPartials(data / "PackageCache", big->name).size(), 1u);
    ExpectOnlyVerifiedFilesInPlace(manifest);
  }
  // A new package on the same cache picks up where the old one stopped.
  server->ClearRequests();
  UpdateRun again(Options());
  ASSERT_TRUE(again.RunToEnd());
  EXPECT_EQ(again.successCalls, 1);
  EXPECT_EQ(again.GameVersion(), "v1");
  auto requests = server->RequestsFor(big->name);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].range.empty()) << "the partial file is resumed";
  ExpectOnlyVerifiedFilesInPlace(manifest);
  EXPECT_EQ(FilesInPlace(manifest), manifest.files.size());
}

}  // namespace
