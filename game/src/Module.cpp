// The game module's registration: the component types its templates name.
#include "game/src/GameMain.h"
#include "host/launcher/GameLauncher.h"
#include "scripting/ModuleEntry.h"

// The host reads this to prove the module sees the host's own statics.
extern "C" __attribute__((visibility("default"))) bool SampleGameSeesOpenDebug() {
  return GameLauncher::Instance != nullptr && GameLauncher::Instance->OpenDebug;
}

VORPEL_MODULE_ENTRY(registrar) { registrar.Register<GameMain>("GameMain"); }
