/*
 * Prepares the process for the launch and builds the launch scene in code. Configure hands
 * folders, key and version to the asset manager and registers the loading screen's component;
 * Build then creates the canvas, the services and finally the launcher that uses them. Configure
 * has to run before the launcher's Start, which instantiates the loading screen from the built-in
 * resources.
 */
#include "host/launcher/LaunchScene.h"

#include "assets/AssetPackageManager.h"
#include "engine/BuiltinResources.h"
#include "engine/Canvas.h"
#include "engine/CanvasScaler.h"
#include "engine/ComponentRegistry.h"
#include "engine/LocalNotificationManager.h"
#include "engine/Scene.h"
#include "engine/UiEventSystem.h"
#include "engine/UiRect.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "host/content/HotUpdateManager.h"
#include "host/launcher/GameLauncher.h"
#include "host/launcher/LoadingUI.h"

void LaunchScene::RegisterHostComponents() {
  // The std::function wrapper turns the member function into a callable that takes the component
  // as its first argument.
  ComponentRegistry::Register<LoadingUI>("LoadingUI", std::function<void(LoadingUI&, const ComponentFields&)>(
                                                          &LoadingUI::Configure));
}

void LaunchScene::Configure(const std::filesystem::path& builtInFolder, const std::filesystem::path& dataFolder,
                            const LaunchSettings& settings) {
  AssetSettings assets;
  assets.builtInRoot = builtInFolder;
  assets.dataRoot = dataFolder;
  assets.manifestPublicKey = settings.PublisherPublicKey;
  assets.caBundle = settings.CaBundle;
  assets.appVersion = HotUpdateManager::ApplicationVersion;
  AssetPackageManager::Configure(std::move(assets));
  BuiltinResources::SetFolder(builtInFolder / ResourcesFolder);
  RegisterHostComponents();
}

GameLauncher& LaunchScene::Build(Scene& scene, const LaunchSettings& settings) {
  SceneObject& canvas = scene.CreateObject("UiCanvas");
  auto& scaler = canvas.AddComponent<CanvasScaler>();
  scaler.uiScaleMode = UiScaleMode::ScaleWithScreenSize;
  // Only a starting value: the launcher sets the resolution and the match for the actual
  // orientation when it is created.
  scaler.referenceResolution = {1080.0f, 1920.0f};
  scaler.matchWidthOrHeight = 0.0f;
  canvas.AddComponent<Canvas>();
  canvas.AddComponent<UiRect>();
  SceneObject& loadingRoot = scene.CreateObject("LoadingUIRoot", &canvas);
  auto& rootRect = loadingRoot.AddComponent<UiRect>();
  // Anchors at opposite corners with no size difference stretch the root over the whole canvas,
  // whatever its size.
  rootRect.anchorMin = {0.0f, 0.0f};
  rootRect.anchorMax = {1.0f, 1.0f};
  rootRect.sizeDelta = {0.0f, 0.0f};

  // The objects from here on come before the launcher, which requires the event system on creation
  // and the content update in Start.
  scene.CreateObject("EventSystem").AddComponent<UiEventSystem>();
  scene.CreateObject(HotUpdateCallAotBirdge::SceneObjectName).AddComponent<HotUpdateCallAotBirdge>();
  auto& content = scene.CreateObject("HotUpdateManager")
                      .AddComponent<HotUpdateManager>(settings.HostServer, settings.FallbackHostServer);
  content.PlayMode = settings.PlayMode;
  scene.CreateObject("LocalNotificationManager").AddComponent<LocalNotificationManager>();

  // The launcher's scene settings are in place before its creation step reads them.
  auto launcherComponent = std::make_shared<GameLauncher>();
  launcherComponent->OpenDebug = settings.OpenDebug;
  launcherComponent->UiScaler = &scaler;
  launcherComponent->LoadingUIRoot = &loadingRoot;
  scene.CreateObject("GameLauncher").AttachComponent(launcherComponent);
  // The local shared pointer ends here, so the reference is good only while the scene's object
  // holds the component.
  return *launcherComponent;
}
