#pragma once

#include <memory>

#include "engine/UiDrawList.h"

struct SDL_Renderer;
struct SDL_Surface;
class UiPainter;

// Frames painted into memory at the device's size with SDL's software renderer: pictures of a run
// that has no window. Needs no display.
class OffscreenCanvas {
 public:
  OffscreenCanvas();
  ~OffscreenCanvas();
  OffscreenCanvas(const OffscreenCanvas&) = delete;
  OffscreenCanvas& operator=(const OffscreenCanvas&) = delete;

  // Frames wider or taller than this are refused.
  static constexpr int MaxSide = 4096;

  // Throws where the frame cannot be made.
  void Paint(const UiDrawList& list, bool splash, int width, int height);
  // The last painted frame; owned by the canvas.
  SDL_Surface* Frame() const { return _surface; }

 private:
  void Release();

  SDL_Surface* _surface = nullptr;
  SDL_Renderer* _renderer = nullptr;
  std::unique_ptr<UiPainter> _painter;
};
