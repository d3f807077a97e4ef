// `vorpel update` as game teams run it: a separate process against a real server, judged by its exit
// status and what it prints; and the same process killed in the middle of a file.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "assets/PackageKeys.h"
#include "assets/PackageManifest.h"
#include "engine/Preferences.h"
#include "host/content/HotUpdateManager.h"
#include "tests/host/content/FaultServer.h"
#include "tests/host/content/TestSupport.h"
#include "tests/host/content/TlsServer.h"
#include "tests/host/content/UpdateHarness.h"

using namespace vorpel_test;

namespace {

class UpdateCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source.Put("HotUpdate.dll", PatternBytes(30000, 4));
    // Big enough that a transfer is still under way when the server holds it back.
    source.Put("Assets/CustomAssets/SpriteAtlas/Background", PatternBytes(3 * 1024 * 1024, 5), "atlas");
    manifest = source.Publish(serverRoot, "v1");
    server = std::make_unique<FaultServer>(serverRoot);
  }

  std::vector<std::string> Args(const std::string& base = {}) const {
    return {VORPEL_BINARY, "update", "--server", base.empty() ? server->BaseUrl() : base, "--data", data.string(),
            "--public-key", source.Keys().PublicKeyHex(), "--timeout", "5"};
  }

  struct Result {
    int exitCode;
    std::string output;
  };
  Result Run(const std::vector<std::string>& args) {
    auto out = work / ("run" + std::to_string(++runs) + ".log");
    int code = RunProgram(args, out);
    return {code, ReadFile(out)};
  }

  const ManifestFile& Biggest() const {
    return *std::max_element(manifest.files.begin(), manifest.files.end(),
                             [](const auto& a, const auto& b) { return a.size < b.size; });
  }

  TempDir work;
  std::filesystem::path serverRoot = work / "server";
  std::filesystem::path data = work / "data";
  ContentSource source{work / "source", PackageKeys::Generate()};
  PackageManifest manifest;
  std::unique_ptr<FaultServer> server;
  int runs = 0;
};

bool Has(const std::string& output, const std::string& fragment) { return output.find(fragment) != std::string::npos; }

// Waits until the client has written part of the file and stopped writing (the server holds the rest).
void WaitForSettledPartial(const std::filesystem::path& data, const std::string& name) {
  std::uintmax_t last = 0;
  int steady = 0;
  for (int i = 0; i < 500 && steady < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto partials = FindPartials(data, name);
    std::error_code ec;
    auto size = partials.size() == 1 ? std::filesystem::file_size(partials[0], ec) : 0;
    steady = size > 0 && size == last ? steady + 1 : 0;
    last = size;
  }
}

