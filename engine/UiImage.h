#pragma once

#include <string>

#include "engine/Color.h"
#include "engine/Component.h"

class ComponentFields;

// A UI image: fills its object's UI rectangle with a picture from the built-in resources, tinted by
// color, or with the plain colour when it names none.
class UiImage : public Component {
 public:
  // A path below the built-in resource folder ("Textures/LoadingBg.png"); empty for a plain fill.
  std::string sprite;
  Color color;

  // Template fields: sprite, color ("#RRGGBB" or "#RRGGBBAA").
  static void Configure(UiImage& image, const ComponentFields& fields);
};
