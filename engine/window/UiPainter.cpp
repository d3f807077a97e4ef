#include "engine/window/UiPainter.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "engine/BuiltinResources.h"
#include "engine/EngineLog.h"
#include "engine/WholeRead.h"
#include "engine/window/PictureSize.h"

#ifndef VORPEL_FONT_FILE
// Used when the build sets no path; the environment variable of the same name, read in FontFile(),
// goes before it.
#define VORPEL_FONT_FILE "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
#endif

namespace {

// Texts change every frame a download moves; the oldest sets go once there are this many. Scaled
// pictures likewise, should a layout animate a picture's size.
constexpr std::size_t kMaxTexts = 64;
// A loading-screen picture is a few hundred KB; far more is no picture to load.
constexpr std::uint64_t MaxPictureBytes = 64u << 20;
constexpr std::size_t kMaxScaled = 64;
const SDL_Color kSplashBackground{24, 28, 40, 255};

// Colours weighted by their alpha, and back: a picture scaled in between has no dark fringe where its
// edge meets transparent pixels.
void Premultiply(SDL_Surface* s, bool back) {
  for (int y = 0; y < s->h; ++y) {
    auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch);
    for (int x = 0; x < s->w; ++x) {
      Uint32 p = row[x];
      Uint32 a = p >> 24;
      // Opaque pixels are the same in both forms.
      if (a == 255) continue;
      auto channel = [&](int shift) {
        Uint32 c = (p >> shift) & 255;
        // Rounded to the nearest: 200 at alpha 128 becomes (25600 + 127) / 255 = 100, and going
        // back (25500 + 64) / 128 = 199, so a round trip may lose a step.
        if (!back) return (c * a + 127) / 255;
        // Alpha 0 has no colour to recover and would divide by zero. The cap is for a channel that
        // scaling left slightly above its alpha.
        return a == 0 ? 0 : std::min<Uint32>(255, (c * 255 + a / 2) / a);
      };
      row[x] = (a << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
    }
  }
}

// A bilinear scale reads 2 x 2 pixels; going down by more than half, it would skip pixels and alias, so
// the picture is first halved (each pixel the mean of four) until it is within a factor of two.
SDL_Surface* Resized(SDL_Surface* source, int width, int height) {
  // Weighting writes in place, and the source is the cached original, so a copy is worked on.
  SDL_Surface* from = SDL_DuplicateSurface(source);
  if (!from) return nullptr;
  Premultiply(from, false);
  while (from->w > 2 * width || from->h > 2 * height) {
    // Neither side goes below its target: 1000 x 50 on the way to 300 x 50 becomes 500 x 50, and
    // the last stretch does the rest.
    int w = std::max(width, from->w / 2);
    int h = std::max(height, from->h / 2);
    SDL_Surface* half = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    // If a halving fails, the last good size is kept in from and stretched directly: a coarser
    // picture rather than none.
    if (!half || SDL_SoftStretchLinear(from, nullptr, half, nullptr) != 0) {
      SDL_FreeSurface(half);
      break;
    }
    SDL_FreeSurface(from);
    from = half;
  }
  SDL_Surface* to = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (to && SDL_SoftStretchLinear(from, nullptr, to, nullptr) != 0) {
    SDL_FreeSurface(to);
    to = nullptr;
  }
  SDL_FreeSurface(from);
  if (to) Premultiply(to, true);
  return to;
}

// One warning per picture the player cannot show, not one a frame.
void WarnOnce(const std::string& what, const std::string& why) {
  // Kept for the whole process and keyed by the subject alone, so a second reason for the same
  // subject is not logged.
  static std::set<std::string> warned;
  if (warned.insert(what).second) EngineLog::Warning("Renderer: " + what + ": " + why);
}

// The colour as one integer for the text cache's key, red in the top byte: 255, 128, 0, 255 gives
// 0xFF8000FF.
std::uint32_t Packed(Color c) {
  return (std::uint32_t{c.r} << 24) | (std::uint32_t{c.g} << 16) | (std::uint32_t{c.b} << 8) | c.a;
}

}  // namespace

