/*
 * Holds the forest of scene objects through its roots; everything deeper is owned by its parent,
 * so a new object goes either into _roots or through the parent's AddChild or Adopt. Removal takes
 * two steps: Destroy only sets flags, which Find respects at once, and RemoveDestroyed later takes
 * the flagged objects out and frees them.
 */
#include "engine/Scene.h"

#include <algorithm>

SceneObject& Scene::CreateObject(std::string name, SceneObject* parent) {
  if (parent) return parent->AddChild(std::move(name));
  _roots.push_back(std::make_unique<SceneObject>(std::move(name)));
  return *_roots.back();
}

SceneObject& Scene::Add(std::unique_ptr<SceneObject> object, SceneObject* parent) {
  if (parent) return parent->Adopt(std::move(object));
  _roots.push_back(std::move(object));
  return *_roots.back();
}

SceneObject* Scene::Find(std::string_view nameOrPath) const {
  auto slash = nameOrPath.find('/');
  if (slash != std::string_view::npos) {
    // For "UiCanvas/Panel/Bar" the root name is "UiCanvas" and FindChild gets "Panel/Bar". A root
    // that lacks the rest of the path does not end the search, so a later root of the same name
    // still gets its turn.
    auto rootName = nameOrPath.substr(0, slash);
    for (const auto& r : _roots)
      if (!r->_destroyed && r->_name == rootName)
        if (auto* found = r->FindChild(nameOrPath.substr(slash + 1))) return found;
    return nullptr;
  }
  for (const auto& r : _roots) {
    if (r->_destroyed) continue;
    if (r->_name == nameOrPath) return r.get();
    if (auto* found = r->FindDescendant(nameOrPath)) return found;
  }
  return nullptr;
}

namespace {
void MarkDestroyed(SceneObject& o, const std::function<void(SceneObject&)>& mark) {
  mark(o);
  for (const auto& c : o.Children()) MarkDestroyed(*c, mark);
}

void RemoveDestroyedChildren(std::vector<std::unique_ptr<SceneObject>>& list) {
  // Erasing an object frees its whole subtree with it, so only the survivors need the recursion.
  std::erase_if(list, [](const auto& o) { return o->IsDestroyed(); });
  for (auto& o : list) {
    auto& children = const_cast<std::vector<std::unique_ptr<SceneObject>>&>(o->Children());
    RemoveDestroyedChildren(children);
  }
}
}  // namespace

void Scene::Destroy(SceneObject& object) {
  MarkDestroyed(object, [](SceneObject& o) { o._destroyed = true; });
}

void Scene::RemoveDestroyed() { RemoveDestroyedChildren(_roots); }

void Scene::ForEach(const std::function<void(SceneObject&)>& visit) const {
  std::function<void(SceneObject&)> walk = [&](SceneObject& o) {
    visit(o);
    for (const auto& c : o.Children()) walk(*c);
  };
  for (const auto& r : _roots) walk(*r);
}

void Scene::Clear() { _roots.clear(); }
