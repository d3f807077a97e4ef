#pragma once

#include <string>

#include "host/content/HotUpdateManager.h"

// Reaches the content update's private routines and helpers, which the host itself never calls.
class HotUpdateManagerTestAccess {
 public:
  static std::string GetHostServerUrl(const HotUpdateManager& m, const std::string& base) {
    return m.GetHostServerUrl(base);
  }
  static std::string DownloadTimeEventName(double seconds) { return HotUpdateManager::DownloadTimeEventName(seconds); }
  static Routine ClearPackageUnusedCacheFiles(HotUpdateManager& m) { return m.ClearPackageUnusedCacheFiles(); }
  static Routine ClearPackageAllCacheFiles(HotUpdateManager& m) { return m.ClearPackageAllCacheFiles(); }
};
