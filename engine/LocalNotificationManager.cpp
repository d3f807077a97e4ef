#include "engine/LocalNotificationManager.h"

#include "engine/ComponentFields.h"
#include "engine/EngineLog.h"

LocalNotificationManager* LocalNotificationManager::Instance = nullptr;

LocalNotificationManager::~LocalNotificationManager() {
  if (Instance == this) Instance = nullptr;
}

void LocalNotificationManager::Awake() { Instance = this; }

Routine LocalNotificationManager::Initialize() {
  if (_initStarted) {
    EngineLog::Error("Local notifications: already initialised; a second start is refused");
    co_return;
  }
  _initStarted = true;
  _hasChannel = true;
  EngineLog::Info("Local notifications: channel \"" + channelId + "\" (" + channelName +
                  ") set up; the desktop keeps it in memory");
  _permission = Permission::Asking;
  EngineLog::Info("Local notifications: asking for permission to post notifications");
  // The system answers later, as a permission prompt would.
  co_await NextFrame{};
  _permission = desktopGrantsPermission ? Permission::Granted : Permission::Denied;
  EngineLog::Info(std::string("Local notifications: permission ") +
                  (desktopGrantsPermission ? "granted" : "denied") + " by the desktop");
}

void LocalNotificationManager::Configure(LocalNotificationManager& manager, const ComponentFields& fields) {
  manager.channelId = fields.String("channelId", manager.channelId);
  manager.channelName = fields.String("channelName", manager.channelName);
  manager.channelDescription = fields.String("channelDescription", manager.channelDescription);
  manager.desktopGrantsPermission = fields.Bool("desktopGrantsPermission", manager.desktopGrantsPermission);
}
