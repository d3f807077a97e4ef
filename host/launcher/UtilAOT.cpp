#include "host/launcher/UtilAOT.h"

#include <chrono>
#include <cmath>

#include "engine/EngineLog.h"
#include "engine/Screen.h"
#include "host/launcher/GameLauncher.h"

namespace {

struct Sinks {
  UtilAOT::Handler log;
  UtilAOT::Handler logError;
  UtilAOT::Handler logWarning;
  EndOfFrameWait endOfFrame;

  Sinks() {
    // OpenDebug is read afresh for each sink; later changes to it do not matter.
    log = Choose(LogLevel::Info);
    logError = Choose(LogLevel::Error);
    logWarning = Choose(LogLevel::Warning);
    endOfFrame = EndOfFrameWait{};
  }

  static UtilAOT::Handler Choose(LogLevel level) {
    if (GameLauncher::Instance != nullptr && GameLauncher::Instance->OpenDebug)
      return [level](const std::string& text) { EngineLog::Write(level, text); };
    return [](const std::string&) {};
  }
};

// Built on first use, never before: the choice needs the launcher.
Sinks& State() {
  static Sinks sinks;
  return sinks;
}

UtilAOT::Handler& SlotHandler(UtilAOT::SinkField::Slot slot) {
  Sinks& s = State();
  switch (slot) {
    case UtilAOT::SinkField::Slot::Log:
      return s.log;
    case UtilAOT::SinkField::Slot::LogError:
      return s.logError;
    case UtilAOT::SinkField::Slot::LogWarning:
      break;
  }
  return s.logWarning;
}

}  // namespace

constinit UtilAOT::SinkField UtilAOT::Log{UtilAOT::SinkField::Slot::Log};
constinit UtilAOT::SinkField UtilAOT::LogError{UtilAOT::SinkField::Slot::LogError};
constinit UtilAOT::SinkField UtilAOT::LogWarning{UtilAOT::SinkField::Slot::LogWarning};
constinit const UtilAOT::EndOfFrameField UtilAOT::EndOfFrame{};

void UtilAOT::SinkField::operator()(const std::string& text) const {
  // A copy, so that a sink replacing itself while it runs stays alive until it returns.
  Handler handler = SlotHandler(_slot);
  if (handler) handler(text);
}

UtilAOT::SinkField& UtilAOT::SinkField::operator=(Handler handler) {
  SlotHandler(_slot) = std::move(handler);
  return *this;
}

const UtilAOT::Handler& UtilAOT::SinkField::Get() const { return SlotHandler(_slot); }

UtilAOT::EndOfFrameField::operator EndOfFrameWait() const { return State().endOfFrame; }

std::int64_t UtilAOT::GetNowTimeStamp(bool isSecond) {
  // The system clock counts from the Unix epoch in universal time, so the zone never enters.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  if (isSecond) return std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

bool UtilAOT::IsTablet() {
  // In 32-bit floats throughout, so that the boundary falls where the device's own test puts it.
  Resolution resolution = Screen::CurrentResolution();
  float dpi = Screen::Dpi();
  float width = static_cast<float>(resolution.width) / dpi;
  float height = static_cast<float>(resolution.height) / dpi;
  float diagonal = std::sqrt(width * width + height * height);
  return diagonal > 6.5f;
}
