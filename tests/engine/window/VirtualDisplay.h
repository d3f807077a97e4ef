#pragma once

#include <sys/types.h>

#include <string>

// An X server of its own for one test (Xvfb on a display number it picks), by default large enough that a
// phone's or a tablet's screen fits at one window pixel per device pixel in either orientation. SDL is
// pointed at it, with its software renderer.
class VirtualDisplay {
 public:
  // The screen as Xvfb takes it: WIDTHxHEIGHTxDEPTH.
  explicit VirtualDisplay(std::string screen = "2600x2600x24");
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // One display for the whole test process, started on first use: SDL's video, once up, stays connected
  // to the display it opened until the process ends.
  static VirtualDisplay& Shared();

  bool Started() const { return _pid > 0; }
  // Why it did not start.
  const std::string& Problem() const { return _problem; }
  const std::string& Name() const { return _name; }

 private:
  pid_t _pid = -1;
  std::string _name;
  std::string _problem;
};

// Skips the test, saying why, when no virtual display can be had here.
#define REQUIRE_VIRTUAL_DISPLAY(display) \
  if (!(display).Started()) GTEST_SKIP() << "no virtual X display: " << (display).Problem()
