#include "app/ProgressLine.h"

#include <unistd.h>

#include <cstdio>

// Decimal units, as `update` counts what a player's data plan is charged.
std::string FormatBytes(double bytes) {
  char text[32];
  // The next unit from where one place would round up to 1000 of this one.
  if (bytes >= 999950.0) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else if (bytes >= 999.5) {
    std::snprintf(text, sizeof text, "%.1f KB", bytes / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  }
  return text;
}

ProgressLine::ProgressLine() : _tty(::isatty(STDERR_FILENO) == 1) {}

void ProgressLine::Show(std::int64_t currentBytes, std::int64_t totalBytes, std::int32_t currentFiles, std::int32_t totalFiles) {
  if (!_tty) return;
  std::lock_guard lock(_mutex);
  const auto now = std::chrono::steady_clock::now();
  if (!_began) _began = now;
  // A few redraws a second are enough to read; the last one (all files) always shows.
  if (!_line.empty() && now - _drawn < std::chrono::milliseconds(100) && currentFiles < totalFiles) return;
  const double seconds = std::chrono::duration<double>(now - *_began).count();
  const double percent = totalBytes > 0 ? 100.0 * static_cast<double>(currentBytes) / static_cast<double>(totalBytes) : 0.0;
  // An average since the first Show, not a momentary speed; with no time elapsed it is 0.
  const double rate = seconds > 0 ? static_cast<double>(currentBytes) / seconds : 0.0;
  char line[200];
  std::snprintf(line, sizeof line, "Downloading %5.1f%%  %s / %s  %s/s  %d/%d files", percent,
                FormatBytes(static_cast<double>(currentBytes)).c_str(), FormatBytes(static_cast<double>(totalBytes)).c_str(),
                FormatBytes(rate).c_str(), currentFiles, totalFiles);
  // Must come before _line changes: ClearLocked goes by the old text.
  ClearLocked();
  _line = line;
  _drawn = now;
  DrawLocked();
}

void ProgressLine::Clear() {
  std::lock_guard lock(_mutex);
  ClearLocked();
}

void ProgressLine::Redraw() {
  std::lock_guard lock(_mutex);
  DrawLocked();
}

void ProgressLine::End() {
  std::lock_guard lock(_mutex);
  ClearLocked();
  _line.clear();
}

void ProgressLine::ClearLocked() {
  // Leaves _line as it is, so that DrawLocked can put the same text back.
  if (_tty && !_line.empty()) std::fputs("\r\033[K", stderr);
}

void ProgressLine::DrawLocked() {
  if (_tty && !_line.empty()) {
    std::fputs(_line.c_str(), stderr);
    std::fflush(stderr);
  }
}
