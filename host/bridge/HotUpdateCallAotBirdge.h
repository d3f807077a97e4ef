#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/Component.h"
#include "host/bridge/HandlerList.h"
#include "host/bridge/ScreenOrientationType.h"

// The meeting point of the native layer, the game code and the launcher. The native layer reports by
// name through the engine's native message call; the game code reads the flags and registers handlers;
// the launcher and the loading screen leave state here for the game.
class HotUpdateCallAotBirdge : public Component {
 public:
  // The scene object that carries the component; native reports are addressed to it.
  static constexpr const char* SceneObjectName = "HotUpdateCallAotBirdge";

  // Remote configuration keys: each preference key is its own name.
  static constexpr const char* SelectLevelConfig = "SelectLevelConfig";
  static constexpr const char* OpenAdShow_GP = "OpenAdShow_GP";
  static constexpr const char* OpenAdShowLimit_GP = "OpenAdShowLimit_GP";
  static constexpr const char* NewLevelABTest = "NewLevelABTest";
  static constexpr const char* NewLevelDifficulty = "NewLevelDifficulty";
  static constexpr const char* NewPlayerFirstLevelId = "NewPlayerFirstLevelId";
  static constexpr const char* LowDeviceLoadAdDelay = "LowDeviceLoadAdDelay";
  static constexpr const char* SelectAdsByMemory = "SelectAdsByMemory";
  static constexpr const char* SelectAdsByVersion = "SelectAdsByVersion";
  static constexpr const char* A_FirstGame_Config = "A_FirstGame_Config";
  static constexpr const char* A_LevelDifficultyConfig = "A_LevelDifficultyConfig";
  static constexpr const char* A_LevelDifficultyParam = "A_LevelDifficultyParam";
  static constexpr const char* A_FirstGame_Time = "A_FirstGame_Time";
  static constexpr const char* A_FirstGame_Moves = "A_FirstGame_Moves";
  static constexpr const char* A_FirstGame_Score = "A_FirstGame_Score";
  static constexpr const char* A_NewLevelUpgradeRate = "A_NewLevelUpgradeRate";
  static constexpr const char* A_LevelUpgradeRate = "A_LevelUpgradeRate";
  static constexpr const char* A_NewLevelDowngradeRate = "A_NewLevelDowngradeRate";
  static constexpr const char* A_LevelDowngradeRate = "A_LevelDowngradeRate";
  static constexpr const char* A_ColdDowngradeNum = "A_ColdDowngradeNum";
  static constexpr const char* B_ColdDifficulty = "B_ColdDifficulty";
  static constexpr const char* B_WinTimesConfig = "B_WinTimesConfig";
  static constexpr const char* B_WinTimesDifficulty = "B_WinTimesDifficulty";
  static constexpr const char* AB_Test = "AB_Test";
  static constexpr const char* IapRemoveAdsForever = "IapRemoveAdsForever";

  // Set when the component is created; a later one replaces it.
  static HotUpdateCallAotBirdge* Instance;

  HotUpdateCallAotBirdge();
  ~HotUpdateCallAotBirdge() override;

 private:
  HandlerList _initSdkFinishEvent;

 public:
  bool InitSdkFinishParam = false;

 private:
  HandlerList _initTarvoDataFinishEvent;

 public:
  bool InitTarvoDataFinishParam = false;
  // Set by the loading screen when its bar animation ends.
  bool LoadingAnimFinish = false;
  // The orientation code the UI is laid out for; 0 until the launcher first writes it.
  static std::int32_t CurOrientation;
  // The simulated orientation, 1 or 3; 0 until the launcher first writes it.
  static ScreenOrientationType CurOrientation_Editor;
  // The last answer of the new-player test.
  bool IsNewBeePlayer = false;
  // Run by the launcher when it sees the orientation change; the game code sets it.
  HandlerList OnOrientationChangeAction;
  // As reported in the remote configuration record; 0 before.
  std::int32_t AndroidApiLevel = 0;
  // Preference key of the data-service identifier.
  static constexpr const char* PersonFid = "PersonFid";

 private:
  HandlerList _getRemoteConfigFinishEvent;

 public:
  bool GetRemoteConfigFinishParam = false;

  // Registration by the game code: appends, never runs the handler at once, whatever the flag says.
  void AddSdkFinishEvent(HandlerList::Handler action);
  void AddTarvoDataFinishEvent(HandlerList::Handler action);
  void AddGetRemoteConfigFinishEvent(HandlerList::Handler finishAction);

  // Native reports.
  void InitSdkFinish();
  void GetTarvoDataFid(const std::string& fid);
  // Splits the remote configuration record into its preferences. A short record or a bad integer stops
  // at that field with an error: what came before stays stored, nothing after it changes.
  void GetRemoteConfigValue(const std::string& value);
  void GetTotalAndAvailableMemory(const std::string& totalMemAndAvailableMem);

  // Device services of the other mobile platform: no effect in this build.
  void LogEvent_iOS(const std::string& eventName);
  void LogEvent_iOS_HasParma(const std::string& eventName, const std::string& json);
  void LogEvent_IOS_ADJ(const std::string& eventToken);
  void LogAdRevenue_IOS(const std::string& adSource, double revenue, const std::string& currency,
                        std::int32_t impressionsCount, const std::string& revenueNetwork,
                        const std::string& adPlacement);
  void RegisterObserver_IOS();
  void QuerySubscriptions_IOS();
  void OpenSubscriptionManagement_IOS();
  void PayForProduct_iOS(const std::string& productId);
  void GetAllProductInfo_iOS(const std::string& allProductId);
  void DoRate_iOS();
  void TriggerVibration_iOS();
  void ShareContent_iOS();
  void ShowOpenAd_iOS();
  void HasOpenAdCache_iOS();
};
