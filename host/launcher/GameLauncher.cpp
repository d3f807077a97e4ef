#include "host/launcher/GameLauncher.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "assets/ResourcePackage.h"
#include "engine/BuiltinResources.h"
#include "engine/CanvasScaler.h"
#include "engine/EngineLog.h"
#include "engine/LocalNotificationManager.h"
#include "engine/Player.h"
#include "engine/Preferences.h"
#include "engine/SceneObject.h"
#include "engine/Screen.h"
#include "engine/UiEventSystem.h"
#include "host/bridge/AotAnalyticsManager.h"
#include "host/bridge/AotNativePluginManager.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "host/content/HotUpdateManager.h"
#include "host/launcher/LoadingUI.h"
#include "host/launcher/LocalStorageMgr.h"
#include "host/launcher/RequiredPiece.h"
#include "host/launcher/UtilAOT.h"
#include "scripting/CodeModule.h"
#include "scripting/MetadataImage.h"

GameLauncher* GameLauncher::Instance = nullptr;

namespace {

// The nine atlas loads of one LaunchGame run share this record with their completion handler.
struct AtlasPreload {
  // The completion handler holds this record by shared pointer, so it outlives the LaunchGame
  // routine, which ends once the loads are issued.
  GameLauncher* launcher = nullptr;
  std::shared_ptr<ResourcePackage> package;
  std::vector<std::string> spriteAtlasNames;
  std::int32_t hasLoadCount = 0;
};

std::int32_t Code(ScreenOrientation orientation) { return static_cast<std::int32_t>(orientation); }

}  // namespace

// The host never destroys its launcher; a test or a second boot in one process does, and a later lookup
// must then find none rather than a freed one.
GameLauncher::~GameLauncher() {
  // A newer launcher may already have taken the slot, and its pointer must survive the older one's
  // destruction.
  if (Instance == this) Instance = nullptr;
}

void GameLauncher::Awake() {
  Instance = this;
  AotNativePluginManager::Instance().CallNativeFunction("StartPerformanceTrace", std::string("GameLaunchTrace"));
  LocalStorageMgr::InitAutoRotateScreenState();
  InitScreenOrientation();
  InitGame();
}

void GameLauncher::InitGame() {
  AotAnalyticsManager::Instance().LogFirstEvent("newbie_open_game");
  Player& player = Player::Current();
  player.targetFrameRate = 60;
  player.runInBackground = true;
  RequiredPiece(UiEventSystem::Current(), "UI input event system").pixelDragThreshold = 30;
  player.multiTouchEnabled = false;
}

void GameLauncher::Start() {
  SceneObject& copy = BuiltinResources::Instantiate(LoadingUIPath, &RequiredPiece(LoadingUIRoot, "LoadingUIRoot"));
  _loadingUi = copy.GetComponent<LoadingUI>();
  if (!_loadingUi) throw std::runtime_error(std::string(LoadingUIPath) + " carries no LoadingUI component");
  // The raw pointer cannot tell whether the loading screen still exists; OnOrientationChangeAction
  // tests this weak one before it uses the other.
  _loadingUiAlive = _loadingUi->weak_from_this();

  HotUpdateManager& content = RequiredPiece(HotUpdateManager::Instance, "content update component");
  content.DownloadProcess = Guarded([this](std::int32_t totalCount, std::int32_t currentCount, std::int64_t totalBytes,
                                           std::int64_t currentBytes) {
    DownloadProcess(totalCount, currentCount, totalBytes, currentBytes);
  });
  // Set before the call, so a handler that ran inside it would not have its own state overwritten
  // afterwards.
  _bootState = BootState::Updating;
  content.StartHotUpdate(
      Guarded([this](std::shared_ptr<ResourcePackage> package, bool hasUpdate) { UpdateSuccess(std::move(package), hasUpdate); }),
      Guarded([this] { UpdateFailed(); }));
}

void GameLauncher::DownloadProcess(std::int32_t, std::int32_t, std::int64_t totalDownloadBytes,
                                   std::int64_t currentDownloadBytes) {
  float current = static_cast<float>(currentDownloadBytes);
  float total = static_cast<float>(totalDownloadBytes);
  // A download of empty files only has no bytes to share out: it is whole, not 0/0.
  _loadingUi->RefreshProcessLoadingBar(totalDownloadBytes > 0 ? current / total : 1.0f);
}

