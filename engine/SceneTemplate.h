#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/TemplateError.h"

class Scene;
class SceneObject;

// A scene-object template: the data form of a tree of scene objects, each with a name, a shown flag,
// an optional UI rectangle, image and text (a string, or the fields of a UiText), and components by type
// name with their field values:
//
//   {"name": "LoadingUI", "shown": true,
//    "rect": {"size": [1080, 1920], "anchoredPosition": [0, 0]},
//    "components": [{"type": "LoadingUI", "fields": {"Rect_LoadingBar": {"ref": "Bar"}}}],
//    "children": [{"name": "Bar", "rect": {"size": [600, 40]}, "text": "0.00%"}]}
//
// A component may also be given by its type name alone ("components": ["Marker"]).
class SceneTemplate {
 public:
  // TemplateError naming sourceName when the data is not a template.
  static SceneTemplate FromJson(const nlohmann::json& data, std::string sourceName);
  static SceneTemplate FromText(std::string_view text, std::string sourceName);

  const std::string& SourceName() const { return _sourceName; }
  const std::string& RootName() const;

  // Creates a copy in the scene, under parent (or as a root), keeping the root's local placement.
  // Every object and component of the copy exists and is configured before the first Awake runs;
  // components wake parents first, in the order the template lists them. Anything wrong with the
  // template (an unknown component type above all) throws TemplateError before the scene changes.
  SceneObject& Instantiate(Scene& scene, SceneObject* parent = nullptr) const;
  // In the running player's scene.
  SceneObject& Instantiate(SceneObject* parent) const;

 private:
  struct ComponentSpec {
    std::string type;
    nlohmann::json fields;
  };
  struct Node {
    std::string name;
    bool shown = true;
    std::vector<ComponentSpec> components;
    std::vector<Node> children;
  };

  static Node ParseNode(const nlohmann::json& data, const std::string& path, const std::string& sourceName, int depth);

  std::string _sourceName;
  Node _root;
};
