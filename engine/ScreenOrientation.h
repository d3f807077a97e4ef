#pragma once

#include <cstdint>

// The platform's orientation codes; their numbers are stored in preferences, so they are fixed.
enum class ScreenOrientation : int32_t {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeLeft = 3,
  LandscapeRight = 4,
  // Only as a request: the screen follows the device within the allowed orientations.
  AutoRotation = 5,
};

inline bool IsLandscape(ScreenOrientation o) {
  return o == ScreenOrientation::LandscapeLeft || o == ScreenOrientation::LandscapeRight;
}
