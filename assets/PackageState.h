#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/CacheStore.h"
#include "assets/InitializeParameters.h"
#include "assets/PackageManifest.h"
#include "assets/RemoteAddresses.h"

class PackageOperation;

// The inside of a ResourcePackage, shared with its operations (which may outlive the handle).
class PackageState {
 public:
  enum class Phase { New, Initializing, Initialized, Destroyed };

  explicit PackageState(std::string packageName) : name(std::move(packageName)) {}

  std::string name;
  Phase phase = Phase::New;
  PlayMode mode = PlayMode::Offline;

  // The folder shipped with the app (offline and host mode) or made by a simulated build (editor
  // simulation), with its version and manifest when it holds this package.
  std::filesystem::path builtInRoot;
  std::string builtInVersion;
  std::shared_ptr<const PackageManifest> builtInManifest;
  bool builtInUnchecked = false;  // simulated build: its signature is a throw-away one

  std::optional<CacheStore> cache;
  std::shared_ptr<const RemoteAddresses> remote;

  std::shared_ptr<const PackageManifest> activeManifest;
  std::vector<std::weak_ptr<PackageOperation>> operations;

  bool Usable() const { return phase == Phase::Initialized; }
  // Where a manifest file can be read locally, verified or not: the cache first, then the built-in
  // folder when the built-in copy is the same file.
  std::optional<std::filesystem::path> LocalPath(const ManifestFile& file);
  // Present locally and known good: the cache's record, or the same file shipped with the app.
  bool IsAvailableLocally(const ManifestFile& file);
  void Track(const std::shared_ptr<PackageOperation>& operation);
};
