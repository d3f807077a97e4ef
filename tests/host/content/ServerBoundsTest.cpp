// What a hostile or broken content server can make the client do, with the bounds set short: each
// attack ends in a failed file that says why, or is taken in stride, and never holds a run for ever.
#include <gtest/gtest.h>

#include <chrono>

#include <cstdlib>

#include "assets/AssetPackageManager.h"
#include "tests/host/content/UpdateRunFixture.h"

using namespace vorpel_test;

namespace {

class ServerBoundsTest : public UpdateRunTest {
 protected:
  const ManifestFile& Biggest() const {
    const ManifestFile* big = nullptr;
    for (const auto& f : manifest.files)
      if (!big || f.size > big->size) big = &f;
    return *big;
  }
  // What the error line that starts with `prefix` says after it, or "" when there is none.
  static std::string ErrorAfter(UpdateRun& run, const std::string& prefix) {
    for (const auto& line : run.Log().Lines(LogLevel::Error))
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return "";
  }
  // The per-file error line of a failed download.
  static std::string DownloadError(UpdateRun& run, const std::string& name) { return ErrorAfter(run, "下载[" + name + "]失败："); }
};

// A package file that fails each try the same way is reported once, with the reason, after four tries.
TEST_F(ServerBoundsTest, EndlessErrorPagesAndTricklesFailTheFileNamingWhy) {
  struct Case {
    Fault fault;
    std::string reason;
  };
  const std::string name = Biggest().name;
  for (const Case& c : {Case{Fault::EndlessErrorPage, "HTTP 404 for "},
                        Case{Fault::EndlessErrorPage, "its error page was cut off after 2048 bytes"},
                        // Announced longer than the file: its status is what went wrong, not its length.
                        Case{Fault::LongErrorPage, "HTTP 404 for "},
                        Case{Fault::Trickle, "the transfer stayed below 1000 bytes/s for 1 s"}}) {
    SCOPED_TRACE(c.reason);
    server->ClearFaults();
    server->ClearRequests();
    server->SetFault(name, c.fault);
    auto options = Options();
    options.maxErrorBodyBytes = 2048;
    options.minimumBytesPerSecond = 1000;
    options.stallTimeoutSeconds = 1;
    UpdateRun run(options);
    ASSERT_TRUE(run.RunToEnd(60));
    EXPECT_EQ(run.failCalls, 1);
    EXPECT_EQ(run.successCalls, 0);
    const std::string error = DownloadError(run, name);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(server->RequestsFor(name).size(), 4u) << "one try and three more";
    EXPECT_TRUE(FindFiles(data, name).empty());
  }
}

// A request that runs out of its time is named so, not as a slow transfer: the floor needs longer
// than the request had. Its end falls close to the limit, so a few runs.
TEST_F(ServerBoundsTest, ARequestOutOfTimeIsNamedForItsTime) {
  server->SetFault(PackageManifest::ManifestFileName(HotUpdateManager::AssetBundlePackage, "v1"), Fault::Trickle);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto options = Options();
    options.timeoutSeconds = 1;
    options.stallTimeoutSeconds = 30;
    UpdateRun run(options);
    ASSERT_TRUE(run.RunToEnd(30));
    const std::string failed = ErrorAfter(run, "更新资源清单失败：");
    EXPECT_NE(failed.find("no complete answer within 1 s"), std::string::npos) << failed;
    EXPECT_EQ(failed.find("stayed below"), std::string::npos) << failed;
  }
}

// A request that the rate floor ends is named so, and as one the server answered: it is there, not
// out of reach.
TEST_F(ServerBoundsTest, ARequestBelowTheFloorIsNamedAsAnswered) {
  server->SetFault(PackageManifest::ManifestFileName(HotUpdateManager::AssetBundlePackage, "v1"), Fault::Trickle);
  auto options = Options();
  options.timeoutSeconds = 30;
  options.minimumBytesPerSecond = 1000;
  options.stallTimeoutSeconds = 1;
  UpdateRun run(options);
  ASSERT_TRUE(run.RunToEnd(30));
  const std::string failed = ErrorAfter(run, "更新资源清单失败：");
  EXPECT_NE(failed.find("stayed below 1000 bytes/s for 1 s"), std::string::npos) << failed;
  EXPECT_NE(failed.find(", though the server answered HTTP 200 and sent "), std::string::npos) << failed;
}

