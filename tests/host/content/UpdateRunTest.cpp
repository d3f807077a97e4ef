// Update runs against a real HTTP server on loopback: every way a run ends, seen from the outside
// (handlers, the recorded version, what the player is shown, analytics, log lines, server requests).
#include <gtest/gtest.h>

#include <ctime>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assets/PackageKeys.h"
#include "assets/PackageManifest.h"
#include "assets/ResourcePackage.h"
#include "host/content/HotUpdateManager.h"
#include "host/launcher/GameLauncher.h"
#include "tests/host/content/FaultServer.h"
#include "tests/host/content/HotUpdateManagerTestAccess.h"
#include "tests/host/content/TestSupport.h"
#include "tests/host/content/UpdateHarness.h"
#include "tests/host/content/UpdateRunFixture.h"

using namespace vorpel_test;

namespace {

// Where the first log line holding the fragment is, at any level; the number of lines when none does.
std::size_t LineAt(const LogCapture& log, const std::string& fragment) {
  const auto& entries = log.Entries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].text.find(fragment) != std::string::npos) return i;
  return entries.size();
}

// The desktop activity's line for a native long message with this text.
std::string TipLine(const std::string& text) { return "ShowLongTips(String) \"" + text + "\""; }

// Row 5: a new version downloaded completely.
TEST_F(UpdateRunTest, NewVersionIsDownloadedVerifiedAndRecorded) {
  UpdateRun run(Options());
  ASSERT_TRUE(run.RunToEnd());

  EXPECT_EQ(run.successCalls, 1);
  EXPECT_EQ(run.failCalls, 0);
  EXPECT_EQ(run.hasUpdate, true);
  ASSERT_TRUE(run.package);
  EXPECT_EQ(run.package->PackageName(), "VorpelAssetBundle");
  EXPECT_EQ(run.GameVersion(), "v1");
  EXPECT_EQ(run.gameVersionAtSuccess, "v1") << "recorded before the launcher hears of it";

  // Every file was fetched from base + "/PC/" + app version + "/" + name, and is in the cache intact.
  const std::string folder = "/PC/" + HotUpdateManager::ApplicationVersion + "/";
  for (const auto& file : manifest.files) {
    auto requests = server->RequestsFor(file.name);
    ASSERT_FALSE(requests.empty()) << file.name;
    EXPECT_EQ(requests.front().path, folder + file.name);
    auto cached = FindFiles(data, file.name);
    ASSERT_EQ(cached.size(), 1u) << file.name;
    EXPECT_EQ(std::filesystem::file_size(cached[0]), file.size);
  }
  // The version request carries a cache-busting query; the manifest comes from the same folder.
  auto versionRequests = server->RequestsFor(VersionFileName());
  ASSERT_EQ(versionRequests.size(), 1u);
  EXPECT_EQ(versionRequests[0].path, folder + VersionFileName());
  EXPECT_FALSE(versionRequests[0].query.empty());
  EXPECT_EQ(server->RequestsFor(ManifestName("v1")).size(), 1u);

  // Progress reaches the hook as (files, files done, bytes, bytes done) and ends complete.
  ASSERT_FALSE(run.progress.empty());
  const auto& last = run.progress.back();
  EXPECT_EQ(last.totalCount, static_cast<int>(manifest.files.size()));
  EXPECT_EQ(last.currentCount, last.totalCount);
  EXPECT_EQ(last.totalBytes, static_cast<std::int64_t>(manifest.TotalBytes()));
  EXPECT_EQ(last.currentBytes, last.totalBytes);
  for (std::size_t i = 1; i < run.progress.size(); ++i) EXPECT_GE(run.progress[i].currentBytes, run.progress[i - 1].currentBytes);

  // A fresh install counts as a new player; the time event follows the end event.
  auto events = AnalyticsEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "hot_update_start_new");
  EXPECT_EQ(events[1], "hot_update_end_new");
  // Wall-clock seconds, so only its form is fixed here.
  EXPECT_TRUE(events[2].size() > 16 && events[2].rfind("hot_update_time_", 0) == 0 &&
              events[2].find_first_not_of("0123456789", 16) == std::string::npos)
      << events[2];
  EXPECT_TRUE(LongTips().empty());

  auto& log = run.Log();
  EXPECT_TRUE(log.Has(LogLevel::Info, "资源包初始化成功！"));
  EXPECT_TRUE(log.Has(LogLevel::Info, "Request package Version : v1"));
  EXPECT_TRUE(log.Has(LogLevel::Info, "totalDownloadCount = " + std::to_string(manifest.files.size()) +
                                          ",totalDownloadBytes = " + std::to_string(manifest.TotalBytes())));
  EXPECT_TRUE(log.Has(LogLevel::Info, "Request PackageManifest Success!"));
  EXPECT_TRUE(log.Has(LogLevel::Info, "下载完成!"));
  EXPECT_TRUE(log.Lines(LogLevel::Error).empty());
  // The manifest step's line follows the download step's first part, which ran inside its handler.
  auto infos = log.Lines(LogLevel::Info);
  auto count = std::find_if(infos.begin(), infos.end(), [](const std::string& l) { return l.rfind("totalDownloadCount", 0) == 0; });
  auto manifestLine = std::find(infos.begin(), infos.end(), "Request PackageManifest Success!");
  EXPECT_LT(count, manifestLine);
}

