#pragma once

#include <filesystem>
#include <string>

// Development only: builds the package from the settings' content source folder with the same code as
// `vorpel pack` (signed with a throw-away key, which the editor file system does not check) and answers the package root folder for the editor file system.
class EditorSimulation {
 public:
  static constexpr const char* SimulatedVersion = "Simulate";
  // Throws std::runtime_error when the source folder is not set or cannot be packed.
  static std::filesystem::path SimulateBuild(const std::string& packageName);
};
