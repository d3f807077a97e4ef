#pragma once

#include <memory>
#include <string>

#include "engine/Component.h"
#include "engine/Routine.h"

class ComponentFields;

// The local-notification manager: a scene component that publishes itself in Instance when it is
// created. Its initialisation routine sets up the notification channel and asks the system for
// permission to post notifications, once per run. The desktop has no notification system: it keeps the
// channel and the answer in this object and says so in the engine log.
class LocalNotificationManager : public Component {
 public:
  enum class Permission { NotAsked, Asking, Granted, Denied };

  static LocalNotificationManager* Instance;

  std::string channelId = "game_default";
  std::string channelName = "Game";
  std::string channelDescription = "Reminders from the game";
  // The answer the desktop gives to the permission request.
  bool desktopGrantsPermission = true;

  ~LocalNotificationManager() override;
  void Awake() override;

  // A second start is refused with an error in the engine log and changes nothing. The routine may be
  // started on another component: it keeps only a weak handle to this one across its wait, and ends
  // without an answer if this manager is gone by then.
  Routine Initialize();

  bool IsInitializing() const { return _initStarted; }
  bool HasChannel() const { return _hasChannel; }
  Permission PermissionState() const { return _permission; }

  // Template fields: channelId, channelName, channelDescription, desktopGrantsPermission.
  static void Configure(LocalNotificationManager& manager, const ComponentFields& fields);

 private:
  static Routine AskPermission(std::weak_ptr<Component> self);

  bool _initStarted = false;
  bool _hasChannel = false;
  Permission _permission = Permission::NotAsked;
};
