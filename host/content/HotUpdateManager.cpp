#include "host/content/HotUpdateManager.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "assets/AssetPackageManager.h"
#include "assets/EditorSimulation.h"
#include "engine/EngineLog.h"
#include "engine/Preferences.h"
#include "host/bridge/AotAnalyticsManager.h"
#include "host/bridge/AotNativePluginManager.h"
#include "host/launcher/GameLauncher.h"
#include "host/launcher/UtilAOT.h"

#ifndef VORPEL_APP_VERSION
#define VORPEL_APP_VERSION "0.0.0"
#endif

namespace {
constexpr const char* kGameVersionKey = "GAME_VERSION";
constexpr double kOfflineRetrySeconds = 3.0;
constexpr int kDownloadingMaxNumber = 10;
constexpr int kOfflineCheckMaxNumber = 1;
constexpr int kFailedTryAgain = 3;

void ShowLongTips(const std::string& text) { AotNativePluginManager::Instance().CallNativeFunction("ShowLongTips", text); }

double WallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

HotUpdateManager* HotUpdateManager::Instance = nullptr;
const std::string HotUpdateManager::ApplicationVersion = VORPEL_APP_VERSION;
HotUpdateManager::RuntimePlatform HotUpdateManager::Platform = HotUpdateManager::RuntimePlatform::Desktop;
std::function<double()> HotUpdateManager::WallClock = WallClockSeconds;

HotUpdateManager::RemoteServices::RemoteServices(std::string defaultHostServer, std::string fallbackHostServer)
    : _defaultHostServer(std::move(defaultHostServer)), _fallbackHostServer(std::move(fallbackHostServer)) {}

// The server strings come from GetHostServerUrl without a trailing slash, so one is added here:
// "H/PC/0.0.0" and "a.bin" give "H/PC/0.0.0/a.bin".
std::string HotUpdateManager::RemoteServices::MainUrl(const std::string& fileName) const {
  return _defaultHostServer + "/" + fileName;
}

std::string HotUpdateManager::RemoteServices::FallbackUrl(const std::string& fileName) const {
  return _fallbackHostServer + "/" + fileName;
}

// What one run's handlers share: the component, the package and the launcher's two handlers.
struct HotUpdateManager::RunContext {
  HotUpdateManager* manager;
  std::shared_ptr<ResourcePackage> package;
  SuccessAction successAction;
  FailAction failAction;
};

// The parameter has been moved from by the time the fallback is chosen, so the member is read
// instead. Members are initialised in declaration order, so DefaultHostServer has to be declared
// before FallbackHostServer.
HotUpdateManager::HotUpdateManager(std::string defaultHostServer, std::string fallbackHostServer)
    : DefaultHostServer(std::move(defaultHostServer)),
      FallbackHostServer(fallbackHostServer.empty() ? DefaultHostServer : std::move(fallbackHostServer)) {}

HotUpdateManager::~HotUpdateManager() {
  // A launcher started after this one finds no manager rather than a freed one.
  if (Instance == this) Instance = nullptr;
}

void HotUpdateManager::Awake() { Instance = this; }

void HotUpdateManager::StartHotUpdate(SuccessAction successAction, FailAction failAction) {
  // Held by shared pointer because the handlers are used after this method has returned. The
  // manager inside is a raw pointer, so it must live until the run ends.
  auto run = std::make_shared<RunContext>(RunContext{this, nullptr, std::move(successAction), std::move(failAction)});
  AssetPackageManager::Initialize();
  auto package = AssetPackageManager::FindPackage(AssetBundlePackage);
  if (!package) {
    package = AssetPackageManager::CreatePackage(AssetBundlePackage);
    AssetPackageManager::SetDefaultPackage(package);
  }
  run->package = package;

  // Chain of the run: initialised -> version -> manifest -> download. Each step starts the next.
  auto onManifest = [run](const std::string& packageVersion) {
    // The version is captured by value because it is needed again after the manifest step, when
    // DownloadPackage records it.
    return [run, packageVersion] {
      run->manager->StartRoutine(
          run->manager->DownloadPackage(run->package, packageVersion, run->successAction, run->failAction));
    };
  };
  auto onVersion = [run, onManifest](const std::string& packageVersion) {
    // An empty version stops the run here. It must not be recorded later, since
    // RequestPackageVersion reads an empty record as no local version at all.
    if (packageVersion.empty()) return;
    run->manager->StartRoutine(run->manager->UpdatePackageManifest(run->package, packageVersion, onManifest(packageVersion)));
  };
  auto onInit = [run, onVersion](bool isInitSuccess) {
    if (!isInitSuccess) return;
    run->manager->StartRoutine(run->manager->RequestPackageVersion(run->package, run->successAction, onVersion));
  };
  StartRoutine(InitPackage(PlayMode, package, onInit));
}

// Parameters are taken by value because a coroutine keeps its own copies in its frame; a reference
// to a caller's temporary would dangle after the first suspension. The same holds for the routines
// below.
Routine HotUpdateManager::InitPackage(int playMode, std::shared_ptr<ResourcePackage> package,
                                      std::function<void(bool)> finishAction) {
  std::shared_ptr<InitializePackageOperation> operation;
  if (playMode == static_cast<int>(PlayMode::Host)) {
    auto buildinFileSystemParams = FileSystemParameters::BuiltIn();
    buildinFileSystemParams.AddParameter(FileSystemParameters::CopyBuiltInManifest, true);
    // Both addresses already hold the platform folder and the version, so RemoteServices adds only
    // the file name. With no fallback configured the two are the same.
    std::string defaultHostServer = GetHostServerUrl(DefaultHostServer);
    std::string fallbackHostServer = GetHostServerUrl(FallbackHostServer);
    auto remoteServices = std::make_shared<RemoteServices>(defaultHostServer, fallbackHostServer);
    auto cacheFileSystemParams = FileSystemParameters::Cache(remoteServices);
    cacheFileSystemParams.AddParameter(FileSystemParameters::InstallClearModeKey, FileSystemParameters::InstallClearNone);
    operation = package->InitializeAsync(InitializeParameters::Host(buildinFileSystemParams, cacheFileSystemParams));
  } else if (playMode == static_cast<int>(PlayMode::Offline)) {
    operation = package->InitializeAsync(InitializeParameters::Offline(FileSystemParameters::BuiltIn()));
  } else if (playMode == static_cast<int>(PlayMode::EditorSimulation)) {
    auto packageRoot = EditorSimulation::SimulateBuild(package->PackageName());
    operation = package->InitializeAsync(InitializeParameters::EditorSimulation(FileSystemParameters::Editor(packageRoot)));
  }
  // The manager's web and custom modes are not supported by this host: the run never starts.
  if (!operation) co_return;

  while (!operation->IsDone()) co_await NextFrame{};

  bool succeeded = operation->Succeeded();
  if (succeeded) {
    UtilAOT::Log("资源包初始化成功！");
  } else {
    EngineLog::Error("资源包初始化失败：" + operation->Error());
  }
  if (finishAction) finishAction(succeeded);
}

std::string HotUpdateManager::GetHostServerUrl(const std::string& hostServerIp) const {
  std::string folder;
  switch (Platform) {
    case RuntimePlatform::Android:
      folder = GameLauncher::Instance && GameLauncher::Instance->OpenDebug ? "/Android/Test/" : "/Android/";
      break;
    case RuntimePlatform::IPhone:
      folder = "/IPhone/";
      break;
    case RuntimePlatform::WebGL:
      folder = "/WebGL/";
      break;
    case RuntimePlatform::Desktop:
      folder = "/PC/";
      break;
  }
  // A base is given without a trailing slash; one given with it (a command line, the launch
  // settings) would double the slash, which a server may take for a name of its own.
  std::string base = hostServerIp;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + folder + ApplicationVersion;
}

Routine HotUpdateManager::RequestPackageVersion(std::shared_ptr<ResourcePackage> package, SuccessAction successAction,
                                                std::function<void(const std::string&)> finishAction) {
  auto operation = package->RequestPackageVersionAsync(true, RequestTimeoutSeconds);
  co_await operation;

  if (operation->Succeeded()) {
    UtilAOT::Log("Request package Version : " + operation->PackageVersion());
    if (finishAction) finishAction(operation->PackageVersion());
    co_return;
  }

  EngineLog::Error(operation->Error());
  std::string recordedVersion = Preferences::Current().GetString(kGameVersionKey, "");
  if (recordedVersion.empty()) {
    EngineLog::Error("没有找到本地版本记录，需要更新资源！");
    ShowLongTips("No local version record found. Please connect to the internet!");
    co_await Seconds{kOfflineRetrySeconds};
    StartRoutine(RequestPackageVersion(package, successAction, finishAction));
    co_return;
  }

  // The device's own record: a version accepted after it (a run that stopped before recording it) does
  // not make it a replay.
  auto manifest = package->UpdatePackageManifestAsync(recordedVersion, RequestTimeoutSeconds, true);
  co_await manifest;
  if (!manifest->Succeeded()) {
    // Why, for whoever reads the log: the player's message names no reason.
    EngineLog::Error(manifest->Error());
    ShowLongTips("Failed to load the local resource list file. Please restart app online!");
    EngineLog::Error("加载本地资源清单文件失败，需要更新资源！");
    co_return;
  }

  // Only counted, never started: it tells whether the recorded version is complete on this device.
  auto downloader = package->CreateResourceDownloader(kOfflineCheckMaxNumber, kFailedTryAgain);
  if (downloader->TotalDownloadCount() <= 0) {
    if (successAction) successAction(package, false);
    co_return;
  }
  ShowLongTips("The local resource content is not complete. Please restart app online!");
  EngineLog::Error("资源内容本地并不完整，需要更新资源！");
}

Routine HotUpdateManager::UpdatePackageManifest(std::shared_ptr<ResourcePackage> package, std::string packageVersion,
                                                std::function<void()> finishAction) {
  auto operation = package->UpdatePackageManifestAsync(packageVersion, RequestTimeoutSeconds);
  co_await operation;

  if (operation->Succeeded()) {
    if (finishAction) finishAction();
    UtilAOT::Log("Request PackageManifest Success!");
  } else {
    ShowLongTips(operation->Error());
    EngineLog::Error("更新资源清单失败：" + operation->Error());
  }
}

Routine HotUpdateManager::DownloadPackage(std::shared_ptr<ResourcePackage> package, std::string packageVersion,
                                          SuccessAction successAction, FailAction failAction) {
  auto downloader = package->CreateResourceDownloader(kDownloadingMaxNumber, kFailedTryAgain);

  if (downloader->TotalDownloadCount() == 0) {
    // Nothing is missing, yet the version is still recorded: its number can be new while its files
    // are already here, and the offline path relies on this record.
    Preferences::Current().SetString(kGameVersionKey, packageVersion);
    if (successAction) successAction(package, false);
    co_return;
  }

  std::int32_t totalDownloadCount = downloader->TotalDownloadCount();
  std::int64_t totalDownloadBytes = downloader->TotalDownloadBytes();
  UtilAOT::Log("totalDownloadCount = " + std::to_string(totalDownloadCount) +
               ",totalDownloadBytes = " + std::to_string(totalDownloadBytes));

  double startTime = WallClock();
  if (totalDownloadCount > 0 || totalDownloadBytes > 0) {
    AotAnalyticsManager::Instance().LogEvent(AotAnalyticsManager::Instance().IsNewBeePlayer() ? "hot_update_start_new"
                                                                                             : "hot_update_start_old");
  }

  // The callbacks are set before BeginDownload so that no report is missed. They hold the manager
  // by raw pointer, so it must outlive the download.
  downloader->DownloadFinishCallback = Guarded([this](const DownloaderFinishData& d) { OnDownloadOverFunction(d); });
  downloader->DownloadErrorCallback = Guarded([this](const DownloadErrorData& d) { OnDownloadErrorFunction(d); });
  downloader->DownloadUpdateCallback =
      Guarded([this](const DownloadUpdateData& d) { OnDownloadProgressUpdateFunction(d); });
  downloader->DownloadFileBeginCallback = Guarded([this](const DownloadFileData& d) { OnDownloadFileBeginFunction(d); });
  downloader->BeginDownload();
  co_await downloader;

  if (downloader->Succeeded()) {
    // Recorded only after success and before the handler runs. A failed download leaves the old
    // version on record, so the offline path does not take a half-loaded version for the installed
    // one.
    Preferences::Current().SetString(kGameVersionKey, packageVersion);
    if (successAction) successAction(package, true);
    AotAnalyticsManager::Instance().LogEvent(AotAnalyticsManager::Instance().IsNewBeePlayer() ? "hot_update_end_new"
                                                                                             : "hot_update_end_old");
    // The time is taken after successAction has returned, so what that handler spends counts too.
    AotAnalyticsManager::Instance().LogEvent(DownloadTimeEventName(WallClock() - startTime));
  } else {
    if (failAction) failAction();
  }
}

// Rounds to the nearest whole second, with ties going to the even number: 2.5 gives
// hot_update_time_2, 2.6 gives hot_update_time_3 and 3.5 gives hot_update_time_4. Ties are judged
// after narrowing to float, so 2.50000001 becomes exactly 2.5 and also gives 2.
std::string HotUpdateManager::DownloadTimeEventName(double seconds) {
  float single = static_cast<float>(seconds);
  float whole = std::floor(single);
  float rest = single - whole;
  if (rest > 0.5f || (rest == 0.5f && std::fmod(whole, 2.0f) != 0.0f)) whole += 1.0f;
  return "hot_update_time_" + std::to_string(static_cast<long long>(whole));
}

void HotUpdateManager::OnDownloadErrorFunction(const DownloadErrorData& downloadErrorData) {
  // No file name: the download as a whole was refused (no room for it), not one file's failure.
  if (downloadErrorData.fileName.empty()) {
    UtilAOT::LogError("下载无法开始：" + downloadErrorData.errorInfo);
    return;
  }
  UtilAOT::LogError("下载[" + downloadErrorData.fileName + "]失败：" + downloadErrorData.errorInfo);
}

void HotUpdateManager::OnDownloadProgressUpdateFunction(const DownloadUpdateData& updateData) {
  // DownloadProcess may be unset. It takes the two counts first and then the two byte values, with
  // the total ahead of the current one in both pairs.
  if (DownloadProcess)
    DownloadProcess(updateData.totalDownloadCount, updateData.currentDownloadCount, updateData.totalDownloadBytes,
                    updateData.currentDownloadBytes);
}

void HotUpdateManager::OnDownloadOverFunction(const DownloaderFinishData& downloaderFinishData) {
  UtilAOT::Log(downloaderFinishData.succeed ? "下载完成!" : "下载失败");
}

void HotUpdateManager::OnDownloadFileBeginFunction(const DownloadFileData&) {}

Routine HotUpdateManager::ClearPackageUnusedCacheFiles() { return ClearPackageCacheFiles(1); }

Routine HotUpdateManager::ClearPackageAllCacheFiles() { return ClearPackageCacheFiles(0); }

Routine HotUpdateManager::ClearPackageCacheFiles(int clearMode) {
  auto package = AssetPackageManager::GetPackage(AssetBundlePackage);
  // The mode is the raw number behind ClearCacheMode, 1 from the unused-files method and 0 from
  // the all-files one, so renumbering that enum would change what gets cleared.
  auto operation = package->ClearCacheFilesAsync(static_cast<ClearCacheMode>(clearMode));
  co_await operation;
  if (!operation->Succeeded()) EngineLog::Error(operation->Error());
}

Routine HotUpdateManager::DestroyPackage() {
  auto package = AssetPackageManager::GetPackage(AssetBundlePackage);
  auto operation = package->DestroyAsync();
  // The destroy operation is awaited before the name is removed, so the package is not dropped
  // from the manager while it is still being taken down.
  co_await operation;
  if (AssetPackageManager::RemovePackage(package->PackageName())) UtilAOT::Log("移除成功！");
}
