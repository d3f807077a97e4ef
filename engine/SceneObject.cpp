/*
 * Keeps both directions of the object tree in step: a parent owns its children through unique_ptr,
 * and each child has a plain pointer back, set in Adopt and cleared in Detach. Lookups walk down
 * and pass over destroyed objects with all that is below them, while the visibility test walks up.
 */
#include "engine/SceneObject.h"

#include <algorithm>

#include "engine/Player.h"

SceneObject::~SceneObject() {
  // Components go first, so none outlives the object it points back to.
  _components.clear();
  _children.clear();
}

bool SceneObject::IsShownInHierarchy() const {
  for (const SceneObject* o = this; o; o = o->_parent)
    if (!o->_shown) return false;
  return true;
}

SceneObject& SceneObject::AddChild(std::string name) { return Adopt(std::make_unique<SceneObject>(std::move(name))); }

// child must not be null. The returned reference survives later growth of _children, because the
// vector moves the pointers and not the objects.
SceneObject& SceneObject::Adopt(std::unique_ptr<SceneObject> child) {
  child->_parent = this;
  _children.push_back(std::move(child));
  return *_children.back();
}

std::unique_ptr<SceneObject> SceneObject::Detach(SceneObject& child) {
  auto it = std::find_if(_children.begin(), _children.end(), [&](const auto& c) { return c.get() == &child; });
  // An object that is not a direct child changes nothing and gives null.
  if (it == _children.end()) return nullptr;
  auto owned = std::move(*it);
  _children.erase(it);
  owned->_parent = nullptr;
  return owned;
}

SceneObject* SceneObject::FindChild(std::string_view path) const {
  const SceneObject* current = this;
  while (!path.empty()) {
    auto slash = path.find('/');
    // Without a slash the length is npos, so the segment is the whole rest: "Panel/Bar" gives
    // "Panel", then "Bar". Each step settles on the first live child of that name and never goes
    // back to try a namesake. An empty path gives this object itself.
    auto segment = path.substr(0, slash);
    const SceneObject* next = nullptr;
    for (const auto& c : current->_children)
      if (!c->_destroyed && c->_name == segment) {
        next = c.get();
        break;
      }
    if (!next) return nullptr;
    current = next;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return const_cast<SceneObject*>(current);
}

SceneObject* SceneObject::FindDescendant(std::string_view name) const {
  for (const auto& c : _children) {
    if (c->_destroyed) continue;
    if (c->_name == name) return c.get();
    if (auto* found = c->FindDescendant(name)) return found;
  }
  return nullptr;
}

void SceneObject::AttachComponent(const std::shared_ptr<Component>& component, bool awake) {
  // The back pointer and the list entry come before Awake, so the component can already be reached
  // from its object when it wakes.
  component->_sceneObject = this;
  _components.push_back(component);
  if (awake) Player::Guard("Awake", component.get(), [&] { component->Awake(); });
}