void UiPainter::TextureDeleter::operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
void UiPainter::SurfaceDeleter::operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
void UiPainter::FontDeleter::operator()(_TTF_Font* font) const { TTF_CloseFont(font); }

UiPainter::UiPainter(SDL_Renderer* renderer) : _renderer(renderer) {
  SDL_Window* window = SDL_RenderGetWindow(renderer);
  // A renderer that draws into a surface has no window; ARGB8888 is the format OffscreenCanvas
  // gives its surface.
  _outputFormat = window ? SDL_GetWindowPixelFormat(window) : static_cast<std::uint32_t>(SDL_PIXELFORMAT_ARGB8888);
  if (TTF_Init() != 0) throw std::runtime_error(std::string("the text library cannot start: ") + TTF_GetError());
}

UiPainter::~UiPainter() {
  // Textures must go while their renderer exists, which is why the owners reset the painter before
  // destroying it. Fonts must be closed before the text library quits.
  _texts.clear();
  _scaled.clear();
  _pictures.clear();
  _fonts.clear();
  TTF_Quit();
}

std::string UiPainter::FontFile() {
  // A variable set to nothing counts as unset.
  if (const char* font = std::getenv("VORPEL_FONT_FILE"); font && *font) return font;
  return VORPEL_FONT_FILE;
}

_TTF_Font* UiPainter::Font(int pixels) {
  auto it = _fonts.find(pixels);
  if (it != _fonts.end()) return it->second.get();
  // Opened without waiting and taken only as a regular file: a pipe at the name would hold the frame
  // loop for good, past the run's limits and its interrupts. Read as the library needs it, not whole
  // (the font with every Chinese glyph is some 20 MB).
  TTF_Font* font = nullptr;
  struct stat st {};
  const int fd = OpenRegularToRead(FontFile(), st);
  if (fd < 0) {
    WarnOnce("font " + FontFile(), errno == EINVAL ? std::string("not a file") : std::string(std::strerror(errno)));
  } else if (st.st_size == 0) {
    ::close(fd);
    WarnOnce("font " + FontFile(), "the file is empty");
  } else if (FILE* stream = ::fdopen(fd, "rb"); !stream) {
    ::close(fd);
    WarnOnce("font " + FontFile(), std::strerror(errno));
  } else if (SDL_RWops* in = SDL_RWFromFP(stream, SDL_TRUE); !in) {
    std::fclose(stream);
    WarnOnce("font " + FontFile(), SDL_GetError());
  } else if (!(font = TTF_OpenFontIndexRW(in, 1, pixels, 0))) {
    WarnOnce("font " + FontFile(), TTF_GetError());
  }
  return _fonts.emplace(pixels, font).first->second.get();
}

bool UiPainter::FontCovers(const std::string& utf8) {
  TTF_Font* font = Font(32);
  if (!font) return false;
  // Decode the UTF-8 by hand: SDL_ttf asks for code points.
  for (std::size_t i = 0; i < utf8.size();) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    // The lead byte's top bits give the length: 110 means two bytes, 1110 three, and whatever is
    // left is taken as four.
    int length = byte < 0x80 ? 1 : byte >> 5 == 6 ? 2 : byte >> 4 == 14 ? 3 : 4;
    // The mask keeps the lead byte's payload. For E4 B8 AD it is 0x0F, leaving 4; the next bytes
    // add 0x38 and 0x2D, six bits each, which makes 0x4E2D.
    Uint32 point = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length && i + k < utf8.size(); ++k) point = (point << 6) | (utf8[i + k] & 0x3F);
    i += static_cast<std::size_t>(length);
    // Spaces and control characters are not looked up, as they need no visible glyph.
    if (point > ' ' && !TTF_GlyphIsProvided32(font, point)) return false;
  }
  return true;
}

