#pragma once

#include "engine/Component.h"
#include "engine/Routine.h"

#include <functional>

class ComponentFields;
class SceneObject;
class UiRect;
class UiText;

// The loading screen: a large background, a progress bar with its percentage text while files
// download, and the bar's finish once the package is ready. Shortly after the first UI render it hides
// the native splash and lets the launcher start the local-notification manager. The host never removes it.
class LoadingUI : public Component {
 public:
  // Set in the template.
  UiRect* Rect_LoadingBar = nullptr;
  UiRect* Img_BigBg = nullptr;
  SceneObject* ProcessEffect = nullptr;
  UiText* Txt_Process = nullptr;

  void Awake() override;
  void Start() override;

  void OnCanvasesWillRender();
  Routine HideSplash();
  void RefreshProcessLoadingBar(float process);
  void LoadFinish();
  void PlayLoadingBarAnim();
  void RefreshUi();

  // Template fields: the four references above, each {"ref": path in the copy}.
  static void Configure(LoadingUI& ui, const ComponentFields& fields);

  float TotalProcessLength() const { return _totalProcessLength; }

  // The glide's length and the fixed wait before the native splash goes.
  static constexpr float LoadingBarAnimSeconds = 3.27f;
  static constexpr double HideSplashDelaySeconds = 0.1;

 private:
  float _totalProcessLength = 0.0f;
  int _willRenderHook = 0;
  std::function<void()> _glideCompleted;
};
