/*
 * Fronts one shared package state with the calls a host makes on it. Asynchronous calls build an
 * operation over that state, which is then tracked there and handed to the manager to run. Two
 * calls differ: a synchronous load finishes before it returns, and a downloader waits for its own
 * BeginDownload. Initialisation is the one call that checks and moves the phase here.
 */
#include "assets/ResourcePackage.h"

#include <stdexcept>

#include "assets/AssetPackageManager.h"
#include "assets/PackageState.h"

namespace {

// Returns the concrete operation type, so a caller can read that operation's own results while the
// state and the manager work with the same object.
template <class Op>
std::shared_ptr<Op> Started(const std::shared_ptr<PackageState>& state, std::shared_ptr<Op> op) {
  state->Track(op);
  AssetPackageManager::Run(op);
  return op;
}

}  // namespace

ResourcePackage::ResourcePackage(std::string name) : _state(std::make_shared<PackageState>(std::move(name))) {}

// Gives up only this object's share of the state; a ResourceDownloader still alive holds its own
// share and keeps the state valid.
ResourcePackage::~ResourcePackage() = default;

const std::string& ResourcePackage::PackageName() const { return _state->name; }
bool ResourcePackage::IsInitialized() const { return _state->phase == PackageState::Phase::Initialized; }
bool ResourcePackage::IsDestroyed() const { return _state->phase == PackageState::Phase::Destroyed; }

std::string ResourcePackage::GetPackageVersion() const {
  return _state->activeManifest ? _state->activeManifest->packageVersion : std::string();
}

std::shared_ptr<InitializePackageOperation> ResourcePackage::InitializeAsync(const InitializeParameters& parameters) {
  switch (_state->phase) {
    case PackageState::Phase::Initializing:
    case PackageState::Phase::Initialized:
      throw std::logic_error("package " + _state->name + " is already initialised");
    case PackageState::Phase::Destroyed:
      throw std::logic_error("package " + _state->name + " was destroyed");
    case PackageState::Phase::New:
      break;
  }
  // Set before the operation exists, so a second call made in the same frame already throws. Only
  // New gets past the switch, so another attempt needs the phase to be New again.
  _state->phase = PackageState::Phase::Initializing;
  return Started(_state, std::make_shared<InitializePackageOperation>(_state, parameters));
}

std::shared_ptr<RequestPackageVersionOperation> ResourcePackage::RequestPackageVersionAsync(bool appendTimeTicks,
                                                                                           int timeoutSeconds) {
  return Started(_state, std::make_shared<RequestPackageVersionOperation>(_state, appendTimeTicks, timeoutSeconds));
}

std::shared_ptr<UpdatePackageManifestOperation> ResourcePackage::UpdatePackageManifestAsync(
    const std::string& packageVersion, int timeoutSeconds, bool recorded) {
  return Started(_state, std::make_shared<UpdatePackageManifestOperation>(_state, packageVersion, timeoutSeconds, recorded));
}

// The downloader lists the missing files in its constructor, so a manifest made active later does
// not change that list; create it after the manifest update has finished.
std::shared_ptr<ResourceDownloader> ResourcePackage::CreateResourceDownloader(int downloadingMaxNumber, int failedTryAgain) {
  // Not started: BeginDownload hands it to the manager.
  return std::make_shared<ResourceDownloader>(_state, downloadingMaxNumber, failedTryAgain);
}

std::shared_ptr<AssetHandle> ResourcePackage::LoadAssetSync(const std::string& location, AssetType type) {
  auto handle = std::make_shared<AssetHandle>(_state, location, type, 0);
  // Done within this call, so the handle is neither tracked nor given to the manager here.
  handle->LoadNow();
  return handle;
}

std::shared_ptr<AssetHandle> ResourcePackage::LoadAssetAsync(const std::string& location, AssetType type, int priority) {
  return Started(_state, std::make_shared<AssetHandle>(_state, location, type, priority));
}

std::shared_ptr<ClearCacheFilesOperation> ResourcePackage::ClearCacheFilesAsync(ClearCacheMode mode) {
  return Started(_state, std::make_shared<ClearCacheFilesOperation>(_state, mode));
}

std::shared_ptr<DestroyPackageOperation> ResourcePackage::DestroyAsync() {
  return Started(_state, std::make_shared<DestroyPackageOperation>(_state));
}
