/*
 * Turns each C++ overload into one call of a named method on the current Java activity. An
 * overload with parameters packs them, in order, into a local JavaArg array, and CallOnActivity
 * fetches the activity from the player class and passes the array on as a span. No state is held
 * between calls, so the singleton is only an access point.
 */
#include "host/bridge/AotNativePluginManager.h"

#include "engine/JavaBridge.h"

namespace {

// Every call looks the class and the activity up anew, so an activity the native side recreated is
// the one that gets the next call.
void CallOnActivity(const std::string& functionName, std::span<const JavaArg> args) {
  JavaClass player(AotNativePluginManager::PlayerClassName);
  JavaObject activity = player.GetStaticObject("currentActivity");
  activity.Call(functionName, args);
}

}  // namespace

AotNativePluginManager& AotNativePluginManager::Instance() {
  static AotNativePluginManager* instance = new AotNativePluginManager;  // kept for the process
  return *instance;
}

void AotNativePluginManager::CallNativeFunction(const std::string& functionName) { CallOnActivity(functionName, {}); }

void AotNativePluginManager::CallNativeFunction(const std::string& functionName,
                                                const std::optional<std::string>& data) {
  // An absent text still fills its slot, so the array has one element and the one-parameter method
  // is called, not the parameterless one. The span only views this local array, which lives until
  // CallOnActivity returns.
  const JavaArg args[] = {data};
  CallOnActivity(functionName, args);
}

void AotNativePluginManager::CallNativeFunction(const std::string& functionName,
                                                const std::optional<std::string>& eventName,
                                                const std::optional<std::string>& eventDataJson) {
  const JavaArg args[] = {eventName, eventDataJson};
  CallOnActivity(functionName, args);
}

void AotNativePluginManager::CallNativeFunction(const std::string& functionName,
                                                const std::vector<std::string>& productIds,
                                                const std::vector<std::int32_t>& productTypes) {
  const JavaArg args[] = {productIds, productTypes};
  CallOnActivity(functionName, args);
}

void AotNativePluginManager::CallNativeFunction(const std::string& functionName,
                                                const std::optional<std::string>& productId,
                                                std::int32_t productType) {
  const JavaArg args[] = {productId, productType};
  CallOnActivity(functionName, args);
}
