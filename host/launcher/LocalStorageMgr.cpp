/*
 * Forwards typed reads and writes to Preferences::Current() and keeps no state of its own, so
 * there is nothing to set up or flush here. The orientation methods work on two separate integer
 * keys, one for the chosen mode and one for the last orientation code.
 */
#include "host/launcher/LocalStorageMgr.h"

#include <variant>

#include "engine/Preferences.h"

void LocalStorageMgr::SetData_Int(const std::string& key, std::int32_t data) {
  Preferences::Current().SetInt(key, data);
}

void LocalStorageMgr::SetData_String(const std::string& key, const std::string& data) {
  Preferences::Current().SetString(key, data);
}

void LocalStorageMgr::SetData_Float(const std::string& key, float data) {
  Preferences::Current().SetFloat(key, data);
}

std::int32_t LocalStorageMgr::GetData_Int(const std::string& key, std::int32_t data) {
  return Preferences::Current().GetInt(key, data);
}

float LocalStorageMgr::GetData_Float(const std::string& key, float data) {
  return Preferences::Current().GetFloat(key, data);
}

std::optional<std::string> LocalStorageMgr::GetData_String(const std::string& key,
                                                           const std::optional<std::string>& data) {
  auto stored = Preferences::Current().Get(key);
  // The stored variant is examined here so that an absent default can be answered as absent. A
  // stored empty string is still a hit and wins over the default; a number under the key does not.
  if (stored) {
    if (auto* text = std::get_if<std::string>(&*stored)) return *text;
  }
  return data;
}

bool LocalStorageMgr::IsExistKey(const std::string& keyName) {
  return Preferences::Current().HasKey(keyName);
}

void LocalStorageMgr::InitAutoRotateScreenState() {
  // A missing key also reads as 0, so a fresh install and a stored 0 both become 3, while a chosen
  // 1 or 2 is kept. Calling it again changes nothing.
  if (GetScreenOrientationType() == 0) SetScreenOrientationType(3);
}

void LocalStorageMgr::SetScreenOrientationType(std::int32_t orientationType) {
  Preferences::Current().SetInt(OrientationType, orientationType);
}

std::int32_t LocalStorageMgr::GetScreenOrientationType() { return Preferences::Current().GetInt(OrientationType, 0); }

std::int32_t LocalStorageMgr::GetCurScreenOrientation() { return Preferences::Current().GetInt(ScreenOrientation, 1); }

void LocalStorageMgr::SaveScreenOrientation(std::int32_t screenOrientation) {
  Preferences::Current().SetInt(ScreenOrientation, screenOrientation);
}