// Progress reports are dropped, not fatal, when the launcher has set no hook.
TEST_F(UpdateRunTest, DownloadWithoutAProgressHookStillSucceeds) {
  UpdateRun run(Options());
  run.Manager().DownloadProcess = nullptr;
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.successCalls, 1);
  EXPECT_EQ(run.hasUpdate, true);
  EXPECT_TRUE(run.Log().Lines(LogLevel::Error).empty());
}

// Row 4: the server's version is complete locally.
TEST_F(UpdateRunTest, NothingMissingSucceedsWithoutUpdateAndWritesTheVersionAgain) {
  CompleteFirstUpdate();
  server->ClearRequests();
  UpdateRun run(Options());
  run.Prefs().SetString("GAME_VERSION", "stale");
  ASSERT_TRUE(run.RunToEnd());

  EXPECT_EQ(run.successCalls, 1);
  EXPECT_EQ(run.hasUpdate, false);
  EXPECT_EQ(run.GameVersion(), "v1");
  EXPECT_EQ(run.gameVersionAtSuccess, "v1") << "recorded before the launcher hears of it";
  EXPECT_TRUE(AnalyticsEvents().empty());
  EXPECT_TRUE(run.progress.empty());
  EXPECT_FALSE(HasLineStartingWith(run.Log(), LogLevel::Info, "totalDownloadCount"));
  // Only the version file was asked for: the manifest is kept locally, the files are cached.
  for (const auto& file : manifest.files) EXPECT_TRUE(server->RequestsFor(file.name).empty());
  EXPECT_EQ(server->RequestsFor(VersionFileName()).size(), 1u);
}

// Row 6: a file that cannot be had, in each way a server or network can fail it.
TEST_F(UpdateRunTest, FailedFileFailsTheDownloadAndKeepsItOutOfTheCache) {
  const ManifestFile& victim = *std::max_element(manifest.files.begin(), manifest.files.end(),
                                                 [](const auto& a, const auto& b) { return a.size < b.size; });
  const Fault faults[] = {Fault::NotFound, Fault::ServerError, Fault::Reset, Fault::Truncate, Fault::WrongBytes};
  for (Fault fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault));
    std::filesystem::remove_all(data);
    server->ClearFaults();
    server->ClearRequests();
    server->SetFault(victim.name, fault);

    UpdateRun run(Options());
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.failCalls, 1);
    EXPECT_EQ(run.successCalls, 0);
    EXPECT_EQ(run.GameVersion(), "<absent>");
    // Tried once and again three times.
    EXPECT_EQ(server->RequestsFor(victim.name).size(), 4u);
    EXPECT_TRUE(FindFiles(data, victim.name).empty());
    EXPECT_EQ(AnalyticsEvents(), std::vector<std::string>{"hot_update_start_new"});
    EXPECT_TRUE(HasLineStartingWith(run.Log(), LogLevel::Error, "下载[" + victim.name + "]失败："));
    EXPECT_TRUE(run.Log().Has(LogLevel::Info, "下载失败"));
    EXPECT_FALSE(run.Log().Has(LogLevel::Info, "下载完成!"));
  }
}

