/*
 * Gives each update test its own temporary folder, signing key, published version v1 and running
 * server. SetUp publishes before it starts the server, and a test then builds an UpdateRun from
 * Options(), changing single fields or the base address to create its case. The data folder
 * outlives a single run, so a test can complete one update and start a second on top of it.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "assets/PackageKeys.h"
#include "assets/PackageManifest.h"
#include "engine/EngineLog.h"
#include "host/content/HotUpdateManager.h"
#include "tests/host/content/FaultServer.h"
#include "tests/host/content/TestSupport.h"
#include "tests/host/content/UpdateHarness.h"

namespace vorpel_test {

// Tests compare these with the shown messages for equality, so any change of wording must be made
// here too.
inline constexpr const char* kNoRecord = "No local version record found. Please connect to the internet!";
inline constexpr const char* kNoLocalManifest = "Failed to load the local resource list file. Please restart app online!";
inline constexpr const char* kIncomplete = "The local resource content is not complete. Please restart app online!";

inline bool HasLineStartingWith(const LogCapture& log, LogLevel level, const std::string& prefix) {
  for (const auto& line : log.Lines(level))
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

// Counts whole-line matches; a line that merely contains the text is not counted.
inline int CountLines(const LogCapture& log, LogLevel level, const std::string& exact) {
  auto lines = log.Lines(level);
  return static_cast<int>(std::count(lines.begin(), lines.end(), exact));
}

class UpdateRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder exists but stays empty, so there is no shipped version unless a test publishes
    // one into it.
    std::filesystem::create_directories(builtIn);
    source.Put("HotUpdate.dll", PatternBytes(40000, 1));
    source.Put("GameEntry", R"({"components":["GameEntry"]})", "template");
    // By far the largest of the three, so a test that picks the biggest file gets this one.
    source.Put("Assets/CustomAssets/SpriteAtlas/Common", PatternBytes(300000, 2), "atlas");
    manifest = source.Publish(serverRoot, "v1");
    server = std::make_unique<FaultServer>(serverRoot);
  }

  // Needs the server from SetUp. An empty base means that server; a test passes Offline() to have
  // no answer at all.
  UpdateRun::Options Options(const std::string& base = {}) {
    UpdateRun::Options o;
    o.server = base.empty() ? server->BaseUrl() : base;
    o.data = data;
    o.builtIn = builtIn;
    o.publicKeyHex = source.Keys().PublicKeyHex();
    return o;
  }

  // A base URL where nothing answers: the device is offline.
  static std::string Offline() { return "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()); }

  std::filesystem::path VersionFolder() const { return ContentSource::VersionFolder(serverRoot); }
  std::string ManifestName(const std::string& version) const {
    return PackageManifest::ManifestFileName(HotUpdateManager::AssetBundlePackage, version);
  }
  std::string VersionFileName() const { return PackageManifest::VersionFileName(HotUpdateManager::AssetBundlePackage); }

  // A first run that downloads v1 completely.
  void CompleteFirstUpdate() {
    // The run is local, so its global state is released before the caller builds a run of its own.
    UpdateRun run(Options());
    ASSERT_TRUE(run.RunToEnd());
    ASSERT_EQ(run.successCalls, 1);
    ASSERT_EQ(run.GameVersion(), "v1");
  }

  // Declared first because the paths and the source below are initialised from it. It is also
  // destroyed last, after the server.
  TempDir work;
  std::filesystem::path serverRoot = work / "server";
  std::filesystem::path data = work / "data";
  std::filesystem::path builtIn = work / "builtin";
  ContentSource source{work / "source", PackageKeys::Generate()};
  PackageManifest manifest;
  std::unique_ptr<FaultServer> server;
};

}  // namespace vorpel_test
