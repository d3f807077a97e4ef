#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/UiDrawList.h"

struct SDL_Renderer;
struct SDL_Surface;
struct SDL_Texture;
struct _TTF_Font;

// Paints a frame's UI draw list with one SDL renderer: pictures from the built-in resources (decoded by
// SDL_image), plain fills, and texts set with SDL_ttf in the player's font. The list is in the screen's
// pixels and the renderer's output may be smaller (a window fitted to the desktop): the painter maps
// the list to the output itself, and keeps each picture scaled once to the size it is drawn at and
// each text set at its output size, so that a frame is copies without scaling (which SDL's software
// renderer would otherwise redo for every picture of every frame). The desktop splash, when shown,
// covers everything.
class UiPainter {
 public:
  explicit UiPainter(SDL_Renderer* renderer);
  ~UiPainter();
  UiPainter(const UiPainter&) = delete;
  UiPainter& operator=(const UiPainter&) = delete;

  // A rectangle of the output, in its pixels; empty when w or h is not above 0.
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Empty() const { return w <= 0 || h <= 0; }
    // The smallest rectangle holding both.
    Rect With(const Rect& other) const;
    friend bool operator==(const Rect&, const Rect&) = default;
  };

  // Paints the frame and returns the part of the output it changed. width and height: the screen's
  // sides, which the list's pixels are of. retained: the output still holds the frame this painter
  // painted last (a software renderer's window surface does; a GPU's back buffer does not), so only
  // what changed since is painted again, and nothing when nothing did.
  Rect Paint(const UiDrawList& list, bool splash, int width, int height, bool retained = false);

  // The font file the player sets texts in; it has the glyphs of the host's Chinese texts.
  static std::string FontFile();
  // Whether the player's font has a glyph for every character of the UTF-8 text.
  bool FontCovers(const std::string& utf8);

  static constexpr const char* SplashPicture = "Textures/Splash.png";

 private:
  struct TextureDeleter {
    void operator()(SDL_Texture* texture) const;
  };
  struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const;
  };
  struct FontDeleter {
    void operator()(_TTF_Font* font) const;
  };
  using Texture = std::unique_ptr<SDL_Texture, TextureDeleter>;
  using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;
  using TextKey = std::tuple<std::string, int, std::uint32_t>;
  using ScaledKey = std::tuple<std::string, int, int>;

  struct LoadedPicture {
    // Decoded, in 32-bit ARGB; null when the picture cannot be shown.
    Surface pixels;
    // Every pixel opaque: drawn without blending, which a software renderer does many times faster.
    bool opaque = false;
  };
  const LoadedPicture& Picture(const std::string& sprite);
  // The picture at exactly width x height output pixels; null when it cannot be shown.
  SDL_Texture* Scaled(const std::string& sprite, int width, int height);
  SDL_Texture* TextTexture(const std::string& text, int pixels, Color color, int& width, int& height);
  _TTF_Font* Font(int pixels);
  // An item as it lands on the output; two frames' items compare equal when they look the same.
  struct Placed {
    UiDrawList::Item::Kind kind = UiDrawList::Item::Kind::Image;
    // Where it is drawn (a text: where its set pixels go), and the masks' clip when there are any.
    Rect target;
    bool clipped = false;
    Rect clip;
    Color color;
    std::string sprite;
    std::string text;
    int pixels = 0;
    Rect Extent() const;
    friend bool operator==(const Placed&, const Placed&) = default;
  };
  Rect Output(const ScreenRect& r) const;
  Placed Place(const UiDrawList::Item& item);
  void PaintImage(const Placed& item);
  void PaintText(const Placed& item);
  void PaintSplash(int width, int height);

  SDL_Renderer* _renderer;
  // The pixel format of what the renderer draws into (an SDL_PixelFormatEnum).
  std::uint32_t _outputFormat = 0;
  // Output pixels per screen pixel, across and down, for the frame being painted.
  float _scaleX = 1.0f;
  float _scaleY = 1.0f;
  // The frame painted last, as it landed.
  bool _painted = false;
  bool _lastSplash = false;
  std::vector<Placed> _last;
  std::map<std::string, LoadedPicture> _pictures;
  std::map<ScaledKey, Texture> _scaled;
  struct SetText {
    Texture texture;
    int width = 0;
    int height = 0;
  };
  std::map<TextKey, SetText> _texts;
  std::map<int, std::unique_ptr<_TTF_Font, FontDeleter>> _fonts;
};