// A working link that pauses (a hand-over) for less than the floor's time is kept: the longer
// stretches take the bytes on either side of the pause into account.
TEST_F(ServerBoundsTest, AWorkingTransferThatPausesIsKept) {
  const ManifestFile& big = Biggest();
  server->SetFault(big.name, Fault::StallMidBody);
  auto options = Options();
  options.minimumBytesPerSecond = 1000;
  options.stallTimeoutSeconds = 2;
  UpdateRun run(options);
  run.Start();
  ASSERT_TRUE(run.StepUntil([&] { return server->WaitStalled(big.name, 0); }, 30));
  const auto pausedAt = std::chrono::steady_clock::now();
  run.StepUntil([&] { return std::chrono::steady_clock::now() - pausedAt > std::chrono::milliseconds(1500); }, 5);
  server->Release();
  ASSERT_TRUE(run.RunToEnd(60));
  EXPECT_EQ(run.successCalls, 1) << ::testing::PrintToString(run.Log().Lines(LogLevel::Error));
  EXPECT_EQ(server->RequestsFor(big.name).size(), 1u) << "one try, never dropped";
}

// A server that answers every range request with the whole file, as a 206 from byte 0: the answer
// replaces what was held, and the file arrives.
TEST_F(ServerBoundsTest, RangeAnsweredFromTheStartReplacesThePartialFile) {
  const ManifestFile& big = Biggest();
  const auto temp = data / "PackageCache" / HotUpdateManager::AssetBundlePackage / "temp" / (big.name + ".part");
  // Bytes that are not the file's: appending to them could never give the right hash.
  WriteFile(temp, std::string(1000, 'z'));
  server->SetFault(big.name, Fault::RangeFromStart);
  UpdateRun run(Options());
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.successCalls, 1) << ::testing::PrintToString(run.Log().Lines(LogLevel::Error));
  auto requests = server->RequestsFor(big.name);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "bytes=1000-");
  auto cached = FindFiles(data, big.name);
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(ReadFile(cached[0]), ReadFile(VersionFolder() / big.name));
}

// Plain http goes only to this machine, through a proxy as well.
TEST_F(ServerBoundsTest, PlainHttpProxyOffThisMachineIsRefusedOnLoopbackUsed) {
  struct Env {
    explicit Env(const std::string& proxy) { ::setenv("http_proxy", proxy.c_str(), 1); }
    ~Env() { ::unsetenv("http_proxy"); }
  };
  {
    Env env("http://192.0.2.10:3128");
    UpdateRun run(Options());
    run.Start();
    ASSERT_TRUE(run.StepUntil([&] { return !LongTips().empty(); }, 30));
    EXPECT_EQ(LongTips().front(), kNoRecord);
    EXPECT_TRUE(run.Log().Contains(LogLevel::Error, "plain http through the proxy 192.0.2.10 (http_proxy) is refused"))
        << ::testing::PrintToString(run.Log().Lines(LogLevel::Error));
    EXPECT_TRUE(server->Requests().empty());
  }
  {
    // The fault server plays the proxy: the request reaches it with the whole address as its target.
    Env env(server->BaseUrl());
    UpdateRun run(Options("http://127.0.0.1:9"));
    run.Start();
    ASSERT_TRUE(run.StepUntil([&] { return !server->RequestsFor(VersionFileName()).empty() || !LongTips().empty(); }, 30));
    auto requests = server->RequestsFor(VersionFileName());
    ASSERT_FALSE(requests.empty()) << ::testing::PrintToString(run.Log().Lines(LogLevel::Error));
    EXPECT_NE(requests[0].path.find("127.0.0.1:9/"), std::string::npos) << requests[0].path;
  }
}

