/*
 * Works out the UI scale from the current screen size on each call, so a resize needs no
 * notification here. Configure fills the settings it reads from a template.
 */
#include "engine/CanvasScaler.h"

#include <algorithm>
#include <cmath>

#include "engine/ComponentFields.h"
#include "engine/Screen.h"

float CanvasScaler::ScaleFactor() const {
  if (uiScaleMode == UiScaleMode::ConstantPixelSize) return scaleFactor;
  // A zero, negative or NaN reference size would spoil the division and logarithm below.
  if (!(referenceResolution.x > 0.0f) || !(referenceResolution.y > 0.0f)) return 1.0f;
  // Blending in log space: a match of 0.5 on a screen twice as wide and equally tall scales by √2,
  // not by 1.5.
  float logWidth = std::log2(static_cast<float>(Screen::Width()) / referenceResolution.x);
  float logHeight = std::log2(static_cast<float>(Screen::Height()) / referenceResolution.y);
  float match = std::clamp(matchWidthOrHeight, 0.0f, 1.0f);
  // For 800x600 shown on 1600x2400 the logs are 1 and 2; a match of 0.5 gives 1.5, a scale of
  // about 2.83.
  return std::exp2(logWidth + (logHeight - logWidth) * match);
}

void CanvasScaler::Configure(CanvasScaler& scaler, const ComponentFields& fields) {
  if (fields.Has("uiScaleMode")) {
    auto mode = fields.String("uiScaleMode");
    if (mode == "ConstantPixelSize")
      scaler.uiScaleMode = UiScaleMode::ConstantPixelSize;
    else if (mode == "ScaleWithScreenSize")
      scaler.uiScaleMode = UiScaleMode::ScaleWithScreenSize;
    else
      fields.Fail("uiScaleMode", "\"" + mode + "\" is not ConstantPixelSize or ScaleWithScreenSize");
  }
  // The current value is the default, so an omitted field keeps it.
  scaler.referenceResolution = fields.Vector("referenceResolution", scaler.referenceResolution);
  scaler.matchWidthOrHeight = fields.Float("matchWidthOrHeight", scaler.matchWidthOrHeight);
  scaler.scaleFactor = fields.Float("scaleFactor", scaler.scaleFactor);
}
