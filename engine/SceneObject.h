#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/Component.h"

// A named object in the scene tree, with a shown flag, children and components.
class SceneObject {
 public:
  explicit SceneObject(std::string name) : _name(std::move(name)) {}
  SceneObject(const SceneObject&) = delete;
  SceneObject& operator=(const SceneObject&) = delete;
  ~SceneObject();

  const std::string& Name() const { return _name; }
  void SetName(std::string name) { _name = std::move(name); }

  bool IsShown() const { return _shown; }
  void SetShown(bool shown) { _shown = shown; }
  // Shown itself and every parent shown.
  bool IsShownInHierarchy() const;

  SceneObject* Parent() const { return _parent; }
  const std::vector<std::unique_ptr<SceneObject>>& Children() const { return _children; }
  SceneObject& AddChild(std::string name);
  // Moves an object (with its subtree) under this one.
  SceneObject& Adopt(std::unique_ptr<SceneObject> child);
  std::unique_ptr<SceneObject> Detach(SceneObject& child);

  // A direct child by name, or a descendant by a path like "Panel/Bar".
  SceneObject* FindChild(std::string_view path) const;
  // The first descendant (depth first) with this name.
  SceneObject* FindDescendant(std::string_view name) const;

  template <class T, class... Args>
  T& AddComponent(Args&&... args) {
    static_assert(std::is_base_of_v<Component, T>);
    auto component = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *component;
    AttachComponent(component);
    return ref;
  }
  // Attaches a component made elsewhere (the script loader makes them by type name). A template's copy
  // attaches every component first and wakes them once the whole copy exists (awake = false).
  void AttachComponent(const std::shared_ptr<Component>& component, bool awake = true);

  template <class T>
  T* GetComponent() const {
    for (const auto& c : _components)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    return nullptr;
  }
  const std::vector<std::shared_ptr<Component>>& Components() const { return _components; }

  bool IsDestroyed() const { return _destroyed; }

 private:
  friend class Scene;
  std::string _name;
  bool _shown = true;
  bool _destroyed = false;
  SceneObject* _parent = nullptr;
  std::vector<std::unique_ptr<SceneObject>> _children;
  std::vector<std::shared_ptr<Component>> _components;
};
