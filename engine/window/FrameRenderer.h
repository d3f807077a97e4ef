#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class Player;

// The engine's renderer: once a frame, after the frame's end-of-frame step, it draws the UI model of the
// player's scene into a window (when one is asked for) and into the pictures asked for, as PNG files
// (read from the window, or painted off-screen at the device's size when there is none). Without it the
// same frames run headless. While the desktop activity's splash is up, the splash covers the frame. A
// frame painted into the window is shown first thing in the next frame: a paced loop begins each frame
// at its deadline, so the window changes at even intervals whatever a frame's work took.
class FrameRenderer {
 public:
  struct Options {
    bool window = false;
    // Where the renderer says what it did (a picture written or not); nothing by default.
    std::function<void(const std::string&)> say;
  };

  // std::runtime_error when a window is asked for and cannot open.
  explicit FrameRenderer(Options options);
  ~FrameRenderer();
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  // Draws the player's frames from now on, until the renderer goes.
  void Attach(Player& player);

  // A picture of the first frame drawn at or after that many seconds of the player's time.
  void PictureAt(double seconds, std::filesystem::path file);
  std::size_t PendingPictures() const;

  bool HasWindow() const;
  // The window's close button was pressed.
  bool CloseRequested() const;
  // Whether the last frame drawn showed the desktop splash.
  bool SplashShown() const;

  // When the window last showed a new frame.
  std::chrono::steady_clock::time_point LastShown() const;

  // One frame: what the attached player calls, at the end of a frame and at the start of the next.
  void DrawFrame();
  void ShowFrame();

 private:
  struct State;
  std::unique_ptr<State> _state;
};
