#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineLog.h"
#include "engine/Routine.h"
#include "engine/Scene.h"

// The player: owns the scene and runs the frame loop. One per process at a time; host code reaches it
// through Player::Current().
//
// A frame, in order: the frame drawn last shown, native messages delivered, Start()/Update() of
// components, routines waiting for a frame, seconds or an operation resumed, the managers' per-frame
// processing (asset operations, downloads, tweens), the canvases-will-render notification, end-of-frame
// routines, destroyed objects removed, the frame drawn.
class Player {
 public:
  struct Options {
    // Virtual: each frame advances the clock by fixedStep and nothing sleeps (tests, benchmarks).
    // Real: the clock is the wall clock and Run() paces frames to the target frame rate.
    bool realClock = false;
    double fixedStep = 1.0 / 60.0;
  };

  Player() : Player(Options{}) {}
  explicit Player(Options options);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  static Player& Current();
  static bool Exists();

  Scene& GetScene() { return _scene; }

  // One frame.
  void Step();
  void RunFrames(int count);
  // Steps until the predicate holds (checked after each frame) or maxFrames pass; true if it held.
  bool RunUntil(const std::function<bool()>& done, int maxFrames);
  // Real-time loop until Quit() (or maxSeconds of wall time when > 0); true if Quit() ended it.
  bool Run(double maxSeconds = 0.0);
  void Quit() { _quitRequested = true; }
  bool QuitRequested() const { return _quitRequested; }

  // Seconds since the player started, as of this frame; the frame's step; frames run so far.
  double Time() const { return _time; }
  double DeltaTime() const { return _deltaTime; }
  unsigned long long FrameCount() const { return _frame; }
  bool IsRealClock() const { return _options.realClock; }

  // App settings the host sets at launch.
  int targetFrameRate = -1;
  bool runInBackground = false;
  bool multiTouchEnabled = true;

  // Per-frame processing of a manager; returns an id for RemoveFrameProcessor.
  int AddFrameProcessor(std::function<void()> process);
  void RemoveFrameProcessor(int id);
  // The notification that canvases are about to render, once per frame.
  int AddWillRenderCanvases(std::function<void()> handler);
  void RemoveWillRenderCanvases(int id);

  // Draws each frame once its end-of-frame step is over (the renderer, when a window or a picture is
  // asked for); none by default, and the frames run the same either way.
  void SetFrameDrawer(std::function<void()> draw) { _drawFrame = std::move(draw); }
  // Shows the frame drawn last, first thing in the next frame: a paced loop starts each frame at its
  // deadline, so frames reach the screen at even intervals however long their drawing took.
  void SetFramePresenter(std::function<void()> present) { _presentFrame = std::move(present); }

  // A native report, queued from any thread and delivered at the start of the next frame to the
  // named scene object's component method. text is absent for a call without argument.
  void PostMessage(std::string objectName, std::string methodName, std::optional<std::string> text);

  RoutineHandle StartRoutine(Routine routine, const std::shared_ptr<Component>& owner);
  std::size_t RunningRoutineCount() const;

  // The engine's one error boundary: an exception escaping f is written to the engine log at error
  // level and goes no further. source is the component whose callback or routine f runs, if any.
  template <class F>
  static void Guard(const char* context, F&& f) noexcept {
    Guard(context, nullptr, std::forward<F>(f));
  }
  template <class F>
  static void Guard(const char* context, const Component* source, F&& f) noexcept {
    try {
      f();
    } catch (const std::exception& e) {
      ReportError(context, e.what(), source);
    } catch (...) {
      ReportError(context, "unknown exception", source);
    }
  }
  static void ReportError(const char* context, const char* what, const Component* source = nullptr) noexcept;

  // Told of every error the boundary stops, after it is logged, with the component it came from (null
  // when it came from no component). It only watches: the frame goes on as it would without it.
  using ErrorObserver = std::function<void(const Component* source, std::string_view context, std::string_view what)>;
  void SetErrorObserver(ErrorObserver observer) { _errorObserver = std::move(observer); }

 private:
  struct Hook {
    int id;
    std::function<void()> fn;
  };
  struct Message {
    std::string objectName;
    std::string methodName;
    std::optional<std::string> text;
  };

  void AdvanceClock();
  void DeliverMessages();
  void UpdateComponents();
  void ResumeRoutines(bool endOfFrame);
  bool WaitOver(RoutineState& state, bool endOfFrame) const;
  static void RunHooks(std::vector<Hook>& hooks, const char* context);
  void Resume(RoutineState& state);
  void Prune();

  Options _options;
  Scene _scene;
  double _time = 0.0;
  double _deltaTime = 0.0;
  unsigned long long _frame = 0;
  bool _quitRequested = false;
  std::chrono::steady_clock::time_point _startedAt;
  std::vector<std::shared_ptr<RoutineState>> _routines;
  int _resumeDepth = 0;
  std::vector<Hook> _processors;
  std::vector<Hook> _willRender;
  std::function<void()> _drawFrame;
  std::function<void()> _presentFrame;
  int _nextHookId = 1;
  std::mutex _messagesMutex;
  std::vector<Message> _messages;
  Player* _previous = nullptr;
  ErrorObserver _errorObserver;

  friend struct Routine::promise_type;
};
