#pragma once

#include "engine/Component.h"
#include "engine/Vector2.h"

class ComponentFields;

// A UI rectangle. Its placement is stored as the anchored position: the offset of its pivot from the
// anchor reference point in the parent rectangle. The local position (the pivot in the parent's own
// space, whose origin is the parent's pivot) follows from it and the parent's size. Anchors are
// normalised points of the parent; apart anchors stretch the rectangle with its parent.
class UiRect : public Component {
 public:
  Vector2 anchorMin{0.5f, 0.5f};
  Vector2 anchorMax{0.5f, 0.5f};
  Vector2 pivot{0.5f, 0.5f};
  // The size beyond what the anchors give: the whole size when both anchors are one point.
  Vector2 sizeDelta{100.0f, 100.0f};
  Vector2 anchoredPosition{0.0f, 0.0f};

  // The rectangle's size. A canvas's own rectangle is sized by its canvas and cannot be set.
  Vector2 Size() const;
  void SetSize(Vector2 size);

  Vector2 LocalPosition() const;
  void SetLocalPosition(Vector2 position);
  float LocalX() const { return LocalPosition().x; }
  void SetLocalX(float x);

  // The nearest rectangle among the scene object's parents; null at the top.
  UiRect* ParentRect() const;

  // Template fields: size, anchoredPosition, anchorMin, anchorMax, pivot, each [x, y].
  static void Configure(UiRect& rect, const ComponentFields& fields);

 private:
  Vector2 AnchorReference() const;
};
