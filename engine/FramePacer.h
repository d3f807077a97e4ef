#pragma once

#include <chrono>

// Paces a real-time frame loop. Each frame's deadline is the last one's plus one frame, on the monotonic
// clock, and the wait sleeps to that absolute time: a late wake-up or a slow frame does not push the
// frames after it back. A loop that has fallen behind starts afresh from now rather than catching up
// with a burst of frames.
class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  FramePacer() : _next(Clock::now()) {}

  // Waits for the next frame's deadline at this many frames a second (60 when not above 0).
  void Wait(int framesPerSecond);
  // The deadline the last wait slept to, or when the loop last started afresh.
  Clock::time_point Deadline() const { return _next; }

 private:
  Clock::time_point _next;
};
