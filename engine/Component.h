#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/Routine.h"

class SceneObject;

// A scene component: created with its scene object, Start() before its first frame, Update() every frame.
class Component : public std::enable_shared_from_this<Component> {
 public:
  // A native message's argument: none, or one text (which may itself be absent, a null from Java).
  using MessageHandler = std::function<void(const std::optional<std::string>& text)>;

  virtual ~Component() = default;

  virtual void Awake() {}
  virtual void Start() {}
  virtual void Update() {}

  SceneObject& GetSceneObject() const { return *_sceneObject; }
  // True once its scene object is destroyed (it leaves the scene at the end of the frame).
  bool IsDestroyed() const;
  // True once its Start has been called, whether or not Start returned.
  bool HasStarted() const { return _started; }

  // Runs the routine at once up to its first wait; the player resumes it until it ends or this
  // component is destroyed.
  RoutineHandle StartRoutine(Routine routine);

  // Methods the native layer may call by name on this component's scene object.
  void RegisterMessage(const std::string& method, MessageHandler handler);
  const MessageHandler* FindMessage(const std::string& method) const;

  // Wraps a callback so that it is dropped once this component is gone.
  template <class F>
  auto Guarded(F f) {
    return [weak = weak_from_this(), f = std::move(f)](auto&&... args) {
      if (auto alive = weak.lock(); alive && !alive->IsDestroyed()) f(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  friend class SceneObject;
  friend class Player;
  SceneObject* _sceneObject = nullptr;
  bool _started = false;
  std::unordered_map<std::string, MessageHandler> _messages;
};