TEST_F(UpdateCommandTest, ExitStatusAndOutcomeNameEachEnd) {
  auto first = Run(Args());
  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_TRUE(Has(first.output, "update: success, version v1 downloaded (2 files, " +
                                    std::to_string(manifest.TotalBytes()) + " bytes)"))
      << first.output;
  // The launch scene's debug switch is on: the run's own log lines show.
  EXPECT_TRUE(Has(first.output, "Request package Version : v1"));

  auto again = Run(Args());
  EXPECT_EQ(again.exitCode, 0) << again.output;
  EXPECT_TRUE(Has(again.output, "update: success without update, version v1 is complete on this device"));

  // Offline on the recorded version: the app would boot, but the folder did not pass the check.
  auto offline = Run(Args("http://127.0.0.1:" + std::to_string(FreeLoopbackPort())));
  EXPECT_EQ(offline.exitCode, 4) << offline.output;
  EXPECT_TRUE(Has(offline.output, "update: offline: the recorded version v1 was used, the server's version could not be "
                                  "had (the content server cannot be reached: "))
      << offline.output;

  source.Put("HotUpdate.dll", PatternBytes(30001, 6));
  auto v2 = source.Publish(serverRoot, "v2");
  server->SetFault(PackageManifest::ManifestFileName(HotUpdateManager::AssetBundlePackage, "v2"), Fault::NotFound);
  auto noManifest = Run(Args());
  EXPECT_EQ(noManifest.exitCode, 2) << noManifest.output;
  EXPECT_TRUE(Has(noManifest.output, "update: stopped, the manifest of the published version could not be updated"));
  EXPECT_TRUE(Has(noManifest.output, "ShowLongTips"));

  server->ClearFaults();
  for (const auto& f : v2.files)
    if (!manifest.FindFile(f.name)) server->SetFault(f.name, Fault::WrongBytes);
  auto badFile = Run(Args());
  EXPECT_EQ(badFile.exitCode, 1) << badFile.output;
  EXPECT_TRUE(Has(badFile.output, "update: failure, the download did not complete"));
  EXPECT_TRUE(Has(badFile.output, "recorded version: v1"));

  auto quiet = Args("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()));
  quiet.push_back("--quiet");
  auto otherData = work / "fresh";
  quiet[5] = otherData.string();
  auto neverOnline = Run(quiet);
  EXPECT_EQ(neverOnline.exitCode, 2) << neverOnline.output;
  EXPECT_TRUE(Has(neverOnline.output, "update: stopped, the content server cannot be reached and no version is recorded"));
  EXPECT_FALSE(Has(neverOnline.output, "资源包初始化成功！"));

  auto noKey = Args();
  noKey.erase(noKey.begin() + 6, noKey.begin() + 8);
  noKey[5] = (work / "nokey").string();
  auto refused = Run(noKey);
  EXPECT_EQ(refused.exitCode, 2) << refused.output;
  EXPECT_TRUE(Has(refused.output, "update: stopped, the manifest of the published version could not be updated"));

  // A package cache that cannot be made (a link to a disk that is gone): the run could not start.
  auto unplugged = Args();
  unplugged[5] = (work / "unplugged").string();
  std::filesystem::create_directories(work / "unplugged" / "PackageCache");
  std::filesystem::create_directory_symlink(work / "gone", work / "unplugged" / "PackageCache" / "VorpelAssetBundle");
  auto noCache = Run(unplugged);
  EXPECT_EQ(noCache.exitCode, 3) << noCache.output;
  EXPECT_TRUE(Has(noCache.output, "update: stopped, the resource package could not be initialised: ")) << noCache.output;
}

// A cycle that finds the server out of reach and no version recorded asks again: where a later cycle
// has the answer, and the device holds that version complete, the run is a success, not "offline".
TEST_F(UpdateCommandTest, AnAnswerAfterACycleWithNoVersionRecordedIsASuccess) {
  ASSERT_EQ(Run(Args()).exitCode, 0);
  ASSERT_EQ(RunProgram({VORPEL_BINARY, "prefs", "delete", "GAME_VERSION", "--data", data.string()}), 0);
  server->SetFault(PackageManifest::VersionFileName(HotUpdateManager::AssetBundlePackage), Fault::NotFound);
  std::thread answer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    server->ClearFaults();
  });
  auto args = Args();
  args.insert(args.end(), {"--offline-retries", "3"});
  const auto later = Run(args);
  answer.join();
  EXPECT_EQ(later.exitCode, 0) << later.output;
  EXPECT_TRUE(Has(later.output, "没有找到本地版本记录")) << "a cycle went without";
  EXPECT_TRUE(Has(later.output, "update: success without update, version v1 is complete on this device")) << later.output;
}

