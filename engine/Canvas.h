#pragma once

#include "engine/Component.h"
#include "engine/Vector2.h"

// A root canvas: its rectangle covers the screen, measured in UI units, that is screen pixels divided
// by the scale factor of the canvas scaler on the same object (1 without one).
class Canvas : public Component {
 public:
  float ScaleFactor() const;
  Vector2 Size() const;
};
