/*
 * Decodes an image file once, in the constructor, into a gapless array of 32-bit ARGB pixels. No
 * SDL surface outlives the constructor, so At and Region read plain memory, finding a pixel at y *
 * width + x.
 */
#include "tests/engine/window/Picture.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <stdexcept>

Picture::Picture(const std::filesystem::path& file) {
  SDL_Surface* loaded = IMG_Load(file.string().c_str());
  if (!loaded) throw std::runtime_error("cannot read " + file.string() + ": " + IMG_GetError());
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  if (!argb) throw std::runtime_error("cannot convert " + file.string());
  _width = argb->w;
  _height = argb->h;
  _pixels.resize(static_cast<std::size_t>(_width) * _height);
  for (int y = 0; y < _height; ++y) {
    // SDL may pad each row, so pitch, counted in bytes, can exceed width * 4; rows are therefore
    // copied one by one.
    const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(argb->pixels) + y * argb->pitch);
    std::copy(row, row + _width, _pixels.begin() + static_cast<std::ptrdiff_t>(y) * _width);
  }
  SDL_FreeSurface(argb);
}

Rgb Picture::At(int x, int y) const {
  std::uint32_t p = _pixels.at(static_cast<std::size_t>(y) * _width + x);
  return {static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
}

std::vector<std::uint32_t> Picture::Region(int x, int y, int width, int height) const {
  std::vector<std::uint32_t> region;
  // The rectangle is clipped to the picture: x = -2 with width 5 gives columns 0 to 2.
  for (int row = std::max(0, y); row < std::min(_height, y + height); ++row)
    for (int col = std::max(0, x); col < std::min(_width, x + width); ++col)
      region.push_back(_pixels[static_cast<std::size_t>(row) * _width + col]);
  return region;
}