// Row 6 before any file moves: the disk has no room for the download. That is the download's error,
// not a file's, so its line names no file.
TEST_F(UpdateRunTest, NoRoomForTheDownloadFailsItWithALineOfItsOwn) {
  auto options = Options();
  options.freeSpaceMargin = 1ull << 60;
  UpdateRun run(options);
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.failCalls, 1);
  EXPECT_EQ(run.successCalls, 0);
  EXPECT_EQ(run.GameVersion(), "<absent>");
  for (const auto& file : manifest.files) EXPECT_TRUE(server->RequestsFor(file.name).empty()) << file.name;
  auto errors = run.Log().Lines(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("下载无法开始：", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("free space"), std::string::npos) << errors[0];
  EXPECT_FALSE(HasLineStartingWith(run.Log(), LogLevel::Error, "下载["));
  EXPECT_TRUE(run.Log().Has(LogLevel::Info, "下载失败"));
}

// Row 3: the version is known but its manifest cannot be had or cannot be trusted.
TEST_F(UpdateRunTest, ManifestThatCannotBeHadOrTrustedStopsTheRunWithItsReason) {
  const auto manifestFile = VersionFolder() / ManifestName("v1");
  const std::string good = ReadFile(manifestFile);

  PackageManifest escaping = manifest;
  escaping.files[0].name = "../../escape.bin";
  for (auto& asset : escaping.assets)
    if (asset.file == manifest.files[0].name) asset.file = escaping.files[0].name;

  struct Case {
    const char* what;
    std::string served;
    Fault fault;
    const char* reasonFragment;
  };
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 0x01;
  const Case cases[] = {
      {"missing", good, Fault::NotFound, "404"},
      {"server error", good, Fault::ServerError, "500"},
      {"tampered", tampered, Fault::None, "signature"},
      {"signed with another key", manifest.Sign(PackageKeys::Generate().secretKey), Fault::None, "signature"},
      {"path-escaping file name", escaping.Sign(source.Keys().secretKey), Fault::None, "escape.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(data);
    WriteFile(manifestFile, c.served);
    server->ClearFaults();
    server->SetFault(ManifestName("v1"), c.fault);

    UpdateRun run(Options());
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.successCalls + run.failCalls, 0);
    EXPECT_EQ(run.GameVersion(), "<absent>");
    auto tips = LongTips();
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_NE(tips[0].find(c.reasonFragment), std::string::npos) << tips[0];
    EXPECT_TRUE(run.Log().Has(LogLevel::Error, "更新资源清单失败：" + tips[0]));
    EXPECT_TRUE(AnalyticsEvents().empty());
    EXPECT_FALSE(run.Log().Has(LogLevel::Info, "Request PackageManifest Success!"));
    // Nothing was fetched, and nothing landed outside the cache.
    for (const auto& file : manifest.files) EXPECT_TRUE(server->RequestsFor(file.name).empty());
    EXPECT_FALSE(std::filesystem::exists(work / "escape.bin"));
    EXPECT_TRUE(FindFiles(work.Path(), "escape.bin").empty());
  }
}

