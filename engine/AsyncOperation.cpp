/*
 * Holds callbacks until an operation completes, then runs them through Player::Guard.
 */
#include "engine/AsyncOperation.h"

#include "engine/Player.h"

void AsyncOperation::OnCompleted(Callback callback) {
  if (!callback) return;
  if (_isDone) {
    Player::Guard("operation completion", [&] { callback(*this); });
    return;
  }
  _callbacks.push_back(std::move(callback));
}

void AsyncOperation::Complete() {
  if (_isDone) return;
  _isDone = true;
  _progress = 1.0f;
  // A callback may drop the last outside reference, so this one lasts until the loop ends.
  auto keepAlive = weak_from_this().lock();
  auto callbacks = std::move(_callbacks);
  _callbacks.clear();
  for (auto& callback : callbacks) Player::Guard("operation completion", [&] { callback(*this); });
}
