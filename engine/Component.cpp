/*
 * Ties a component to its scene object's lifetime, hands its routines to the player and looks up
 * message handlers by name.
 */
#include "engine/Component.h"

#include "engine/Player.h"
#include "engine/SceneObject.h"

// A component without a scene object also counts as destroyed.
bool Component::IsDestroyed() const { return _sceneObject == nullptr || _sceneObject->IsDestroyed(); }

RoutineHandle Component::StartRoutine(Routine routine) {
  return Player::Current().StartRoutine(std::move(routine), shared_from_this());
}

void Component::RegisterMessage(const std::string& method, MessageHandler handler) {
  // Registering a name again replaces its handler.
  _messages[method] = std::move(handler);
}

const Component::MessageHandler* Component::FindMessage(const std::string& method) const {
  auto it = _messages.find(method);
  return it == _messages.end() ? nullptr : &it->second;
}
