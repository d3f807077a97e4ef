#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A PNG the renderer wrote, decoded with SDL_image, for reading pixels back.
struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(Rgb, Rgb) = default;
};

class Picture {
 public:
  explicit Picture(const std::filesystem::path& file);
  int Width() const { return _width; }
  int Height() const { return _height; }
  Rgb At(int x, int y) const;
  // The raw pixels of a rectangle, to tell two pictures of the same place apart.
  std::vector<std::uint32_t> Region(int x, int y, int width, int height) const;

 private:
  int _width = 0;
  int _height = 0;
  std::vector<std::uint32_t> _pixels;  // ARGB
};
