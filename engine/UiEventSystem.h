#pragma once

#include <memory>

#include "engine/Component.h"

// The UI input event system of a scene; the one woken last is the current one.
class UiEventSystem : public Component {
 public:
  // Pixels a pointer must travel before a press becomes a drag.
  int pixelDragThreshold = 10;

  void Awake() override;
  // Null when there is none, or the current one was destroyed.
  static UiEventSystem* Current();
};
