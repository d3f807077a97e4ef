// `vorpel run` as a user mistypes it or starts it from an unusual environment: the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/CommandLine.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using vorpel_test::RunShell;
using vorpel_test::TempDir;

constexpr int kUsage = 64;

TEST(RunOptions, NumbersOutOfRangeAreUsageErrorsThatSayWhatIsWanted) {
  TempDir dir("vorpel-run-options");
  const std::string run = std::string(VORPEL_BIN) + " run --data " + (dir / "data").string();
  struct Case {
    std::string arguments;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"--timeout 0", "seconds above 0"},       {"--timeout -1", "seconds above 0"},
      {"--timeout inf", "seconds above 0"},     {"--timeout nan", "seconds above 0"},
      {"--timeout 1e999", "seconds above 0"},   {"--timeout 2s", "seconds above 0"},
      {"--rotate-at nan:3", "SECONDS:CODE"},    {"--rotate-at inf:3", "SECONDS:CODE"},
      {"--rotate-at -1:3", "SECONDS:CODE"},     {"--rotate-at 2:9", "SECONDS:CODE"},
      {"--rotate-at soon:3", "SECONDS:CODE"},   {"--device watch", "unknown device \"watch\""},
  };
  for (const auto& c : cases) {
    const auto r = RunShell(run + " " + c.arguments, dir.Path());
    EXPECT_EQ(r.status, kUsage) << c.arguments << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.arguments << ": " << r.err;
    // One readable line, not the library's whole range of a double.
    EXPECT_LT(r.err.size(), 200u) << c.arguments << ": " << r.err;
    EXPECT_FALSE(fs::exists(dir / "data")) << c.arguments << ": nothing runs on a bad command line";
  }
  EXPECT_EQ(RunShell(run + " --no-such-option", dir.Path()).status, kUsage);
}

TEST(RunOptions, TheDefaultDataFolderNeverDependsOnTheWorkingFolder) {
  TempDir dir("vorpel-run-home");
  const std::string vorpel = std::string(VORPEL_BIN) + " run --timeout 60";
  // A relative XDG_DATA_HOME is ignored: the folder under HOME is used, wherever the run starts.
  fs::create_directories(dir / "elsewhere");
  const auto relative = RunShell("cd " + (dir / "elsewhere").string() + " && env XDG_DATA_HOME=relative HOME=" +
                                     (dir / "home").string() + " " + vorpel,
                                 dir.Path());
  EXPECT_EQ(relative.status, 0) << relative.err;
  EXPECT_NE(relative.err.find("data in " + (dir / "home/.local/share/vorpel").string()), std::string::npos)
      << relative.err;
  EXPECT_FALSE(fs::exists(dir / "elsewhere/relative"));

  // With no usable home either, there is no folder to guess: the user is asked for --data.
  for (const std::string env : {"env -u XDG_DATA_HOME -u HOME", "env XDG_DATA_HOME=rel HOME=rel"}) {
    const auto none = RunShell("cd " + (dir / "elsewhere").string() + " && " + env + " " + vorpel, dir.Path());
    EXPECT_EQ(none.status, kUsage) << env << ": " << none.err;
    EXPECT_NE(none.err.find("give one with --data"), std::string::npos) << env << ": " << none.err;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << env;
  }
}

}  // namespace
