/*
 * Checks how UI geometry is worked out: canvas size from the screen and the scaler, rectangles
 * from anchors, pivots and size deltas, and draw items in pixels from all of these. The scenes sit
 * on a phone screen of 1080 x 2400 pixels in portrait. Tests change a scaler, a parent or the
 * orientation and read the new result at once, without stepping the player. Anchored y grows
 * upwards, while the draw list's y grows downwards from the top of the screen.
 */
#include <gtest/gtest.h>

#include "engine/Canvas.h"
#include "engine/CanvasScaler.h"
#include "engine/Player.h"
#include "engine/Screen.h"
#include "engine/UiEventSystem.h"
#include "engine/SceneTemplate.h"
#include "engine/UiDrawList.h"
#include "engine/UiImage.h"
#include "engine/UiRect.h"
#include "engine/UiText.h"

namespace {

struct UiModelTest : ::testing::Test {
  // The screen is set through static calls and not through the player, so each test chooses its
  // device itself.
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
  // The canvas size is the screen divided by the scale factor. Match 0 takes the factor from the
  // widths and match 1 from the heights: in landscape 2400 / 1920 = 1.25 gives 1920 x 864, while
  // 1080 / 1080 = 1 gives 2400 x 1080.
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
  // The last case's scaler settings still hold, so the width stays about 966 units instead of
  // becoming 10.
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
  // Setting the local x is solved back into the anchored x: 0 - (-300) = 300.
  fill.SetLocalX(0);
  EXPECT_EQ(fill.anchoredPosition.x, 300);

  // Stretched with the parent, inset by 10 on each side.
  fill.anchorMin = {0, 0};
  fill.anchorMax = {1, 1};
  fill.sizeDelta = {-20, -20};
  // Size is the anchors' span of the parent plus sizeDelta: 600 - 20 by 40 - 20.
  EXPECT_EQ(fill.Size(), (Vector2{580, 20}));
  parent.sizeDelta = {1000, 40};
  EXPECT_EQ(fill.Size(), (Vector2{980, 20}));
  // SetSize keeps the anchors and changes sizeDelta, here to 100 - 1000 and 100 - 40.
  fill.SetSize({100, 100});
  EXPECT_EQ(fill.sizeDelta, (Vector2{-900, 60}));
}

TEST_F(UiModelTest, TheEventSystemWokenLastIsCurrentUntilDestroyed) {
  EXPECT_EQ(UiEventSystem::Current(), nullptr);
  auto& object = player.GetScene().CreateObject("EventSystem");
  auto& events = object.AddComponent<UiEventSystem>();
  // Adding the component is enough to make it current; no frame has run.
  EXPECT_EQ(UiEventSystem::Current(), &events);
  EXPECT_EQ(events.pixelDragThreshold, 10);
  player.GetScene().Destroy(object);
  // Destroy gives up the current place at once, although no frame has run since.
  EXPECT_EQ(UiEventSystem::Current(), nullptr);
}

TEST_F(UiModelTest, TheDrawListPlacesShownImagesAndTextsThroughTheScalerAndClipsThemToMasks) {
  auto& canvasObject = player.GetScene().CreateObject("UiCanvas");
  canvasObject.AddComponent<UiRect>();
  canvasObject.AddComponent<Canvas>();
  auto& scaler = canvasObject.AddComponent<CanvasScaler>();
  scaler.uiScaleMode = UiScaleMode::ScaleWithScreenSize;
  scaler.referenceResolution = {1080, 1920};
  scaler.matchWidthOrHeight = 1;  // 2400 / 1920: 1.25 pixels a unit
  // Fill's pivot is its right edge, placed 100 units in from the panel's left edge. Its 400 units
  // therefore run from 300 units outside the panel to 100 inside, which gives the mask something
  // to cut.
  auto copy = SceneTemplate::FromText(R"({"name": "Panel", "rect": {"size": [400, 100], "anchoredPosition": [0, 0]},
      "components": ["UiMask"], "image": {"sprite": "Textures/Panel.png", "color": "#102030"},
      "children": [
        {"name": "Fill", "rect": {"anchorMin": [0, 0.5], "anchorMax": [0, 0.5], "pivot": [1, 0.5], "size": [400, 100],
                                  "anchoredPosition": [100, 0]}, "image": {}},
        {"name": "Label", "rect": {"size": [200, 40], "anchoredPosition": [0, -100]},
         "text": {"text": "25.00%", "fontSize": 32, "color": "#FFFFFF80"}},
        {"name": "Hidden", "shown": false, "rect": {}, "image": {}, "children": [{"name": "Inner", "rect": {}, "image": {}}]}
      ]})", "test");
  SceneObject& panel = copy.Instantiate(player.GetScene(), &canvasObject);
  UiDrawList list = UiDrawList::Build(player.GetScene());
  ASSERT_EQ(list.Items().size(), 3u);  // nothing of the hidden subtree

  // The panel is centred on the 864 x 1920 unit canvas: 400 x 100 units are 500 x 125 pixels.
  const auto& back = *list.Find(panel);
  EXPECT_NEAR(back.rect.x, 540 - 250, 1e-3);
  EXPECT_NEAR(back.rect.y, 1200 - 62.5, 1e-3);
  EXPECT_NEAR(back.rect.width, 500, 1e-3);
  // Six colour digits mean full opacity; the label's eight digits end in its alpha, 0x80.
  EXPECT_EQ(back.color, (Color{0x10, 0x20, 0x30, 255}));
  EXPECT_EQ(back.sprite, "Textures/Panel.png");
  // A mask clips what is below it in the tree, not the image on its own object.
  EXPECT_FALSE(back.clip);
  // The fill's right edge is 100 units into the panel, and the panel's mask clips it.
  const auto& fill = *list.Find(*panel.FindChild("Fill"));
  EXPECT_NEAR(fill.rect.Right(), 290 + 125, 1e-3);
  ASSERT_TRUE(fill.clip);
  // The fill covers pixels -85 to 415 and the clip starts at 290, which leaves 125.
  EXPECT_NEAR(fill.clip->Intersect(fill.rect).width, 125, 1e-3);
  const auto& label = *list.Find(*panel.FindChild("Label"));
  EXPECT_EQ(label.kind, UiDrawList::Item::Kind::Text);
  EXPECT_EQ(label.text, "25.00%");
  // Font size scales like lengths do: 32 units * 1.25 = 40 pixels.
  EXPECT_NEAR(label.fontPixels, 40, 1e-3);
  EXPECT_EQ(label.color.a, 0x80);
  EXPECT_NEAR(label.rect.y, 1200 + 125 - 25, 1e-3);  // 100 units lower, its 40 unit height centred there
  // Placing a single rectangle must agree with the full list, or the two would put the same object
  // in different spots.
  EXPECT_NEAR(UiDrawList::Place(*panel.FindChild("Label")->GetComponent<UiRect>())->y, label.rect.y, 1e-3);

  // Each text is well-formed JSON with a value of the wrong kind or range. The expectation spans
  // both reading and instantiating, so it does not fix which of the two rejects it.
  for (const char* bad : {R"({"name": "X", "image": {"color": "red"}})", R"({"name": "X", "text": 5})",
                          R"({"name": "X", "text": {"text": "a", "fontSize": 0}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(SceneTemplate::FromText(bad, "bad").Instantiate(player.GetScene()), TemplateError);
  }
}

}  // namespace
