/*
 * Turns a device description into panel sides and density, either from a built-in profile or by
 * splitting sides and density out of the text.
 */
#include "engine/DeviceProfile.h"

#include <algorithm>
#include <charconv>
#include <cmath>

DeviceProfile DeviceProfile::Phone() { return {"phone", 1080, 2400, 420.0f}; }
DeviceProfile DeviceProfile::Tablet() { return {"tablet", 1536, 2048, 264.0f}; }

namespace {
template <class T>
bool ParseWhole(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole piece must be consumed, so "420dpi" fails instead of reading as 420.
  return ec == std::errc{} && end == text.data() + text.size();
}
}  // namespace

std::optional<DeviceProfile> DeviceProfile::Parse(std::string_view text) {
  if (text == "phone") return Phone();
  if (text == "tablet") return Tablet();
  auto x = text.find('x');
  auto at = text.find('@');
  if (x == std::string_view::npos || at == std::string_view::npos || at < x) return std::nullopt;
  int a = 0, b = 0;
  float dpi = 0.0f;
  if (!ParseWhole(text.substr(0, x), a) || !ParseWhole(text.substr(x + 1, at - x - 1), b) ||
      !ParseWhole(text.substr(at + 1), dpi))
    return std::nullopt;
  if (a <= 0 || b <= 0 || !(dpi >= 0.0f) || !std::isfinite(dpi)) return std::nullopt;
  // Sides may come in either order: "2400x1080@420" gives shortSide 1080 and longSide 2400, while
  // name keeps the text as written.
  return DeviceProfile{std::string(text), std::min(a, b), std::max(a, b), dpi};
}
