#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "assets/AssetType.h"
#include "engine/Component.h"
#include "engine/Routine.h"

#include "engine/Vector2.h"

class CanvasScaler;
class LoadingUI;
class ResourcePackage;
class SceneObject;

// The launch scene's launcher: the spine of the boot. Created once per run, never destroyed by the host.
// From its creation to the game's entry object every step of the start-up begins here; afterwards it
// keeps watching the screen orientation and serves a few public operations to the game code.
class GameLauncher : public Component {
 public:
  // Where the boot is; RunCommand and the tests read it, the boot itself never looks back.
  enum class BootState {
    Created,       // creation steps done
    Updating,      // the content update is running; waiting for one of the two handlers
    Preloading,    // UpdateSuccess ran; waiting for nine atlas completions
    LoadingGame,   // inside LoadGameEntryAsset; still here after the frame means it failed
    HandedOver,    // the GameEntry copy exists
    Stopped,       // the download failed
  };

  // The one launcher, set first thing on creation.
  static GameLauncher* Instance;

  // Debug switch of the launch scene: the host's log sinks write only when it is on.
  bool OpenDebug = false;
  // The main canvas's UI scaler and the node the loading screen is created under; both set by the
  // launch scene.
  CanvasScaler* UiScaler = nullptr;
  SceneObject* LoadingUIRoot = nullptr;

  ~GameLauncher() override;

  void Awake() override;
  void Start() override;
  void Update() override;

  void InitGame();
  void DownloadProcess(std::int32_t totalDownloadCount, std::int32_t currentDownloadCount,
                       std::int64_t totalDownloadBytes, std::int64_t currentDownloadBytes);
  void UpdateSuccess(std::shared_ptr<ResourcePackage> package, bool hasUpdate);
  void UpdateFailed();
  Routine LaunchGame(std::shared_ptr<ResourcePackage> package);
  void LoadGameEntryAsset(const std::shared_ptr<ResourcePackage>& package);

  // Starts the local-notification manager when "IsFirstOpenGame" is set. Open to the game code.
  void RequestPermission();
  // Whether the UI is laid out for a landscape orientation (code 3 or 4).
  bool IsLandScape() const;

  void InitScreenOrientation();
  void HandleOrientationChange();
  void HandleOrientationChange_Editor();
  Routine OnOrientationChangeAction();
  void AdaptUi();

  // Raw bytes of a loaded assembly, shared with the asset that holds them rather than copied.
  using Bytes = std::shared_ptr<const std::span<const std::uint8_t>>;

  Bytes ReadBytesFromDllAsset(const std::shared_ptr<ResourcePackage>& package, const std::string& dllName);
  void LoadMetadataForAOTAssemblies();
  void LoadHotUpdateGameEntry(const std::shared_ptr<ResourcePackage>& package);

  BootState GetBootState() const { return _bootState; }
  LoadingUI* GetLoadingUi() const { return _loadingUi; }
  // The GameEntry copy once the game runs, else null.
  SceneObject* GameEntryObject() const { return _gameEntry; }
  const std::vector<std::string>& AotMetaAssemblyFiles() const { return _aotMetaAssemblyFiles; }
  const std::map<std::string, Bytes>& AssetDatas() const { return _assetDatas; }
  bool IsLimitRotateScreen() const { return _isLimitRotateScreen; }

  static constexpr const char* HotUpdateDll = "HotUpdate.dll";
  static constexpr const char* GameEntry = "GameEntry";
  static constexpr const char* LoadingUIPath = "Prefabs/UI/LoadingUI";
  static constexpr const char* SpriteAtlasFolder = "Assets/CustomAssets/SpriteAtlas/";
  static constexpr std::array<const char*, 9> SpriteAtlasNames{
      "Background", "CoinStore", "Common", "DailyChallengeUI", "RemoveAds", "Style", "SuccessUI", "DailyBonus", "JourneyUI"};
  static constexpr std::array<const char*, 5> AotMetaAssemblyNames{
      "HostCore.dll", "HostSystem.dll", "HostSystem.Extensions.dll", "RecordEncoding.dll", "PlayerDataMeta.dll"};
  // Every asset the boot loads from the package, with the type it loads it as: the code module and
  // the metadata images as bytes, the entry template and the atlases. A package without one of them
  // cannot reach the game.
  static std::vector<std::pair<std::string, AssetType>> BootAssets();

 private:
  LoadingUI* _loadingUi = nullptr;
  std::weak_ptr<Component> _loadingUiAlive;
  Vector2 referenceResolution_P{1080.0f, 1920.0f};
  Vector2 referenceResolution_L{1920.0f, 1080.0f};
  bool _isLimitRotateScreen = false;
  std::int32_t _defaultWidth = 0;
  std::int32_t _defaultHeight = 0;
  std::vector<std::string> _aotMetaAssemblyFiles{AotMetaAssemblyNames.begin(), AotMetaAssemblyNames.end()};
  std::map<std::string, Bytes> _assetDatas;

  BootState _bootState = BootState::Created;
  SceneObject* _gameEntry = nullptr;

  void SetReferenceResolution(const Vector2& resolution);
  void SetReferenceResolutionFor(std::int32_t orientation);
};
