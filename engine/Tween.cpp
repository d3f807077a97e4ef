/*
 * Moves UI elements over time. MoveLocalX puts a TweenState into the current player's Runner, and
 * that player's frame processing calls Process, which advances the tweens, writes the positions
 * and drops what has finished. Handles hold the state weakly and act on it only through the
 * finished flag: Kill sets the flag, and the next Process removes the entry.
 */
#include "engine/Tween.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/Player.h"
#include "engine/UiRect.h"

struct TweenState {
  // Weak, so a running tween does not keep its target alive.
  std::weak_ptr<Component> target;
  float from = 0.0f;
  float to = 0.0f;
  float duration = 0.0f;
  Ease ease = Ease::Linear;
  bool snapping = false;
  std::function<void()> onComplete;
  unsigned long long madeOnFrame = 0;
  double elapsed = 0.0;
  bool finished = false;
};

namespace {
using State = TweenState;

// One per player; the player's frame processor owns it, so it goes when that player goes.
struct Runner {
  Player* player = nullptr;
  std::vector<std::shared_ptr<State>> tweens;

  void Process() {
    // A completion callback may start new tweens, and adding to the vector being walked would
    // break the loop, so it walks a copy. A tween killed by an earlier callback is caught by the
    // finished test.
    auto snapshot = tweens;
    for (auto& tween : snapshot) {
      if (tween->finished) continue;
      auto target = tween->target.lock();
      if (!target || target->IsDestroyed()) {
        tween->finished = true;
        continue;
      }
      // A tween made on frame 10 first moves on frame 11.
      if (player->FrameCount() <= tween->madeOnFrame) continue;
      tween->elapsed += player->DeltaTime();
      // A tolerance, so that a duration of a whole number of steps ends on that step.
      bool done = tween->duration <= 0.0f || tween->elapsed + 1e-9 >= tween->duration;
      // A finished tween takes its end value directly, which avoids rounding errors and a division
      // by a zero duration. Otherwise, 0.25 of 0.5 seconds gives t = 0.5; if Evaluate makes that
      // 0.75, a move from 100 to 300 stands at 250.
      float t = done ? 1.0f : static_cast<float>(tween->elapsed / tween->duration);
      float value = done ? tween->to : tween->from + (tween->to - tween->from) * Evaluate(tween->ease, t);
      if (tween->snapping) value = std::round(value);
      // The cast holds because MoveLocalX, which takes a UiRect, is what fills target.
      static_cast<UiRect&>(*target).SetLocalX(value);
      if (done) {
        // Set before the callback, so a handle asked inside it already reports the tween as
        // inactive.
        tween->finished = true;
        if (tween->onComplete) Player::Guard("tween completion", [&] { tween->onComplete(); });
      }
    }
    std::erase_if(tweens, [](const auto& t) { return t->finished; });
  }
};

std::vector<std::weak_ptr<Runner>>& Runners() {
  static std::vector<std::weak_ptr<Runner>> runners;
  return runners;
}

std::shared_ptr<Runner> RunnerOf(Player& player, bool create) {
  auto& runners = Runners();
  // An expired entry belongs to a player that is gone. Only live runners are compared by address,
  // so a new player at a reused address does not get an old runner.
  std::erase_if(runners, [](const auto& r) { return r.expired(); });
  for (auto& weak : runners)
    if (auto runner = weak.lock(); runner && runner->player == &player) return runner;
  if (!create) return nullptr;
  auto runner = std::make_shared<Runner>();
  runner->player = &player;
  player.AddFrameProcessor([runner] { runner->Process(); });
  runners.push_back(runner);
  return runner;
}
}  // namespace

bool TweenHandle::IsActive() const {
  auto state = _state.lock();
  return state && !state->finished;
}

void TweenHandle::Kill() {
  if (auto state = _state.lock()) state->finished = true;
}

TweenHandle Tween::MoveLocalX(UiRect& target, float endValue, float duration, Ease ease,
                              std::function<void()> onComplete, bool snapping) {
  Player& player = Player::Current();
  auto state = std::make_shared<State>();
  // The target must already be owned by a shared_ptr; otherwise the weak pointer is empty and
  // Process drops the tween.
  state->target = target.weak_from_this();
  state->from = target.LocalX();
  state->to = endValue;
  // A negative duration counts as zero, which ends the tween on its first step.
  state->duration = std::max(duration, 0.0f);
  state->ease = ease;
  state->snapping = snapping;
  state->onComplete = std::move(onComplete);
  state->madeOnFrame = player.FrameCount();
  RunnerOf(player, true)->tweens.push_back(state);
  return TweenHandle(state);
}

std::size_t Tween::ActiveCount() {
  if (!Player::Exists()) return 0;
  // Counting must not create a runner, since that would also add a frame processor to the player.
  auto runner = RunnerOf(Player::Current(), false);
  if (!runner) return 0;
  return std::count_if(runner->tweens.begin(), runner->tweens.end(),
                       [](const auto& t) { return !t->finished; });
}
