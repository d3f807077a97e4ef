#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "engine/JsonUtility.h"
#include "host/bridge/Serialization.h"

// The host's analytics front: named events to the native layer, with or without data, once-only events
// remembered in the preferences ("FirstLog_" + name), Adjust attribution events by token, and the
// new-player test. Main thread only.
class AotAnalyticsManager {
 public:
  // Event data: text keys, values of any JSON type, sent in the order added.
  using LogData = Serialization<std::string, JsonUtility::Json>::DictionaryType;

  static constexpr const char* FirstLogPrefix = "FirstLog_";
  // The launcher's start event; its marker tells a first launch from later ones.
  static constexpr const char* NewbieOpenGameEvent = "newbie_open_game";

  // Created on first use and kept for the process.
  static AotAnalyticsManager& Instance();

  AotAnalyticsManager(const AotAnalyticsManager&) = delete;
  AotAnalyticsManager& operator=(const AotAnalyticsManager&) = delete;

  // Never used by the host; the game code may fill it and pass it as logData.
  LogData LogDataDic;
  // Event name to Adjust event token; the game code may add entries.
  std::unordered_map<std::string, std::string> _adjustLogEventToken{{"adjust_first_click", "kvtrno"}};

  void LogEvent(const std::string& eventName);
  // Sends the data as JSON text ({"keys":[...],"values":[...]}), then empties logData.
  void LogEvent(const std::string& eventName, LogData& logData);
  // At most once per install; an event already sent leaves logData as it is.
  void LogFirstEvent(const std::string& eventName);
  void LogFirstEvent(const std::string& eventName, LogData& logData);
  // Sends the event's Adjust token, at most once per install; shares the markers with LogFirstEvent.
  // A name without a token is an error, and then nothing is sent or marked.
  void LogFirstEvent_Adjust(const std::string& eventName);
  // Whether the event's marker holds exactly 1.
  bool IsLoggedFirstEvent(const std::string& eventName);
  // Whether this launch began with the start event not yet recorded, so that a first launch answers
  // true even after its start event went out. The answer is also left on the bridge component.
  bool IsNewBeePlayer();

 private:
  AotAnalyticsManager() = default;
  static std::string MarkerKey(const std::string& eventName) { return FirstLogPrefix + eventName; }
  bool AlreadySent(const std::string& eventName);
  void MarkSent(const std::string& eventName);

  // Whether the start event's marker was unset when this launch began; taken the first time it matters.
  std::optional<bool> _newBeeAtLaunch;
};