void GameLauncher::UpdateSuccess(std::shared_ptr<ResourcePackage> package, bool hasUpdate) {
  if (hasUpdate) {
    _loadingUi->LoadFinish();
  } else {
    _loadingUi->PlayLoadingBarAnim();
  }
  _bootState = BootState::Preloading;
  StartRoutine(LaunchGame(std::move(package)));
}

void GameLauncher::UpdateFailed() {
  _bootState = BootState::Stopped;
  EngineLog::Error("更新失败!");
}

// The package is taken by value because the routine is suspended for a frame and must hold its own
// share until it resumes.
Routine GameLauncher::LaunchGame(std::shared_ptr<ResourcePackage> package) {
  auto preload = std::make_shared<AtlasPreload>();
  preload->launcher = this;
  preload->package = package;
  co_await NextFrame{};

  // The whole list is in place before the first load is issued, so the target is nine even if a
  // load completes at once. The first eight completions only count; the ninth goes on to
  // LoadGameEntryAsset.
  preload->spriteAtlasNames.assign(SpriteAtlasNames.begin(), SpriteAtlasNames.end());
  preload->hasLoadCount = 0;
  // One handler for all nine: it only counts, whatever each load's outcome. Dropped if the launcher is
  // gone (a load aborted at shutdown completes too).
  AsyncOperation::Callback completed = Guarded([preload](AsyncOperation&) {
    ++preload->hasLoadCount;
    if (preload->hasLoadCount == static_cast<std::int32_t>(preload->spriteAtlasNames.size()))
      preload->launcher->LoadGameEntryAsset(preload->package);
  });
  for (const auto& name : preload->spriteAtlasNames) {
    auto handle = package->LoadAssetAsync(SpriteAtlasFolder + name, AssetType::Any, 0);
    handle->OnCompleted(completed);
  }
}

std::vector<std::pair<std::string, AssetType>> GameLauncher::BootAssets() {
  std::vector<std::pair<std::string, AssetType>> assets{{HotUpdateDll, AssetType::RawBytes}};
  for (const char* name : AotMetaAssemblyNames) assets.emplace_back(name, AssetType::RawBytes);
  assets.emplace_back(GameEntry, AssetType::SceneTemplate);
  for (const char* name : SpriteAtlasNames) assets.emplace_back(SpriteAtlasFolder + std::string(name), AssetType::SpriteAtlas);
  return assets;
}

void GameLauncher::LoadGameEntryAsset(const std::shared_ptr<ResourcePackage>& package) {
  // A failure below leaves the state at LoadingGame: the boot stops there with the engine's error line.
  _bootState = BootState::LoadingGame;
  // This read also fetches the metadata images, which the next step takes from _assetDatas, so it
  // has to come first. An exception in any step skips the ones after it, and HandedOver is reached
  // only when all four have returned.
  Bytes bytes = ReadBytesFromDllAsset(package, HotUpdateDll);
  LoadMetadataForAOTAssemblies();
  CodeModule::LoadFromBytes(*bytes, HotUpdateDll);
  LoadHotUpdateGameEntry(package);
  _bootState = BootState::HandedOver;
}

GameLauncher::Bytes GameLauncher::ReadBytesFromDllAsset(const std::shared_ptr<ResourcePackage>& package,
                                                       const std::string& dllName) {
  std::vector<std::string> readList{dllName};
  readList.insert(readList.end(), _aotMetaAssemblyFiles.begin(), _aotMetaAssemblyFiles.end());
  // Each call starts afresh; with the old entries left in, a second call would fail the twice-read
  // check on its first location.
  _assetDatas.clear();
  for (const auto& location : readList) {
    auto handle = package->LoadAssetSync(location, AssetType::RawBytes);
    auto asset = handle->AssetObject();
    if (!asset) throw std::runtime_error("dll:" + location + " cannot be read: " + handle->Error());
    // The pointer refers to the asset's byte span but shares ownership of the asset itself, so the
    // map entry keeps the bytes alive after the handle goes out of scope.
    auto [it, added] = _assetDatas.emplace(location, Bytes(asset, &asset->Bytes()));
    if (!added) throw std::runtime_error("dll:" + location + " is read twice");
    UtilAOT::Log("dll:" + location + " size:" + std::to_string(it->second->size()));
  }
  return _assetDatas.at(dllName);
}

