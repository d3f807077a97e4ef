#include <gtest/gtest.h>

#include "engine/Canvas.h"
#include "engine/CanvasScaler.h"
#include "engine/Player.h"
#include "engine/Screen.h"
#include "engine/UiEventSystem.h"
#include "engine/UiRect.h"

namespace {

struct UiModelTest : ::testing::Test {
  void SetUp() override { Screen::UseDevice(DeviceProfile::Phone()); }
  Player player;
};

TEST_F(UiModelTest, CanvasSizeFollowsTheScalerAndTheScreen) {
  auto& canvasObject = player.GetScene().CreateObject("UiCanvas");
  auto& rect = canvasObject.AddComponent<UiRect>();
  canvasObject.AddComponent<Canvas>();
  auto& scaler = canvasObject.AddComponent<CanvasScaler>();

  struct Case {
    UiScaleMode mode;
    Vector2 reference;
    float match;
    bool landscape;
    Vector2 size;
  };
  const Case cases[] = {
      {UiScaleMode::ConstantPixelSize, {}, 0, false, {1080, 2400}},
      {UiScaleMode::ScaleWithScreenSize, {1080, 1920}, 0, false, {1080, 2400}},  // by width: factor 1
      {UiScaleMode::ScaleWithScreenSize, {1080, 1920}, 1, false, {864, 1920}},   // by height: factor 1.25
      {UiScaleMode::ScaleWithScreenSize, {1920, 1080}, 1, true, {2400, 1080}},
      {UiScaleMode::ScaleWithScreenSize, {1920, 1080}, 0, true, {1920, 864}},
      // Halfway in log space: factor sqrt(1 * 1.25).
      {UiScaleMode::ScaleWithScreenSize, {1080, 1920}, 0.5f, false, {1080 / 1.118034f, 2400 / 1.118034f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.match);
    Screen::SetOrientation(c.landscape ? ScreenOrientation::LandscapeLeft : ScreenOrientation::Portrait);
    scaler.uiScaleMode = c.mode;
    scaler.referenceResolution = c.reference;
    scaler.matchWidthOrHeight = c.match;
    EXPECT_NEAR(rect.Size().x, c.size.x, 0.01);
    EXPECT_NEAR(rect.Size().y, c.size.y, 0.01);
  }
  // A canvas's own rectangle is driven by the canvas.
  rect.SetSize({10, 10});
  EXPECT_NEAR(rect.Size().x, 1080 / 1.118034f, 0.01);
}

TEST_F(UiModelTest, AnchoredAndLocalPositionsAgreeThroughAnchorsAndPivots) {
  auto& parentObject = player.GetScene().CreateObject("Bar");
  auto& parent = parentObject.AddComponent<UiRect>();
  parent.sizeDelta = {600, 40};
  auto& fill = parentObject.AddChild("Fill").AddComponent<UiRect>();

  // Centred point anchors: anchored and local positions coincide.
  fill.anchoredPosition = {30, 5};
  EXPECT_EQ(fill.LocalPosition(), (Vector2{30, 5}));

  // Anchored to the parent's left edge: local x is 300 units left of the anchored x.
  fill.anchorMin = fill.anchorMax = {0, 0.5f};
  fill.anchoredPosition = {50, 0};
  EXPECT_EQ(fill.LocalPosition(), (Vector2{-250, 0}));
  fill.SetLocalX(0);
  EXPECT_EQ(fill.anchoredPosition.x, 300);

  // Stretched with the parent, inset by 10 on each side.
  fill.anchorMin = {0, 0};
  fill.anchorMax = {1, 1};
  fill.sizeDelta = {-20, -20};
  EXPECT_EQ(fill.Size(), (Vector2{580, 20}));
  parent.sizeDelta = {1000, 40};
  EXPECT_EQ(fill.Size(), (Vector2{980, 20}));
  fill.SetSize({100, 100});
  EXPECT_EQ(fill.sizeDelta, (Vector2{-900, 60}));
}

TEST_F(UiModelTest, TheEventSystemWokenLastIsCurrentUntilDestroyed) {
  EXPECT_EQ(UiEventSystem::Current(), nullptr);
  auto& object = player.GetScene().CreateObject("EventSystem");
  auto& events = object.AddComponent<UiEventSystem>();
  EXPECT_EQ(UiEventSystem::Current(), &events);
  EXPECT_EQ(events.pixelDragThreshold, 10);
  player.GetScene().Destroy(object);
  EXPECT_EQ(UiEventSystem::Current(), nullptr);
}

}  // namespace