// Row 7, then the run goes on once the server answers.
TEST_F(UpdateRunTest, FirstLaunchOfflineRetriesEveryThreeSecondsUntilTheServerAnswers) {
  server->SetFault(VersionFileName(), Fault::ServerError);
  UpdateRun run(Options());
  run.Start();
  auto& log = run.Log();
  const std::string noRecord = "没有找到本地版本记录，需要更新资源！";

  // Player time of each message, and of each version request reaching the server.
  std::vector<double> tipTimes, requestTimes;
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_TRUE(run.StepUntil([&] { return CountLines(log, LogLevel::Error, noRecord) > cycle; }, 20));
    tipTimes.push_back(run.GetPlayer().Time());
    // Each request asks the main address and then the fallback one.
    ASSERT_TRUE(run.StepUntil([&] { return server->RequestsFor(VersionFileName()).size() > 2 * std::size_t(cycle + 1); }, 20));
    requestTimes.push_back(run.GetPlayer().Time());
  }
  EXPECT_EQ(LongTips(), std::vector<std::string>(3, kNoRecord));
  // Each cycle logs the line and then shows the message.
  EXPECT_LT(LineAt(log, noRecord), LineAt(log, TipLine(kNoRecord)));
  EXPECT_EQ(run.successCalls + run.failCalls, 0);
  EXPECT_EQ(run.GameVersion(), "<absent>");
  // Each cycle writes the manager's error and then the fixed line.
  auto errors = log.Lines(LogLevel::Error);
  auto first = std::find(errors.begin(), errors.end(), noRecord);
  ASSERT_NE(first, errors.begin());
  EXPECT_NE((first - 1)->find("500"), std::string::npos) << *(first - 1);
  // The next request goes out three seconds of player time after the message, not before. (The
  // virtual clock keeps running while a request is on its way, hence the loose upper bound.)
  for (std::size_t i = 0; i < tipTimes.size(); ++i) {
    EXPECT_GE(requestTimes[i] - tipTimes[i], 3.0 - 1e-6);
    EXPECT_LT(requestTimes[i] - tipTimes[i], 6.0);
  }

  server->ClearFaults();
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.successCalls, 1);
  EXPECT_EQ(run.hasUpdate, true);
  EXPECT_EQ(run.GameVersion(), "v1");
}

// A request that stalls is ended by the run's own time-out: the transfer stall limit is set far
// beyond the wait here, so nothing else can end it in time.
TEST_F(UpdateRunTest, AStalledVersionOrManifestRequestEndsOnTheRunsTimeOut) {
  EXPECT_EQ(HotUpdateManager().RequestTimeoutSeconds, 60);
  struct Case {
    std::string stalled;
    std::function<bool()> ended;
    std::vector<std::string> tips;
  };
  const Case cases[] = {
      // The version request falls back to the offline path.
      {VersionFileName(), [] { return !LongTips().empty(); }, {kNoRecord}},
      // The manifest update stops the run, showing the manager's error.
      {ManifestName("v1"), [] { return !LongTips().empty(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stalled);
    std::filesystem::remove_all(data);
    server->ClearFaults();
    server->SetFault(c.stalled, Fault::Stall);
    auto options = Options();
    options.timeoutSeconds = 1;
    options.stallTimeoutSeconds = 600;
    UpdateRun run(options);
    run.Start();
    EXPECT_TRUE(run.StepUntil(c.ended, 20)) << "still waiting on the stalled request";
    if (!c.tips.empty()) {
      EXPECT_EQ(LongTips(), c.tips);
    }
    EXPECT_EQ(run.successCalls + run.failCalls, 0);
    server->Release();
  }
}

// Rows 8, 9 and 10: no network, with a version recorded by an earlier run.
TEST_F(UpdateRunTest, OfflineWithRecordedVersionUsesWhatIsOnTheDevice) {
  CompleteFirstUpdate();

  {  // Row 9: complete locally.
    UpdateRun run(Options(Offline()));
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.successCalls, 1);
    EXPECT_EQ(run.hasUpdate, false);
    EXPECT_EQ(run.GameVersion(), "v1");
    EXPECT_TRUE(LongTips().empty());
    EXPECT_TRUE(AnalyticsEvents().empty());
    EXPECT_FALSE(run.Log().Has(LogLevel::Info, "Request PackageManifest Success!"));
    EXPECT_FALSE(HasLineStartingWith(run.Log(), LogLevel::Info, "totalDownloadCount"));
  }
  {  // Row 10: a file of the recorded version is gone from the cache.
    auto cached = FindFiles(data, manifest.files[0].name);
    ASSERT_EQ(cached.size(), 1u);
    std::filesystem::remove(cached[0]);
    UpdateRun run(Options(Offline()));
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.successCalls + run.failCalls, 0);
    EXPECT_EQ(LongTips(), std::vector<std::string>{kIncomplete});
    EXPECT_TRUE(run.Log().Has(LogLevel::Error, "资源内容本地并不完整，需要更新资源！"));
    // The message first, then the line.
    EXPECT_LT(LineAt(run.Log(), TipLine(kIncomplete)), LineAt(run.Log(), "资源内容本地并不完整，需要更新资源！"));
    EXPECT_EQ(run.GameVersion(), "v1");
  }
  {  // Row 8: the recorded version's manifest is not on the device.
    UpdateRun run(Options(Offline()));
    run.Prefs().SetString("GAME_VERSION", "v0");
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.successCalls + run.failCalls, 0);
    EXPECT_EQ(LongTips(), std::vector<std::string>{kNoLocalManifest});
    EXPECT_TRUE(run.Log().Has(LogLevel::Error, "加载本地资源清单文件失败，需要更新资源！"));
    EXPECT_LT(LineAt(run.Log(), TipLine(kNoLocalManifest)), LineAt(run.Log(), "加载本地资源清单文件失败，需要更新资源！"));
    EXPECT_EQ(run.GameVersion(), "v0");
  }
}

