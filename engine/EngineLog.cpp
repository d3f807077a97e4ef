/*
 * Routes each log line to one process-wide sink, or to stderr when that sink is empty. LogCapture
 * swaps its own sink in and puts the earlier one back, so nested captures must end in reverse
 * order of creation.
 */
#include "engine/EngineLog.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex sinkMutex;
EngineLog::Sink& CurrentSink() {
  static EngineLog::Sink sink;
  return sink;
}
void WriteStderr(LogLevel level, std::string_view text) {
  // A string_view need not end in NUL, so its length is passed as the precision.
  std::fprintf(stderr, "[%s] %.*s\n", EngineLog::LevelName(level), static_cast<int>(text.size()), text.data());
}
}  // namespace

const char* EngineLog::LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "?";
}

void EngineLog::Write(LogLevel level, std::string_view text) {
  Sink sink;
  {
    // The sink is copied under the lock and called after it is released, so a sink that itself
    // logs or calls SetSink does not deadlock.
    std::lock_guard lock(sinkMutex);
    sink = CurrentSink();
  }
  if (sink) {
    sink(level, text);
  } else {
    WriteStderr(level, text);
  }
}

EngineLog::Sink EngineLog::SetSink(Sink sink) {
  std::lock_guard lock(sinkMutex);
  Sink previous = std::move(CurrentSink());
  CurrentSink() = std::move(sink);
  return previous;
}

LogCapture::LogCapture(bool echo) : _echo(echo) {
  // The sink holds this object's address, which is why a capture must not be copied.
  _previous = EngineLog::SetSink([this](LogLevel level, std::string_view text) {
    _entries.push_back({level, std::string(text)});
    if (_echo) WriteStderr(level, text);
  });
}

LogCapture::~LogCapture() { EngineLog::SetSink(std::move(_previous)); }

std::vector<std::string> LogCapture::Lines(LogLevel level) const {
  std::vector<std::string> lines;
  for (const auto& e : _entries)
    if (e.level == level) lines.push_back(e.text);
  return lines;
}

bool LogCapture::Contains(LogLevel level, std::string_view fragment) const {
  for (const auto& e : _entries)
    if (e.level == level && e.text.find(fragment) != std::string::npos) return true;
  return false;
}

bool LogCapture::Has(LogLevel level, std::string_view exactLine) const {
  for (const auto& e : _entries)
    if (e.level == level && e.text == exactLine) return true;
  return false;
}
