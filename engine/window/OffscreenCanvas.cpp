#include "engine/window/OffscreenCanvas.h"

#include <SDL.h>

#include <stdexcept>
#include <string>

#include "engine/window/UiPainter.h"

OffscreenCanvas::OffscreenCanvas() = default;

OffscreenCanvas::~OffscreenCanvas() { Release(); }

void OffscreenCanvas::Release() {
  _painter.reset();
  if (_renderer) SDL_DestroyRenderer(_renderer);
  if (_surface) SDL_FreeSurface(_surface);
  _renderer = nullptr;
  _surface = nullptr;
}

void OffscreenCanvas::Paint(const UiDrawList& list, bool splash, int width, int height) {
  // A turned device gets a new surface; its textures go with the old renderer.
  if (!_surface || _surface->w != width || _surface->h != height) {
    Release();
    // The surface is allocated whole and painted all over, and the pictures on it are scaled to the
    // device's size (a picture that covers a tall screen is wider than the screen): a device of any
    // size the command line takes would otherwise have the system kill the run for its memory.
    if (width > MaxSide || height > MaxSide)
      throw std::runtime_error("the device's " + std::to_string(width) + "x" + std::to_string(height) +
                               " is too large to draw off-screen (at most " + std::to_string(MaxSide) + " pixels a side)");
    _surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!_surface) throw std::runtime_error(std::string("no memory for an off-screen frame: ") + SDL_GetError());
    _renderer = SDL_CreateSoftwareRenderer(_surface);
    if (!_renderer) {
      Release();
      throw std::runtime_error(std::string("no off-screen renderer: ") + SDL_GetError());
    }
    _painter = std::make_unique<UiPainter>(_renderer);
  }
  _painter->Paint(list, splash, width, height);
}
