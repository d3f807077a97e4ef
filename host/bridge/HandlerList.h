#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

// A multicast list of parameterless handlers. Adding appends (a handler added twice runs twice); running
// calls each in the order added. A run works on the list as it was when the run began, so a handler
// added meanwhile waits for the next run. An error from a handler stops the ones after it.
class HandlerList {
 public:
  using Handler = std::function<void()>;

  HandlerList() = default;
  // Replaces the whole list with one handler (or none, for an empty one).
  HandlerList& operator=(Handler handler) {
    _handlers.clear();
    Add(std::move(handler));
    return *this;
  }
  HandlerList& operator+=(Handler handler) {
    Add(std::move(handler));
    return *this;
  }
  void Add(Handler handler) {
    if (handler) _handlers.push_back(std::move(handler));
  }

  void Invoke() const {
    auto snapshot = _handlers;
    for (const auto& handler : snapshot) handler();
  }
  void operator()() const { Invoke(); }

  bool Empty() const { return _handlers.empty(); }
  explicit operator bool() const { return !_handlers.empty(); }
  std::size_t Count() const { return _handlers.size(); }

 private:
  std::vector<Handler> _handlers;
};
