#pragma once

#include <memory>
#include <string>

#include "assets/AssetHandle.h"
#include "assets/AssetType.h"
#include "assets/InitializeParameters.h"
#include "assets/PackageOperations.h"
#include "assets/ResourceDownloader.h"

class PackageState;

// A versioned resource package, registered with the manager under its name. Every operation runs on
// the main thread and is advanced by the manager's per-frame processing.
class ResourcePackage {
 public:
  explicit ResourcePackage(std::string name);
  ~ResourcePackage();
  ResourcePackage(const ResourcePackage&) = delete;
  ResourcePackage& operator=(const ResourcePackage&) = delete;

  const std::string& PackageName() const;
  bool IsInitialized() const;
  bool IsDestroyed() const;
  // The active manifest's version; empty before a manifest is loaded.
  std::string GetPackageVersion() const;

  // A package is initialised once: a second call (even after a failed first one is still running)
  // throws std::logic_error. A package that failed to initialise can be initialised again.
  std::shared_ptr<InitializePackageOperation> InitializeAsync(const InitializeParameters& parameters);

  // appendTimeTicks adds a query holding the current time to the version file's address.
  std::shared_ptr<RequestPackageVersionOperation> RequestPackageVersionAsync(bool appendTimeTicks = true,
                                                                            int timeoutSeconds = 60);
  // `recorded`: the version is the one the app recorded as this device's own (see the operation).
  std::shared_ptr<UpdatePackageManifestOperation> UpdatePackageManifestAsync(const std::string& packageVersion,
                                                                            int timeoutSeconds = 60, bool recorded = false);

  // Every file of the active manifest not available locally (none without an active manifest).
  std::shared_ptr<ResourceDownloader> CreateResourceDownloader(int downloadingMaxNumber, int failedTryAgain);

  // Loads verify the file's bytes against the active manifest's hash before they are handed out. An
  // asynchronous load finishes on the next frame; the priority is kept on the handle, and loads of
  // one frame finish in the order they were started.
  std::shared_ptr<AssetHandle> LoadAssetSync(const std::string& location, AssetType type = AssetType::Any);
  std::shared_ptr<AssetHandle> LoadAssetAsync(const std::string& location, AssetType type = AssetType::Any,
                                              int priority = 0);

  std::shared_ptr<ClearCacheFilesOperation> ClearCacheFilesAsync(ClearCacheMode mode);
  std::shared_ptr<DestroyPackageOperation> DestroyAsync();

  const std::shared_ptr<PackageState>& State() const { return _state; }

 private:
  std::shared_ptr<PackageState> _state;
};
