#pragma once

#include <memory>
#include <string>

#include "engine/UiDrawList.h"
#include "engine/window/UiPainter.h"

struct SDL_Renderer;
struct SDL_Surface;
struct SDL_Window;

// The desktop player's window: the device's screen, scaled down (never up) to fit the desktop with its
// aspect kept. The painter maps the frame's device pixels to the window's own. Needs SDL's video.
class PlayerWindow {
 public:
  // The device's sides in pixels; std::runtime_error when there is no display or no window.
  PlayerWindow(int width, int height, const std::string& title);
  ~PlayerWindow();
  PlayerWindow(const PlayerWindow&) = delete;
  PlayerWindow& operator=(const PlayerWindow&) = delete;

  // The device turned (or changed): the window takes the new sides, fitted to the desktop again.
  void Fit(int width, int height);
  int DeviceWidth() const { return _width; }
  int DeviceHeight() const { return _height; }

  void Paint(const UiDrawList& list, bool splash);
  // The painted frame as the window shows it, before it is presented; the caller frees it.
  SDL_Surface* ReadFrame() const;
  void Present();

  // Handles the window's events; true once its close button was pressed.
  bool HandleEvents();

 private:
  SDL_Window* _window = nullptr;
  SDL_Renderer* _renderer = nullptr;
  std::unique_ptr<UiPainter> _painter;
  int _width = 0;
  int _height = 0;
  bool _closed = false;
  // SDL's own software renderer, whose output is the window's surface.
  bool _software = false;
  bool _repaintWhole = false;
  // Painted since the last present.
  UiPainter::Rect _changed;
};
