/*
 * Passes analytics events by name to the native plugin manager and keeps a marker per first-time
 * event in the preferences. The first-time calls check the marker, send, then mark, so a send that
 * throws leaves the event unmarked and it can be tried again. Marking the start event also fixes
 * this launch's answer to whether the player is new.
 */
#include "host/bridge/AotAnalyticsManager.h"

#include <stdexcept>

#include "engine/Preferences.h"
#include "host/bridge/AotNativePluginManager.h"
#include "host/bridge/HotUpdateCallAotBirdge.h"

AotAnalyticsManager& AotAnalyticsManager::Instance() {
  static AotAnalyticsManager instance;
  return instance;
}

void AotAnalyticsManager::LogEvent(const std::string& eventName) {
  AotNativePluginManager::Instance().CallNativeFunction("LogEvent", eventName);
}

// The caller's data is emptied once sent; if the call throws, it keeps its entries.
void AotAnalyticsManager::LogEvent(const std::string& eventName, LogData& logData) {
  Serialization<std::string, JsonUtility::Json> wrapper(logData);
  std::string json = JsonUtility::ToJson(wrapper);
  AotNativePluginManager::Instance().CallNativeFunction("LogEvent", eventName, json);
  logData.clear();
}

void AotAnalyticsManager::LogFirstEvent(const std::string& eventName) {
  if (AlreadySent(eventName)) return;
  LogEvent(eventName);
  MarkSent(eventName);
}

// An event already sent returns early, leaving logData uncleared.
void AotAnalyticsManager::LogFirstEvent(const std::string& eventName, LogData& logData) {
  if (AlreadySent(eventName)) return;
  LogEvent(eventName, logData);
  MarkSent(eventName);
}

// The marker is keyed by event name, not token, so it is shared with LogFirstEvent: whichever
// sends first silences the other.
void AotAnalyticsManager::LogFirstEvent_Adjust(const std::string& eventName) {
  if (AlreadySent(eventName)) return;
  auto token = _adjustLogEventToken.find(eventName);
  if (token == _adjustLogEventToken.end())
    throw std::out_of_range("LogFirstEvent_Adjust: no Adjust event token for the event \"" + eventName +
                            "\"");
  AotNativePluginManager::Instance().CallNativeFunction("SendEvent", token->second);
  MarkSent(eventName);
}

bool AotAnalyticsManager::IsLoggedFirstEvent(const std::string& eventName) {
  return Preferences::Current().GetInt(MarkerKey(eventName), 0) == 1;
}

// Also stores the answer in the bridge component, which must therefore exist first.
bool AotAnalyticsManager::IsNewBeePlayer() {
  HotUpdateCallAotBirdge* bridge = HotUpdateCallAotBirdge::Instance;
  if (bridge == nullptr)
    throw std::logic_error("IsNewBeePlayer: the bridge component HotUpdateCallAotBirdge does not exist yet");
  // Once this launch has recorded its start event, the marker as it stood before; until then, as it
  // stands.
  bridge->IsNewBeePlayer =
      _newBeeAtLaunch ? *_newBeeAtLaunch : Preferences::Current().GetInt(MarkerKey(NewbieOpenGameEvent), 0) == 0;
  return bridge->IsNewBeePlayer;
}

bool AotAnalyticsManager::AlreadySent(const std::string& eventName) {
  return Preferences::Current().GetInt(MarkerKey(eventName), 0) != 0;
}

void AotAnalyticsManager::MarkSent(const std::string& eventName) {
  // The start event is about to be recorded: keep what the launch began with.
  if (eventName == NewbieOpenGameEvent && !_newBeeAtLaunch)
    _newBeeAtLaunch = Preferences::Current().GetInt(MarkerKey(eventName), 0) == 0;
  // Must follow the capture above. With no marker, the capture holds true and this writes 1;
  // IsNewBeePlayer still answers true until the process ends, while a launch that starts with 1
  // gets false.
  Preferences::Current().SetInt(MarkerKey(eventName), 1);
}
