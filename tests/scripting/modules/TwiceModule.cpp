// Registers one of its names twice, and one that the probe module also uses.
#include "scripting/ModuleEntry.h"

namespace {
class A : public Component {};
}  // namespace

VORPEL_MODULE_ENTRY(registrar) {
  registrar.Register<A>("Unique");
  registrar.Register<A>("Twice");
  registrar.Register<A>("Twice");
}