void GameLauncher::LoadMetadataForAOTAssemblies() {
  const MetadataImageMode mode = MetadataImageMode::SuperSet;
  for (const auto& aotDllName : _aotMetaAssemblyFiles) {
    // The result is only logged, so an unsuccessful one does not stop the boot. The lookup throws
    // if ReadBytesFromDllAsset has not filled the map.
    MetadataResult result = MetadataRegistry::Instance().SupplementMetadata(_assetDatas.at(aotDllName), mode);
    UtilAOT::Log(std::string("SupplementMetadata:") + aotDllName + " mode:" + MetadataImageModeName(mode) +
                 " result:" + MetadataResultName(result));
  }
}

void GameLauncher::LoadHotUpdateGameEntry(const std::shared_ptr<ResourcePackage>& package) {
  auto handle = package->LoadAssetSync(GameEntry, AssetType::SceneTemplate);
  _gameEntry = &handle->InstantiateSync(nullptr);
  UtilAOT::Log("GameEntry 加载成功!");
}

void GameLauncher::RequestPermission() {
  // A missing key reads as 0, so nothing starts until a non-zero value has been stored.
  if (LocalStorageMgr::GetData_Int("IsFirstOpenGame", 0) != 0)
    StartRoutine(RequiredPiece(LocalNotificationManager::Instance, "local-notification manager").Initialize());
}

bool GameLauncher::IsLandScape() const {
  return HotUpdateCallAotBirdge::CurOrientation == 3 || HotUpdateCallAotBirdge::CurOrientation == 4;
}

void GameLauncher::SetReferenceResolution(const Vector2& resolution) {
  RequiredPiece(UiScaler, "UI scaler").referenceResolution = resolution;
}

// Portrait (1) and the two landscapes (3, 4) have their reference resolutions; any other code keeps the current one.
void GameLauncher::SetReferenceResolutionFor(std::int32_t orientation) {
  if (orientation == 1) SetReferenceResolution(referenceResolution_P);
  if (orientation == 3 || orientation == 4) SetReferenceResolution(referenceResolution_L);
}

void GameLauncher::InitScreenOrientation() {
  _defaultWidth = std::min(Screen::Width(), Screen::Height());
  _defaultHeight = std::max(Screen::Width(), Screen::Height());
  HotUpdateCallAotBirdge::CurOrientation = Code(Screen::Orientation());
  HotUpdateCallAotBirdge::CurOrientation_Editor =
      Screen::Width() > Screen::Height() ? ScreenOrientationType::Landscape : ScreenOrientationType::Portrait;
  SetReferenceResolutionFor(Code(Screen::Orientation()));
  AdaptUi();
  if (LocalStorageMgr::GetScreenOrientationType() == 3) {
    Screen::SetOrientation(ScreenOrientation::AutoRotation);
    Screen::SetAutorotateToPortrait(true);
    Screen::SetAutorotateToPortraitUpsideDown(false);
    Screen::SetAutorotateToLandscapeLeft(true);
    Screen::SetAutorotateToLandscapeRight(true);
  } else {
    std::int32_t stored = LocalStorageMgr::GetCurScreenOrientation();
    Screen::SetOrientation(static_cast<ScreenOrientation>(stored));
    HotUpdateCallAotBirdge::CurOrientation_Editor =
        stored == 1 ? ScreenOrientationType::Portrait : ScreenOrientationType::Landscape;
  }
  const std::int32_t laidOutFor = HotUpdateCallAotBirdge::CurOrientation;
  HotUpdateCallAotBirdge::CurOrientation = Code(Screen::Orientation());
  // Where the request turned the screen at once, the per-frame watch sees no change: the UI is laid
  // out again for the orientation the screen now has, as the watch would have done.
  if (HotUpdateCallAotBirdge::CurOrientation != laidOutFor) {
    SetReferenceResolutionFor(HotUpdateCallAotBirdge::CurOrientation);
    AdaptUi();
  }
}

void GameLauncher::Update() {
  const std::int32_t now = Code(Screen::Orientation());
  if (HotUpdateCallAotBirdge::CurOrientation == now) return;
  // A change seen while the flag is up is not lost: CurOrientation keeps its old value, so the
  // first frame after the flag drops finds the difference again.
  if (_isLimitRotateScreen) return;
  // Code 2 is passed over without being recorded, so turning from 1 to 2 and back to 1 triggers
  // nothing, while 1 to 2 to 3 is handled as one change to 3.
  if (now == 2) return;
  HotUpdateCallAotBirdge::CurOrientation = now;
  HandleOrientationChange();
}

