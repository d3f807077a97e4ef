#pragma once

#include <memory>
#include <string>

#include "assets/AssetSettings.h"
#include "assets/PackageOperation.h"
#include "assets/ResourcePackage.h"

class TransferThread;
struct TransferLimits;

// The asset-package manager: the registry of packages by name and the per-frame processing that
// advances their operations on the player's main thread. The bytes move on its transfer thread,
// started on first use and stopped with the last package, the player or the process.
class AssetPackageManager {
 public:
  // Settings are read when a package is initialised; set them before.
  static void Configure(AssetSettings settings);
  static const AssetSettings& Settings();

  // A repeated call only writes a warning.
  static void Initialize();
  static bool IsInitialized();

  // Null when there is no such package; never fails.
  static std::shared_ptr<ResourcePackage> FindPackage(const std::string& name);
  // Throws std::logic_error before Initialize(), when the name is taken or is not a plain name.
  static std::shared_ptr<ResourcePackage> CreatePackage(const std::string& name);
  // Throws std::logic_error when there is no such package.
  static std::shared_ptr<ResourcePackage> GetPackage(const std::string& name);
  static void SetDefaultPackage(const std::shared_ptr<ResourcePackage>& package);
  // Null until one is set.
  static std::shared_ptr<ResourcePackage> DefaultPackage();
  // True when the package was removed: it existed and was destroyed (or never initialised).
  static bool RemovePackage(const std::string& name);

  // Loads from the default package; throws std::logic_error without one.
  static std::shared_ptr<AssetHandle> LoadAssetSync(const std::string& location, AssetType type = AssetType::Any);
  static std::shared_ptr<AssetHandle> LoadAssetAsync(const std::string& location, AssetType type = AssetType::Any,
                                                     int priority = 0);

  // Aborts every running operation and forgets every package and the settings (tests, shutdown).
  static void Shutdown();

  // What the running transfers wait for ("" when none): each version or manifest request, and for each
  // download the file that has gone longest without a byte; with its bytes so far and how long nothing
  // came.
  static std::string DescribeWaitingTransfers();
  // True while the transfer thread exists.
  static bool TransfersRunning();

  // Internal: runs an operation from the next frame on; the transfer thread (started when asked for);
  // the per-transfer limits of the current settings.
  static void Run(const std::shared_ptr<PackageOperation>& operation);
  static TransferThread& Transfers();
  static TransferThread* TransfersIfRunning();
  static TransferLimits Limits();
  // Internal: stops the transfer thread when nothing runs on it.
  static void StopTransfersWhenIdle();
  // Internal: advances operations and transfers once (the per-frame processing).
  static void Process();
};
