/*
 * Turns the JSON text of the launch settings into a checked LaunchSettings, or throws
 * LaunchSettingsError on bad input. Load reads the file and hands its text to Parse, which starts
 * from the struct's defaults and lets Read overwrite a field for each key present. The checks on
 * the play mode and its server come last, so they see defaults and read values alike.
 */
#include "host/launcher/LaunchSettings.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "engine/WholeRead.h"

namespace {

template <class T>
void Read(const nlohmann::json& j, const char* key, T& out, const std::string& origin) {
  auto it = j.find(key);
  // A null counts as a missing key, so {"PlayMode": null} leaves the mode at 1.
  if (it == j.end() || it->is_null()) return;
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    // The JSON reader would cut 1.7 to 1 and wrap 4294967297 to 1; a whole number written as 2.0 (as
    // some tools write every number) is that number.
    bool fits = false;
    // Unsigned goes first because is_number_integer is true for it as well: 18446744073709551615
    // taken as int64 would become -1 and pass for an int.
    if (it->is_number_unsigned()) fits = it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    else if (it->is_number_integer())
      fits = it->get<std::int64_t>() >= std::numeric_limits<T>::min() && it->get<std::int64_t>() <= std::numeric_limits<T>::max();
    else if (it->is_number_float()) {
      const double v = it->get<double>();
      fits = v == std::trunc(v) && v >= static_cast<double>(std::numeric_limits<T>::min()) &&
             v <= static_cast<double>(std::numeric_limits<T>::max());
    }
    if (!fits) throw LaunchSettingsError(origin + ": \"" + key + "\" has the wrong type");
  }
  // Strings and booleans get their type check here, from the library's own exception, rethrown so
  // that callers see one error type naming the key.
  try {
    out = it->get<T>();
  } catch (const nlohmann::json::exception&) {
    throw LaunchSettingsError(origin + ": \"" + key + "\" has the wrong type");
  }
}

}  // namespace

LaunchSettings LaunchSettings::Parse(const std::string& text, const std::string& origin) {
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw LaunchSettingsError(origin + ": not valid JSON: " + e.what());
  }
  if (!j.is_object()) throw LaunchSettingsError(origin + ": not a JSON object");
  LaunchSettings s;
  Read(j, "OpenDebug", s.OpenDebug, origin);
  Read(j, "PlayMode", s.PlayMode, origin);
  Read(j, "HostServer", s.HostServer, origin);
  Read(j, "FallbackHostServer", s.FallbackHostServer, origin);
  Read(j, "PublisherPublicKey", s.PublisherPublicKey, origin);
  std::string ca;
  Read(j, "CaBundle", ca, origin);
  s.CaBundle = ca;
  if (s.PlayMode < 0 || s.PlayMode > 2) throw LaunchSettingsError(origin + ": \"PlayMode\" must be 0, 1 or 2");
  if (s.PlayMode == 2 && s.HostServer.empty())
    throw LaunchSettingsError(origin + ": \"HostServer\" is needed in play mode 2");
  return s;
}

LaunchSettings LaunchSettings::Load(const std::filesystem::path& file) {
  // A regular file only, read whole: a pipe at the name would hold the boot before any of its limits.
  std::string text;
  // The limit is 1048576 bytes. A nonzero result is an errno-style code; only EINVAL and EFBIG add
  // a reason to the message.
  if (const int error = ReadWholeRegularFile(file, text, std::uint64_t{1} << 20))
    throw LaunchSettingsError("launch settings " + file.string() + " cannot be read" +
                              (error == EINVAL ? std::string(": it is not a file") : error == EFBIG ? std::string(": it is larger than 1 MB") : ""));
  return Parse(text, "launch settings " + file.string());
}
