#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/Routine.h"

// The host's shared utilities: three log sinks, the shared end-of-frame wait, the clock and the tablet
// test. Static only.
//
// The sinks are chosen once per run, on the first use of any of the four static fields: each writes to
// the engine log at its level when the launcher's OpenDebug is on, and swallows everything otherwise.
// Used before any launcher exists, the sinks are silent.
class UtilAOT {
 public:
  using Handler = std::function<void(const std::string&)>;

  // A writable sink field. Touching it (invoking, reading or assigning) first runs the one-time choice
  // of the sinks, so an assignment is never undone by it.
  class SinkField {
   public:
    enum class Slot { Log, LogError, LogWarning };
    constexpr explicit SinkField(Slot slot) : _slot(slot) {}
    SinkField(const SinkField&) = delete;

    void operator()(const std::string& text) const;
    SinkField& operator=(Handler handler);
    SinkField& operator=(const SinkField&) = delete;
    // The handler now in the field (empty if someone stored an empty one).
    const Handler& Get() const;

   private:
    Slot _slot;
  };

  // The shared end-of-frame wait: `co_await UtilAOT::EndOfFrame;` resumes after the frame has been drawn.
  class EndOfFrameField {
   public:
    constexpr EndOfFrameField() = default;
    EndOfFrameField(const EndOfFrameField&) = delete;
    operator EndOfFrameWait() const;
  };

  UtilAOT() = delete;

  // Declared in this order; they are chosen in this order too.
  static SinkField Log;
  static SinkField LogError;
  static SinkField LogWarning;
  static const EndOfFrameField EndOfFrame;

  // Unix time of now: whole seconds when isSecond, whole milliseconds otherwise. Independent of the
  // device's time zone.
  static std::int64_t GetNowTimeStamp(bool isSecond);

  // Whether the screen's diagonal is above 6.5 inches (exactly 6.5 is not). A density of 0 makes the
  // diagonal infinite, so such a device counts as a tablet.
  static bool IsTablet();
};
