/*
 * Checks the log sinks, the shared end-of-frame wait, the time stamp and the tablet rule of
 * UtilAOT. The sink cases set up a launcher, log through UtilAOT and compare what a LogCapture
 * saw; their bodies are plain functions that end the process. The remaining cases run in the test
 * process itself and drive a Player, the TZ variable or the simulated screen.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineLog.h"
#include "engine/Player.h"
#include "engine/Screen.h"
#include "host/launcher/GameLauncher.h"
#include "host/launcher/UtilAOT.h"

// The sinks are chosen once per process, so each case that depends on the choice runs in a fresh child
// process (a re-executed test binary) and reports through its exit status and stderr.
namespace {

class UtilAOTSinks : public ::testing::Test {
 protected:
  // The threadsafe style starts the binary anew for the child instead of only forking, so no sink
  // chosen earlier in the parent carries over.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Failed expectations inside the child would stay in its memory, unseen by the parent. Problems
// are therefore gathered as text, printed to stderr and turned into exit status 1, which the
// parent's check for status 0 rejects.
[[noreturn]] void Finish(const std::vector<std::string>& problems) {
  for (const auto& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
  std::exit(problems.empty() ? 0 : 1);
}

void Expect(std::vector<std::string>& problems, bool ok, const std::string& what) {
  if (!ok) problems.push_back("FAILED: " + what);
}

std::shared_ptr<GameLauncher> MakeLauncher(bool openDebug) {
  auto launcher = std::make_shared<GameLauncher>();
  launcher->OpenDebug = openDebug;
  // Instance gets a bare pointer that owns nothing, so the caller must hold on to the returned
  // pointer while the launcher is in use.
  GameLauncher::Instance = launcher.get();
  return launcher;
}

// The order info, error, warning matters: DebugOnChild finds the expected level and text by
// position.
void WriteAllThree(const std::string& suffix) {
  UtilAOT::Log("info " + suffix);
  UtilAOT::LogError("error " + suffix);
  UtilAOT::LogWarning("warning " + suffix);
}

void DebugOnChild() {
  std::vector<std::string> problems;
  auto launcher = MakeLauncher(true);
  LogCapture capture;
  WriteAllThree("1");
  launcher->OpenDebug = false;  // too late: the choice is made
  WriteAllThree("2");
  const std::vector<LogEntry>& e = capture.Entries();
  Expect(problems, e.size() == 6, "six lines, got " + std::to_string(e.size()));
  // Guards the indexing below when lines are missing. Index 4, for example, gives 4 % 3 = 1 and
  // the second batch, so "error 2" at level Error is expected.
  if (e.size() == 6) {
    const LogLevel levels[] = {LogLevel::Info, LogLevel::Error, LogLevel::Warning};
    const char* names[] = {"info ", "error ", "warning "};
    for (int i = 0; i < 6; ++i) {
      std::string want = std::string(names[i % 3]) + (i < 3 ? "1" : "2");
      Expect(problems, e[i].level == levels[i % 3] && e[i].text == want, "line " + want);
    }
  }
  Finish(problems);
}

TEST_F(UtilAOTSinks, DebugOnWritesEachLevelAndStaysOnAfterTheSwitchChanges) {
  EXPECT_EXIT(DebugOnChild(), ::testing::ExitedWithCode(0), "");
}

void DebugOffChild() {
  std::vector<std::string> problems;
  auto launcher = MakeLauncher(false);
  LogCapture capture;
  WriteAllThree("1");
  launcher->OpenDebug = true;
  WriteAllThree("2");
  Expect(problems, capture.Entries().empty(), "no line, got " + std::to_string(capture.Entries().size()));
  Finish(problems);
}

TEST_F(UtilAOTSinks, DebugOffSwallowsEverythingAndStaysOff) {
  EXPECT_EXIT(DebugOffChild(), ::testing::ExitedWithCode(0), "");
}

void EndOfFrameFirstChild() {
  std::vector<std::string> problems;
  auto launcher = MakeLauncher(true);
  // Reading the wait is the first use of UtilAOT in this process and fixes the sinks while
  // OpenDebug is still true. The later switch to false must then have no effect on Log.
  [[maybe_unused]] EndOfFrameWait wait = UtilAOT::EndOfFrame;
  launcher->OpenDebug = false;
  LogCapture capture;
  UtilAOT::Log("after");
  Expect(problems, capture.Has(LogLevel::Info, "after"), "the sink chosen with OpenDebug on writes");
  Finish(problems);
}

TEST_F(UtilAOTSinks, FirstTouchOfTheEndOfFrameWaitMakesTheChoice) {
  EXPECT_EXIT(EndOfFrameFirstChild(), ::testing::ExitedWithCode(0), "");
}

void AssignedSinkChild() {
  std::vector<std::string> problems;
  auto launcher = MakeLauncher(true);
  std::vector<std::string> mine;
  // The sink holds a reference to the local vector. That stays valid because Finish exits the
  // process without leaving this function.
  UtilAOT::Log = [&mine](const std::string& text) { mine.push_back(text); };  // before any other use
  LogCapture capture;
  UtilAOT::Log("to mine");
  UtilAOT::LogError("to the engine");
  Expect(problems, mine == std::vector<std::string>{"to mine"}, "the game's own sink receives the line");
  Expect(problems, capture.Entries().size() == 1 && capture.Has(LogLevel::Error, "to the engine"),
         "only the error line reaches the engine log");
  Finish(problems);
}

TEST_F(UtilAOTSinks, AssignedSinkIsKeptAndOthersAreStillChosen) {
  EXPECT_EXIT(AssignedSinkChild(), ::testing::ExitedWithCode(0), "");
}

void NoLauncherChild() {
  std::vector<std::string> problems;
  GameLauncher::Instance = nullptr;
  LogCapture capture;
  // This first batch makes the choice with no launcher present. The launcher that appears
  // afterwards has debugging on, yet the second batch must stay silent too.
  WriteAllThree("1");
  auto launcher = MakeLauncher(true);
  WriteAllThree("2");
  Expect(problems, capture.Entries().empty(), "no line");
  Finish(problems);
}

TEST_F(UtilAOTSinks, WithoutALauncherTheSinksAreSilent) {
  EXPECT_EXIT(NoLauncherChild(), ::testing::ExitedWithCode(0), "");
}

TEST(UtilAOT, SharedEndOfFrameWaitResumesAfterTheCanvasesRender) {
  Player player;
  std::vector<std::string> log;
  auto& owner = player.GetScene().CreateObject("Owner").AddComponent<Component>();
  player.AddWillRenderCanvases([&] { log.push_back("render " + std::to_string(player.FrameCount())); });
  // The coroutine reaches its captures through this lambda object, so the lambda is kept in a
  // named variable that outlives the frames run below.
  auto routine = [&]() -> Routine {
    for (int i = 0; i < 2; ++i) {
      co_await UtilAOT::EndOfFrame;
      log.push_back("end " + std::to_string(player.FrameCount()));
    }
  };
  // Frame 1 passes before the routine starts, so it logs only its render. The routine then waits
  // once in frame 2 and once in frame 3, and each end line must follow the render line of the same
  // frame.
  player.Step();
  owner.StartRoutine(routine());
  player.RunFrames(2);
  EXPECT_EQ(log, (std::vector<std::string>{"render 1", "render 2", "end 2", "render 3", "end 3"}));
}

TEST(UtilAOT, TimeStampIsUnixTimeInSecondsOrMillisecondsWhateverTheZone) {
  const char* zones[] = {"UTC0", "IST-5:30", "PST8PDT", "NZST-12NZDT"};
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    // Makes the C library take up the changed TZ value before any time is read.
    tzset();
    // The wall clock itself, not time(): that one reads a coarser clock, which can still show the last
    // second just after the precise one has turned.
    const auto nowSeconds = [] {
      return static_cast<std::int64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    };
    // The calls are nested so that no exact time is needed. If the clock turns from 1999 ms to
    // 2000 ms between the first two stamps, ms1 / 1000 is 1 and s is 2, which still passes.
    std::int64_t before = nowSeconds();
    std::int64_t ms1 = UtilAOT::GetNowTimeStamp(false);
    std::int64_t s = UtilAOT::GetNowTimeStamp(true);
    std::int64_t ms2 = UtilAOT::GetNowTimeStamp(false);
    std::int64_t after = nowSeconds();
    EXPECT_GE(s, before);
    EXPECT_LE(s, after);
    // Seconds are the milliseconds with the last three digits dropped.
    EXPECT_LE(ms1 / 1000, s);
    EXPECT_GE(ms2 / 1000, s);
    EXPECT_LE(ms1, ms2);
  }
  unsetenv("TZ");
  tzset();
}

TEST(UtilAOT, TabletMeansADiagonalAboveSixAndAHalfInches) {
  struct Case {
    const char* device;
    bool tablet;
  };
  // The limit itself is not a tablet: 2.5 by 6 inches gives the square root of 6.25 + 36, exactly
  // 6.5, and must answer false.
  const Case cases[] = {
      {"tablet", true},           // 1536 x 2048 at 264: about 9.70 inches
      {"phone", false},           // 1080 x 2400 at 420: about 6.27 inches
      {"5x12@2", false},          // 2.5 by 6 inches: exactly 6.5
      {"6x12@2", true},           // 3 by 6: about 6.71
      {"1080x2400@0", true},      // no density: infinite quotients
      {"1080x1920@338.9", true},  // about 6.5002
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    auto profile = DeviceProfile::Parse(c.device);
    ASSERT_TRUE(profile.has_value());
    Screen::UseDevice(*profile);
    EXPECT_EQ(UtilAOT::IsTablet(), c.tablet);
    // Turning the device changes nothing.
    Screen::Turn(ScreenOrientation::LandscapeLeft);
    // Turning swaps width and height at most, which leaves the diagonal as it was.
    EXPECT_EQ(UtilAOT::IsTablet(), c.tablet);
  }
}

}  // namespace
