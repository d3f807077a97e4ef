// A second well-formed module with types of its own, for opening after another in the same process.
#include "scripting/ModuleEntry.h"

namespace {
class OtherComponent : public Component {};
}  // namespace

extern "C" __attribute__((visibility("default"))) int OtherModuleMark() { return 2; }

VORPEL_MODULE_ENTRY(registrar) { registrar.Register<OtherComponent>("OtherComponent"); }
