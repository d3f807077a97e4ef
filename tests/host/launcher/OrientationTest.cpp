#include <gtest/gtest.h>

#include "engine/CanvasScaler.h"
#include "engine/Screen.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "host/launcher/LoadingUI.h"
#include "tests/host/launcher/BootHarness.h"

namespace {

struct Allowances {
  bool portrait, upsideDown, left, right;
  bool operator==(const Allowances&) const = default;
};

Allowances Current() {
  return {Screen::AutorotateToPortrait(), Screen::AutorotateToPortraitUpsideDown(), Screen::AutorotateToLandscapeLeft(),
          Screen::AutorotateToLandscapeRight()};
}

CanvasScaler& Scaler(Boot& boot) { return *boot.player().GetScene().Find("UiCanvas")->GetComponent<CanvasScaler>(); }

TEST(Orientation, ARotationIsStoredLaidOutAndReportedOnce) {
  Boot boot(WithoutContent());
  boot.player().Step();
  int calls = 0;
  bool limitedDuringHandler = false;
  Allowances duringFrame{};
  HotUpdateCallAotBirdge::Instance->OnOrientationChangeAction += [&] {
    ++calls;
    limitedDuringHandler = boot.launcher().IsLimitRotateScreen();
  };
  // Seen by a component updated after the launcher, in the frame of the change.
  struct Watcher : Component {
    Allowances* out = nullptr;
    void Update() override { *out = Current(); }
  };
  boot.player().GetScene().CreateObject("Watcher").AddComponent<Watcher>().out = &duringFrame;

  ASSERT_EQ(HotUpdateCallAotBirdge::CurOrientation, 1);
  Screen::Turn(ScreenOrientation::LandscapeLeft);
  boot.player().Step();
  EXPECT_EQ(HotUpdateCallAotBirdge::CurOrientation, 3);
  EXPECT_TRUE(boot.launcher().IsLandScape());
  EXPECT_EQ(boot.store().GetInt("ScreenOrientation"), 3);
  EXPECT_EQ(Scaler(boot).referenceResolution, (Vector2{1920.0f, 1080.0f}));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(limitedDuringHandler);
  EXPECT_EQ(duringFrame, (Allowances{false, false, false, false}));
  // At the end of that frame the free-rotation allowances are back.
  EXPECT_FALSE(boot.launcher().IsLimitRotateScreen());
  EXPECT_EQ(Current(), (Allowances{true, false, true, true}));

  boot.player().RunFrames(3);
  EXPECT_EQ(calls, 1);
  Screen::Turn(ScreenOrientation::Portrait);
  boot.player().Step();
  EXPECT_EQ(HotUpdateCallAotBirdge::CurOrientation, 1);
  EXPECT_FALSE(boot.launcher().IsLandScape());
  EXPECT_EQ(Scaler(boot).referenceResolution, (Vector2{1080.0f, 1920.0f}));
  EXPECT_EQ(boot.store().GetInt("ScreenOrientation"), 1);
  EXPECT_EQ(calls, 2);
}

TEST(Orientation, UpsideDownChangesNothing) {
  Boot boot(WithoutContent());
  boot.player().Step();
  int calls = 0;
  HotUpdateCallAotBirdge::Instance->OnOrientationChangeAction += [&] { ++calls; };
  // Even when the screen does show it upside down, the watch leaves it alone.
  Screen::SetAutorotateToPortraitUpsideDown(true);
  Screen::Turn(ScreenOrientation::PortraitUpsideDown);
  boot.player().RunFrames(3);
  ASSERT_EQ(Screen::Orientation(), ScreenOrientation::PortraitUpsideDown);
  EXPECT_EQ(HotUpdateCallAotBirdge::CurOrientation, 1);
  EXPECT_FALSE(boot.store().HasKey("ScreenOrientation"));
  EXPECT_EQ(calls, 0);
}

TEST(Orientation, AdaptUiMatchesByWidthOrHeightForEachScreen) {
  struct Case {
    const char* device;
    float portrait;
    float landscape;
  };
  for (const Case& c : {Case{"1080x2400@420", 0.0f, 1.0f}, Case{"1536x2048@264", 1.0f, 0.0f},
                        Case{"1080x1920@400", 1.0f, 1.0f}}) {
    SCOPED_TRACE(c.device);
    Boot boot(With([&](BootOptions& o) {
      o.runContent = false;
      o.device = c.device;
    }));
    EXPECT_EQ(Scaler(boot).matchWidthOrHeight, c.portrait);
    Screen::Turn(ScreenOrientation::LandscapeRight);
    boot.player().Step();
    ASSERT_EQ(HotUpdateCallAotBirdge::CurOrientation, 4);
    EXPECT_EQ(Scaler(boot).matchWidthOrHeight, c.landscape);
  }
}

TEST(Orientation, AFixedModeRequestsTheStoredOrientation) {
  Boot boot(With([](BootOptions& o) {
    o.runContent = false;
    o.preferences = [](Preferences& p) {
      p.SetInt("OrientationType", 1);
      p.SetInt("ScreenOrientation", 3);
    };
  }));
  EXPECT_EQ(boot.store().GetInt("OrientationType"), 1);
  EXPECT_EQ(Screen::RequestedOrientation(), ScreenOrientation::LandscapeLeft);
  EXPECT_EQ(HotUpdateCallAotBirdge::CurOrientation_Editor, ScreenOrientationType::Landscape);
  EXPECT_EQ(HotUpdateCallAotBirdge::CurOrientation, 3);
}

TEST(Orientation, SimulatedChangeWithAnUnknownModeLeavesEveryTargetForbidden) {
  Boot boot(With([](BootOptions& o) {
    o.runContent = false;
    o.preferences = [](Preferences& p) { p.SetInt("OrientationType", 7); };
  }));
  boot.player().Step();
  int calls = 0;
  HotUpdateCallAotBirdge::Instance->OnOrientationChangeAction += [&] { ++calls; };
  const float matchBefore = Scaler(boot).matchWidthOrHeight;
  HotUpdateCallAotBirdge::CurOrientation_Editor = ScreenOrientationType::Landscape;
  boot.launcher().HandleOrientationChange_Editor();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(HotUpdateCallAotBirdge::CurOrientation, 3);
  EXPECT_EQ(boot.store().GetInt("ScreenOrientation"), 3);
  EXPECT_EQ(Scaler(boot).referenceResolution, (Vector2{1920.0f, 1080.0f}));
  boot.player().Step();
  EXPECT_FALSE(boot.launcher().IsLimitRotateScreen());
  EXPECT_EQ(Current(), (Allowances{false, false, false, false}));
  // The simulated change neither adapts the UI nor asks the screen to turn.
  EXPECT_EQ(Scaler(boot).matchWidthOrHeight, matchBefore);
  EXPECT_EQ(Screen::RequestedOrientation(), ScreenOrientation::Portrait);
}

}  // namespace
