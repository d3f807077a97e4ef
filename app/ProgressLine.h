#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// "12.3 MB", "45.0 KB", "512 B".
std::string FormatBytes(double bytes);

// A download's progress as one line on a terminal (percent, bytes, rate, files), redrawn in place
// beneath the log lines; nothing when standard error is not a terminal, where the log lines are the
// record. Log lines may come from other threads, hence the lock.
class ProgressLine {
 public:
  ProgressLine();

  void Show(std::int64_t currentBytes, std::int64_t totalBytes, std::int32_t currentFiles, std::int32_t totalFiles);
  // Around a log line: take the line away, and put it back.
  void Clear();
  void Redraw();
  // The download is over: the line goes for good.
  void End();

 private:
  void ClearLocked();
  void DrawLocked();

  bool _tty;
  std::mutex _mutex;
  std::string _line;
  std::optional<std::chrono::steady_clock::time_point> _began;
  std::chrono::steady_clock::time_point _drawn;
};
