#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class LogLevel { Info, Warning, Error };

struct LogEntry {
  LogLevel level;
  std::string text;
};

// The engine log: every line the host writes, at one of three levels. Lines go to stderr
// unless a sink is set (the command line's progress view, a test's capture).
class EngineLog {
 public:
  using Sink = std::function<void(LogLevel, std::string_view)>;

  static void Info(std::string_view text) { Write(LogLevel::Info, text); }
  static void Warning(std::string_view text) { Write(LogLevel::Warning, text); }
  static void Error(std::string_view text) { Write(LogLevel::Error, text); }
  static void Write(LogLevel level, std::string_view text);

  // Returns the previous sink; an empty sink restores stderr.
  static Sink SetSink(Sink sink);
  static const char* LevelName(LogLevel level);
};

// Collects every log line while alive (tests); the previous sink is restored on destruction.
class LogCapture {
 public:
  explicit LogCapture(bool echo = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogEntry>& Entries() const { return _entries; }
  std::vector<std::string> Lines(LogLevel level) const;
  bool Contains(LogLevel level, std::string_view fragment) const;
  bool Has(LogLevel level, std::string_view exactLine) const;
  void Clear() { _entries.clear(); }

 private:
  std::vector<LogEntry> _entries;
  EngineLog::Sink _previous;
  bool _echo;
};
