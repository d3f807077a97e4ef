/*
 * Drives the loading screen inside a booted launch scene on the virtual clock, with the content
 * update switched off so that only the test's own calls report progress. The tests that look at
 * the screen step the player once first, since the launcher builds it in its first frame. Progress
 * calls set the bar, text and effect directly, while the glide and the splash need further frames
 * to advance. The shared LoadingAnimFinish flag tells the game that the bar is done.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/SceneObject.h"
#include "engine/UiRect.h"
#include "engine/UiText.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "host/launcher/LoadingUI.h"
#include "tests/host/launcher/BootHarness.h"

namespace {

TEST(LoadingUI, ProgressTextBarAndEffect) {
  Boot boot(WithoutContent());
  boot.player().Step();
  LoadingUI& ui = *boot.launcher().GetLoadingUi();
  ASSERT_FLOAT_EQ(ui.TotalProcessLength(), 600.0f);
  ui.RefreshProcessLoadingBar(0.0f);
  EXPECT_EQ(ui.Txt_Process->text, "0.00%");
  EXPECT_FALSE(ui.ProcessEffect->IsShown());
  ui.RefreshProcessLoadingBar(0.5f);
  EXPECT_TRUE(ui.ProcessEffect->IsShown());
  EXPECT_EQ(ui.Txt_Process->text, "50.00%");
  EXPECT_FLOAT_EQ(ui.Rect_LoadingBar->anchoredPosition.x, 300.0f);
  // A half is rounded away from zero, as the number pattern does: 1 of 800 bytes is exactly 0.125%.
  for (const auto& [process, shown] : {std::pair{1.0f / 800, "0.13%"}, std::pair{3.0f / 800, "0.38%"}}) {
    ui.RefreshProcessLoadingBar(process);
    EXPECT_EQ(ui.Txt_Process->text, shown) << process;
  }
  // 0.123456 is 12.3456 percent, which two decimals round up to 12.35.
  ui.RefreshProcessLoadingBar(0.123456f);
  EXPECT_EQ(ui.Txt_Process->text, "12.35%");
  EXPECT_FALSE(HotUpdateCallAotBirdge::Instance->LoadingAnimFinish);
  // Finishing jumps the bar to the full 600 and raises the flag in the same call, with no frame in
  // between.
  ui.LoadFinish();
  EXPECT_FLOAT_EQ(ui.Rect_LoadingBar->anchoredPosition.x, 600.0f);
  EXPECT_TRUE(HotUpdateCallAotBirdge::Instance->LoadingAnimFinish);
  EXPECT_EQ(ui.Txt_Process->text, "12.35%");  // left as it was
}

TEST(LoadingUI, TheGlideEasesOutToHalfAndRaisesTheFlagOnlyAtItsEnd) {
  Boot boot(WithoutContent());
  boot.player().Step();
  LoadingUI& ui = *boot.launcher().GetLoadingUi();
  // Read before the glide starts, because the expected position below is interpolated from here to
  // 300, half the bar's length.
  const float start = ui.Rect_LoadingBar->LocalX();
  ui.PlayLoadingBarAnim();
  EXPECT_TRUE(ui.ProcessEffect->IsShown());
  const double began = boot.player().Time();
  // Half the time covers three quarters of the way.
  boot.player().RunUntil([&] { return boot.player().Time() - began >= LoadingUI::LoadingBarAnimSeconds / 2; }, 1000);
  // The wait ends on the first frame at or past the halfway time, so the share comes from the time
  // actually reached. At exactly t = 0.5 it is 1 - 0.5 * 0.5 = 0.75.
  const double t = (boot.player().Time() - began) / LoadingUI::LoadingBarAnimSeconds;
  const double share = 1.0 - (1.0 - t) * (1.0 - t);
  EXPECT_NEAR(ui.Rect_LoadingBar->LocalX(), start + share * (300.0f - start), 3.0);
  boot.player().RunUntil([&] { return boot.player().Time() - began >= LoadingUI::LoadingBarAnimSeconds - 0.05; }, 1000);
  EXPECT_FALSE(HotUpdateCallAotBirdge::Instance->LoadingAnimFinish);
  // Five frames at 60 per second are about 0.083 s, enough to cross the 0.05 s left.
  boot.player().RunFrames(5);
  EXPECT_TRUE(HotUpdateCallAotBirdge::Instance->LoadingAnimFinish);
  EXPECT_FLOAT_EQ(ui.Rect_LoadingBar->LocalX(), 300.0f);
}

TEST(LoadingUI, BackgroundCoversTheCanvasLongerSidePlus300) {
  Boot boot(With([](BootOptions& o) {
    o.runContent = false;
    o.device = "1080x1920@420";
  }));
  boot.player().Step();
  // The longer side is 1920, and 1920 + 300 = 2220 on both axes.
  EXPECT_EQ(boot.launcher().GetLoadingUi()->Img_BigBg->Size(), (Vector2{2220.0f, 2220.0f}));
}

TEST(LoadingUI, SplashIsHiddenOnce0point1SecondsAfterTheFirstRenderThenPermissionIsAsked) {
  Boot boot(With([](BootOptions& o) {
    o.runContent = false;
    // A non-zero value is needed here: without it the notification manager is not started and
    // there is no request to find in the log.
    o.preferences = [](Preferences& p) { p.SetInt("IsFirstOpenGame", 1); };
  }));
  auto isHide = [](const LogEntry& e) { return e.text.rfind("DesktopActivity: HideSplash()", 0) == 0; };
  auto hides = [&] { return std::count_if(boot.log().Entries().begin(), boot.log().Entries().end(), isHide); };
  // Six frames run at 0 to 5/60 s, about 0.083 s; the seventh lands on 6/60 = 0.1 s.
  boot.player().RunFrames(6);  // first render at 0 s; 0.1 s has not passed yet
  EXPECT_EQ(hides(), 0);
  EXPECT_FALSE(boot.log().Contains(LogLevel::Info, "notification"));
  boot.player().Step();  // 0.1 s
  EXPECT_EQ(hides(), 1);
  boot.player().RunFrames(60);
  EXPECT_EQ(hides(), 1);
  // The permission request comes after the splash.
  const auto& entries = boot.log().Entries();
  auto hideAt = std::find_if(entries.begin(), entries.end(), isHide);
  auto askAt = std::find_if(entries.begin(), entries.end(),
                            [](const LogEntry& e) { return e.text.find("notification") != std::string::npos; });
  // Without this check a missing request would leave askAt at the end, and the order test below
  // would pass anyway.
  ASSERT_NE(askAt, entries.end());
  EXPECT_LT(hideAt, askAt);
}

}  // namespace