// A run that stopped after the device took a newer version's content and before it recorded that
// version (a full disk under the preferences, a kill): offline, the recorded version still boots, its
// manifest not taken for a replay for having been signed before the newer one. A server that names
// the recorded version is still refused.
TEST_F(UpdateRunTest, ARecordedVersionBootsOfflineAfterANewerOneCameInButWasNotRecorded) {
  CompleteFirstUpdate();
  source.Put("HotUpdate.dll", PatternBytes(40001, 3));
  source.PublishInto(VersionFolder(), "v2", static_cast<std::int64_t>(std::time(nullptr)) + 3600);
  {
    UpdateRun run(Options());
    ASSERT_TRUE(run.RunToEnd());
    ASSERT_EQ(run.GameVersion(), "v2");
    run.Prefs().SetString("GAME_VERSION", "v1");  // as if the record had not been written
  }
  {
    UpdateRun run(Options(Offline()));
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.successCalls, 1);
    EXPECT_EQ(run.GameVersion(), "v1");
    EXPECT_FALSE(run.Log().Has(LogLevel::Error, "加载本地资源清单文件失败，需要更新资源！"));
  }
  WriteFile(VersionFolder() / VersionFileName(), "v1\n");
  UpdateRun run(Options());
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.successCalls, 0);
  EXPECT_TRUE(run.Log().Contains(LogLevel::Error, "a server cannot move a device back to older content"));
}

// The time event carries the span the wall clock measured, in whole seconds.
TEST_F(UpdateRunTest, TheTimeEventCarriesTheMeasuredDownloadSpan) {
  struct RealClock {
    std::function<double()> saved = HotUpdateManager::WallClock;
    ~RealClock() { HotUpdateManager::WallClock = saved; }
  } restore;
  const std::pair<double, const char*> cases[] = {
      {2.5, "hot_update_time_2"}, {3.5, "hot_update_time_4"}, {0.4, "hot_update_time_0"}, {61.2, "hot_update_time_61"}};
  for (const auto& [span, event] : cases) {
    SCOPED_TRACE(event);
    std::filesystem::remove_all(data);
    // Each reading is `span` after the one before: the start, then the end.
    double next = 1.0e9;
    HotUpdateManager::WallClock = [&next, span = span] {
      const double now = next;
      next += span;
      return now;
    };
    UpdateRun run(Options());
    ASSERT_TRUE(run.RunToEnd());
    auto events = AnalyticsEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], event);
  }
}

