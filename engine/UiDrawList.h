#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/Color.h"
#include "engine/ScreenRect.h"

class Scene;
class SceneObject;
class UiRect;

// What the UI model shows in one frame, in drawing order and screen pixels: every image and text under
// the scene's canvases whose objects are shown in the hierarchy, parents before children, siblings in
// order. Positions come from the layout alone (anchors, pivots, sizes and the canvas scaler's factor),
// so a renderer only paints them.
class UiDrawList {
 public:
  struct Item {
    enum class Kind { Image, Text };
    Kind kind = Kind::Image;
    ScreenRect rect;
    // The masks above it, intersected; nothing when none clips it.
    std::optional<ScreenRect> clip;
    Color color;
    // Image: a built-in resource path, empty for a plain fill.
    std::string sprite;
    // Text: what it shows and its size in pixels.
    std::string text;
    float fontPixels = 0.0f;
    const SceneObject* object = nullptr;
  };

  static UiDrawList Build(const Scene& scene);

  // The rectangle the layout gives rect on the screen; nothing for one that is not under a canvas.
  static std::optional<ScreenRect> Place(const UiRect& rect);

  const std::vector<Item>& Items() const { return _items; }
  // The first item drawn for the object, or null.
  const Item* Find(const SceneObject& object) const;

 private:
  std::vector<Item> _items;
};
