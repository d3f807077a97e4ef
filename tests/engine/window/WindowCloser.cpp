/*
 * Opens its own connection to the named display, polls the root window's children until a title
 * matches, and sends that window a close message. The result tells whether a window was found and
 * messaged, not whether it then closed.
 */
#include "tests/engine/window/WindowCloser.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace {

Window FindWindow(Display* x, const std::string& titlePrefix) {
  Window root = DefaultRootWindow(x);
  Window rootOut, parent;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(x, root, &rootOut, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(x, children[i], &name) && name) {
      // rfind from position 0 matches only at the very start of the title.
      if (std::string(name).rfind(titlePrefix, 0) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

bool PressCloseButton(const std::string& display, const std::string& titlePrefix, double timeoutSeconds) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  // A window may go between listing it and reading its title; Xlib's default handler would end the test.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  Window window = 0;
  // The search runs before the clock is read, so even a timeout of 0 looks once.
  while (!(window = FindWindow(x, titlePrefix)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (window) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the message to the client that created the
    // window.
    XSendEvent(x, window, False, NoEventMask, &close);
    XFlush(x);
  }
  XCloseDisplay(x);
  return window != 0;
}
