#pragma once

#include <string>

// Presses the close button of the first top-level window whose title starts with titlePrefix, as a
// window manager does (a WM_DELETE_WINDOW message); waits up to timeoutSeconds for the window to
// appear. Kept apart from the tests: Xlib's macros clash with GoogleTest's names.
bool PressCloseButton(const std::string& display, const std::string& titlePrefix, double timeoutSeconds);
