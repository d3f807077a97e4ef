#pragma once

#include <string>

#include "engine/Color.h"
#include "engine/Component.h"

class ComponentFields;

// A UI text: what it shows and how, centred in its object's UI rectangle; glyphs are the renderer's.
class UiText : public Component {
 public:
  std::string text;
  // In UI units, so the text scales with its canvas.
  float fontSize = 32.0f;
  Color color;

  // Template fields: text, fontSize, color.
  static void Configure(UiText& text, const ComponentFields& fields);
};