static bool Opaque(SDL_Surface* surface) {
  if (!SDL_ISPIXELFORMAT_ALPHA(surface->format->format)) return true;
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
  // False only costs speed: the picture is then blended, which gives the same pixels where alpha
  // is full.
  if (!argb) return false;
  bool opaque = true;
  for (int y = 0; y < argb->h && opaque; ++y) {
    const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) + y * argb->pitch);
    for (int x = 0; x < argb->w && opaque; ++x) opaque = (row[x] >> 24) == 0xFF;
  }
  SDL_FreeSurface(argb);
  return opaque;
}

const UiPainter::LoadedPicture& UiPainter::Picture(const std::string& sprite) {
  auto it = _pictures.find(sprite);
  if (it != _pictures.end()) return it->second;
  LoadedPicture picture;
  try {
    auto file = BuiltinResources::File(sprite);
    // Read only as a regular file of a bounded size: a pipe at the name would hold the frame loop for
    // good, past the run's limits.
    std::string bytes;
    const int error = ReadWholeRegularFile(file, bytes, MaxPictureBytes);
    SDL_Surface* surface = nullptr;
    if (error) {
      WarnOnce("picture \"" + sprite + "\"", error == EINVAL  ? std::string("not a file: ") + file.string()
                                            : error == EFBIG ? std::string("larger than a picture can be: ") + file.string()
                                                             : std::string(std::strerror(error)) + ": " + file.string());
    } else if (const std::string refused = PictureSize::RefusePng(bytes.data(), bytes.size()); !refused.empty()) {
      WarnOnce("picture \"" + sprite + "\"", refused + ": " + file.string());
    } else if (!(surface = IMG_LoadTyped_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1, "PNG"))) {
      WarnOnce("picture \"" + sprite + "\"", IMG_GetError());
    } else {
      picture.opaque = Opaque(surface);
      picture.pixels.reset(SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0));
      SDL_FreeSurface(surface);
      if (!picture.pixels) WarnOnce("picture \"" + sprite + "\"", SDL_GetError());
    }
  } catch (const std::exception& e) {
    WarnOnce("picture \"" + sprite + "\"", e.what());
  }
  return _pictures.emplace(sprite, std::move(picture)).first->second;
}

