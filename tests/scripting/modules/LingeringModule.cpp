// Fails to register after giving the calling thread an object with a destructor: the loader cannot
// unmap a module while such an object lives, so it stays mapped after it is closed.
#include <stdexcept>
#include <string>

#include "scripting/ModuleEntry.h"

namespace {
class Lingering : public Component {};
thread_local std::string threadNote;
}  // namespace

VORPEL_MODULE_ENTRY(registrar) {
  threadNote = "a note that outlives the module's registration, held by the calling thread";
  registrar.Register<Lingering>("Lingering");
  throw std::runtime_error("the module gave up");
}
