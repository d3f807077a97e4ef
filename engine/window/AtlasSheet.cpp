/*
 * Turns an atlas file into an ARGB surface and a map of named rectangles, all inside the
 * constructor, which throws at the first thing that does not hold. The JSON yields base64, the
 * base64 yields PNG bytes, and the PNG's declared size is checked before SDL_image decodes it.
 * Frames are checked last because their bounds come from the decoded surface, which the size and
 * pixel accessors also read.
 */
#include "engine/window/AtlasSheet.h"

#include <SDL.h>
#include <SDL_image.h>
#include <sodium.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "engine/window/PictureSize.h"

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("sprite atlas: " + what); }

std::vector<unsigned char> FromBase64(const std::string& text) {
  // Four characters carry three bytes, and the extra 3 cover a length that is no multiple of four:
  // 10 characters get 9 bytes of room. The real length replaces this below.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    Fail("its sheet is not base64");
  bytes.resize(length);
  return bytes;
}

}  // namespace

// Also runs when the constructor throws after the surface is set, since members already built are
// destroyed.
void AtlasSheet::SurfaceDeleter::operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }

AtlasSheet::AtlasSheet(std::span<const std::uint8_t> atlasFile) {
  auto atlas = nlohmann::json::parse(atlasFile.begin(), atlasFile.end(), nullptr, false);
  if (atlas.is_discarded() || !atlas.is_object()) Fail("not an atlas file");
  const auto sheet = atlas.find("sheet");
  if (sheet == atlas.end() || !sheet->is_object()) Fail("no sheet");
  if (const auto format = sheet->find("format"); format == sheet->end() || *format != "png") Fail("its sheet is not PNG");
  const auto data = sheet->find("data");
  if (data == sheet->end() || !data->is_string()) Fail("its sheet has no data");
  const std::vector<unsigned char> png = FromBase64(data->get<std::string>());
  if (const std::string refused = PictureSize::RefusePng(png.data(), png.size()); !refused.empty()) Fail("its sheet: " + refused);

  // The stream reads `png` in place, so the vector must outlive the decode; the 1 has SDL_image
  // close the stream even on failure.
  SDL_Surface* decoded = IMG_LoadTyped_RW(SDL_RWFromConstMem(png.data(), static_cast<int>(png.size())), 1, "PNG");
  if (!decoded) Fail(std::string("its sheet does not decode: ") + IMG_GetError());
  // Conversion makes a separate surface, so the decoded one is freed whether or not it succeeded.
  _surface.reset(SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0));
  SDL_FreeSurface(decoded);
  if (!_surface) Fail(std::string("its sheet does not convert: ") + SDL_GetError());
  const auto side = [&](const char* key) {
    const auto it = sheet->find(key);
    // A missing or non-integer side becomes -1, which no surface has, so it fails the comparison
    // below.
    return it != sheet->end() && it->is_number_integer() ? it->get<int>() : -1;
  };
  if (side("width") != Width() || side("height") != Height())
    Fail("its sheet is " + std::to_string(Width()) + "x" + std::to_string(Height()) + ", not the size the file says");

  const auto frames = atlas.find("frames");
  if (frames == atlas.end() || !frames->is_object()) Fail("no frames");
  for (const auto& [name, place] : frames->items()) {
    if (!place.is_array() || place.size() != 4 ||
        !std::all_of(place.begin(), place.end(), [](const auto& n) { return n.is_number_integer(); }))
      Fail("frame " + name + " is not [x, y, w, h]");
    const auto x = place[0].get<long long>(), y = place[1].get<long long>();
    const auto w = place[2].get<long long>(), h = place[3].get<long long>();
    // Ends are exclusive: on a sheet 100 wide, x 90 with w 10 fits and x 91 does not.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > Width() || y + h > Height())
      Fail("frame " + name + " is off the sheet");
    _frames.emplace(name, Frame{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h)});
  }
}

AtlasSheet::~AtlasSheet() = default;
// A moved-from sheet has no surface, so its size and pixels must not be asked for.
AtlasSheet::AtlasSheet(AtlasSheet&&) noexcept = default;
AtlasSheet& AtlasSheet::operator=(AtlasSheet&&) noexcept = default;

int AtlasSheet::Width() const { return _surface->w; }
int AtlasSheet::Height() const { return _surface->h; }

std::uint32_t AtlasSheet::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) throw std::out_of_range("no such pixel on the sheet");
  // Pitch counts bytes and may include row padding, so the row is found in bytes before x indexes
  // whole pixels.
  const auto* row = static_cast<const std::uint8_t*>(_surface->pixels) + static_cast<std::ptrdiff_t>(y) * _surface->pitch;
  return reinterpret_cast<const std::uint32_t*>(row)[x];
}
