/*
 * Keeps a weak reference to the system woken last, so tracking it does not extend its life.
 */
#include "engine/UiEventSystem.h"

namespace {
std::weak_ptr<Component> current;
}

void UiEventSystem::Awake() { current = weak_from_this(); }

UiEventSystem* UiEventSystem::Current() {
  auto alive = current.lock();
  if (!alive || alive->IsDestroyed()) return nullptr;
  return static_cast<UiEventSystem*>(alive.get());
}
