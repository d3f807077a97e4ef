/*
 * Models the screen with one State shared by all the static methods: how the device is held, what
 * the app requested and what is shown. Turn, the allowance setters and a request for auto-rotation
 * end in Follow, which decides whether held becomes shown. A fixed request writes shown directly
 * and leaves held alone. The width and height are worked out from shown on each call, so there is
 * no stored size to keep up to date.
 */
#include "engine/Screen.h"

#include <stdexcept>
#include <string>

#include "engine/EngineLog.h"

namespace {
struct State {
  DeviceProfile device = DeviceProfile::Phone();
  ScreenOrientation held = ScreenOrientation::Portrait;
  ScreenOrientation shown = ScreenOrientation::Portrait;
  ScreenOrientation requested = ScreenOrientation::AutoRotation;
  bool portrait = true;
  bool portraitUpsideDown = false;
  bool landscapeLeft = true;
  bool landscapeRight = true;
};

State& S() {
  static State state;
  return state;
}

bool IsFixed(ScreenOrientation o) {
  // An enum class variable can hold numbers that have no name, so the range is tested on the
  // number: 0, 5 and 7 all fail.
  auto code = static_cast<int32_t>(o);
  return code >= 1 && code <= 4;
}

bool Allowed(ScreenOrientation o) {
  const State& s = S();
  switch (o) {
    case ScreenOrientation::Portrait:
      return s.portrait;
    case ScreenOrientation::PortraitUpsideDown:
      return s.portraitUpsideDown;
    case ScreenOrientation::LandscapeLeft:
      return s.landscapeLeft;
    case ScreenOrientation::LandscapeRight:
      return s.landscapeRight;
    default:
      return false;
  }
}

// Under auto-rotation the screen turns to the device whenever the device's orientation is allowed;
// otherwise it stays where it is.
void Follow() {
  State& s = S();
  if (s.requested == ScreenOrientation::AutoRotation && Allowed(s.held)) s.shown = s.held;
}

// flag picks which allowance to change. If the device is held in LandscapeLeft while that is
// forbidden, allowing it turns the screen at once. Forbidding the orientation now shown does not
// turn the screen away from it.
void SetAllowance(bool State::*flag, bool allowed) {
  S().*flag = allowed;
  Follow();
}
}  // namespace

// Replaces the whole state, so the orientations, the request and the allowances go back to their
// defaults along with the device.
void Screen::UseDevice(const DeviceProfile& device) { S() = State{device}; }

const DeviceProfile& Screen::Device() { return S().device; }

// With sides of 1920 and 1080, portrait gives 1080 by 1920 and landscape 1920 by 1080.
int Screen::Width() { return IsLandscape(S().shown) ? S().device.longSide : S().device.shortSide; }
int Screen::Height() { return IsLandscape(S().shown) ? S().device.shortSide : S().device.longSide; }
Resolution Screen::CurrentResolution() { return {Width(), Height(), 60}; }
float Screen::Dpi() { return S().device.dpi; }

ScreenOrientation Screen::Orientation() { return S().shown; }
ScreenOrientation Screen::RequestedOrientation() { return S().requested; }

void Screen::SetOrientation(ScreenOrientation request) {
  if (IsFixed(request)) {
    S().requested = request;
    // The allowances are not asked here; they bind auto-rotation only.
    S().shown = request;
  } else if (request == ScreenOrientation::AutoRotation) {
    S().requested = request;
    Follow();
  } else {
    EngineLog::Warning("Screen: orientation request " + std::to_string(static_cast<int32_t>(request)) +
                       " ignored");
  }
}

bool Screen::AutorotateToPortrait() { return S().portrait; }
bool Screen::AutorotateToPortraitUpsideDown() { return S().portraitUpsideDown; }
bool Screen::AutorotateToLandscapeLeft() { return S().landscapeLeft; }
bool Screen::AutorotateToLandscapeRight() { return S().landscapeRight; }
void Screen::SetAutorotateToPortrait(bool allowed) { SetAllowance(&State::portrait, allowed); }
void Screen::SetAutorotateToPortraitUpsideDown(bool allowed) {
  SetAllowance(&State::portraitUpsideDown, allowed);
}
void Screen::SetAutorotateToLandscapeLeft(bool allowed) { SetAllowance(&State::landscapeLeft, allowed); }
void Screen::SetAutorotateToLandscapeRight(bool allowed) { SetAllowance(&State::landscapeRight, allowed); }

void Screen::Turn(ScreenOrientation held) {
  if (!IsFixed(held))
    throw std::invalid_argument("a device is held in orientation 1 to 4, not " +
                                std::to_string(static_cast<int32_t>(held)));
  // Stored even while a fixed request is in force, so a later request for auto-rotation can turn
  // to the way the device is held by then.
  S().held = held;
  Follow();
}

ScreenOrientation Screen::HeldOrientation() { return S().held; }
