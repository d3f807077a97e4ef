/*
 * Publishes one manager through Instance and runs its permission request as a routine.
 * AskPermission marks the channel as set up and the permission as Asking, waits a frame, then
 * records the answer held in desktopGrantsPermission. It looks the manager up again after the
 * wait, before writing to it.
 */
#include "engine/LocalNotificationManager.h"

#include "engine/ComponentFields.h"
#include "engine/EngineLog.h"

LocalNotificationManager* LocalNotificationManager::Instance = nullptr;

LocalNotificationManager::~LocalNotificationManager() {
  // With managers A then B awake, destroying A leaves Instance at B.
  if (Instance == this) Instance = nullptr;
}

void LocalNotificationManager::Awake() { Instance = this; }

Routine LocalNotificationManager::Initialize() { return AskPermission(weak_from_this()); }

// A static routine: the frame holds its parameter, not `this`, so the routine's owner (the launcher)
// may outlive this manager without the resumption writing into a freed object.
Routine LocalNotificationManager::AskPermission(std::weak_ptr<Component> self) {
  auto manager = std::static_pointer_cast<LocalNotificationManager>(self.lock());
  if (!manager) co_return;
  // Set before the wait and not cleared here, so a second start ends even while the first is still
  // asking.
  if (manager->_initStarted) {
    EngineLog::Error("Local notifications: already initialised; a second start is refused");
    co_return;
  }
  manager->_initStarted = true;
  manager->_hasChannel = true;
  EngineLog::Info("Local notifications: channel \"" + manager->channelId + "\" (" + manager->channelName +
                  ") set up; the desktop keeps it in memory");
  manager->_permission = Permission::Asking;
  EngineLog::Info("Local notifications: asking for permission to post notifications");
  // Dropped before the wait, or the suspended frame would keep the manager alive.
  manager.reset();
  // The system answers later, as a permission prompt would.
  co_await NextFrame{};
  manager = std::static_pointer_cast<LocalNotificationManager>(self.lock());
  // A destroyed manager may still be held elsewhere, so a successful lock is not enough.
  if (!manager || manager->IsDestroyed()) {
    EngineLog::Warning("Local notifications: the manager is gone before the permission answer; it is dropped");
    co_return;
  }
  manager->_permission = manager->desktopGrantsPermission ? Permission::Granted : Permission::Denied;
  EngineLog::Info(std::string("Local notifications: permission ") +
                  (manager->desktopGrantsPermission ? "granted" : "denied") + " by the desktop");
}

void LocalNotificationManager::Configure(LocalNotificationManager& manager, const ComponentFields& fields) {
  manager.channelId = fields.String("channelId", manager.channelId);
  manager.channelName = fields.String("channelName", manager.channelName);
  manager.channelDescription = fields.String("channelDescription", manager.channelDescription);
  manager.desktopGrantsPermission = fields.Bool("desktopGrantsPermission", manager.desktopGrantsPermission);
}
