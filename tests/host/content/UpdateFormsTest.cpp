// `vorpel update` against a real server: which form of each file was fetched, as the server's request
// log shows it and as the command's summary line names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "assets/PackageKeys.h"
#include "tests/host/content/FaultServer.h"
#include "tests/host/content/TestSupport.h"
#include "tests/host/content/UpdateHarness.h"

using namespace vorpel_test;

namespace {

// Builds a JSON array of 5000 records that all say "hearts" except record 2500, which carries the
// given suit. Two results with different suits therefore differ in one word in the middle, and the
// repetitive text compresses well.
std::string Cards(const std::string& suit) {
  std::string json = "[";
  for (int i = 0; i < 5000; ++i) json += "{\"id\":" + std::to_string(i) + ",\"suit\":\"" + (i == 2500 ? suit : "hearts") + "\"},";
  // Each record ends in a comma, so the last one is overwritten by the closing bracket.
  json.back() = ']';
  return json;
}

bool Fetched(const FaultServer& server, const std::string& name) { return !server.RequestsFor(name).empty(); }

}  // namespace

TEST(UpdateForms, TheSummaryNamesTheFormsTheServerWasAskedFor) {
  TempDir work;
  const auto serverRoot = work / "server";
  const auto data = work / "data";
  ContentSource source(work / "source", PackageKeys::Generate());
  source.Put("HotUpdate.dll", PatternBytes(40000, 3));
  source.Put("Cards", Cards("hearts"));
  const PackageManifest v1 = source.Publish(serverRoot, "v1");
  FaultServer server(serverRoot);
  // Both runs share one data folder, so the second starts from what the first left there.
  auto run = [&](const std::string& name) {
    const auto out = work / (name + ".log");
    const int code = RunProgram({VORPEL_BINARY, "update", "--server", server.BaseUrl(), "--data", data.string(), "--public-key",
                                 source.Keys().PublicKeyHex(), "--timeout", "20"},
                                out);
    EXPECT_EQ(code, 0) << ReadFile(out);
    return ReadFile(out);
  };
  // Dereferences both lookups unchecked: the location must be in the manifest. The entry is
  // returned as a copy.
  auto fileAt = [](const PackageManifest& m, const std::string& location) { return *m.FindFile(m.FindAsset(location)->file); };

  const std::string first = run("first");
  const ManifestFile cards1 = fileAt(v1, "Cards");
  ASSERT_TRUE(cards1.compressed.has_value());
  EXPECT_TRUE(Fetched(server, cards1.compressed->name));
  EXPECT_FALSE(Fetched(server, cards1.name));
  EXPECT_TRUE(Fetched(server, fileAt(v1, "HotUpdate.dll").name)) << "random bytes do not compress: the plain file";
  EXPECT_NE(first.find("update: 2 files: 0 patches, 1 compressed, 1 plain; "), std::string::npos) << first;

  source.Put("Cards", Cards("spades"));
  const PackageManifest v2 = source.Publish(serverRoot, "v2");
  const ManifestFile cards2 = fileAt(v2, "Cards");
  ASSERT_EQ(cards2.patches.size(), 1u);
  // Drops the first run's requests, so the checks below see the second run alone.
  server.ClearRequests();
  const std::string second = run("second");
  EXPECT_TRUE(Fetched(server, cards2.patches[0].name));
  EXPECT_FALSE(Fetched(server, cards2.compressed->name));
  EXPECT_FALSE(Fetched(server, cards2.name));
  char line[160];
  // A KB here is 1000 bytes: Cards is 138891 bytes, printed as 138.9. HotUpdate.dll did not
  // change, so the line counts one file.
  std::snprintf(line, sizeof line, "update: 1 files: 1 patches, 0 compressed, 0 plain; %.1f KB for %.1f KB of content",
                static_cast<double>(cards2.patches[0].size) / 1e3, static_cast<double>(cards2.size) / 1e3);
  EXPECT_NE(second.find(line), std::string::npos) << second;
}
