// The loading screen drawn in a real window: what the pixels show against what the layout computes.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/CanvasScaler.h"
#include "engine/ComponentRegistry.h"
#include "engine/JavaBridge.h"
#include "engine/SceneObject.h"
#include "engine/Screen.h"
#include "engine/UiDrawList.h"
#include "engine/UiText.h"
#include "engine/UiRect.h"
#include "engine/window/FrameRenderer.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "host/launcher/LoadingUI.h"
#include "tests/engine/window/Picture.h"
#include "tests/engine/window/VirtualDisplay.h"
#include "tests/host/launcher/BootHarness.h"

namespace fs = std::filesystem;

namespace {

const Rgb kSplashBackground{24, 28, 40};

// The bar's gold against the track's dark green; its anti-aliased edge counts as bar when it is
// anything like half covered.
bool IsBar(Rgb p) { return p.r > 100 && p.b < 140; }

struct LoadingScreenWindow : ::testing::Test {
  void SetUp() override {
    REQUIRE_VIRTUAL_DISPLAY(display);
    dir = fs::temp_directory_path() / ("vorpel-window-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir.empty() && !std::getenv("KEEP")) fs::remove_all(dir, ignored);
  }

  void Open(const std::string& device = "phone") {
    // A new app start: an earlier test of this process may have had the activity's splash hidden.
    if (JavaBridge::Started()) JavaClass(JavaBridge::PlayerClass).CallStatic("recreateActivity");
    boot = std::make_unique<Boot>(With([&](BootOptions& o) {
      o.runContent = false;
      o.device = device;
    }));
    renderer = std::make_unique<FrameRenderer>(FrameRenderer::Options{true, {}});
    renderer->Attach(boot->player());
    boot->player().Step();
    ui = boot->launcher().GetLoadingUi();
    ASSERT_NE(ui, nullptr);
  }

  void PastTheSplash() {
    ASSERT_TRUE(boot->player().RunUntil([&] { return !renderer->SplashShown(); }, 120));
  }

  Picture Shoot(const std::string& name) {
    fs::path file = dir / (name + ".png");
    renderer->PictureAt(0, file);
    boot->player().Step();
    return Picture(file);
  }

  // Where the layout puts the bar's moving end and the bar's middle row, in the picture's pixels,
  // worked out from the model's numbers and the canvas scaler rather than from the renderer's layout.
  struct BarPlace {
    double trackLeft, trackRight, head, row;
  };
  BarPlace Expected(const Picture& picture) const {
    const UiRect& bar = *ui->Rect_LoadingBar;
    const UiRect& track = *bar.GetSceneObject().Parent()->Parent()->GetComponent<UiRect>();
    const double s = boot->launcher().UiScaler->ScaleFactor();
    const double window = static_cast<double>(picture.Width()) / Screen::Width();
    const double canvasWidth = Screen::Width() / s;
    const double canvasHeight = Screen::Height() / s;
    // The track hangs from the bottom middle of the screen; the bar's right end sits at its anchored x
    // from the track's left edge.
    const double left = canvasWidth / 2 + track.anchoredPosition.x - track.Size().x / 2;
    const double rowUp = track.anchoredPosition.y;
    return {left * s * window, (left + track.Size().x) * s * window, (left + bar.anchoredPosition.x) * s * window,
            (canvasHeight - rowUp) * s * window};
  }

  // First and one past the last bar pixel on the bar's middle row; -1 when there is none.
  static std::pair<int, int> DrawnBar(const Picture& picture, const BarPlace& at) {
    int row = static_cast<int>(at.row);
    int first = -1, last = -1;
    for (int x = static_cast<int>(at.trackLeft) - 8; x < static_cast<int>(at.trackRight) + 8; ++x) {
      if (x < 0 || x >= picture.Width() || !IsBar(picture.At(x, row))) continue;
      if (first < 0) first = x;
      last = x + 1;
    }
    return {first, last};
  }

  void ExpectBarAsTheModelSays(const Picture& picture, float progress) {
    BarPlace at = Expected(picture);
    auto [first, end] = DrawnBar(picture, at);
    // The model's own placement agrees with the hand-worked one.
    auto placed = UiDrawList::Place(*ui->Rect_LoadingBar);
    ASSERT_TRUE(placed);
    EXPECT_NEAR(placed->Right() * picture.Width() / Screen::Width(), at.head, 0.01);
    if (progress == 0.0f) {
      EXPECT_EQ(first, -1) << "no bar shows at 0%";
      return;
    }
    EXPECT_NEAR(first, at.trackLeft, 1.0);
    EXPECT_NEAR(end, at.head, 1.0);
  }

  // At 0%, 25%, 50% and 100% of a download: the bar's drawn extent against the model's, the glow while
  // it is shown, and a percentage text that looks different at each.
  void BarAndTextFollowTheDownload(double windowScale) {
    const float steps[] = {0.0f, 0.25f, 0.5f, 1.0f};
    std::vector<std::vector<std::uint32_t>> texts;
    for (float progress : steps) {
      SCOPED_TRACE(progress);
      // What the content update reports at that point of a 4000-byte download.
      boot->launcher().DownloadProcess(9, 1, 4000, static_cast<std::int64_t>(4000 * progress));
      EXPECT_EQ(ui->ProcessEffect->IsShown(), progress > 0);
      // The bar's extent alone, without the glow at its end.
      bool effect = ui->ProcessEffect->IsShown();
      ui->ProcessEffect->SetShown(false);
      Picture picture = Shoot("bar");
      ui->ProcessEffect->SetShown(effect);
      ASSERT_NEAR(picture.Width(), Screen::Width() * windowScale, 1.0);
      ExpectBarAsTheModelSays(picture, progress);
      auto text = UiDrawList::Place(*ui->Txt_Process->GetSceneObject().GetComponent<UiRect>());
      ASSERT_TRUE(text);
      const double k = static_cast<double>(picture.Width()) / Screen::Width();
      texts.push_back(picture.Region(static_cast<int>(text->x * k), static_cast<int>(text->y * k),
                                     static_cast<int>(text->width * k), static_cast<int>(text->height * k)));
      if (effect) {
        // The glow at the bar's end is drawn while the model shows it.
        BarPlace at = Expected(picture);
        Picture glowing = Shoot("glow");
        int head = static_cast<int>(at.head) - 3;
        EXPECT_NE(glowing.At(head, static_cast<int>(at.row)), picture.At(head, static_cast<int>(at.row)));
      }
    }
    for (std::size_t a = 0; a < texts.size(); ++a)
      for (std::size_t b = a + 1; b < texts.size(); ++b)
        EXPECT_NE(texts[a], texts[b]) << "the percentage text looks the same at " << steps[a] << " and " << steps[b];
  }

  // Pixels (of every other row and column) where the clear colour shows.
  static int Uncovered(const Picture& picture) {
    int uncovered = 0;
    for (int y = 0; y < picture.Height(); y += 2)
      for (int x = 0; x < picture.Width(); x += 2) uncovered += picture.At(x, y) == Rgb{0, 0, 0} ? 1 : 0;
    return uncovered;
  }

  VirtualDisplay& display = VirtualDisplay::Shared();
  fs::path dir;
  std::unique_ptr<Boot> boot;
  std::unique_ptr<FrameRenderer> renderer;
  LoadingUI* ui = nullptr;
};

TEST_F(LoadingScreenWindow, TheBarAndItsTextFollowTheDownloadFrameByFrame) {
  // A tablet: its canvas is scaled (by height, 2048 / 1920), a phone's is not.
  Open("tablet");
  ASSERT_NE(boot->launcher().UiScaler->ScaleFactor(), 1.0f);
  PastTheSplash();
  BarAndTextFollowTheDownload(1.0);
}

// A screen larger than the desktop: the window is fitted to it, and the painter maps the frame's pixels
// to the window's own.
TEST_F(LoadingScreenWindow, InAWindowFittedToTheDesktopTheBarStillFollowsTheModel) {
  Open("1440x3200@560");
  PastTheSplash();
  BarAndTextFollowTheDownload(2600.0 / 3200.0);
  EXPECT_EQ(Uncovered(Shoot("fitted")), 0);
}

TEST_F(LoadingScreenWindow, TurningTheDeviceTurnsTheWindowAndTheLayout) {
  Open();
  PastTheSplash();
  boot->launcher().DownloadProcess(9, 1, 4000, 2000);
  ui->ProcessEffect->SetShown(false);  // the bar's extent alone
  Picture portrait = Shoot("portrait");
  Screen::Turn(ScreenOrientation::LandscapeLeft);
  ASSERT_TRUE(boot->player().RunUntil([] { return HotUpdateCallAotBirdge::CurOrientation == 3; }, 10));
  boot->player().RunFrames(3);
  Picture landscape = Shoot("landscape");

  EXPECT_EQ(portrait.Width(), 1080);
  EXPECT_EQ(portrait.Height(), 2400);
  EXPECT_EQ(landscape.Width(), portrait.Height());
  EXPECT_EQ(landscape.Height(), portrait.Width());
  // The landscape reference resolution, and the scale it gives, are what the bar is placed by.
  EXPECT_EQ(boot->launcher().UiScaler->referenceResolution, (Vector2{1920, 1080}));
  ExpectBarAsTheModelSays(landscape, 0.5f);
  // The background covers the whole window either way.
  EXPECT_EQ(Uncovered(portrait), 0);
  EXPECT_EQ(Uncovered(landscape), 0);
}

// A window frame painted over the last one, only where something changed, is the frame painted whole.
TEST_F(LoadingScreenWindow, AFramePaintedOverTheLastIsTheFramePaintedWhole) {
  Open();
  PastTheSplash();
  auto whole = [&](const std::string& name) {
    // As when the display has lost the window's contents: the next frame is painted whole.
    SDL_Event exposed{};
    exposed.type = SDL_WINDOWEVENT;
    exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
    SDL_PushEvent(&exposed);
    return Shoot(name);
  };
  auto all = [](const Picture& p) { return p.Region(0, 0, p.Width(), p.Height()); };
  // The bar grows, shrinks back with the glow on, and the glow goes; the text changes each time.
  const std::pair<std::int64_t, bool> steps[] = {{4000, true}, {1000, true}, {3000, false}, {0, false}};
  for (auto [bytes, glow] : steps) {
    SCOPED_TRACE(bytes);
    boot->launcher().DownloadProcess(9, 1, 4000, bytes);
    ui->ProcessEffect->SetShown(glow);
    Picture over = Shoot("over");
    Picture painted = whole("whole");
    ASSERT_EQ(over.Width(), painted.Width());
    EXPECT_TRUE(all(over) == all(painted)) << "a part of an earlier frame is left in the window";
  }
  // Nothing changed: nothing is painted, and the window still shows the same frame.
  Picture same = Shoot("same");
  EXPECT_TRUE(all(same) == all(whole("whole")));
}

TEST_F(LoadingScreenWindow, TheSplashCoversTheScreenUntilHideSplashArrives) {
  Open();
  auto hidden = [&] { return boot->log().Contains(LogLevel::Info, "DesktopActivity: HideSplash()"); };
  int splashFrames = 0;
  while (!hidden()) {
    ASSERT_LT(splashFrames, 60) << "HideSplash never came";
    Picture frame = Shoot("splash");
    ++splashFrames;
    if (hidden()) break;  // the call came during this frame, after it was drawn
    EXPECT_TRUE(renderer->SplashShown());
    for (auto [x, y] : {std::pair{0, 0}, {frame.Width() - 1, 0}, {0, frame.Height() - 1}, {540, 2080}, {540, 400}})
      EXPECT_EQ(frame.At(x, y), kSplashBackground) << x << "," << y;
  }
  EXPECT_GE(splashFrames, 5);  // 0.1 s at 60 frames a second
  Picture after = Shoot("after");
  EXPECT_FALSE(renderer->SplashShown());
  for (auto [x, y] : {std::pair{0, 0}, {540, 2080}}) EXPECT_NE(after.At(x, y), kSplashBackground);
}

// The renderer only draws: on the virtual clock the same boot to the game's start logs the very same
// lines in the very same order with a window as without one.
TEST_F(LoadingScreenWindow, AHeadlessAndAWindowedBootOnTheVirtualClockLogTheSameLines) {
  auto transcript = [&](bool window) {
    if (JavaBridge::Started()) JavaClass(JavaBridge::PlayerClass).CallStatic("recreateActivity");
    std::vector<std::string> lines;
    {
      Boot run(With([](BootOptions& o) { o.openDebug = true; }));
      std::unique_ptr<FrameRenderer> drawing;
      if (window) {
        drawing = std::make_unique<FrameRenderer>(FrameRenderer::Options{true, {}});
        drawing->Attach(run.player());
      }
      EXPECT_TRUE(run.RunUntil(GameLauncher::BootState::HandedOver, 600));
      run.player().RunFrames(30);
      for (const auto& entry : run.log().Entries())
        lines.push_back(std::string(EngineLog::LevelName(entry.level)) + " " + entry.text);
    }
    // The game module opens anew for the second boot.
    ComponentRegistry::Unregister("GameMain");
    return lines;
  };
  auto headless = transcript(false);
  auto windowed = transcript(true);
  EXPECT_EQ(windowed, headless);
  // The native calls at least; the diagnostic lines too when this is the process's first launch (the
  // launcher's debug setting is taken once per run).
  EXPECT_GE(headless.size(), 4u);
}

}  // namespace
