#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "engine/JavaBridge.h"
#include "host/bridge/AotNativePluginManager.h"

// One native call as the desktop activity recorded it: its method, the Java parameter list it arrived
// with, and its arguments.
struct Arrival {
  std::string method;
  std::string parameters;
  std::string arguments;
  bool operator==(const Arrival&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Arrival& a) {
  return out << a.method << "(" << a.parameters << ") " << a.arguments;
}

inline JavaClass PlayerClass() { return JavaClass(AotNativePluginManager::PlayerClassName); }
inline JavaObject Activity() { return PlayerClass().GetStaticObject("currentActivity"); }

// What the activity received, in order.
inline std::vector<Arrival> Arrivals(const JavaObject& activity = Activity()) {
  std::vector<Arrival> out;
  int count = activity.CallInt("CallCount");
  for (int i = 0; i < count; ++i)
    out.push_back({*activity.CallString("CallMethod", {i}), *activity.CallString("CallParameters", {i}),
                   *activity.CallString("CallArguments", {i})});
  return out;
}