// Every way the server's version cannot be had is named for what it is, and a returning player's run
// that falls back on the recorded version says so with a status of its own.
TEST_F(UpdateCommandTest, AVersionThatCannotBeHadSaysWhy) {
  struct Case {
    std::string name;
    std::string server;
    std::function<void()> arrange;
    std::string why;
    std::string also = {};  // further in the same line
  };
  const auto versionFile = ContentSource::VersionFolder(serverRoot) / PackageManifest::VersionFileName(HotUpdateManager::AssetBundlePackage);
  const std::string published = ReadFile(versionFile);
  const std::string url = server->BaseUrl() + "/PC/" + HotUpdateManager::ApplicationVersion + "/" +
                          PackageManifest::VersionFileName(HotUpdateManager::AssetBundlePackage);
  // Answers no server library would give: not HTTP, a chunk too large to be one, a redirect that is
  // not followed (only https is).
  const CannedServer notHttp("1.0.1\n");
  const CannedServer hugeChunk("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFF\r\nabc");
  const CannedServer cutShort("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n1.0");
  const CannedServer redirect("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n");
  const std::string versionPath = "/PC/" + HotUpdateManager::ApplicationVersion + "/" + PackageManifest::VersionFileName(HotUpdateManager::AssetBundlePackage);
  const std::vector<Case> cases = {
      {"404", server->BaseUrl(), [&] { server->SetFault(PackageManifest::VersionFileName(HotUpdateManager::AssetBundlePackage), Fault::NotFound); },
       "the server answered HTTP 404 for " + url},
      {"endless, sent in chunks", server->BaseUrl(),
       [&] { server->SetFault(PackageManifest::VersionFileName(HotUpdateManager::AssetBundlePackage), Fault::EndlessBody); },
       "the server answered: the server sent more than the expected 4096 bytes"},
      {"not HTTP", notHttp.BaseUrl(), [] {}, "the server's answer could not be read: "},
      {"a chunk too large", hugeChunk.BaseUrl(), [] {}, "the server's answer could not be read: "},
      {"cut short", cutShort.BaseUrl(), [] {}, "the server's answer could not be read: "},
      {"a redirect not followed", redirect.BaseUrl(), [] {},
       "the server answered HTTP 302 for " + redirect.BaseUrl() + versionPath, ", which could not be followed: "},
      {"empty", server->BaseUrl(), [&] { WriteFile(versionFile, ""); }, "the version file is empty (" + url},
      {"scheme", "ftp://127.0.0.1/x", [] {}, "the scheme \"ftp\" is not supported"},
      {"too long", server->BaseUrl(), [&] { WriteFile(versionFile, std::string(5000, '1')); },
       "the server answered: the server announced more than the expected 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->ClearFaults();
    WriteFile(versionFile, published);
    c.arrange();
    // A new player: nothing recorded, so the run stops.
    auto args = Args(c.server);
    args[5] = (work / ("new-" + c.name)).string();
    auto fresh = Run(args);
    EXPECT_EQ(fresh.exitCode, 2) << fresh.output;
    EXPECT_TRUE(Has(fresh.output, "update: stopped, no version is recorded and the server's version could not be had: " + c.why))
        << fresh.output;
    EXPECT_TRUE(Has(fresh.output, c.also)) << fresh.output;
    EXPECT_FALSE(Has(fresh.output, "cannot be reached")) << fresh.output;
  }
  // A returning player (v1 complete): the offline path, with status 4 and the reason.
  server->ClearFaults();
  WriteFile(versionFile, published);
  ASSERT_EQ(Run(Args()).exitCode, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->ClearFaults();
    WriteFile(versionFile, published);
    c.arrange();
    auto returning = Run(Args(c.server));
    EXPECT_EQ(returning.exitCode, 4) << returning.output;
    EXPECT_TRUE(Has(returning.output, "update: offline: the recorded version v1 was used, the server's version could not be had (" + c.why))
        << returning.output;
  }
  WriteFile(versionFile, published);
}

// Quiet is the outcome and every error: the per-file errors stay, the run's chatter and the analytics
// lines go.
TEST_F(UpdateCommandTest, QuietKeepsTheOutcomeAndEveryError) {
  const ManifestFile& big = Biggest();
  server->SetFault(big.name, Fault::WrongBytes);
  auto args = Args();
  args.push_back("--quiet");
  auto quiet = Run(args);
  EXPECT_EQ(quiet.exitCode, 1) << quiet.output;
  EXPECT_TRUE(Has(quiet.output, "下载[" + big.name + "]失败：")) << quiet.output;
  EXPECT_TRUE(Has(quiet.output, "does not match the manifest's hash")) << quiet.output;
  EXPECT_TRUE(Has(quiet.output, "update: failure, the download did not complete (see the errors above)"));
  EXPECT_FALSE(Has(quiet.output, "LogEvent")) << quiet.output;
  EXPECT_FALSE(Has(quiet.output, "[info]")) << quiet.output;
}

// A check with a mistyped key finds nothing it trusts, and costs the folder nothing: with the right key
// the recorded version still boots offline.
TEST_F(UpdateCommandTest, AMistypedKeyLeavesTheFolderAsItWas) {
  ASSERT_EQ(Run(Args()).exitCode, 0);
  auto wrongKey = Args();
  wrongKey[7] = PackageKeys::Generate().PublicKeyHex();
  auto mistyped = Run(wrongKey);
  EXPECT_EQ(mistyped.exitCode, 2) << mistyped.output;
  // Offline with that key, the manifest there is named as one that does not verify, not as gone.
  wrongKey[3] = "http://127.0.0.1:1";
  auto mistypedOffline = Run(wrongKey);
  EXPECT_EQ(mistypedOffline.exitCode, 2) << mistypedOffline.output;
  EXPECT_TRUE(Has(mistypedOffline.output, "and the manifest of the recorded version v1 could not be had: the cached copy was passed "
                                          "over (the manifest's signature does not verify against the publisher's key); from the "
                                          "server: "))
      << mistypedOffline.output;
  auto offline = Run(Args("http://127.0.0.1:1"));
  EXPECT_EQ(offline.exitCode, 4) << offline.output;
  EXPECT_TRUE(Has(offline.output, "update: offline: the recorded version")) << offline.output;
}

// A server that answers and then sends nothing more is there: the run says it answered and stalled,
// not that it cannot be reached.
TEST_F(UpdateCommandTest, AServerThatStallsAfterItsAnswerIsNamedSo) {
  const CannedServer stalls("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n1", true);
  auto args = Args(stalls.BaseUrl());
  args.back() = "1";
  auto stalled = Run(args);
  EXPECT_EQ(stalled.exitCode, 2) << stalled.output;
  EXPECT_TRUE(Has(stalled.output, "update: stopped, no version is recorded and the server's version could not be had: no complete "
                                  "answer within 1 s, though the server answered HTTP 200 and sent 1 bytes of its body"))
      << stalled.output;
  EXPECT_FALSE(Has(stalled.output, "cannot be reached")) << stalled.output;
}

// What a publisher types by hand: a trailing slash, a mistyped built-in folder, the version folder's name.
TEST_F(UpdateCommandTest, CommandLineAsPublishersTypeIt) {
  auto slash = Run(Args(server->BaseUrl() + "/"));
  EXPECT_EQ(slash.exitCode, 0) << slash.output;
  for (const auto& r : server->Requests()) EXPECT_EQ(r.path.find("//"), std::string::npos) << r.path;

  auto args = Args();
  args.push_back("--builtin");
  args.push_back((work / "no-such-folder").string());
  auto noBuiltIn = Run(args);
  EXPECT_EQ(noBuiltIn.exitCode, 3) << noBuiltIn.output;
  EXPECT_TRUE(Has(noBuiltIn.output, "update: cannot start: the built-in folder " + (work / "no-such-folder").string() +
                                        " does not exist"))
      << noBuiltIn.output;

  // An unset variable in a script names no server: a wrong command line, not a run that stops.
  auto emptyArgs = Args();
  emptyArgs[3] = "";
  auto emptyServer = Run(emptyArgs);
  EXPECT_EQ(emptyServer.exitCode, 64) << emptyServer.output;
  EXPECT_TRUE(Has(emptyServer.output, "--server: an empty URL names no server")) << emptyServer.output;
  // A key that is no key is a wrong command line too, not a run that stops on the manifest.
  auto badKeyArgs = Args();
  badKeyArgs[7] = "zz";
  auto badKey = Run(badKeyArgs);
  EXPECT_EQ(badKey.exitCode, 64) << badKey.output;
  EXPECT_TRUE(Has(badKey.output, "--public-key: wants 64 hex digits")) << badKey.output;

  auto version = Run({VORPEL_BINARY, "--version"});
  EXPECT_EQ(version.exitCode, 0) << version.output;
  EXPECT_TRUE(Has(version.output, "app version " + HotUpdateManager::ApplicationVersion + " (content folder: SERVER/PC/" +
                                      HotUpdateManager::ApplicationVersion + "/)"))
      << version.output;
  auto help = Run({VORPEL_BINARY, "update", "--help"});
  EXPECT_TRUE(Has(help.output, "=60")) << help.output;
  EXPECT_TRUE(Has(help.output, "=0")) << help.output;
}

// What the app ships decides what it trusts: the publisher key and the CA bundle come from the built-in
// launch settings when the command line gives none.
TEST_F(UpdateCommandTest, BuiltInLaunchSettingsGiveTheKeyAndTheCaBundle) {
  if (!NginxServer::Available()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs nginx-light)";
  TestCertificates certificates;
  NginxServer nginx(serverRoot, certificates);
  const auto builtIn = work / "builtin";
  WriteFile(builtIn / "LaunchSettings.json", "{\"PublisherPublicKey\": \"" + source.Keys().PublicKeyHex() +
                                                  "\", \"CaBundle\": \"" + certificates.CaFile().string() + "\"}");
  const std::vector<std::string> args = {VORPEL_BINARY, "update", "--server", nginx.BaseUrl(), "--data",
                                         data.string(), "--builtin", builtIn.string(), "--timeout", "5"};
  auto trusted = Run(args);
  EXPECT_EQ(trusted.exitCode, 0) << trusted.output;
  EXPECT_TRUE(Has(trusted.output, "update: success, version v1 downloaded"));

  // The same server under a CA the app does not carry is refused.
  WriteFile(builtIn / "LaunchSettings.json", "{\"PublisherPublicKey\": \"" + source.Keys().PublicKeyHex() + "\"}");
  auto args2 = args;
  args2[5] = (work / "other").string();
  auto refused = Run(args2);
  EXPECT_EQ(refused.exitCode, 2) << refused.output;
  EXPECT_TRUE(Has(refused.output, "the content server cannot be reached and no version is recorded"));
  EXPECT_TRUE(Has(refused.output, "certificate"));
}

// The new-player answer is taken once per launch, so a returning player is a launch of its own.
TEST_F(UpdateCommandTest, ReturningPlayerSendsTheOldPlayerEvents) {
  {
    Preferences prefs(Preferences::FileIn(data));
    prefs.SetInt("FirstLog_newbie_open_game", 1);
  }
  auto result = Run(Args());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(Has(result.output, R"(LogEvent(String) "hot_update_start_old")")) << result.output;
  EXPECT_TRUE(Has(result.output, R"(LogEvent(String) "hot_update_end_old")"));
  EXPECT_FALSE(Has(result.output, "_new\""));
}

// Killed in the middle of a file: nothing half-written counts as content, and the next run resumes
// the file where it stopped instead of starting it again.
TEST_F(UpdateCommandTest, DownloadKilledMidFileResumesAndNeverUsesThePartialFile) {
  const ManifestFile& big = Biggest();
  server->SetFault(big.name, Fault::StallMidBody);
  int pid = SpawnProgram(Args(), work / "killed.log");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(server->WaitStalled(big.name, 30)) << ReadFile(work / "killed.log");
  const std::uint64_t sentBeforeKill = server->BytesSent(big.name);
  WaitForSettledPartial(data, big.name);
  kill(pid, SIGKILL);
  EXPECT_EQ(WaitProgram(pid), -1);
  server->ClearFaults();
  server->Release();

  EXPECT_TRUE(FindFiles(data, big.name).empty()) << "a partial file sits under its final name";
  auto partials = FindPartials(data, big.name);
  ASSERT_EQ(partials.size(), 1u);
  const auto partialSize = std::filesystem::file_size(partials[0]);
  EXPECT_GT(partialSize, 0u);
  EXPECT_LE(partialSize, sentBeforeKill);
  {
    Preferences prefs(Preferences::FileIn(data));
    EXPECT_FALSE(prefs.HasKey("GAME_VERSION"));
  }

  server->ClearRequests();
  auto resumed = Run(Args());
  ASSERT_EQ(resumed.exitCode, 0) << resumed.output;
  auto requests = server->RequestsFor(big.name);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(partialSize) + "-");
  EXPECT_EQ(server->BytesSent(big.name), sentBeforeKill + (big.size - partialSize));

  auto cached = FindFiles(data, big.name);
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(ReadFile(cached[0]), PatternBytes(3 * 1024 * 1024, 5));
  EXPECT_TRUE(FindPartials(data, big.name).empty());
}

