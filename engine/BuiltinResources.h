#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "engine/SceneTemplate.h"

// The app's built-in resources: templates shipped inside the app, loaded by path
// ("Prefabs/UI/LoadingUI" is the file Prefabs/UI/LoadingUI.json under the resource folder).
class BuiltinResources {
 public:
  BuiltinResources() = delete;

  // Set once at start; forgets what was loaded from another folder.
  static void SetFolder(std::filesystem::path folder);
  static const std::filesystem::path& Folder();

  // Throws TemplateError naming the path when there is no such template, it cannot be read or it is
  // malformed, or the path leaves the resource folder. Loaded templates are kept.
  static std::shared_ptr<const SceneTemplate> Load(std::string_view path);
  // The file of a resource that is not a template (a picture): TemplateError when the path leaves the
  // resource folder or no folder is set.
  static std::filesystem::path File(std::string_view path);
  // Loads and creates a copy under parent in the running player's scene.
  static SceneObject& Instantiate(std::string_view path, SceneObject* parent);
};
