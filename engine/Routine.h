#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "engine/AsyncOperation.h"

class Component;
struct RoutineState;

// Waits a routine can make.
struct NextFrame {};
struct Seconds {
  double value;
};
// Resumes after the frame's canvases have rendered; one shared object serves every routine.
struct EndOfFrameWait {};

// A handle to a started routine; it does not keep the routine alive.
class RoutineHandle {
 public:
  RoutineHandle() = default;
  explicit RoutineHandle(std::weak_ptr<RoutineState> state) : _state(std::move(state)) {}
  bool IsRunning() const;
  void Stop();

 private:
  friend class Routine;
  std::weak_ptr<RoutineState> _state;
};

// What a suspended routine waits for; the player checks it once per frame.
struct RoutineWait {
  enum class Kind { None, Frame, Time, EndOfFrame, Operation, Routine };
  Kind kind = Kind::None;
  unsigned long long frame = 0;
  double until = 0.0;
  std::shared_ptr<AsyncOperation> operation;
  std::weak_ptr<RoutineState> routine;
};

// A frame routine: a coroutine the player resumes once its wait is over. Started with
// Component::StartRoutine, it runs at once up to its first wait.
class Routine {
 public:
  struct promise_type {
    RoutineWait wait;
    std::exception_ptr error;
    std::weak_ptr<Component> owner;

    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { error = std::current_exception(); }

    struct Suspend {
      bool ready = false;
      bool await_ready() const noexcept { return ready; }
      void await_suspend(std::coroutine_handle<>) noexcept {}
      void await_resume() const noexcept {}
    };

    Suspend await_transform(NextFrame);
    Suspend await_transform(Seconds seconds);
    Suspend await_transform(EndOfFrameWait);
    Suspend await_transform(AsyncOperation& operation);
    template <class T>
      requires std::is_base_of_v<AsyncOperation, T>
    Suspend await_transform(const std::shared_ptr<T>& operation) {
      return await_transform(static_cast<AsyncOperation&>(*operation));
    }
    // Starts a nested routine on the same owner and waits until it ends.
    Suspend await_transform(Routine&& nested);
    Suspend await_transform(RoutineHandle handle);
  };

  Routine(Routine&& other) noexcept : _handle(std::exchange(other._handle, nullptr)) {}
  Routine& operator=(Routine&& other) noexcept;
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
  ~Routine();

  // Hands the coroutine frame to its new owner (the player's scheduler).
  std::coroutine_handle<promise_type> Release() { return std::exchange(_handle, nullptr); }

 private:
  explicit Routine(std::coroutine_handle<promise_type> handle) : _handle(handle) {}
  std::coroutine_handle<promise_type> _handle;
};

struct RoutineState {
  std::coroutine_handle<Routine::promise_type> handle;
  std::weak_ptr<Component> owner;
  // The owner itself, read only while owner has not expired: checking on every frame without
  // locking the weak handle keeps a resumption cheap.
  Component* ownerComponent = nullptr;
  bool hasOwner = false;
  bool done = false;
  bool running = false;

  ~RoutineState();
  bool OwnerGone() const;
  RoutineWait& Wait() { return handle.promise().wait; }
};
