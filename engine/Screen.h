#pragma once

#include "engine/DeviceProfile.h"
#include "engine/ScreenOrientation.h"

struct Resolution {
  int width = 0;
  int height = 0;
  int refreshRate = 60;
};

// The device's screen, as a model: one process-wide device, held in some orientation, showing the
// orientation the app requested. A fixed request turns the screen at once; auto-rotation follows the
// device only into the orientations allowed for it, and catches up with the device as soon as its
// orientation is allowed again. The sides swap whenever the screen turns between portrait and
// landscape. Main thread only.
class Screen {
 public:
  Screen() = delete;

  // Starts over with this device, held upright, requesting auto-rotation into portrait and both
  // landscapes.
  static void UseDevice(const DeviceProfile& device);
  static const DeviceProfile& Device();

  // Pixels, as the screen shows them now.
  static int Width();
  static int Height();
  static Resolution CurrentResolution();
  static float Dpi();

  // What the screen shows: 1 to 4 (or 0 before a device is held).
  static ScreenOrientation Orientation();
  // A request; 5 asks for auto-rotation. An unknown or out-of-range code is ignored.
  static void SetOrientation(ScreenOrientation request);
  static ScreenOrientation RequestedOrientation();

  // The auto-rotation allowances.
  static bool AutorotateToPortrait();
  static bool AutorotateToPortraitUpsideDown();
  static bool AutorotateToLandscapeLeft();
  static bool AutorotateToLandscapeRight();
  static void SetAutorotateToPortrait(bool allowed);
  static void SetAutorotateToPortraitUpsideDown(bool allowed);
  static void SetAutorotateToLandscapeLeft(bool allowed);
  static void SetAutorotateToLandscapeRight(bool allowed);

  // The device is physically turned (tests, the command line): 1 to 4.
  static void Turn(ScreenOrientation held);
  static ScreenOrientation HeldOrientation();
};