void GameLauncher::HandleOrientationChange() {
  SetReferenceResolutionFor(HotUpdateCallAotBirdge::CurOrientation);
  LocalStorageMgr::SaveScreenOrientation(HotUpdateCallAotBirdge::CurOrientation);
  // Raised before the routine starts, since that routine lowers it as its last step.
  _isLimitRotateScreen = true;
  AdaptUi();
  StartRoutine(OnOrientationChangeAction());
}

// Takes the orientation from CurOrientation_Editor instead of the screen. Landscape is recorded as
// code 3, so code 4 does not arise from this path; any other value just saves the current code
// again.
void GameLauncher::HandleOrientationChange_Editor() {
  switch (HotUpdateCallAotBirdge::CurOrientation_Editor) {
    case ScreenOrientationType::Portrait:
      SetReferenceResolution(referenceResolution_P);
      HotUpdateCallAotBirdge::CurOrientation = 1;
      LocalStorageMgr::SaveScreenOrientation(1);
      break;
    case ScreenOrientationType::Landscape:
      SetReferenceResolution(referenceResolution_L);
      HotUpdateCallAotBirdge::CurOrientation = 3;
      LocalStorageMgr::SaveScreenOrientation(3);
      break;
    default:
      LocalStorageMgr::SaveScreenOrientation(HotUpdateCallAotBirdge::CurOrientation);
      break;
  }
  _isLimitRotateScreen = true;
  StartRoutine(OnOrientationChangeAction());
}

Routine GameLauncher::OnOrientationChangeAction() {
  auto& bridge = RequiredPiece(HotUpdateCallAotBirdge::Instance, "bridge component");
  // An error of the game's handler still ends the routine and is reported, but only once the change
  // is finished: else the rotations stay forbidden and the watch stays off for the rest of the run.
  std::exception_ptr handlerError;
  if (bridge.OnOrientationChangeAction) {
    try {
      bridge.OnOrientationChangeAction();
    } catch (...) {
      handlerError = std::current_exception();
    }
  }
  if (auto alive = _loadingUiAlive.lock(); alive && !alive->IsDestroyed()) _loadingUi->RefreshUi();
  Screen::SetAutorotateToPortrait(false);
  Screen::SetAutorotateToPortraitUpsideDown(false);
  Screen::SetAutorotateToLandscapeLeft(false);
  Screen::SetAutorotateToLandscapeRight(false);
  co_await UtilAOT::EndOfFrame;

  switch (LocalStorageMgr::GetScreenOrientationType()) {
    case 1:
      Screen::SetAutorotateToPortrait(true);
      Screen::SetAutorotateToLandscapeLeft(false);
      Screen::SetAutorotateToLandscapeRight(false);
      break;
    case 2:
      Screen::SetAutorotateToPortrait(false);
      Screen::SetAutorotateToLandscapeLeft(true);
      Screen::SetAutorotateToLandscapeRight(true);
      break;
    case 3:
      Screen::SetAutorotateToPortrait(true);
      Screen::SetAutorotateToLandscapeLeft(true);
      Screen::SetAutorotateToLandscapeRight(true);
      break;
    default:
      break;
  }
  Screen::SetAutorotateToPortraitUpsideDown(false);
  _isLimitRotateScreen = false;
  if (handlerError) std::rethrow_exception(handlerError);
}

void GameLauncher::AdaptUi() {
  const bool landscape = HotUpdateCallAotBirdge::CurOrientation == 3 || HotUpdateCallAotBirdge::CurOrientation == 4;
  const float width = static_cast<float>(_defaultWidth);
  const float height = static_cast<float>(_defaultHeight);
  // For sides 1080 and 2400, portrait gives 0.45 and landscape about 2.22.
  const float screenAspect = landscape ? height / width : width / height;
  CanvasScaler& scaler = RequiredPiece(UiScaler, "UI scaler");
  const Vector2 reference = scaler.referenceResolution;
  const float referenceAspect = reference.x / reference.y;
  // A screen narrower than the reference matches width (0), otherwise height (1), so the reference
  // area fits whole. Against 1080x1920 (0.5625), a 1080x2400 portrait screen at 0.45 gives 0 and a
  // 1536x2048 one at 0.75 gives 1.
  scaler.matchWidthOrHeight = screenAspect < referenceAspect ? 0.0f : 1.0f;
}