// A partial file whose bytes were changed on disk while the app was not running fails its check at
// the end of the resumed transfer: it is fetched whole again, never kept.
TEST_F(UpdateCommandTest, TamperedPartialFileIsFetchedAgainWhole) {
  const ManifestFile& big = Biggest();
  server->SetFault(big.name, Fault::StallMidBody);
  int pid = SpawnProgram(Args(), work / "killed.log");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(server->WaitStalled(big.name, 30));
  WaitForSettledPartial(data, big.name);
  kill(pid, SIGKILL);
  WaitProgram(pid);
  server->ClearFaults();
  server->Release();

  auto partials = FindPartials(data, big.name);
  ASSERT_EQ(partials.size(), 1u);
  std::string bytes = ReadFile(partials[0]);
  ASSERT_FALSE(bytes.empty());
  bytes[bytes.size() / 2] ^= 0x20;
  WriteFile(partials[0], bytes);

  server->ClearRequests();
  auto result = Run(Args());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  auto requests = server->RequestsFor(big.name);
  ASSERT_GE(requests.size(), 2u);
  EXPECT_FALSE(requests.front().range.empty());
  EXPECT_TRUE(requests.back().range.empty());
  auto cached = FindFiles(data, big.name);
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(ReadFile(cached[0]), PatternBytes(3 * 1024 * 1024, 5));
}

