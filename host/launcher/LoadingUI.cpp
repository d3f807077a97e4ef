/*
 * Drives the loading screen from the first canvas render to the flag that tells the bridge the bar
 * has finished. Awake measures the bar and hooks the render event; the hook starts a short routine
 * that hides the splash and then calls the launcher's RequestPermission. The bar's positions are
 * fractions of the width measured in Awake, so Awake has to run before the progress methods.
 * LoadFinish sets the bridge's flag at once, PlayLoadingBarAnim when its glide completes.
 */
#include "host/launcher/LoadingUI.h"

#include <cmath>

#include <clocale>
#include <cstdio>
#include <locale>
#include <string>

#include "engine/ComponentFields.h"
#include "engine/Player.h"
#include "engine/SceneObject.h"
#include "engine/Tween.h"
#include "engine/UiRect.h"
#include "engine/UiText.h"
#include "host/bridge/AotNativePluginManager.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"
#include "host/launcher/GameLauncher.h"
#include "host/launcher/RequiredPiece.h"

namespace {

// The device's decimal separator, from the user's number format; a point where none can be read.
char DecimalSeparator() {
  // The empty name selects the user's locale; the constructor throws runtime_error when the system
  // does not have it.
  try {
    return std::use_facet<std::numpunct<char>>(std::locale("")).decimal_point();
  } catch (const std::runtime_error&) {
    return '.';
  }
}

}  // namespace

void LoadingUI::Configure(LoadingUI& ui, const ComponentFields& fields) {
  ui.Rect_LoadingBar = fields.Get<UiRect>("Rect_LoadingBar");
  ui.Img_BigBg = fields.Get<UiRect>("Img_BigBg");
  ui.ProcessEffect = fields.Object("ProcessEffect");
  ui.Txt_Process = fields.Get<UiText>("Txt_Process");
  // The loading screen cannot work without any of them: refused before the copy exists.
  if (!ui.Rect_LoadingBar) fields.Fail("Rect_LoadingBar", "is required");
  if (!ui.Img_BigBg) fields.Fail("Img_BigBg", "is required");
  if (!ui.ProcessEffect) fields.Fail("ProcessEffect", "is required");
  if (!ui.Txt_Process) fields.Fail("Txt_Process", "is required");
}

void LoadingUI::Awake() {
  _totalProcessLength = Rect_LoadingBar->Size().x;
  _willRenderHook = Player::Current().AddWillRenderCanvases(Guarded([this] { OnCanvasesWillRender(); }));
}

void LoadingUI::Start() {
  SceneObject& canvas = RequiredPiece(Player::Current().GetScene().Find("UiCanvas"), "\"UiCanvas\"");
  Vector2 size = RequiredPiece(canvas.GetComponent<UiRect>(), "UI rectangle on \"UiCanvas\"").Size();
  // The background becomes a square 300 units larger than the canvas's longer side: 1080 by 1920
  // gives 2220 by 2220.
  float m = size.x > size.y ? size.x : size.y;
  Img_BigBg->SetSize({m + 300.0f, m + 300.0f});
}

void LoadingUI::OnCanvasesWillRender() {
  StartRoutine(HideSplash());
  // The hook removes itself, so the splash routine is not started again on later renders.
  Player::Current().RemoveWillRenderCanvases(_willRenderHook);
}

Routine LoadingUI::HideSplash() {
  co_await Seconds{HideSplashDelaySeconds};
  AotNativePluginManager::Instance().CallNativeFunction("HideSplash");
  RequiredPiece(GameLauncher::Instance, "launcher").RequestPermission();
}

// The progress is a fraction and is not clamped here: with a bar 800 wide, 0.5 shows 50.00% and
// puts the bar at x 400.
void LoadingUI::RefreshProcessLoadingBar(float process) {
  if (process > 0 && !ProcessEffect->IsShown()) ProcessEffect->SetShown(true);
  char text[64];
  // The pattern's rounding takes a half away from zero, where printf's takes it to even (1 byte of 800
  // is 0.125%: 0.13, not 0.12). The product of a float and 100 is exact in a double.
  const double hundredths = std::round(static_cast<double>(process * 100.0f) * 100.0);
  std::snprintf(text, sizeof text, "%.2f", hundredths / 100.0);
  std::string shown(text);
  if (auto point = shown.find('.'); point != std::string::npos) shown[point] = DecimalSeparator();
  Txt_Process->text = shown + "%";
  Rect_LoadingBar->anchoredPosition = {_totalProcessLength * process, 0.0f};
}

void LoadingUI::LoadFinish() {
  Rect_LoadingBar->anchoredPosition = {_totalProcessLength, 0.0f};
  RequiredPiece(HotUpdateCallAotBirdge::Instance, "bridge component").LoadingAnimFinish = true;
}

void LoadingUI::PlayLoadingBarAnim() {
  ProcessEffect->SetShown(true);
  // Built once and kept for later glides; the bridge is looked up when the glide ends, not when it
  // starts.
  if (!_glideCompleted)
    _glideCompleted = [] { RequiredPiece(HotUpdateCallAotBirdge::Instance, "bridge component").LoadingAnimFinish = true; };
  Tween::MoveLocalX(*Rect_LoadingBar, _totalProcessLength * 0.5f, LoadingBarAnimSeconds, Ease::OutQuad,
                    _glideCompleted, false);
}

void LoadingUI::RefreshUi() {}
