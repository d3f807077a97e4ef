#pragma once

#include "engine/Component.h"
#include "engine/Vector2.h"

class ComponentFields;

enum class UiScaleMode {
  // The UI is measured in screen pixels times scaleFactor.
  ConstantPixelSize,
  // The UI is laid out for referenceResolution and scaled to the screen, by its width, its height or
  // a blend of both (matchWidthOrHeight: 0 width, 1 height).
  ScaleWithScreenSize,
};

// The UI scaler of a canvas: decides how many screen pixels one UI unit takes.
class CanvasScaler : public Component {
 public:
  UiScaleMode uiScaleMode = UiScaleMode::ConstantPixelSize;
  Vector2 referenceResolution{800.0f, 600.0f};
  float matchWidthOrHeight = 0.0f;
  float scaleFactor = 1.0f;

  // Screen pixels per UI unit for the current screen.
  float ScaleFactor() const;

  // Template fields: uiScaleMode ("ConstantPixelSize" or "ScaleWithScreenSize"), referenceResolution,
  // matchWidthOrHeight, scaleFactor.
  static void Configure(CanvasScaler& scaler, const ComponentFields& fields);
};
