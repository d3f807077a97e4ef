/*
 * Derives a canvas's size in UI units from the screen and the scaler beside it.
 */
#include "engine/Canvas.h"

#include "engine/CanvasScaler.h"
#include "engine/SceneObject.h"
#include "engine/Screen.h"

float Canvas::ScaleFactor() const {
  const auto* scaler = GetSceneObject().GetComponent<CanvasScaler>();
  return scaler ? scaler->ScaleFactor() : 1.0f;
}

Vector2 Canvas::Size() const {
  float factor = ScaleFactor();
  // The negated test also turns NaN into 1.
  if (!(factor > 0.0f)) factor = 1.0f;
  return {static_cast<float>(Screen::Width()) / factor, static_cast<float>(Screen::Height()) / factor};
}
