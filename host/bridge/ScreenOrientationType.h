#pragma once

#include <cstdint>

// The two orientations the UI is laid out for; the values are the platform's orientation codes.
enum class ScreenOrientationType : std::int32_t {
  Portrait = 1,
  Landscape = 3,
};
