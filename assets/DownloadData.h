/*
 * Plain value records, each carrying its package's name. Numbers start at zero and succeed at
 * false, so a record only partly filled in reads as no progress and no success.
 */
#pragma once

#include <cstdint>
#include <string>

// What the downloader's four callbacks receive.
struct DownloadErrorData {
  std::string packageName;
  std::string fileName;
  std::string errorInfo;
};

struct DownloadUpdateData {
  std::string packageName;
  float progress = 0.0f;
  std::int32_t totalDownloadCount = 0;
  std::int32_t currentDownloadCount = 0;
  std::int64_t totalDownloadBytes = 0;
  std::int64_t currentDownloadBytes = 0;
};

struct DownloaderFinishData {
  std::string packageName;
  bool succeed = false;
};

struct DownloadFileData {
  std::string packageName;
  std::string fileName;
  std::int64_t fileSize = 0;
};
