#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The single road from script code to the native host layer: a void method of the current activity,
// called by name with up to two arguments. Nothing is caught here: a missing activity or a method
// without the selected parameter list raises JavaException (engine/JavaBridge.h) to the caller.
//
// Text arguments may be absent (std::nullopt), which reaches Java as a null String.
// Main thread only.
class AotNativePluginManager {
 public:
  // Created on first use and kept for the process.
  static AotNativePluginManager& Instance();

  // activity.functionName()
  void CallNativeFunction(const std::string& functionName);
  // activity.functionName(String)
  void CallNativeFunction(const std::string& functionName, const std::optional<std::string>& data);
  // activity.functionName(String, String)
  void CallNativeFunction(const std::string& functionName, const std::optional<std::string>& eventName,
                          const std::optional<std::string>& eventDataJson);
  // activity.functionName(String[], int[]): each array is one argument, however long. Pass real vectors:
  // braces around single values ({"a"}, {1}) pick the (String, int) overload instead.
  void CallNativeFunction(const std::string& functionName, const std::vector<std::string>& productIds,
                          const std::vector<std::int32_t>& productTypes);
  // activity.functionName(String, int): the type goes as a primitive int.
  void CallNativeFunction(const std::string& functionName, const std::optional<std::string>& productId,
                          std::int32_t productType);

  // The Java class of the player that keeps the running activity in its static field "currentActivity".
  static constexpr const char* PlayerClassName = "org.vorpel.player.VorpelPlayer";

 private:
  AotNativePluginManager() = default;
};