// Host mode copies the shipped version's manifest into the cache, and an app update over an older
// build keeps the cache: offline after the app update, the recorded version still boots. The shipped
// version is trusted as it is and sets no floor for the server's: signed an hour after it here.
TEST_F(UpdateRunTest, TheShippedManifestIsCopiedAndAnAppUpdateKeepsTheCache) {
  source.PublishInto(builtIn, "b1", static_cast<std::int64_t>(std::time(nullptr)) + 3600);
  {
    auto options = Options();
    options.appVersion = "1.0";
    UpdateRun run(options);
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.GameVersion(), "v1");
    EXPECT_EQ(FindFiles(data, ManifestName("b1")).size(), 1u) << "the shipped manifest in the cache";
  }
  auto options = Options(Offline());
  options.appVersion = "1.1";
  UpdateRun run(options);
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.successCalls, 1);
  EXPECT_EQ(run.hasUpdate, false);
  EXPECT_TRUE(LongTips().empty()) << LongTips().front();
  EXPECT_EQ(FindFiles(data, ManifestName("v1")).size(), 1u);
}

// Row 1: the package cannot be initialised (here its cache folder cannot be made).
TEST_F(UpdateRunTest, InitialisationFailureStopsBeforeAnyRequest) {
  // A link at the package's cache, which the cache leaves as the user's own setup, to nowhere.
  std::filesystem::create_directories(data / "PackageCache");
  std::filesystem::create_directory_symlink(data / "unplugged", data / "PackageCache" / "VorpelAssetBundle");
  UpdateRun run(Options());
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.successCalls + run.failCalls, 0);
  EXPECT_TRUE(HasLineStartingWith(run.Log(), LogLevel::Error, "资源包初始化失败："));
  EXPECT_FALSE(run.Log().Has(LogLevel::Info, "资源包初始化成功！"));
  EXPECT_TRUE(server->Requests().empty());
  EXPECT_TRUE(LongTips().empty());
}

// The manager takes an empty version file for a failed request, so an empty published version leads
// to the offline path instead of a silent stop.
TEST_F(UpdateRunTest, EmptyPublishedVersionIsRefusedLikeAnUnreachableServer) {
  WriteFile(VersionFolder() / VersionFileName(), "\n");
  UpdateRun run(Options());
  run.Start();
  ASSERT_TRUE(run.StepUntil([&] { return !LongTips().empty(); }, 20));
  EXPECT_EQ(LongTips().front(), kNoRecord);
  EXPECT_TRUE(run.Log().Contains(LogLevel::Error, "holds no valid version"));
  EXPECT_EQ(run.successCalls + run.failCalls, 0);
  EXPECT_TRUE(server->RequestsFor(ManifestName("v1")).empty());
  EXPECT_EQ(run.GameVersion(), "<absent>");
}

// A later version: only its new files are fetched, and the recorded version follows.
TEST_F(UpdateRunTest, NextVersionFetchesOnlyWhatChanged) {
  CompleteFirstUpdate();
  source.Put("HotUpdate.dll", PatternBytes(41000, 9));
  auto v2 = source.Publish(serverRoot, "v2");
  server->ClearRequests();

  UpdateRun run(Options());
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.successCalls, 1);
  EXPECT_EQ(run.hasUpdate, true);
  EXPECT_EQ(run.GameVersion(), "v2");
  int fetched = 0;
  for (const auto& file : v2.files) fetched += static_cast<int>(!server->RequestsFor(file.name).empty());
  EXPECT_EQ(fetched, 1);
  EXPECT_TRUE(run.Log().Has(LogLevel::Info, "totalDownloadCount = 1,totalDownloadBytes = 41000"));
}

