#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "engine/CanvasScaler.h"
#include "engine/Preferences.h"
#include "engine/Screen.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "host/launcher/LoadingUI.h"
#include "tests/host/launcher/BootHarness.h"

namespace {

// Compared as a whole, so an allowance too many fails a check just as a missing one does.
struct Allowances {
  bool portrait, upsideDown, left, right;
  bool operator==(const Allowances&) const = default;
};

Allowances Current() {
  // Filled by position: the order must stay that of the fields, as four bools in a wrong order
  // would still compile.
  return {Screen::AutorotateToPortrait(), Screen::AutorotateToPortraitUpsideDown(), Screen::AutorotateToLandscapeLeft(),
          Screen::AutorotateToLandscapeRight()};
}

// Looks the scaler up at each call, so the value belongs to the boot passed in. The scene must
// hold a UiCanvas object with this component.
CanvasScaler& Scaler(Boot& boot) { return *boot.player().GetScene().Find("UiCanvas")->GetComponent<CanvasScaler>(); }

TEST(Orientation, ARotationIsStoredLaidOutAndReportedOnce) {
  Boot boot(WithoutContent());
  boot.player().Step();
  int calls = 0;
  bool limitedDuringHandler = false;
  Allowances duringFrame{};
  HotUpdateCallAotBirdge::Instance->OnOrientationChangeAction += [&] {
    ++calls;
    // Sampled inside the handler because the limit is lifted again by the time Step returns.
    limitedDuringHandler = boot.launcher().IsLimitRotateScreen();
  };
  // Seen by a component updated after the launcher, in the frame of the change.
  struct Watcher : Component {
    Allowances* out = nullptr;
    void Update() override { *out = Current(); }
  };
  // The pointer is set before the next step, since Update writes through it without a check.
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
  // Free rotation still leaves upside down off.
  EXPECT_EQ(Current(), (Allowances{true, false, true, true}));

  // The orientation stays the same in these frames, so a second report would mean the launcher had
  // not remembered the change it handled.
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

// An error of the game's handler is reported, and the change is finished all the same: the rotations
// come back at the end of the frame and the next turn is handled.
TEST(Orientation, AHandlerThatThrowsLeavesRotationWorking) {
  Boot boot(WithoutContent());
  boot.player().Step();
  int calls = 0;
  HotUpdateCallAotBirdge::Instance->OnOrientationChangeAction += [&] {
    if (++calls == 1) throw std::runtime_error("the handler fails once");
  };
  Screen::Turn(ScreenOrientation::LandscapeLeft);
  boot.player().Step();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(boot.log().Contains(LogLevel::Error, "the handler fails once"));
  EXPECT_FALSE(boot.launcher().IsLimitRotateScreen());
  EXPECT_EQ(Current(), (Allowances{true, false, true, true}));
  Screen::Turn(ScreenOrientation::Portrait);
  boot.player().Step();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(HotUpdateCallAotBirdge::CurOrientation, 1);
  EXPECT_EQ(boot.store().GetInt("ScreenOrientation"), 1);
  EXPECT_EQ(Scaler(boot).referenceResolution, (Vector2{1080.0f, 1920.0f}));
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
  // Proves that the screen did turn; otherwise the checks below would pass for want of any change.
  ASSERT_EQ(Screen::Orientation(), ScreenOrientation::PortraitUpsideDown);
  EXPECT_EQ(HotUpdateCallAotBirdge::CurOrientation, 1);
  // The key must be absent altogether: even writing the unchanged value 1 would fail here.
  EXPECT_FALSE(boot.store().HasKey("ScreenOrientation"));
  EXPECT_EQ(calls, 0);
}

TEST(Orientation, AdaptUiMatchesByWidthOrHeightForEachScreen) {
  struct Case {
    const char* device;
    float portrait;
    float landscape;
  };
  // The expected values agree with comparing each screen's aspect to the reference's. Upright,
  // 1080/2400 = 0.45 is narrower than 1080/1920 = 0.5625 and gives 0, while 1536/2048 = 0.75 is
  // wider and gives 1. Sideways the comparison turns round: 2400/1080 = 2.22 is above 1.78 and
  // gives 1, 2048/1536 = 1.33 is below and gives 0. The last screen has the reference's own shape,
  // and the tie gives 1 both ways.
  for (const Case& c : {Case{"1080x2400@420", 0.0f, 1.0f}, Case{"1536x2048@264", 1.0f, 0.0f},
                        Case{"1080x1920@400", 1.0f, 1.0f}}) {
    SCOPED_TRACE(c.device);
    Boot boot(With([&](BootOptions& o) {
      o.runContent = false;
      o.device = c.device;
    }));
    // Read before any step, so the boot itself must have adapted the UI.
    EXPECT_EQ(Scaler(boot).matchWidthOrHeight, c.portrait);
    Screen::Turn(ScreenOrientation::LandscapeRight);
    boot.player().Step();
    // The landscape value means something only once the launcher has taken in the turn.
    ASSERT_EQ(HotUpdateCallAotBirdge::CurOrientation, 4);
    EXPECT_EQ(Scaler(boot).matchWidthOrHeight, c.landscape);
  }
}

const Vector2 kPortrait{1080.0f, 1920.0f};
const Vector2 kLandscape{1920.0f, 1080.0f};

// No content run; the device held so at start, with this mode and stored orientation (0 leaves a key
// unset).
BootOptions Started(ScreenOrientation held, int mode, int orientation) {
  return With([=](BootOptions& o) {
    o.runContent = false;
    o.heldAtStart = held;
    // Captures copies, because this function is kept in the returned options and can outlive the
    // call that made it.
    o.preferences = [=](Preferences& p) {
      if (mode) p.SetInt("OrientationType", mode);
      if (orientation) p.SetInt("ScreenOrientation", orientation);
    };
  });
}

// At start: a fixed mode requests the stored orientation, which also chooses the simulated one; the
// UI is laid out for the orientation the screen has once the request is made (here the request turns
// the screen at once, so the per-frame watch would never see that turn).
TEST(Orientation, StartFollowsTheStartingOrientationAndAFixedModesStoredOne) {
  using O = ScreenOrientation;
  using T = ScreenOrientationType;
  struct Case {
    const char* what;
    O held;
    int mode, stored;
    O requested;
    int current;
    T editor;
    Vector2 reference;
  };
  const Case cases[] = {
      {"fresh install, upright", O::Portrait, 0, 0, O::AutoRotation, 1, T::Portrait, kPortrait},
      {"fresh install, started sideways", O::LandscapeLeft, 0, 0, O::AutoRotation, 3, T::Landscape, kLandscape},
      {"started landscape right", O::LandscapeRight, 3, 0, O::AutoRotation, 4, T::Landscape, kLandscape},
      {"portrait only, stored landscape", O::Portrait, 1, 3, O::LandscapeLeft, 3, T::Landscape, kLandscape},
      {"portrait only, stored portrait, started sideways", O::LandscapeLeft, 1, 1, O::Portrait, 1, T::Portrait, kPortrait},
      {"landscape only, stored portrait", O::Portrait, 2, 1, O::Portrait, 1, T::Portrait, kPortrait},
      {"landscape only, stored landscape right", O::LandscapeLeft, 2, 4, O::LandscapeRight, 4, T::Landscape, kLandscape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Boot boot(Started(c.held, c.mode, c.stored));
    EXPECT_EQ(boot.store().GetInt("OrientationType"), c.mode == 0 ? 3 : c.mode);
    EXPECT_EQ(Screen::RequestedOrientation(), c.requested);
    EXPECT_EQ(HotUpdateCallAotBirdge::CurOrientation, c.current);
    EXPECT_EQ(HotUpdateCallAotBirdge::CurOrientation_Editor, c.editor);
    EXPECT_EQ(Scaler(boot).referenceResolution, c.reference);
    // The phone's sides: portrait scales by width, landscape by height.
    EXPECT_EQ(Scaler(boot).matchWidthOrHeight, c.current == 3 || c.current == 4 ? 1.0f : 0.0f);
  }
}

// The simulated change by each simulated orientation, and the allowances each mode brings back at
// the end of the frame.
TEST(Orientation, SimulatedChangeLaysOutForItsOrientationAndEachModeGetsItsAllowances) {
  struct Case {
    const char* what;
    ScreenOrientation held;
    int mode, stored;
    ScreenOrientationType editor;
    int current;  // after the change, and what is stored
    Vector2 reference;
    Allowances after;
  };
  // The first three rows start in the opposite layout, so the expected reference can only come
  // from the change. The last row fits no known mode or orientation: it expects its stored number
  // 4, the landscape layout it started with, and no allowance brought back.
  const Case cases[] = {
      // Sideways at start, so the layout is landscape until the change.
      {"portrait only, to portrait", ScreenOrientation::LandscapeLeft, 1, 3, ScreenOrientationType::Portrait, 1, kPortrait,
       {true, false, false, false}},
      {"landscape only, to landscape", ScreenOrientation::Portrait, 2, 1, ScreenOrientationType::Landscape, 3, kLandscape,
       {false, false, true, true}},
      {"free rotation, to landscape", ScreenOrientation::Portrait, 3, 0, ScreenOrientationType::Landscape, 3, kLandscape,
       {true, false, true, true}},
      {"unknown mode, unknown orientation", ScreenOrientation::LandscapeLeft, 7, 4, static_cast<ScreenOrientationType>(0), 4,
       kLandscape, {false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Boot boot(Started(c.held, c.mode, c.stored));
    // Lets the first frame pass before the handler is added and the values to compare with are
    // read.
    boot.player().Step();
    int calls = 0;
    HotUpdateCallAotBirdge::Instance->OnOrientationChangeAction += [&] { ++calls; };
    const float matchBefore = Scaler(boot).matchWidthOrHeight;
    const ScreenOrientation requestedBefore = Screen::RequestedOrientation();
    // Set before the call, which lays out for the orientation it finds here.
    HotUpdateCallAotBirdge::CurOrientation_Editor = c.editor;
    boot.launcher().HandleOrientationChange_Editor();
    // No frame has run since the call, so the action must have been raised within it.
    EXPECT_EQ(calls, 1);
    // The call came between frames, so the limit holds until the next step reaches its end of
    // frame.
    EXPECT_TRUE(boot.launcher().IsLimitRotateScreen());
    EXPECT_EQ(HotUpdateCallAotBirdge::CurOrientation, c.current);
    EXPECT_EQ(boot.store().GetInt("ScreenOrientation"), c.current);
    EXPECT_EQ(Scaler(boot).referenceResolution, c.reference);
    EXPECT_EQ(Current(), (Allowances{false, false, false, false}));
    boot.player().Step();
    EXPECT_FALSE(boot.launcher().IsLimitRotateScreen());
    EXPECT_EQ(Current(), c.after);
    // The simulated change neither adapts the UI nor asks the screen to turn.
    EXPECT_EQ(Scaler(boot).matchWidthOrHeight, matchBefore);
    EXPECT_EQ(Screen::RequestedOrientation(), requestedBefore);
  }
}

}  // namespace
