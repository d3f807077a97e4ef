#pragma once

#include "engine/Component.h"

// The launch scene's launcher: the spine of the boot.
class GameLauncher : public Component {
 public:
  // The one launcher, set first thing on creation.
  static GameLauncher* Instance;

  // Debug switch of the launch scene: the host's log sinks write only when it is on.
  bool OpenDebug = false;
};
