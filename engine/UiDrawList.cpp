/*
 * Turns the UI layout into screen rectangles from two directions. Build walks down from each root
 * canvas, adding up local positions and emitting items as it goes; Place starts at one rectangle
 * and adds them on the way up to its canvas. Both keep the pivot in canvas units and leave the
 * scaling and the flip of y to ToScreen. Items point to their objects without owning them, so that
 * pointer must not be followed once the object is freed.
 */
#include "engine/UiDrawList.h"

#include "engine/Canvas.h"
#include "engine/Scene.h"
#include "engine/SceneObject.h"
#include "engine/Screen.h"
#include "engine/UiImage.h"
#include "engine/UiMask.h"
#include "engine/UiRect.h"
#include "engine/UiText.h"

namespace {

// A rectangle's pivot in its canvas's units, measured from the canvas's bottom left corner (UI y grows
// upwards), and the canvas's pixels per unit.
struct Frame {
  Vector2 pivot;
  float scale = 1.0f;
};

// A factor of zero or less would collapse or mirror the rectangles, so 1 takes its place.
float CanvasScale(const Canvas& canvas) {
  float scale = canvas.ScaleFactor();
  return scale > 0.0f ? scale : 1.0f;
}

ScreenRect ToScreen(const UiRect& rect, Vector2 pivotPoint, float scale) {
  Vector2 size = rect.Size();
  // min is the bottom left corner. A pivot of (0.5, 0.5) at (540, 100) with size (600, 40) gives
  // min (240, 80); at scale 1 on a screen 1920 high, the top edge is at 1920 - 120 = 1800.
  Vector2 min = pivotPoint - rect.pivot * size;
  float screenHeight = static_cast<float>(Screen::Height());
  return {min.x * scale, screenHeight - (min.y + size.y) * scale, size.x * scale, size.y * scale};
}

class Builder {
 public:
  explicit Builder(std::vector<UiDrawList::Item>& items) : _items(items) {}

  // frame and clip are passed by value, so what an object changes reaches its children but not its
  // siblings.
  void Visit(const SceneObject& object, Frame frame, std::optional<ScreenRect> clip) {
    if (object.IsDestroyed() || !object.IsShown()) return;
    if (const auto* rect = object.GetComponent<UiRect>()) {
      // A canvas keeps the pivot it was given. An object without a UiRect hands the frame on to
      // its children unchanged.
      if (object.GetComponent<Canvas>() == nullptr) frame.pivot = frame.pivot + rect->LocalPosition();
      ScreenRect placed = ToScreen(*rect, frame.pivot, frame.scale);
      if (const auto* image = object.GetComponent<UiImage>())
        Add(UiDrawList::Item::Kind::Image, object, placed, clip, image->color).sprite = image->sprite;
      if (const auto* text = object.GetComponent<UiText>()) {
        auto& item = Add(UiDrawList::Item::Kind::Text, object, placed, clip, text->color);
        item.text = text->text;
        item.fontPixels = text->fontSize * frame.scale;
      }
      // Done after the object's own image and text are added, so a mask clips only what is below
      // it.
      if (object.GetComponent<UiMask>()) clip = clip ? clip->Intersect(placed) : placed;
    }
    for (const auto& child : object.Children()) Visit(*child, frame, clip);
  }

 private:
  UiDrawList::Item& Add(UiDrawList::Item::Kind kind, const SceneObject& object, const ScreenRect& rect,
                        const std::optional<ScreenRect>& clip, Color color) {
    // The reference lasts only until the next item is added, so callers fill in the rest at once.
    UiDrawList::Item& item = _items.emplace_back();
    item.kind = kind;
    item.rect = rect;
    item.clip = clip;
    item.color = color;
    item.object = &object;
    return item;
  }

  std::vector<UiDrawList::Item>& _items;
};

}  // namespace

UiDrawList UiDrawList::Build(const Scene& scene) {
  UiDrawList list;
  Builder builder(list._items);
  for (const auto& root : scene.Roots()) {
    const auto* canvas = root->GetComponent<Canvas>();
    const auto* rect = root->GetComponent<UiRect>();
    if (!canvas || !rect) continue;
    // The root's pivot, seen from its own bottom left corner: size (1080, 1920) with pivot (0.5,
    // 0.5) gives (540, 960).
    builder.Visit(*root, {rect->Size() * rect->pivot, CanvasScale(*canvas)}, std::nullopt);
  }
  return list;
}

std::optional<ScreenRect> UiDrawList::Place(const UiRect& rect) {
  Vector2 pivot;
  for (const UiRect* r = &rect; r; r = r->ParentRect()) {
    if (const auto* canvas = r->GetSceneObject().GetComponent<Canvas>()) {
      // The nearest canvas ends the walk and adds its own pivot point instead of a local position,
      // the same starting point Build uses for a root.
      pivot = pivot + r->Size() * r->pivot;
      return ToScreen(rect, pivot, CanvasScale(*canvas));
    }
    pivot = pivot + r->LocalPosition();
  }
  return std::nullopt;
}

const UiDrawList::Item* UiDrawList::Find(const SceneObject& object) const {
  for (const auto& item : _items)
    if (item.object == &object) return &item;
  return nullptr;
}