// One bit flipped, the size and time kept: the launch check trusts the record of verified files and the
// shipped copy's size, so only a rehash finds it. --verify rehashes every file; the damaged ones are set
// aside and the same run fetches them again from the server.
TEST_F(UpdateCommandTest, VerifyRehashesEveryFileAndTheRunFetchesTheDamagedOnesAgain) {
  const std::string dll = manifest.FindAsset("HotUpdate.dll")->file;
  const std::string dllBytes = std::to_string(manifest.FindFile(dll)->size) + " bytes";
  const auto flip = [](const std::filesystem::path& file) {
    const auto mtime = std::filesystem::last_write_time(file);
    std::string bytes = ReadFile(file);
    bytes[bytes.size() / 2] ^= 0x40;
    WriteFile(file, bytes);
    std::filesystem::last_write_time(file, mtime);
    return bytes;
  };
  // The rehash names the damaged file, and the same run fetches it (and only it) again.
  const auto expectRepaired = [&](const Result& result, const std::string& counts, const std::string& where) {
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(Has(result.output, "update: verify: 2 files rehashed (" + counts +
                                       "): damaged, set aside to be fetched again: " + dll + " (" + where + ")"))
        << result.output;
    EXPECT_TRUE(Has(result.output, "update: success, version v1 downloaded (1 files, " + dllBytes + ")")) << result.output;
  };
  auto verify = Args();
  verify.push_back("--verify");
  const auto cache = data / "PackageCache" / HotUpdateManager::AssetBundlePackage;

  ASSERT_EQ(Run(Args()).exitCode, 0);
  const std::string original = ReadFile(cache / "files" / dll);
  const std::string damaged = flip(cache / "files" / dll);
  auto trusting = Run(Args());
  EXPECT_TRUE(Has(trusting.output, "update: success without update")) << trusting.output;
  EXPECT_FALSE(Has(trusting.output, "update: verify:"));

  expectRepaired(Run(verify), "2 cached, 0 shipped", "cached");
  EXPECT_EQ(ReadFile(cache / "files" / dll), original);
  EXPECT_EQ(ReadFile(cache / "damaged" / dll), damaged);
  auto clean = Run(verify);
  EXPECT_TRUE(Has(clean.output, "update: verify: 2 files rehashed (2 cached, 0 shipped): all match")) << clean.output;
  EXPECT_TRUE(Has(clean.output, "update: success without update")) << clean.output;
  // The record lost: the files it named are not said to match, but to be checked when next used.
  WriteFile(cache / "verified.txt", "");
  auto unrecorded = Run(verify);
  EXPECT_TRUE(Has(unrecorded.output, "update: verify: 0 files rehashed (0 cached, 0 shipped); 2 cached files are not in the record "
                                     "of verified files, and are checked against the manifest of the version that uses them when it is "
                                     "used"))
      << unrecorded.output;
  EXPECT_TRUE(Has(unrecorded.output, "update: success without update")) << unrecorded.output;

  // Shipped with the app: the copy stays as it is, the cache gets a good one.
  const auto builtIn = work / "builtin";
  source.PublishInto(builtIn, "v1");
  const std::string shipped = flip(builtIn / dll);
  auto shippedArgs = Args();
  shippedArgs[5] = (work / "shipped-data").string();
  shippedArgs.insert(shippedArgs.end(), {"--builtin", builtIn.string()});
  auto withBuiltIn = shippedArgs;
  withBuiltIn.push_back("--verify");
  expectRepaired(Run(withBuiltIn), "0 cached, 2 shipped", "shipped");
  EXPECT_EQ(ReadFile(builtIn / dll), shipped);
  auto after = Run(shippedArgs);
  EXPECT_TRUE(Has(after.output, "update: success without update")) << after.output;
}

// Folders given relative to where the command runs: the JVM starting beside the update moves the
// process's working directory for a moment, which once sent the cache's reads and writes elsewhere (a
// healthy cache found damaged or missing, or not writable, in most runs). Several runs, so that the
// moment falls inside the work.
TEST_F(UpdateCommandTest, RelativeFoldersNameTheSamePlaceThroughoutTheRun) {
  // Enough files that checking them all lasts into the JVM's start.
  for (int i = 0; i < 40; ++i) source.Put("Assets/Cards/Card" + std::to_string(i), PatternBytes(50000, 100 + i), "bytes");
  manifest = source.Publish(serverRoot, "v2");
  const auto builtIn = work / "builtin";
  source.PublishInto(builtIn, "v2");
  ASSERT_EQ(Run(Args()).exitCode, 0);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    auto args = Args();
    args[5] = "data";
    args.insert(args.end(), {"--builtin", "builtin", "--verify"});
    args.insert(args.begin(), {"env", "-C", work.Path().string()});
    const Result result = Run(args);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(Has(result.output, "update: verify: 84 files rehashed (42 cached, 42 shipped): all match")) << result.output;
    EXPECT_TRUE(Has(result.output, "update: success without update")) << result.output;
  }
}

}  // namespace