// While a run waits, the asset layer can say on what: the file, its bytes so far, how long it has been
// since the last byte.
TEST_F(ServerBoundsTest, WhatARunWaitsForIsNamed) {
  const ManifestFile& big = Biggest();
  {
    server->SetFault(VersionFileName(), Fault::Stall);
    UpdateRun run(Options());
    run.Start();
    ASSERT_TRUE(run.StepUntil([&] { return server->WaitStalled(VersionFileName(), 0); }, 30));
    const std::string waiting = AssetPackageManager::DescribeWaitingTransfers();
    EXPECT_EQ(waiting.rfind(VersionFileName() + ": 0 bytes, nothing received for ", 0), 0u) << waiting;
    server->ClearFaults();
    server->Release();
  }
  server->ClearRequests();
  server->SetFault(big.name, Fault::StallMidBody);
  UpdateRun download(Options());
  download.Start();
  ASSERT_TRUE(download.StepUntil([&] { return server->WaitStalled(big.name, 0); }, 30));
  // Until the client holds the half the server sent.
  ASSERT_TRUE(download.StepUntil(
      [&] { return AssetPackageManager::DescribeWaitingTransfers().find(std::to_string(big.size / 2) + " of ") != std::string::npos; },
      30))
      << AssetPackageManager::DescribeWaitingTransfers();
  const std::string waiting = AssetPackageManager::DescribeWaitingTransfers();
  EXPECT_NE(waiting.find(big.name + ": " + std::to_string(big.size / 2) + " of " + std::to_string(big.size) +
                         " bytes, nothing received for "),
            std::string::npos)
      << waiting;
  server->ClearFaults();
  server->Release();
  server->ClearFaults();
  server->Release();
}

// A compressed file under way is named with its own bytes, not the size of the content it gives:
// before its first byte too.
TEST_F(ServerBoundsTest, ACompressedFileUnderWayIsNamedWithItsOwnBytes) {
  for (const Fault fault : {Fault::Stall, Fault::StallMidBody}) {
    const bool before = fault == Fault::Stall;
    SCOPED_TRACE(before ? "before its first byte" : "half way");
    // Content of its own each time, so that the second run has a file to fetch.
    source.Put("Data", std::string(300000, before ? 'y' : 'z'));
    const PackageManifest published = source.Publish(serverRoot, before ? "v2" : "v3");
    const ManifestFile* data = nullptr;
    for (const auto& f : published.files)
      if (f.size == 300000) data = &f;
    ASSERT_TRUE(data && data->compressed);
    const std::string form = data->compressed->name;
    server->ClearFaults();
    server->SetFault(form, fault);
    UpdateRun compressed(Options());
    compressed.Start();
    ASSERT_TRUE(compressed.StepUntil([&] { return server->WaitStalled(form, 0); }, 30))
        << ::testing::PrintToString(compressed.Log().Lines(LogLevel::Error));
    const std::string expected = form + ": " + std::to_string(before ? 0 : data->compressed->size / 2) + " of " +
                                 std::to_string(data->compressed->size) + " bytes, nothing received for ";
    EXPECT_TRUE(compressed.StepUntil(
        [&] { return AssetPackageManager::DescribeWaitingTransfers().find(expected) != std::string::npos; }, 30))
        << AssetPackageManager::DescribeWaitingTransfers();
    server->ClearFaults();
    server->Release();
    compressed.RunToEnd(60);
  }
}

}  // namespace

namespace {

// A boot that gives up at its time-out says what the content update was still waiting for.
TEST_F(ServerBoundsTest, ARunThatTimesOutNamesWhatItWaitedFor) {
  server->SetFault(VersionFileName(), Fault::Stall);
  const auto out = work / "run.log";
  const int status = RunProgram(
      {VORPEL_BINARY, "run", "--data", (work / "run-data").string(), "--server", server->BaseUrl(), "--timeout", "3"}, out);
  server->Release();
  const std::string output = ReadFile(out);
  EXPECT_EQ(status, 3) << output;
  EXPECT_NE(output.find("the boot did not reach the game within 3 s (waiting for " + VersionFileName() +
                        ": 0 bytes, nothing received for "),
            std::string::npos)
      << output;
}

}  // namespace
