#include "engine/FramePacer.h"

#include <time.h>

#include <cerrno>

void FramePacer::Wait(int framesPerSecond) {
  const int rate = framesPerSecond > 0 ? framesPerSecond : 60;
  _next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  if (_next <= Clock::now()) {
    _next = Clock::now();
    return;
  }
  // steady_clock is CLOCK_MONOTONIC; an absolute sleep cannot oversleep by the time spent between
  // reading the clock and going to sleep, which a relative one would if preempted in between.
  const auto since = _next.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec at{};
  at.tv_sec = static_cast<time_t>(seconds.count());
  at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}
