#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "engine/UiDrawList.h"

struct SDL_Renderer;
struct SDL_Texture;
struct _TTF_Font;

// Paints a frame's UI draw list with one SDL renderer, in the screen's pixels: pictures from the
// built-in resources (decoded by SDL_image, kept as textures), plain fills, and texts set with SDL_ttf
// in the player's font. The desktop splash, when shown, covers everything.
class UiPainter {
 public:
  explicit UiPainter(SDL_Renderer* renderer);
  ~UiPainter();
  UiPainter(const UiPainter&) = delete;
  UiPainter& operator=(const UiPainter&) = delete;

  void Paint(const UiDrawList& list, bool splash, int width, int height);

  // The font file the player sets texts in; it has the glyphs of the host's Chinese texts.
  static std::string FontFile();
  // Whether the player's font has a glyph for every character of the UTF-8 text.
  bool FontCovers(const std::string& utf8);

  static constexpr const char* SplashPicture = "Textures/Splash.png";

 private:
  struct TextureDeleter {
    void operator()(SDL_Texture* texture) const;
  };
  struct FontDeleter {
    void operator()(_TTF_Font* font) const;
  };
  using Texture = std::unique_ptr<SDL_Texture, TextureDeleter>;
  using TextKey = std::tuple<std::string, int, std::uint32_t>;

  struct LoadedPicture {
    Texture texture;
    // Every pixel opaque: drawn without blending, which a software renderer does many times faster.
    bool opaque = false;
  };
  const LoadedPicture& Picture(const std::string& sprite);
  SDL_Texture* TextTexture(const std::string& text, int pixels, Color color, int& width, int& height);
  _TTF_Font* Font(int pixels);
  void PaintImage(const UiDrawList::Item& item);
  void PaintText(const UiDrawList::Item& item);
  void PaintSplash(int width, int height);

  SDL_Renderer* _renderer;
  std::map<std::string, LoadedPicture> _pictures;
  struct SetText {
    Texture texture;
    int width = 0;
    int height = 0;
  };
  std::map<TextKey, SetText> _texts;
  std::map<int, std::unique_ptr<_TTF_Font, FontDeleter>> _fonts;
};
