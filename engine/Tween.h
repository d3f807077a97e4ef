#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "engine/Ease.h"

class UiRect;
struct TweenState;

// A handle to a running tween; it does not keep the tween alive.
class TweenHandle {
 public:
  TweenHandle() = default;
  bool IsActive() const;
  // Stops the tween where it is; its completion callback does not run.
  void Kill();

 private:
  friend class Tween;
  explicit TweenHandle(std::weak_ptr<TweenState> state) : _state(std::move(state)) {}
  std::weak_ptr<TweenState> _state;
};

// Tweens of UI elements, advanced once per frame by the running player's frame processing, by the
// frame's step. A tween starts moving on the frame after the one that made it, reaches its end value
// exactly once its duration has passed and then runs its completion callback (inside the engine's
// error boundary). A tween whose target is destroyed is dropped without its callback.
class Tween {
 public:
  Tween() = delete;

  // Moves the local x of target from where it is now to endValue over duration seconds.
  // snapping rounds every step to whole units.
  static TweenHandle MoveLocalX(UiRect& target, float endValue, float duration, Ease ease,
                                std::function<void()> onComplete = {}, bool snapping = false);

  // Tweens still running in the current player.
  static std::size_t ActiveCount();
};
