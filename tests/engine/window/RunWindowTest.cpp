// `vorpel run --window` and `--screenshot-at`: the real binary, under a virtual display or none.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/window/Picture.h"
#include "tests/engine/window/VirtualDisplay.h"
#include "tests/engine/window/WindowCloser.h"
#include "tests/support/CommandLine.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string output;  // both streams, in the order written
};

// The arguments are the test's own (fixed words and temporary paths): no quoting needed beyond this.
Outcome Vorpel(const std::string& arguments, const std::string& environment = "") {
  std::string command = environment + " " VORPEL_BIN " run " + arguments + " 2>&1";
  Outcome run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The engine log's lines: what the host and the native layer wrote, without the run's own remarks.
std::vector<std::string> LogLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] == '[') lines.push_back(line);
  return lines;
}

struct RunWindow : ::testing::Test {
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vorpel-runwindow-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(RunWindow, AHeadlessAndAWindowedRunOfTheSameBootWriteTheSameLog) {
  VirtualDisplay& display = VirtualDisplay::Shared();
  REQUIRE_VIRTUAL_DISPLAY(display);
  const std::string data = Path("data");
  Outcome headless = Vorpel("--debug --data " + data);
  fs::remove_all(data);
  Outcome windowed = Vorpel("--debug --window --data " + data);
  ASSERT_EQ(headless.status, 0) << headless.output;
  ASSERT_EQ(windowed.status, 0) << windowed.output;
  // On the real clock the native splash call, 0.1 s after the first frame, may fall anywhere among the
  // boot's lines: it is compared apart, every other line in order.
  auto withoutSplashCall = [](std::vector<std::string> lines) {
    const std::string call = "[info] DesktopActivity: HideSplash() ";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), call), 1);
    std::erase(lines, call);
    return lines;
  };
  EXPECT_EQ(withoutSplashCall(LogLines(windowed.output)), withoutSplashCall(LogLines(headless.output)));
  EXPECT_GT(LogLines(headless.output).size(), 10u);
}

