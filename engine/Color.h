/*
 * Holds a colour as four bytes and parses it from hex text, giving nullopt for malformed input.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// An 8-bit RGBA colour, as templates write it: "#RRGGBB" or "#RRGGBBAA".
struct Color {
  std::uint8_t r = 255;
  std::uint8_t g = 255;
  std::uint8_t b = 255;
  std::uint8_t a = 255;

  static std::optional<Color> Parse(std::string_view text) {
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
    std::uint8_t channels[4] = {0, 0, 0, 255};
    // Two digits make a channel: seven characters fill three and leave alpha at 255, nine fill all
    // four. In "#FF8000" green reads 8 and 0, so 8 * 16 + 0 = 128.
    for (std::size_t c = 0; 1 + 2 * c < text.size(); ++c) {
      int high = HexDigit(text[1 + 2 * c]);
      int low = HexDigit(text[2 + 2 * c]);
      if (high < 0 || low < 0) return std::nullopt;
      channels[c] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return Color{channels[0], channels[1], channels[2], channels[3]};
  }

  friend bool operator==(Color, Color) = default;

 private:
  static int HexDigit(char d) {
    if (d >= '0' && d <= '9') return d - '0';
    if (d >= 'a' && d <= 'f') return d - 'a' + 10;
    if (d >= 'A' && d <= 'F') return d - 'A' + 10;
    return -1;
  }
};
