#pragma once

#include <functional>
#include <memory>
#include <vector>

// An operation that finishes on a later frame (asset loads, version requests, downloads).
// Always owned by a shared_ptr, so a routine can keep it alive while it waits on it.
class AsyncOperation : public std::enable_shared_from_this<AsyncOperation> {
 public:
  using Callback = std::function<void(AsyncOperation&)>;

  virtual ~AsyncOperation() = default;

  bool IsDone() const { return _isDone; }
  virtual float Progress() const { return _isDone ? 1.0f : _progress; }

  // Runs on completion, on the main thread; added after completion, it runs at once.
  void OnCompleted(Callback callback);

 protected:
  void SetProgress(float progress) { _progress = progress; }
  // Marks the operation done and runs its callbacks, each inside the engine's error boundary.
  void Complete();

 private:
  bool _isDone = false;
  float _progress = 0.0f;
  std::vector<Callback> _callbacks;
};