SDL_Texture* UiPainter::Scaled(const std::string& sprite, int width, int height) {
  ScaledKey key{sprite, width, height};
  auto it = _scaled.find(key);
  if (it != _scaled.end()) return it->second.get();
  const LoadedPicture& picture = Picture(sprite);
  // Nothing is cached for a failure here, so the next frame asks again; Picture() has already kept
  // the failed load.
  if (!picture.pixels || width <= 0 || height <= 0) return nullptr;
  Surface resized;
  if (picture.pixels->w != width || picture.pixels->h != height) {
    resized.reset(Resized(picture.pixels.get(), width, height));
    if (!resized) return nullptr;
  }
  // At its own size the picture's cached pixels are used directly, without a copy.
  SDL_Surface* pixels = resized ? resized.get() : picture.pixels.get();
  // An opaque picture in the output's own format is copied row by row, not converted pixel by pixel.
  if (picture.opaque && _outputFormat != SDL_PIXELFORMAT_UNKNOWN && _outputFormat != pixels->format->format) {
    if (SDL_Surface* converted = SDL_ConvertSurfaceFormat(pixels, _outputFormat, 0)) {
      // The old resized surface is freed here, so pixels must be pointed at the new one at once.
      // If the conversion fails, the unconverted pixels still serve.
      resized.reset(converted);
      pixels = converted;
    }
  }
  Texture texture(SDL_CreateTextureFromSurface(_renderer, pixels));
  if (!texture) {
    WarnOnce("picture \"" + sprite + "\" at " + std::to_string(width) + "x" + std::to_string(height), SDL_GetError());
    return nullptr;
  }
  SDL_SetTextureBlendMode(texture.get(), picture.opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  // The cache is emptied whole, so a texture pointer returned earlier may die at the next miss.
  // Callers draw with it before asking for another.
  if (_scaled.size() >= kMaxScaled) _scaled.clear();
  return _scaled.emplace(std::move(key), std::move(texture)).first->second.get();
}

// Edges rounded to whole output pixels, so that neighbours meet without a gap and a side is never a
// pixel short from truncation.
UiPainter::Rect UiPainter::Output(const ScreenRect& r) const {
  // The width comes from two rounded edges, not from a rounded width. At scale 0.5, x 3 and width
  // 5 give edges 2 and 4; a neighbour starting at 8 also begins at 4.
  int left = static_cast<int>(std::lround(r.x * _scaleX));
  int top = static_cast<int>(std::lround(r.y * _scaleY));
  return {left, top, static_cast<int>(std::lround(r.Right() * _scaleX)) - left,
          static_cast<int>(std::lround(r.Bottom() * _scaleY)) - top};
}

SDL_Texture* UiPainter::TextTexture(const std::string& text, int pixels, Color color, int& width, int& height) {
  // The colour is rendered into the glyphs, so it belongs to the key: a text that fades takes a
  // new texture for each step.
  TextKey key{text, pixels, Packed(color)};
  auto it = _texts.find(key);
  if (it == _texts.end()) {
    TTF_Font* font = Font(pixels);
    if (!font) return nullptr;
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{color.r, color.g, color.b, color.a});
    if (!surface) return nullptr;
    SetText set;
    set.texture.reset(SDL_CreateTextureFromSurface(_renderer, surface));
    set.width = surface->w;
    set.height = surface->h;
    SDL_FreeSurface(surface);
    if (_texts.size() >= kMaxTexts) _texts.clear();
    it = _texts.emplace(std::move(key), std::move(set)).first;
  }
  width = it->second.width;
  height = it->second.height;
  return it->second.texture.get();
}

