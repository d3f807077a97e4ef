#include "engine/FramePacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

// Each deadline is the last one plus a frame, never the wake-up time plus a frame, so lateness does not
// add up; a loop that missed its deadline starts afresh from that moment instead of bursting.
TEST(FramePacer, DeadlinesAreAFrameApartAndALateLoopStartsAfresh) {
  FramePacer pacer;
  const auto start = pacer.Deadline();
  pacer.Wait(20);
  EXPECT_EQ(pacer.Deadline() - start, 50ms);
  EXPECT_GE(Clock::now(), pacer.Deadline()) << "woke before the deadline";
  pacer.Wait(0);  // the default rate, 60 a second
  EXPECT_EQ(pacer.Deadline() - start, 50ms + std::chrono::duration_cast<Clock::duration>(1s) / 60);
  EXPECT_GE(Clock::now(), pacer.Deadline());

  std::this_thread::sleep_for(100ms);  // a frame that took far longer than a frame
  const auto late = Clock::now();
  pacer.Wait(60);
  EXPECT_GE(pacer.Deadline(), late);
  const auto afresh = pacer.Deadline();
  pacer.Wait(20);
  EXPECT_EQ(pacer.Deadline() - afresh, 50ms);
}

}  // namespace
