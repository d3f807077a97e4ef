#include "engine/window/UiPainter.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cmath>
#include <cstdlib>
#include <set>

#include "engine/BuiltinResources.h"
#include "engine/EngineLog.h"

#ifndef VORPEL_FONT_FILE
#define VORPEL_FONT_FILE "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
#endif

namespace {

// Texts change every frame a download moves; the oldest sets go once there are this many.
constexpr std::size_t kMaxTexts = 64;
const SDL_Color kSplashBackground{24, 28, 40, 255};

SDL_Rect Pixels(const ScreenRect& r) {
  int left = static_cast<int>(std::lround(r.x));
  int top = static_cast<int>(std::lround(r.y));
  return {left, top, static_cast<int>(std::lround(r.Right())) - left, static_cast<int>(std::lround(r.Bottom())) - top};
}

// One warning per picture the player cannot show, not one a frame.
void WarnOnce(const std::string& what, const std::string& why) {
  static std::set<std::string> warned;
  if (warned.insert(what).second) EngineLog::Warning("Renderer: " + what + ": " + why);
}

std::uint32_t Packed(Color c) {
  return (std::uint32_t{c.r} << 24) | (std::uint32_t{c.g} << 16) | (std::uint32_t{c.b} << 8) | c.a;
}

}  // namespace

void UiPainter::TextureDeleter::operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
void UiPainter::FontDeleter::operator()(_TTF_Font* font) const { TTF_CloseFont(font); }

UiPainter::UiPainter(SDL_Renderer* renderer) : _renderer(renderer) {
  if (TTF_Init() != 0) throw std::runtime_error(std::string("the text library cannot start: ") + TTF_GetError());
}

UiPainter::~UiPainter() {
  _texts.clear();
  _pictures.clear();
  _fonts.clear();
  TTF_Quit();
}

std::string UiPainter::FontFile() {
  if (const char* font = std::getenv("VORPEL_FONT_FILE"); font && *font) return font;
  return VORPEL_FONT_FILE;
}

_TTF_Font* UiPainter::Font(int pixels) {
  auto it = _fonts.find(pixels);
  if (it != _fonts.end()) return it->second.get();
  TTF_Font* font = TTF_OpenFontIndex(FontFile().c_str(), pixels, 0);
  if (!font) WarnOnce("font " + FontFile(), TTF_GetError());
  return _fonts.emplace(pixels, font).first->second.get();
}

bool UiPainter::FontCovers(const std::string& utf8) {
  TTF_Font* font = Font(32);
  if (!font) return false;
  // Decode the UTF-8 by hand: SDL_ttf asks for code points.
  for (std::size_t i = 0; i < utf8.size();) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    int length = byte < 0x80 ? 1 : byte >> 5 == 6 ? 2 : byte >> 4 == 14 ? 3 : 4;
    Uint32 point = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length && i + k < utf8.size(); ++k) point = (point << 6) | (utf8[i + k] & 0x3F);
    i += static_cast<std::size_t>(length);
    if (point > ' ' && !TTF_GlyphIsProvided32(font, point)) return false;
  }
  return true;
}

static bool Opaque(SDL_Surface* surface) {
  if (!SDL_ISPIXELFORMAT_ALPHA(surface->format->format)) return true;
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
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
    SDL_Surface* surface = IMG_Load(file.string().c_str());
    if (surface) {
      picture.opaque = Opaque(surface);
      picture.texture.reset(SDL_CreateTextureFromSurface(_renderer, surface));
      SDL_FreeSurface(surface);
    }
    if (!picture.texture) WarnOnce("picture \"" + sprite + "\"", IMG_GetError());
  } catch (const std::exception& e) {
    WarnOnce("picture \"" + sprite + "\"", e.what());
  }
  return _pictures.emplace(sprite, std::move(picture)).first->second;
}

