#pragma once

#include <string>

#include "engine/Component.h"

// A UI text: what it shows, no glyphs.
class UiText : public Component {
 public:
  std::string text;
};
