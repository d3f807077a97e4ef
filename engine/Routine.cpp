/*
 * Turns each co_await in a routine into a wait record in its promise, which the player checks each
 * frame to decide when to resume. A Suspend holding true lets the routine run on without
 * suspending. Routine owns the coroutine frame until Release(); RoutineState then destroys it,
 * while handles only watch that state weakly.
 */
#include "engine/Routine.h"

#include <stdexcept>

#include "engine/Component.h"
#include "engine/Player.h"

using Suspend = Routine::promise_type::Suspend;

Suspend Routine::promise_type::await_transform(NextFrame) {
  wait = {};
  wait.kind = RoutineWait::Kind::Frame;
  wait.frame = Player::Current().FrameCount();
  return {false};
}

Suspend Routine::promise_type::await_transform(Seconds seconds) {
  wait = {};
  wait.kind = RoutineWait::Kind::Time;
  wait.frame = Player::Current().FrameCount();
  // Counts from this frame's clock: at Time() 2.0, Seconds{0.5} gives until 2.5.
  wait.until = Player::Current().Time() + seconds.value;
  return {false};
}

Suspend Routine::promise_type::await_transform(EndOfFrameWait) {
  wait = {};
  wait.kind = RoutineWait::Kind::EndOfFrame;
  wait.frame = Player::Current().FrameCount();
  return {false};
}

Suspend Routine::promise_type::await_transform(AsyncOperation& operation) {
  if (operation.IsDone()) return {true};
  auto shared = operation.weak_from_this().lock();
  if (!shared) throw std::logic_error("a routine can only wait on an operation owned by a shared_ptr");
  wait = {};
  wait.kind = RoutineWait::Kind::Operation;
  // The wait shares ownership, so the operation outlives the caller's own pointer while the
  // routine is suspended.
  wait.operation = std::move(shared);
  return {false};
}

Suspend Routine::promise_type::await_transform(Routine&& nested) {
  return await_transform(Player::Current().StartRoutine(std::move(nested), owner.lock()));
}

Suspend Routine::promise_type::await_transform(RoutineHandle handle) {
  if (!handle.IsRunning()) return {true};
  wait = {};
  wait.kind = RoutineWait::Kind::Routine;
  wait.routine = handle._state;
  return {false};
}

Routine& Routine::operator=(Routine&& other) noexcept {
  if (this != &other) {
    if (_handle) _handle.destroy();
    _handle = std::exchange(other._handle, nullptr);
  }
  return *this;
}

Routine::~Routine() {
  if (_handle) _handle.destroy();
}

bool RoutineHandle::IsRunning() const {
  auto state = _state.lock();
  return state && !state->done && !state->OwnerGone();
}

void RoutineHandle::Stop() {
  auto state = _state.lock();
  if (!state || state->done) return;
  // Set before destroy(), which runs the destructors of the routine's locals: one that calls
  // Stop() again returns early.
  state->done = true;
  // A routine stopping itself is destroyed once its current step returns.
  if (!state->running && state->handle) {
    state->handle.destroy();
    // Cleared so that ~RoutineState does not destroy the frame twice.
    state->handle = nullptr;
  }
}

RoutineState::~RoutineState() {
  if (handle) handle.destroy();
}

bool RoutineState::OwnerGone() const {
  // An empty weak_ptr also reports expired, so a routine started without an owner needs this flag.
  if (!hasOwner) return false;
  // Main thread only: an owner that has not expired cannot go while it is looked at.
  return owner.expired() || ownerComponent->IsDestroyed();
}