SDL_Texture* UiPainter::TextTexture(const std::string& text, int pixels, Color color, int& width, int& height) {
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

void UiPainter::PaintImage(const UiDrawList::Item& item) {
  // Edges rounded to whole pixels, so that neighbours meet without a gap and a side is never a pixel
  // short from truncation.
  SDL_Rect target = Pixels(item.rect);
  const LoadedPicture* loaded = item.sprite.empty() ? nullptr : &Picture(item.sprite);
  SDL_Texture* picture = loaded ? loaded->texture.get() : nullptr;
  if (picture) {
    bool blend = !loaded->opaque || item.color.a < 255;
    SDL_SetTextureBlendMode(picture, blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    SDL_SetTextureColorMod(picture, item.color.r, item.color.g, item.color.b);
    SDL_SetTextureAlphaMod(picture, item.color.a);
    SDL_RenderCopy(_renderer, picture, nullptr, &target);
  } else {
    SDL_SetRenderDrawBlendMode(_renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(_renderer, item.color.r, item.color.g, item.color.b, item.color.a);
    SDL_RenderFillRect(_renderer, &target);
  }
}

void UiPainter::PaintText(const UiDrawList::Item& item) {
  if (item.text.empty()) return;
  int pixels = static_cast<int>(std::lround(item.fontPixels));
  if (pixels < 1) return;
  int width = 0;
  int height = 0;
  SDL_Texture* texture = TextTexture(item.text, pixels, item.color, width, height);
  if (!texture) return;
  // Centred in its rectangle, at the size it was set in.
  SDL_FRect target{item.rect.x + (item.rect.width - static_cast<float>(width)) / 2.0f,
                   item.rect.y + (item.rect.height - static_cast<float>(height)) / 2.0f, static_cast<float>(width),
                   static_cast<float>(height)};
  SDL_RenderCopyF(_renderer, texture, nullptr, &target);
}

void UiPainter::PaintSplash(int width, int height) {
  SDL_SetRenderDrawBlendMode(_renderer, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(_renderer, kSplashBackground.r, kSplashBackground.g, kSplashBackground.b, 255);
  SDL_RenderFillRect(_renderer, nullptr);
  SDL_Texture* picture = Picture(SplashPicture).texture.get();
  if (!picture) return;
  SDL_SetTextureBlendMode(picture, SDL_BLENDMODE_BLEND);
  int pictureWidth = 0;
  int pictureHeight = 0;
  SDL_QueryTexture(picture, nullptr, nullptr, &pictureWidth, &pictureHeight);
  if (pictureWidth <= 0 || pictureHeight <= 0) return;
  // Half the shorter side, keeping the picture's aspect.
  float side = 0.5f * static_cast<float>(width < height ? width : height);
  float scale = side / static_cast<float>(pictureWidth > pictureHeight ? pictureWidth : pictureHeight);
  float w = static_cast<float>(pictureWidth) * scale;
  float h = static_cast<float>(pictureHeight) * scale;
  SDL_FRect target{(static_cast<float>(width) - w) / 2.0f, (static_cast<float>(height) - h) / 2.0f, w, h};
  SDL_SetTextureColorMod(picture, 255, 255, 255);
  SDL_SetTextureAlphaMod(picture, 255);
  SDL_RenderCopyF(_renderer, picture, nullptr, &target);
}

void UiPainter::Paint(const UiDrawList& list, bool splash, int width, int height) {
  SDL_RenderSetClipRect(_renderer, nullptr);
  SDL_SetRenderDrawBlendMode(_renderer, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(_renderer, 0, 0, 0, 255);
  SDL_RenderClear(_renderer);
  if (splash) {
    PaintSplash(width, height);
    return;
  }
  for (const auto& item : list.Items()) {
    if (item.clip) {
      SDL_Rect clip = Pixels(*item.clip);
      if (clip.w <= 0 || clip.h <= 0) continue;
      SDL_RenderSetClipRect(_renderer, &clip);
    } else {
      SDL_RenderSetClipRect(_renderer, nullptr);
    }
    if (item.kind == UiDrawList::Item::Kind::Image)
      PaintImage(item);
    else
      PaintText(item);
  }
  SDL_RenderSetClipRect(_renderer, nullptr);
}
