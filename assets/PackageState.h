#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "assets/Asset.h"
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

  // The built-in manifest's files by content, for the starting files of patches (a package of many
  // files, each with several patches, would otherwise cost files x patches x files); made for the
  // manifest it holds on to.
  std::unordered_multimap<std::string, const ManifestFile*> builtInByContent;
  std::shared_ptr<const PackageManifest> builtInIndexed;

  bool Usable() const { return phase == Phase::Initialized; }
  // Where a manifest file can be read locally, verified or not: the cache first, then the built-in
  // folder when the built-in copy is the same file.
  std::optional<std::filesystem::path> LocalPath(const ManifestFile& file);
  // Present locally and known good: the cache's record, or the same file shipped with the app.
  bool IsAvailableLocally(const ManifestFile& file);
  // A file found damaged outside a load (a patch's older file, which should hold `sha256`): a cached
  // one is set aside, a shipped one remembered as damaged, so that neither is taken for verified
  // content again. False where nothing was set aside.
  bool SetAsideDamagedContent(const std::filesystem::path& path, const std::string& sha256);
  // A local file known good with this content (a patch's starting file), the cache first.
  std::optional<std::filesystem::path> LocalPathOfContent(const std::string& sha256, std::uint64_t size);
  void Track(const std::shared_ptr<PackageOperation>& operation);
  // The active manifest's content is all here: it becomes the oldest a server may move this device to.
  void AcceptActiveManifest();
  // Empty when a manifest from the server (or cached from it) may become active, else why not.
  std::string ReplayRefusal(const PackageManifest& manifest);
  // The same for the shipped version named by a server: refused only where this app build has taken
  // content signed after it (an app update's package may be older than what an earlier build took).
  std::string ShippedReplayRefusal(const PackageManifest& manifest);
  // The newest signing time among the manifests of this package the cache holds that verify and whose
  // content it holds complete.
  std::int64_t NewestCachedSigningTime();

  // A local copy whose bytes a load found not to be the manifest's: set aside (a cached file) or
  // remembered (a shipped one) when there is a cache, so that the next update fetches it again from
  // the content server. Says what became of it, for the load's error.
  std::string SetAsideDamaged(const ManifestFile& file, const std::filesystem::path& path);
  // Why a file is not available locally, in words for the user (the shipped copy is missing, is a
  // folder, has the wrong size, was found damaged; or nothing was downloaded).
  std::string WhyNotLocal(const ManifestFile& file);

  // Rehashes every recorded cached file and every file shipped with the app; the damaged ones are
  // handled as a damaged load is. Asked for by the settings' verifyLocalFiles at initialisation.
  struct Verified {
    std::string name;
    bool shipped;
    CacheStore::Check check;
  };
  std::vector<Verified> VerifyLocalFiles();
  std::optional<std::vector<Verified>> verification;

  // Bytes of a file that an earlier load verified and that a loaded asset still holds, or null. They
  // are immutable, so a second location naming the same file shares them rather than reading the
  // file again.
  Asset::Storage VerifiedInMemory(const ManifestFile& file);
  void RememberVerified(const ManifestFile& file, const Asset::Storage& bytes);
  void ForgetVerified() { _verifiedInMemory.clear(); }

  // Loaded assets stay in the package's keeping until the package is destroyed, or until every
  // handle that loaded one has released it; dropping a handle is not a release. A later load of the
  // same location and file finds the asset loaded instead of reading and hashing the file again.
  std::shared_ptr<const Asset> LoadedAsset(const std::string& location, const ManifestFile& file);
  void KeepLoaded(const std::string& location, const ManifestFile& file, const std::shared_ptr<const Asset>& asset);
  void ReleaseLoaded(const std::string& location, const ManifestFile& file);
  bool IsLoaded(const std::string& location) const;
  void ForgetLoaded() { _loaded.clear(); }

 private:
  struct HeldBytes {
    std::weak_ptr<const std::uint8_t[]> bytes;
    std::uint64_t size;
  };
  // By SHA-256: the same hash is the same bytes whichever manifest names the file.
  std::unordered_map<std::string, HeldBytes> _verifiedInMemory;
  struct Loaded {
    std::string location;
    std::shared_ptr<const Asset> asset;
    int loads = 0;  // handles that loaded it and have not released it
  };
  // By location and file hash: a newer version's file under the same location is another asset.
  std::unordered_map<std::string, Loaded> _loaded;
};