TEST(HotUpdateManagerUrls, PlatformFolderAndAppVersionFollowTheBase) {
  auto launcher = std::make_shared<GameLauncher>();
  auto* previousLauncher = GameLauncher::Instance;
  GameLauncher::Instance = launcher.get();
  auto previousPlatform = HotUpdateManager::Platform;
  HotUpdateManager manager("https://cdn.example/game");
  const std::string v = HotUpdateManager::ApplicationVersion;

  struct Case {
    HotUpdateManager::RuntimePlatform platform;
    bool openDebug;
    std::string expected;
  };
  const Case cases[] = {
      {HotUpdateManager::RuntimePlatform::Desktop, false, "https://cdn.example/game/PC/" + v},
      {HotUpdateManager::RuntimePlatform::Desktop, true, "https://cdn.example/game/PC/" + v},
      {HotUpdateManager::RuntimePlatform::Android, false, "https://cdn.example/game/Android/" + v},
      {HotUpdateManager::RuntimePlatform::Android, true, "https://cdn.example/game/Android/Test/" + v},
      {HotUpdateManager::RuntimePlatform::IPhone, false, "https://cdn.example/game/IPhone/" + v},
      {HotUpdateManager::RuntimePlatform::WebGL, false, "https://cdn.example/game/WebGL/" + v},
  };
  for (const auto& c : cases) {
    HotUpdateManager::Platform = c.platform;
    launcher->OpenDebug = c.openDebug;
    EXPECT_EQ(HotUpdateManagerTestAccess::GetHostServerUrl(manager, "https://cdn.example/game"), c.expected);
    // A base given with trailing slashes (a command line, the launch settings) names the same folders.
    EXPECT_EQ(HotUpdateManagerTestAccess::GetHostServerUrl(manager, "https://cdn.example/game//"), c.expected);
  }
  // With no launcher (it is gone, or was never made), an Android build takes the release folder.
  GameLauncher::Instance = nullptr;
  HotUpdateManager::Platform = HotUpdateManager::RuntimePlatform::Android;
  EXPECT_EQ(HotUpdateManagerTestAccess::GetHostServerUrl(manager, "https://cdn.example/game"), "https://cdn.example/game/Android/" + v);
  HotUpdateManager::RemoteServices remote("https://a.example/x/PC/" + v, "https://b.example/y/PC/" + v);
  EXPECT_EQ(remote.MainUrl("f.bin"), "https://a.example/x/PC/" + v + "/f.bin");
  EXPECT_EQ(remote.FallbackUrl("f.bin"), "https://b.example/y/PC/" + v + "/f.bin");

  HotUpdateManager::Platform = previousPlatform;
  GameLauncher::Instance = previousLauncher;
}

TEST(HotUpdateManagerTime, DurationRoundsToTheNearestSecondWithHalvesToEven) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "hot_update_time_0"}, {0.4, "hot_update_time_0"},   {0.5, "hot_update_time_0"},
      {1.5, "hot_update_time_2"}, {2.5, "hot_update_time_2"},   {3.5, "hot_update_time_4"},
      {2.6, "hot_update_time_3"}, {59.49, "hot_update_time_59"}, {125.5, "hot_update_time_126"},
  };
  for (const auto& [seconds, name] : cases) EXPECT_EQ(HotUpdateManagerTestAccess::DownloadTimeEventName(seconds), name) << seconds;
}

TEST(HotUpdateManagerInstance, GoesWithItsManagerAndOnlyWithIt) {
  // A launcher that looks the manager up after it is gone must find none, not a freed one.
  Player player;
  auto& object = player.GetScene().CreateObject("HotUpdateManager");
  auto& manager = object.AddComponent<HotUpdateManager>("https://cdn.example/game");
  ASSERT_EQ(HotUpdateManager::Instance, &manager);
  { HotUpdateManager other("https://other.example"); }  // never published: leaves Instance alone
  EXPECT_EQ(HotUpdateManager::Instance, &manager);
  player.GetScene().Destroy(object);
  player.Step();
  EXPECT_EQ(HotUpdateManager::Instance, nullptr);
}

}  // namespace
