#include "engine/window/PlayerWindow.h"

#include <SDL.h>

#include <algorithm>
#include <stdexcept>

#include "engine/window/UiPainter.h"

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + SDL_GetError()); }

// The window's size for a device screen: as large as the desktop's usable area allows, at most one
// window pixel per device pixel.
SDL_Point Fitted(int width, int height, int display) {
  SDL_Rect usable{0, 0, width, height};
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0) SDL_GetDisplayBounds(display, &usable);
  double scale = std::min({1.0, static_cast<double>(usable.w) / width, static_cast<double>(usable.h) / height});
  return {std::max(1, static_cast<int>(width * scale)), std::max(1, static_cast<int>(height * scale))};
}

}  // namespace

PlayerWindow::PlayerWindow(int width, int height, const std::string& title) : _width(width), _height(height) {
  // The run keeps its own interrupt handling.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) Fail("no display for a window");
  // SDL falls back to drivers that show nothing; those count only when asked for by name.
  std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && !SDL_getenv("SDL_VIDEODRIVER")) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error("no display for a window");
  }
  SDL_Point size = Fitted(width, height, 0);
  _window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.x, size.y, 0);
  if (!_window) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    Fail("the window cannot open");
  }
  // SDL's software renderer would otherwise hand each frame to a second renderer of its own, on OpenGL,
  // to reach the window: with no GPU that is a multi-threaded rasteriser per present. X11's shared
  // memory reaches the window directly. (The environment's SDL_FRAMEBUFFER_ACCELERATION still wins.)
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // No vsync: the player paces its frames to the target frame rate itself.
  _renderer = SDL_CreateRenderer(_window, -1, 0);
  if (!_renderer) {
    SDL_DestroyWindow(_window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    Fail("the window has no renderer");
  }
  SDL_RendererInfo info{};
  _software = SDL_GetRendererInfo(_renderer, &info) == 0 && info.name && std::string(info.name) == "software";
  _painter = std::make_unique<UiPainter>(_renderer);
}

// SDL's video stays up once started, for the process: quitting it unloads the display libraries it
// opened, with what they keep for the process, and a later window would load them all again.
PlayerWindow::~PlayerWindow() {
  _painter.reset();
  SDL_DestroyRenderer(_renderer);
  SDL_DestroyWindow(_window);
}

void PlayerWindow::Fit(int width, int height) {
  if (width == _width && height == _height) return;
  _width = width;
  _height = height;
  int display = SDL_GetWindowDisplayIndex(_window);
  SDL_Point size = Fitted(width, height, display < 0 ? 0 : display);
  SDL_SetWindowSize(_window, size.x, size.y);
  SDL_SetWindowPosition(_window, SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display),
                        SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display));
}

void PlayerWindow::Paint(const UiDrawList& list, bool splash) {
  // SDL's software renderer draws into the window's surface, which keeps the last frame: only what
  // changed is painted, and only that is sent to the display.
  const bool retained = _software && !_repaintWhole;
  _repaintWhole = false;
  _changed = _changed.With(_painter->Paint(list, splash, _width, _height, retained));
  // SDL may batch drawing until the present; done now, the present at the deadline only sends pixels.
  SDL_RenderFlush(_renderer);
}

SDL_Surface* PlayerWindow::ReadFrame() const {
  int width = 0;
  int height = 0;
  if (SDL_GetRendererOutputSize(_renderer, &width, &height) != 0) return nullptr;
  SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!frame) return nullptr;
  // The frame fills the output (the window keeps the device's aspect), so its viewport is the whole of it.
  if (SDL_RenderReadPixels(_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, frame->pixels, frame->pitch) != 0) {
    SDL_FreeSurface(frame);
    return nullptr;
  }
  return frame;
}

void PlayerWindow::Present() {
  if (!_software) {
    SDL_RenderPresent(_renderer);
    return;
  }
  if (_changed.Empty()) return;
  // What SDL_RenderPresent does for the software renderer, for the changed part alone.
  SDL_Rect area{_changed.x, _changed.y, _changed.w, _changed.h};
  SDL_UpdateWindowSurfaceRects(_window, &area, 1);
  _changed = {};
}

bool PlayerWindow::HandleEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) _closed = true;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) _closed = true;
    // The display lost what the window showed, or the window has a new surface.
    if (event.type == SDL_WINDOWEVENT &&
        (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
      _repaintWhole = true;
  }
  return _closed;
}
