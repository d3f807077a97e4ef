/*
 * Checks how the simulated screen picks its orientation from three inputs: the way the device is
 * held, the requested orientation and the auto-rotation allowances. A fixed request wins outright;
 * under auto-rotation the screen follows the device where allowed. Width and height follow the
 * orientation shown, not the one held. The state is static, so the fixture puts a phone in place
 * before each test.
 */
#include <gtest/gtest.h>

#include "engine/EngineLog.h"
#include "engine/Screen.h"

namespace {

using O = ScreenOrientation;

struct ScreenTest : ::testing::Test {
  void SetUp() override { Screen::UseDevice(DeviceProfile::Phone()); }
};

TEST_F(ScreenTest, ProfilesAndSidesFollowTheShownOrientation) {
  EXPECT_EQ(Screen::Orientation(), O::Portrait);
  EXPECT_EQ(Screen::RequestedOrientation(), O::AutoRotation);
  EXPECT_EQ(Screen::Width(), 1080);
  EXPECT_EQ(Screen::Height(), 2400);
  EXPECT_EQ(Screen::Dpi(), 420.0f);
  Screen::Turn(O::LandscapeRight);
  EXPECT_EQ(Screen::Orientation(), O::LandscapeRight);
  EXPECT_EQ(Screen::Width(), 2400);
  EXPECT_EQ(Screen::Height(), 1080);
  EXPECT_EQ(Screen::CurrentResolution().width, 2400);
  EXPECT_EQ(Screen::CurrentResolution().height, 1080);

  Screen::UseDevice(DeviceProfile::Tablet());
  EXPECT_EQ(Screen::Width(), 1536);
  EXPECT_EQ(Screen::Height(), 2048);
  EXPECT_EQ(Screen::Dpi(), 264.0f);
  // Changing the device also drops the earlier turn to landscape right.
  EXPECT_EQ(Screen::HeldOrientation(), O::Portrait);
}

TEST_F(ScreenTest, FixedRequestTurnsTheScreenAtOnceWhateverTheDeviceDoes) {
  Screen::SetOrientation(O::LandscapeLeft);
  EXPECT_EQ(Screen::Orientation(), O::LandscapeLeft);
  EXPECT_EQ(Screen::Width(), 2400);
  // Turns under a fixed request do not show, but the last one is remembered: it decides where the
  // screen goes when auto-rotation returns below.
  Screen::Turn(O::Portrait);
  Screen::Turn(O::LandscapeRight);
  EXPECT_EQ(Screen::Orientation(), O::LandscapeLeft);
  // Even a forbidden target: the allowances govern auto-rotation only.
  Screen::SetOrientation(O::PortraitUpsideDown);
  EXPECT_EQ(Screen::Orientation(), O::PortraitUpsideDown);
  // Back to auto-rotation: the screen joins the device (held landscape right, allowed).
  Screen::SetOrientation(O::AutoRotation);
  EXPECT_EQ(Screen::Orientation(), O::LandscapeRight);
}

TEST_F(ScreenTest, AutoRotationFollowsOnlyIntoAllowedOrientationsAndCatchesUpLater) {
  Screen::Turn(O::PortraitUpsideDown);  // forbidden by default
  EXPECT_EQ(Screen::Orientation(), O::Portrait);

  // Upside-down is forbidden by default, so these three calls leave no orientation allowed.
  Screen::SetAutorotateToPortrait(false);
  Screen::SetAutorotateToLandscapeLeft(false);
  Screen::SetAutorotateToLandscapeRight(false);
  Screen::Turn(O::LandscapeLeft);
  EXPECT_EQ(Screen::Orientation(), O::Portrait);  // pending while nothing is allowed
  Screen::SetAutorotateToLandscapeRight(true);
  EXPECT_EQ(Screen::Orientation(), O::Portrait);  // the device is in left, not right
  Screen::SetAutorotateToLandscapeLeft(true);
  // Granting the allowance is enough; the screen catches up with the held orientation without
  // another Turn.
  EXPECT_EQ(Screen::Orientation(), O::LandscapeLeft);
  EXPECT_TRUE(Screen::AutorotateToLandscapeLeft());
  EXPECT_FALSE(Screen::AutorotateToPortrait());
  EXPECT_FALSE(Screen::AutorotateToPortraitUpsideDown());
}

TEST_F(ScreenTest, MeaninglessRequestsAndTurnsAreRefused) {
  LogCapture capture;
  Screen::SetOrientation(O::LandscapeLeft);
  Screen::SetOrientation(O::Unknown);
  // A value outside the enumeration. Bad requests are ignored and leave the earlier one in force,
  // while a bad Turn throws.
  Screen::SetOrientation(static_cast<O>(9));
  EXPECT_EQ(Screen::Orientation(), O::LandscapeLeft);
  EXPECT_EQ(Screen::RequestedOrientation(), O::LandscapeLeft);
  EXPECT_TRUE(capture.Contains(LogLevel::Warning, "orientation request 9 ignored"));
  EXPECT_THROW(Screen::Turn(O::AutoRotation), std::invalid_argument);
  EXPECT_THROW(Screen::Turn(O::Unknown), std::invalid_argument);
}

TEST(DeviceProfile, ParsesNamesAndSides) {
  EXPECT_EQ(DeviceProfile::Parse("tablet")->longSide, 2048);
  // The sides may come in either order: the smaller becomes shortSide. A dpi of zero is accepted,
  // unlike a side of zero.
  auto custom = DeviceProfile::Parse("2400x1080@0");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->shortSide, 1080);
  EXPECT_EQ(custom->longSide, 2400);
  EXPECT_EQ(custom->dpi, 0.0f);
  // Beyond the unknown names, these lack the dpi or a side, have a zero side or negative dpi,
  // carry trailing text, or put the dpi in the wrong place.
  for (const char* bad : {"", "phablet", "1080x2400", "1080x@420", "0x2400@420", "1080x2400@-1",
                          "1080x2400@420dpi", "1080@420x2400"})
    EXPECT_FALSE(DeviceProfile::Parse(bad)) << bad;
}

}  // namespace
