// Needs a host function that no library provides, so the loader cannot open it.
#include "scripting/ModuleEntry.h"

extern "C" void HostFunctionThatDoesNotExist();

VORPEL_MODULE_ENTRY(registrar) {
  (void)registrar;
  HostFunctionThatDoesNotExist();
}
