#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/SceneObject.h"

// The loaded scene: a forest of scene objects.
class Scene {
 public:
  Scene() = default;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  SceneObject& CreateObject(std::string name, SceneObject* parent = nullptr);
  // Puts an object built elsewhere (a template's copy) into the scene, as a root or under parent.
  SceneObject& Add(std::unique_ptr<SceneObject> object, SceneObject* parent = nullptr);
  // By name anywhere in the scene, or by a path from a root ("UiCanvas/LoadingUI").
  SceneObject* Find(std::string_view nameOrPath) const;

  // Marks the object and its subtree destroyed; it leaves the scene at the end of the frame, and its
  // components' routines and guarded callbacks stop at once.
  void Destroy(SceneObject& object);
  void RemoveDestroyed();

  const std::vector<std::unique_ptr<SceneObject>>& Roots() const { return _roots; }
  // Visits every object, parents before children.
  void ForEach(const std::function<void(SceneObject&)>& visit) const;
  void Clear();

 private:
  std::vector<std::unique_ptr<SceneObject>> _roots;
};