TEST_F(RunWindow, PicturesWithoutADisplayAreDrawnOffScreenAtTheDeviceSize) {
  // A window asked for where there is no display: the run goes on headless all the same.
  Outcome run = Vorpel("--window --data " + Path("data") + " --screenshot-at 2:" + Path("later.png") +
                       " --screenshot-at 0:" + Path("first.png"),
                   "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("no window (no display for a window"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("): running headless"), std::string::npos);
  Picture first(Path("first.png"));
  Picture later(Path("later.png"));
  EXPECT_EQ(first.Width(), 1080);
  EXPECT_EQ(first.Height(), 2400);
  // The first frame is the splash's; 2 s in (long after the splash call, even on a busy machine), the
  // loading screen shows.
  EXPECT_EQ(first.At(0, 0), (Rgb{24, 28, 40}));
  EXPECT_NE(later.At(0, 0), (Rgb{24, 28, 40})) << run.output;

  // A value that is not SECONDS:FILE is a wrong command line, as for the other options.
  for (const std::string value : {"soon.png", "x:y.png", "1.5", "-1:a.png", "1:"}) {
    Outcome bad = Vorpel("--data " + Path("data") + " --screenshot-at " + value);
    EXPECT_EQ(bad.status, 64) << value;
    EXPECT_NE(bad.output.find("--screenshot-at: wants SECONDS:FILE.png, SECONDS a number from 0, not \"" + value + "\""),
              std::string::npos)
        << bad.output;
  }
}

// A device too large to draw off-screen gets no picture, with the reason, and the run goes on; the
// frame is not allocated. Tall and narrow too: the pictures on it are scaled to its height.
TEST_F(RunWindow, ADeviceTooLargeToDrawOffScreenGetsNoPictureAndSaysWhy) {
  for (const std::string device : {"5000x5000", "1024x5000"}) {
    SCOPED_TRACE(device);
    const std::string file = Path(device + ".png");
    Outcome run = Vorpel("--data " + Path("data") + " --device " + device + "@400 --screenshot-at 0:" + file,
                         "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("no picture for " + file + ": the device's " + device +
                              " is too large to draw off-screen (at most 4096 pixels a side)"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("picture written to"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(file));
  }
}

// A picture the disk has no room for is reported as not taken, and no cut-off file is left under its
// name, nor a temporary one beside it; an older picture of that name stays as it was, and a link the
// name stands for is left a link.
TEST_F(RunWindow, APictureThatCannotBeWrittenWholeIsNotReportedAsWritten) {
  std::string why;
  auto disk = vorpel_test::SmallDisk::Mount(32 * 1024, &why);
  if (!disk) GTEST_SKIP() << "no small disk to fill here: " << why;
  const std::string file = (disk->Path() / "frame.png").string();
  const std::string older = (disk->Path() / "older.png").string();
  const std::string olderBytes = "an older picture";
  vorpel_test::WriteFile(older, olderBytes);
  const std::string link = Path("linked.png");
  fs::create_symlink(disk->Path() / "through-link.png", link);
  Outcome run = Vorpel("--data " + Path("data") + " --screenshot-at 0:" + file + " --screenshot-at 0:" + older +
                           " --screenshot-at 0:" + link,
                       "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("picture written to"), std::string::npos) << run.output;
  for (const std::string& name : {file, older, link})
    EXPECT_NE(run.output.find("no picture for " + name + ": "), std::string::npos) << name << "\n" << run.output;
  EXPECT_EQ(vorpel_test::ReadFile(older), olderBytes);
  EXPECT_TRUE(fs::is_symlink(link));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(disk->Path())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // The link's target is written through, as a name that stands for a link asks; what the full disk
  // cut short there is that file's, not a temporary one.
  EXPECT_EQ(left, (std::vector<std::string>{"older.png", "through-link.png"})) << run.output;
}

// A picture whose time the run does not reach is named as not taken, however the run ends.
TEST_F(RunWindow, APictureTheRunEndsBeforeIsReportedAsNotTaken) {
  for (const std::string ending : {"", " --game-timeout 1"}) {
    SCOPED_TRACE(ending.empty() ? "the game ends" : "the game's time runs out");
    Outcome run = Vorpel("--data " + Path("data") + ending + " --screenshot-at 999:" + Path("never.png"),
                         "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout -k 5 60");
    EXPECT_EQ(run.status, ending.empty() ? 0 : 5) << run.output;
    EXPECT_NE(run.output.find("1 picture(s) not taken: the run ended before their time"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(Path("never.png")));
  }
}

// A pipe, read or not, would hold the frame loop in its open or its writes: it gets no picture.
TEST_F(RunWindow, APipeGetsNoPictureAndTheRunGoesOn) {
  const std::string unread = Path("unread.fifo"), held = Path("held.fifo"), linked = Path("linked.png");
  ASSERT_EQ(::mkfifo(unread.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(held.c_str(), 0600), 0);
  fs::create_symlink(held, linked);
  const int reader = ::open(held.c_str(), O_RDONLY | O_NONBLOCK);  // opened, never read
  ASSERT_GE(reader, 0);
  Outcome run = Vorpel("--data " + Path("data") + " --game-timeout 20 --screenshot-at 0:" + unread + " --screenshot-at 0:" + held +
                           " --screenshot-at 0:" + linked,
                       "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout -k 5 60");
  ::close(reader);
  EXPECT_EQ(run.status, 0) << run.output;
  for (const std::string& name : {unread, held, linked})
    EXPECT_NE(run.output.find("no picture for " + name + ": it is a pipe or a socket, not a file"), std::string::npos)
        << name << "\n" << run.output;
  EXPECT_TRUE(fs::is_symlink(linked));
}

// A pipe at one of the built-in pictures is no picture: opening it to load would hold the frame loop
// for good. The screen is drawn without it, the run goes on.
TEST_F(RunWindow, APipeAmongTheBuiltInPicturesIsDrawnWithoutAndTheRunGoesOn) {
  const fs::path builtIn = Path("BuiltIn");
  fs::copy(fs::path(VORPEL_BIN).parent_path().parent_path() / "share" / "vorpel" / "BuiltIn", builtIn, fs::copy_options::recursive);
  const fs::path picture = builtIn / "Resources" / "Textures" / "LoadingBg.png";
  ASSERT_TRUE(fs::remove(picture));
  ASSERT_EQ(::mkfifo(picture.c_str(), 0600), 0);
  Outcome run = Vorpel("--data " + Path("data") + " --builtin " + builtIn.string() + " --game-timeout 20 --screenshot-at 0.5:" +
                           Path("frame.png"),
                       "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout -k 5 60");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("not a file: " + picture.string()), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("picture written to " + Path("frame.png")), std::string::npos) << run.output;
}

// A picture whose header declares more pixels than a picture may have, and a pipe named as the font,
// are drawn without: decoding the one would crash the run, opening the other would hold it for good.
TEST_F(RunWindow, AHugePictureOrAPipeForTheFontIsDrawnWithoutAndTheRunGoesOn) {
  const fs::path builtIn = Path("BuiltIn");
  fs::copy(fs::path(VORPEL_BIN).parent_path().parent_path() / "share" / "vorpel" / "BuiltIn", builtIn, fs::copy_options::recursive);
  const fs::path picture = builtIn / "Resources" / "Textures" / "LoadingBg.png", font = Path("font.ttf");
  // The signature and a header of 30000 x 30000 pixels, then a few bytes of image data.
  static const unsigned char huge[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                                       0x52, 0x00, 0x00, 0x75, 0x30, 0x00, 0x00, 0x75, 0x30, 0x08, 0x02, 0x00, 0x00, 0x00, 0xe9,
                                       0x45, 0x6f, 0xed, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60,
                                       0x80, 0x01, 0x00, 0x00, 0x0a, 0x00, 0x01, 0x7f, 0x80, 0x74, 0x5e};
  std::ofstream(picture, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(huge), sizeof huge);
  ASSERT_EQ(::mkfifo(font.c_str(), 0600), 0);
  Outcome run = Vorpel("--data " + Path("data") + " --builtin " + builtIn.string() + " --game-timeout 20 --screenshot-at 0.5:" +
                           Path("frame.png"),
                       "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER VORPEL_FONT_FILE=" + font.string() + " timeout -k 5 60");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("declares 30000x30000 pixels, more than a picture may have"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("font " + font.string() + ": not a file"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("picture written to " + Path("frame.png")), std::string::npos) << run.output;
  // An empty font is named too.
  fs::remove(font);
  std::ofstream(font).close();
  Outcome empty = Vorpel("--data " + Path("data") + " --game-timeout 20 --screenshot-at 0.5:" + Path("frame.png"),
                         "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER VORPEL_FONT_FILE=" + font.string() + " timeout -k 5 60");
  EXPECT_EQ(empty.status, 0) << empty.output;
  EXPECT_NE(empty.output.find("font " + font.string() + ": the file is empty"), std::string::npos) << empty.output;
}

TEST_F(RunWindow, TheCloseButtonEndsTheRunAsAnInterruptDoes) {
  VirtualDisplay& display = VirtualDisplay::Shared();
  REQUIRE_VIRTUAL_DISPLAY(display);
  auto run = std::async(std::launch::async, [&] { return Vorpel("--window --data " + Path("data")); });
  // Pressed again while the run goes on: a message that comes before the window is fully set up is lost.
  bool pressed = false;
  do {
    pressed = PressCloseButton(display.Name(), "Vorpel Host", 5.0) || pressed;
  } while (run.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready);
  EXPECT_TRUE(pressed) << "no window appeared";
  Outcome result = run.get();
  EXPECT_EQ(result.status, 130) << result.output;
  EXPECT_NE(result.output.find("interrupted: the window was closed"), std::string::npos) << result.output;
}

}  // namespace
