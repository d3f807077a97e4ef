#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "assets/DownloadData.h"
#include "assets/RemoteAddresses.h"
#include "engine/Component.h"
#include "engine/Routine.h"

class ResourcePackage;

// The launch scene's content update: brings the resource package up to date before the game code is
// loaded. One update run is a chain of frame routines on this component; it ends in the launcher's
// success or failure handler, or stops with a log line (and, where the player must know, a native
// long message).
class HotUpdateManager : public Component {
 public:
  using SuccessAction = std::function<void(std::shared_ptr<ResourcePackage> package, bool hasUpdate)>;
  using FailAction = std::function<void()>;
  using ProgressHook = std::function<void(std::int32_t totalDownloadCount, std::int32_t currentDownloadCount,
                                          std::int64_t totalDownloadBytes, std::int64_t currentDownloadBytes)>;

  // Where the app runs; chooses the platform folder on the content server.
  enum class RuntimePlatform { Desktop, Android, IPhone, WebGL };

  // The one content update, set on creation.
  static HotUpdateManager* Instance;

  static constexpr const char* AssetBundlePackage = "VorpelAssetBundle";
  // The version this app was built with; each app version reads its own folder on the content server.
  static const std::string ApplicationVersion;
  // The desktop player reads "/PC/"; tests pick the device folders.
  static RuntimePlatform Platform;
  // Seconds of the local wall clock, which times a download for its analytics event; tests set it.
  static std::function<double()> WallClock;

  // The content server base URL (scheme, host, project folder, no trailing slash) is a launch setting;
  // the fallback base holds the same value unless one is given.
  explicit HotUpdateManager(std::string defaultHostServer = {}, std::string fallbackHostServer = {});
  ~HotUpdateManager() override;

  // Scene setting: 0 editor simulation, 1 offline, 2 host.
  int PlayMode = 0;
  // Set by the launcher before a run; may be empty.
  ProgressHook DownloadProcess;
  // Time-out of the version request and of every manifest update, in seconds.
  int RequestTimeoutSeconds = 60;

  void Awake() override;

  // Begins an update run and returns at once.
  void StartHotUpdate(SuccessAction successAction, FailAction failAction);

  // Destroys the resource package and removes it from the manager.
  Routine DestroyPackage();

  // The object through which the manager asks for the main and fallback address of a file.
  class RemoteServices : public RemoteAddresses {
   public:
    RemoteServices(std::string defaultHostServer, std::string fallbackHostServer);
    std::string MainUrl(const std::string& fileName) const override;
    std::string FallbackUrl(const std::string& fileName) const override;

   private:
    const std::string _defaultHostServer;
    const std::string _fallbackHostServer;
  };

 private:
  friend class HotUpdateManagerTestAccess;
  struct RunContext;

  Routine InitPackage(int playMode, std::shared_ptr<ResourcePackage> package, std::function<void(bool)> finishAction);
  std::string GetHostServerUrl(const std::string& hostServerIp) const;

  Routine RequestPackageVersion(std::shared_ptr<ResourcePackage> package, SuccessAction successAction,
                                std::function<void(const std::string&)> finishAction);
  Routine UpdatePackageManifest(std::shared_ptr<ResourcePackage> package, std::string packageVersion,
                                std::function<void()> finishAction);
  Routine DownloadPackage(std::shared_ptr<ResourcePackage> package, std::string packageVersion,
                          SuccessAction successAction, FailAction failAction);

  void OnDownloadErrorFunction(const DownloadErrorData& downloadErrorData);
  void OnDownloadProgressUpdateFunction(const DownloadUpdateData& updateData);
  void OnDownloadOverFunction(const DownloaderFinishData& downloaderFinishData);
  void OnDownloadFileBeginFunction(const DownloadFileData& downloadFileData);

  Routine ClearPackageUnusedCacheFiles();
  Routine ClearPackageAllCacheFiles();
  Routine ClearPackageCacheFiles(int clearMode);

  // The download span in whole seconds, as the time event names it: single precision, then the
  // nearest integer with halves going to the even neighbour.
  static std::string DownloadTimeEventName(double seconds);

  const std::string DefaultHostServer;
  const std::string FallbackHostServer;
};
