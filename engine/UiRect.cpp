/*
 * Turns anchors, pivot and size delta into a size and a position, walking up the scene objects to
 * the nearest parent rectangle. Nothing is cached: each call recurses through the parents until it
 * meets a canvas or a rectangle without a parent.
 */
#include "engine/UiRect.h"

#include "engine/Canvas.h"
#include "engine/ComponentFields.h"
#include "engine/SceneObject.h"

UiRect* UiRect::ParentRect() const {
  for (SceneObject* o = GetSceneObject().Parent(); o; o = o->Parent())
    if (auto* rect = o->GetComponent<UiRect>()) return rect;
  return nullptr;
}

Vector2 UiRect::Size() const {
  if (const auto* canvas = GetSceneObject().GetComponent<Canvas>()) return canvas->Size();
  const UiRect* parent = ParentRect();
  if (!parent) return sizeDelta;
  // Anchors at 0 and 1 in a parent 400 wide, with a delta of -20, give 380.
  return (anchorMax - anchorMin) * parent->Size() + sizeDelta;
}

void UiRect::SetSize(Vector2 size) {
  if (GetSceneObject().GetComponent<Canvas>()) return;
  const UiRect* parent = ParentRect();
  // The inverse of Size(), so the anchors must be set before the size.
  sizeDelta = parent ? size - (anchorMax - anchorMin) * parent->Size() : size;
}

Vector2 UiRect::AnchorReference() const {
  const UiRect* parent = ParentRect();
  if (!parent) return {};
  Vector2 parentSize = parent->Size();
  // The parent's minimum corner seen from its pivot: pivot 0.5 of 400 gives -200, so an anchor at
  // 0.75 lands at 100.
  Vector2 parentMin = parent->pivot * parentSize * -1.0f;
  Vector2 anchor{anchorMin.x + (anchorMax.x - anchorMin.x) * pivot.x,
                 anchorMin.y + (anchorMax.y - anchorMin.y) * pivot.y};
  return parentMin + anchor * parentSize;
}

Vector2 UiRect::LocalPosition() const { return AnchorReference() + anchoredPosition; }

void UiRect::SetLocalPosition(Vector2 position) { anchoredPosition = position - AnchorReference(); }

void UiRect::SetLocalX(float x) { anchoredPosition.x = x - AnchorReference().x; }

void UiRect::Configure(UiRect& rect, const ComponentFields& fields) {
  rect.anchorMin = fields.Vector("anchorMin", rect.anchorMin);
  rect.anchorMax = fields.Vector("anchorMax", rect.anchorMax);
  rect.pivot = fields.Vector("pivot", rect.pivot);
  rect.sizeDelta = fields.Vector("size", rect.sizeDelta);
  rect.anchoredPosition = fields.Vector("anchoredPosition", rect.anchoredPosition);
}
