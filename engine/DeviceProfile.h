#pragma once

#include <optional>
#include <string>
#include <string_view>

// A device the screen model stands for: its panel's sides in pixels and its density.
struct DeviceProfile {
  std::string name;
  int shortSide = 0;
  int longSide = 0;
  float dpi = 0.0f;

  static DeviceProfile Phone();   // 1080 x 2400 at 420 dpi
  static DeviceProfile Tablet();  // 1536 x 2048 at 264 dpi
  // "phone", "tablet", or sides and density as "1080x2400@420"; nothing for anything else.
  static std::optional<DeviceProfile> Parse(std::string_view text);
};
