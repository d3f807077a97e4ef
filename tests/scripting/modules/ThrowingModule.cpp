/*
 * Registers one component and then throws, so that registration fails halfway through.
 */
#include <stdexcept>

#include "scripting/ModuleEntry.h"

namespace {
class Never : public Component {};
}  // namespace

VORPEL_MODULE_ENTRY(registrar) {
  registrar.Register<Never>("Never");
  throw std::runtime_error("the module's tables are missing");
}
