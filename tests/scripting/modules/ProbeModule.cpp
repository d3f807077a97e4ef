// A module that proves it shares the host's statics: it reports the player it sees and logs through
// the host's engine log.
#include "engine/EngineLog.h"
#include "engine/Player.h"
#include "scripting/ModuleEntry.h"

namespace {
class ProbeComponent : public Component {
 public:
  void Awake() override { EngineLog::Info("ProbeComponent awake in frame " + std::to_string(Player::Current().FrameCount())); }
};
class SecondProbe : public Component {};
}  // namespace

extern "C" __attribute__((visibility("default"))) Player* ProbeSeesPlayer() {
  return Player::Exists() ? &Player::Current() : nullptr;
}

VORPEL_MODULE_ENTRY(registrar) {
  registrar.Register<ProbeComponent>("ProbeComponent");
  registrar.Register<SecondProbe>("SecondProbe");
}
