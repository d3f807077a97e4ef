#include "tests/engine/window/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {
constexpr const char* kServer = "/usr/bin/Xvfb";
}  // namespace

VirtualDisplay::VirtualDisplay(std::string screen) {
  if (::access(kServer, X_OK) != 0) {
    _problem = std::string(kServer) + " is not installed (Debian's xvfb)";
    return;
  }
  int ready[2];
  if (::pipe(ready) != 0) {
    _problem = "no pipe";
    return;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::string fd = std::to_string(ready[1]);
    // The server writes the display number it took to the descriptor once it accepts clients.
    ::execl(kServer, kServer, "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  while (::poll(&wait, 1, 10000) > 0) {
    char c;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(ready[0]);
  if (number.empty()) {
    _problem = "Xvfb did not start within 10 s";
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return;
  }
  _pid = pid;
  _name = ":" + number;
  ::setenv("DISPLAY", _name.c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  ::setenv("SDL_RENDER_DRIVER", "software", 0);  // unless another is asked for
  // No session bus on a virtual display: left unset, D-Bus forks a launcher for one from SDL's threads,
  // and under the sanitizers that child can hang on the allocator's lock.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null", 1);
}

VirtualDisplay& VirtualDisplay::Shared() {
  static VirtualDisplay display;
  if (display.Started()) ::setenv("DISPLAY", display._name.c_str(), 1);
  return display;
}

VirtualDisplay::~VirtualDisplay() {
  if (_pid <= 0) return;
  ::kill(_pid, SIGTERM);
  ::waitpid(_pid, nullptr, 0);
  ::unsetenv("DISPLAY");
}