namespace {

UiPainter::Rect Intersect(const UiPainter::Rect& a, const UiPainter::Rect& b) {
  int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  int right = std::min(a.x + a.w, b.x + b.w), bottom = std::min(a.y + a.h, b.y + b.h);
  // Rectangles that merely touch share no pixel; they give an empty result instead of a zero or
  // negative size.
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

SDL_Rect Sdl(const UiPainter::Rect& r) { return {r.x, r.y, r.w, r.h}; }

}  // namespace

UiPainter::Rect UiPainter::Rect::With(const Rect& other) const {
  // An empty rectangle must add nothing, or its position would stretch the bounds. Otherwise the
  // gap is included: 10 to 20 with 50 to 60 gives 10 to 60.
  if (Empty()) return other;
  if (other.Empty()) return *this;
  int left = std::min(x, other.x), top = std::min(y, other.y);
  int right = std::max(x + w, other.x + other.w), bottom = std::max(y + h, other.y + other.h);
  return {left, top, right - left, bottom - top};
}

// The pixels an item can touch, which is what has to be repainted when it changes.
UiPainter::Rect UiPainter::Placed::Extent() const { return clipped ? Intersect(target, clip) : target; }

// Resolves an item to output pixels without drawing it. Paint() compares these results between
// frames, so whatever affects an item's look must be stored in them, or a change would stay off
// the screen.
UiPainter::Placed UiPainter::Place(const UiDrawList::Item& item) {
  Placed p;
  p.kind = item.kind;
  p.color = item.color;
  if (item.clip) {
    p.clipped = true;
    p.clip = Output(*item.clip);
  }
  if (item.kind == UiDrawList::Item::Kind::Image) {
    p.sprite = item.sprite;
    p.target = Output(item.rect);
    return p;
  }
  // Set at its output size rather than scaled after: crisp in a fitted window.
  p.text = item.text;
  p.pixels = static_cast<int>(std::lround(item.fontPixels * _scaleY));
  int width = 0;
  int height = 0;
  // The text is rendered now, since its size is needed to centre it. One that is empty, too small
  // or fails keeps the default target, which PaintText() skips.
  if (p.text.empty() || p.pixels < 1 || !TextTexture(p.text, p.pixels, p.color, width, height)) return p;
  // Centred in its rectangle, on whole pixels so that it is copied without scaling.
  Rect r = Output(item.rect);
  // A text larger than its rectangle hangs over both sides alike: 140 in 100 starts at -20. Only
  // the item's clip cuts it.
  p.target = {r.x + (r.w - width) / 2, r.y + (r.h - height) / 2, width, height};
  return p;
}

void UiPainter::PaintImage(const Placed& item) {
  const Rect& r = item.target;
  if (r.Empty()) return;
  SDL_Rect target = Sdl(r);
  // Without a picture, whether none is named or it cannot be had, the rectangle is filled with the
  // item's colour.
  SDL_Texture* picture = item.sprite.empty() ? nullptr : Scaled(item.sprite, r.w, r.h);
  if (picture) {
    // A tinted or faded picture blends even where the picture itself is opaque.
    if (item.color.a < 255) SDL_SetTextureBlendMode(picture, SDL_BLENDMODE_BLEND);
    // The texture is shared by items with the same sprite and size, so colour and alpha are set
    // before each copy.
    SDL_SetTextureColorMod(picture, item.color.r, item.color.g, item.color.b);
    SDL_SetTextureAlphaMod(picture, item.color.a);
    SDL_RenderCopy(_renderer, picture, nullptr, &target);
    // Puts the shared texture back to plain copying for the next item that is not faded.
    if (item.color.a < 255 && Picture(item.sprite).opaque) SDL_SetTextureBlendMode(picture, SDL_BLENDMODE_NONE);
  } else {
    SDL_SetRenderDrawBlendMode(_renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(_renderer, item.color.r, item.color.g, item.color.b, item.color.a);
    SDL_RenderFillRect(_renderer, &target);
  }
}

void UiPainter::PaintText(const Placed& item) {
  if (item.target.Empty()) return;
  int width = 0;
  int height = 0;
  // Usually a cache hit after Place(); it is rendered anew if later texts emptied the cache in
  // between.
  SDL_Texture* texture = TextTexture(item.text, item.pixels, item.color, width, height);
  if (!texture) return;
  SDL_Rect target = Sdl(item.target);
  SDL_RenderCopy(_renderer, texture, nullptr, &target);
}

// Takes the output's size, not the device's. Without a usable picture the background alone is
// shown.
void UiPainter::PaintSplash(int width, int height) {
  SDL_SetRenderDrawBlendMode(_renderer, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(_renderer, kSplashBackground.r, kSplashBackground.g, kSplashBackground.b, 255);
  SDL_RenderFillRect(_renderer, nullptr);
  const LoadedPicture& loaded = Picture(SplashPicture);
  if (!loaded.pixels || loaded.pixels->w <= 0 || loaded.pixels->h <= 0) return;
  // Half the shorter side of the output, keeping the picture's aspect.
  const float pictureWidth = static_cast<float>(loaded.pixels->w);
  const float pictureHeight = static_cast<float>(loaded.pixels->h);
  float side = 0.5f * static_cast<float>(width < height ? width : height);
  // On a 720 x 1280 output the side is 360, so a 600 x 300 picture is scaled by 0.6 to 360 x 180
  // and placed at 180, 550.
  float scale = side / (pictureWidth > pictureHeight ? pictureWidth : pictureHeight);
  int w = static_cast<int>(std::lround(pictureWidth * scale));
  int h = static_cast<int>(std::lround(pictureHeight * scale));
  SDL_Texture* picture = Scaled(SplashPicture, w, h);
  if (!picture) return;
  // Set each time, since an image item of the same sprite and size may have left its tint on the
  // shared texture.
  SDL_SetTextureBlendMode(picture, SDL_BLENDMODE_BLEND);
  SDL_SetTextureColorMod(picture, 255, 255, 255);
  SDL_SetTextureAlphaMod(picture, 255);
  SDL_Rect target{(width - w) / 2, (height - h) / 2, w, h};
  SDL_RenderCopy(_renderer, picture, nullptr, &target);
}

UiPainter::Rect UiPainter::Paint(const UiDrawList& list, bool splash, int width, int height, bool retained) {
  int outputWidth = width;
  int outputHeight = height;
  // If the renderer cannot tell its size, the device's size is used, which makes the scale 1.
  if (SDL_GetRendererOutputSize(_renderer, &outputWidth, &outputHeight) != 0 || outputWidth <= 0 || outputHeight <= 0) {
    outputWidth = width;
    outputHeight = height;
  }
  // The device's sides must be above zero. A 1080 wide device in a 540 wide window gives 0.5.
  const float scaleX = static_cast<float>(outputWidth) / static_cast<float>(width);
  const float scaleY = static_cast<float>(outputHeight) / static_cast<float>(height);
  const bool rescaled = scaleX != _scaleX || scaleY != _scaleY;
  // A new output size (the device turned, the window was fitted anew): other sizes are not drawn again soon.
  if (rescaled) {
    _scaled.clear();
    _texts.clear();
  }
  // Must be stored before Place() runs, because Output() and the font sizes read it.
  _scaleX = scaleX;
  _scaleY = scaleY;

  std::vector<Placed> placed;
  // No items are placed under the splash, so the list kept for comparison is empty until it goes.
  if (!splash) {
    placed.reserve(list.Items().size());
    for (const auto& item : list.Items()) placed.push_back(Place(item));
  }
  const Rect whole{0, 0, outputWidth, outputHeight};
  Rect changed;
  // Items are compared by index, so a different count means a whole repaint, as does an output
  // that did not keep the last frame.
  if (!retained || !_painted || rescaled || splash != _lastSplash || placed.size() != _last.size()) {
    changed = whole;
  } else {
    // What an item covered and covers now is painted again, with whatever lies under and over it there.
    for (std::size_t i = 0; i < placed.size(); ++i)
      if (!(placed[i] == _last[i])) changed = changed.With(_last[i].Extent()).With(placed[i].Extent());
    // Items may reach past the output; the returned area must not.
    changed = Intersect(changed, whole);
  }
  _painted = true;
  _lastSplash = splash;
  // Stored before painting, which reads the items from here, and kept for the next frame's
  // comparison.
  _last = std::move(placed);
  // Nothing differs from the retained frame, so it is left as it stands.
  if (changed.Empty()) return changed;

  SDL_Rect area = Sdl(changed);
  SDL_RenderSetClipRect(_renderer, &area);
  SDL_SetRenderDrawBlendMode(_renderer, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(_renderer, 0, 0, 0, 255);
  // Not SDL_RenderClear, which ignores the clip.
  SDL_RenderFillRect(_renderer, &area);
  if (splash) {
    PaintSplash(outputWidth, outputHeight);
  } else {
    for (const auto& item : _last) {
      // Unchanged items are painted too where they overlap the changed area, since the fill has
      // just erased them. They go in list order, so later ones stay on top, and the clip keeps
      // blended items from being applied twice outside that area.
      Rect clip = item.clipped ? Intersect(item.clip, changed) : changed;
      if (clip.Empty() || Intersect(item.Extent(), clip).Empty()) continue;
      SDL_Rect sdlClip = Sdl(clip);
      SDL_RenderSetClipRect(_renderer, &sdlClip);
      if (item.kind == UiDrawList::Item::Kind::Image)
        PaintImage(item);
      else
        PaintText(item);
    }
  }
  // The clip stays with the renderer, so it is lifted for whatever draws next.
  SDL_RenderSetClipRect(_renderer, nullptr);
  return changed;
}
