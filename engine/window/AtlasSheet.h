#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

struct SDL_Surface;

// A sprite atlas's picture: the sheet an atlas file carries (PNG in base64, beside the sprites' names),
// decoded by SDL_image, and where each sprite sits on it. The file is the one a package load returns:
//   {"sprites": [...], "sheet": {"format": "png", "width": W, "height": H, "data": "..."},
//    "frames": {"NAME": [x, y, w, h], ...}}
class AtlasSheet {
 public:
  struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
  };

  // std::runtime_error naming what is wrong: no sheet, a sheet that does not decode or is not the size
  // the file says, a frame off the sheet.
  explicit AtlasSheet(std::span<const std::uint8_t> atlasFile);
  ~AtlasSheet();
  AtlasSheet(AtlasSheet&&) noexcept;
  AtlasSheet& operator=(AtlasSheet&&) noexcept;

  int Width() const;
  int Height() const;
  // 0xAARRGGBB.
  std::uint32_t Pixel(int x, int y) const;
  const std::map<std::string, Frame>& Frames() const { return _frames; }
  // The decoded sheet, in 32-bit ARGB; owned by the sheet.
  SDL_Surface* Surface() const { return _surface.get(); }

 private:
  struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const;
  };
  std::unique_ptr<SDL_Surface, SurfaceDeleter> _surface;
  std::map<std::string, Frame> _frames;
};
