#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The typed front of the preferences store (Preferences::Current()) for the game code and the host's
// orientation preferences. Static only. Every call goes straight to the store; when the store reaches
// the disk is the store's business. A missing key is never an error: getters answer the caller's default,
// as they do for a key that holds a value of another type.
class LocalStorageMgr {
 public:
  LocalStorageMgr() = delete;

  static void SetData_Int(const std::string& key, std::int32_t data);
  static void SetData_String(const std::string& key, const std::string& data);
  static void SetData_Float(const std::string& key, float data);

  static std::int32_t GetData_Int(const std::string& key, std::int32_t data);
  static float GetData_Float(const std::string& key, float data);
  // The default may be absent (std::nullopt), and is then answered as absent.
  static std::optional<std::string> GetData_String(const std::string& key,
                                                   const std::optional<std::string>& data);

  static bool IsExistKey(const std::string& keyName);

  // Orientation preferences. The mode: 0 not chosen, 1 portrait only, 2 landscape only, 3 free rotation.
  static constexpr const char* OrientationType = "OrientationType";
  // The orientation code last handled.
  static constexpr const char* ScreenOrientation = "ScreenOrientation";

  // A fresh install (mode 0) gets free rotation.
  static void InitAutoRotateScreenState();
  static void SetScreenOrientationType(std::int32_t orientationType);
  static std::int32_t GetScreenOrientationType();
  // Default 1, portrait.
  static std::int32_t GetCurScreenOrientation();
  static void SaveScreenOrientation(std::int32_t screenOrientation);
};
