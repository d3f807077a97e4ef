// The content server over HTTPS (nginx with a CA made for the test), and a disk that fills up while a
// file is coming in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/host/content/TlsServer.h"
#include "tests/host/content/UpdateRunFixture.h"

using namespace vorpel_test;

namespace {

TEST_F(UpdateRunTest, HttpsContentServerIsUsedOnlyWhenItsCertificateIsTrusted) {
  if (!NginxServer::Available()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs nginx-light)";
  TestCertificates certificates;
  NginxServer nginx(serverRoot, certificates);

  {  // Without the test CA the server is a stranger: the version request fails and nothing is fetched.
    UpdateRun run(Options(nginx.BaseUrl()));
    run.Start();
    ASSERT_TRUE(run.StepUntil([&] { return !LongTips().empty(); }, 30));
    EXPECT_EQ(LongTips().front(), kNoRecord);
    EXPECT_TRUE(run.Log().Contains(LogLevel::Error, "certificate")) << ::testing::PrintToString(run.Log().Lines(LogLevel::Error));
    EXPECT_EQ(run.successCalls + run.failCalls, 0);
    EXPECT_EQ(nginx.AccessLog().find(".bin"), std::string::npos);
  }
  {
    auto options = Options(nginx.BaseUrl());
    options.caBundle = certificates.CaFile();
    UpdateRun run(options);
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.successCalls, 1);
    EXPECT_EQ(run.hasUpdate, true);
    EXPECT_EQ(run.GameVersion(), "v1");
    for (const auto& file : manifest.files) {
      auto cached = FindFiles(data, file.name);
      ASSERT_EQ(cached.size(), 1u);
      EXPECT_EQ(std::filesystem::file_size(cached[0]), file.size);
      EXPECT_NE(nginx.AccessLog().find("/PC/" + HotUpdateManager::ApplicationVersion + "/" + file.name), std::string::npos);
    }
  }
}

// A small tmpfs mounted as the package cache, so that the disk really runs out.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, const std::string& size) : _at(at) {
    std::filesystem::create_directories(at);
    _mounted = geteuid() == 0 && RunProgram({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", at.string()}) == 0;
  }
  ~SmallDisk() {
    if (_mounted) RunProgram({"umount", "-l", _at.string()});
  }
  bool Mounted() const { return _mounted; }
  // Takes all but `leave` bytes of what is still free.
  void FillLeaving(std::uintmax_t leave) {
    auto free = std::filesystem::space(_at).available;
    std::ofstream out(_at / "filler", std::ios::binary);
    std::string block(64 * 1024, 'x');
    for (std::uintmax_t left = free > leave ? free - leave : 0; left > 0;) {
      auto n = std::min<std::uintmax_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }

 private:
  std::filesystem::path _at;
  bool _mounted = false;
};

TEST_F(UpdateRunTest, DiskFillingUpDuringADownloadFailsTheRunAndKeepsWhatTheCacheHad) {
  SmallDisk disk(data / "PackageCache", "2m");
  if (!disk.Mounted())
    GTEST_SKIP() << "cannot mount a small tmpfs for the cache here (needs root and the right to mount)";
  CompleteFirstUpdate();
  std::map<std::string, std::string> before;
  for (const auto& file : manifest.files) before[file.name] = ReadFile(FindFiles(data, file.name).at(0));

  source.Put("Assets/CustomAssets/SpriteAtlas/Style", PatternBytes(1200 * 1024, 8), "atlas");
  auto v2 = source.Publish(serverRoot, "v2");
  const ManifestFile* added = nullptr;
  for (const auto& f : v2.files)
    if (!manifest.FindFile(f.name)) added = &v2.FindFile(f.name)[0];
  ASSERT_NE(added, nullptr);
  server->SetFault(added->name, Fault::StallMidBody);

  {
    UpdateRun run(Options());
    run.Start();
    ASSERT_TRUE(run.StepUntil([&] { return server->WaitStalled(added->name, 0); }, 30));
    // The free-space check has passed; now something else takes the disk.
    run.StepUntil([] { return false; }, 0.3);
    disk.FillLeaving(4096);
    server->ClearFaults();
    server->Release();
    ASSERT_TRUE(run.RunToEnd());

    EXPECT_EQ(run.failCalls, 1);
    EXPECT_EQ(run.successCalls, 0);
    EXPECT_EQ(run.GameVersion(), "v1");
    EXPECT_TRUE(HasLineStartingWith(run.Log(), LogLevel::Error, "下载[" + added->name + "]失败："))
        << ::testing::PrintToString(run.Log().Lines(LogLevel::Error));
    EXPECT_TRUE(run.Log().Contains(LogLevel::Error, "cannot write " + added->name))
        << ::testing::PrintToString(run.Log().Lines(LogLevel::Error));
    EXPECT_TRUE(FindFiles(data, added->name).empty());
    for (const auto& [name, bytes] : before) {
      auto cached = FindFiles(data, name);
      ASSERT_EQ(cached.size(), 1u) << name;
      EXPECT_EQ(ReadFile(cached[0]), bytes) << name;
    }
  }

  // Still full and now offline: the recorded version starts from what the cache kept.
  UpdateRun offline(Options(Offline()));
  ASSERT_TRUE(offline.RunToEnd());
  EXPECT_EQ(offline.successCalls, 1) << ::testing::PrintToString(offline.Log().Lines(LogLevel::Error));
  EXPECT_EQ(offline.hasUpdate, false);
}

}  // namespace
