/*
 * Drives the game frame by frame. Step moves the clock, hands queued messages to components,
 * starts and updates them, resumes routines and runs hooks, then removes what is destroyed or done
 * before drawing. Called code may change the lists being walked, so these passes work on a copy or
 * a fixed count. Only the message queue is locked, so posting is the part that may come from
 * another thread while frames run.
 */
#include "engine/Player.h"

#include <algorithm>
#include <stdexcept>

#include "engine/FramePacer.h"

namespace {
Player* current = nullptr;
}

// Players nest and must go in reverse order: with A then B, destroying B makes A current again.
Player::Player(Options options) : _options(options), _startedAt(std::chrono::steady_clock::now()) {
  _previous = current;
  current = this;
}

Player::~Player() {
  // Routine frames go before the scene: their locals may point at components.
  _routines.clear();
  // This player is still current while its scene is cleared.
  _scene.Clear();
  current = _previous;
}

Player& Player::Current() {
  if (!current) throw std::logic_error("no player is running");
  return *current;
}

bool Player::Exists() { return current != nullptr; }

void Player::ReportError(const char* context, const char* what, const Component* source) noexcept {
  // A failure in the log or the observer is swallowed, since leaving a noexcept function would end
  // the process.
  try {
    EngineLog::Error(std::string("Exception in ") + context + ": " + what);
    if (current && current->_errorObserver) current->_errorObserver(source, context, what);
  } catch (...) {
  }
}

void Player::Step() {
  if (_presentFrame) Guard("presenting", [&] { _presentFrame(); });
  AdvanceClock();
  DeliverMessages();
  UpdateComponents();
  ResumeRoutines(false);
  RunHooks(_processors, "frame processing");
  RunHooks(_willRender, "canvases will render");
  // A routine that began an end-of-frame wait in the earlier pass is resumed here, within the same
  // frame.
  ResumeRoutines(true);
  _scene.RemoveDestroyed();
  Prune();
  if (_drawFrame) Guard("drawing", [&] { _drawFrame(); });
}

void Player::RunFrames(int count) {
  for (int i = 0; i < count; ++i) Step();
}

// The condition is tested after each step, so one frame runs even if it already holds; with
// maxFrames 0 it is not tested.
bool Player::RunUntil(const std::function<bool()>& done, int maxFrames) {
  for (int i = 0; i < maxFrames; ++i) {
    Step();
    if (done()) return true;
  }
  return false;
}

bool Player::Run(double maxSeconds) {
  using clock = std::chrono::steady_clock;
  auto begin = clock::now();
  FramePacer pacer;
  while (!_quitRequested) {
    Step();
    // Tested again so that a quit during the step skips the pacing wait and returns true even when
    // the time is also up. A maxSeconds of 0 or less sets no limit.
    if (_quitRequested) break;
    if (maxSeconds > 0 && std::chrono::duration<double>(clock::now() - begin).count() >= maxSeconds) return false;
    pacer.Wait(targetFrameRate);
  }
  return true;
}

void Player::AdvanceClock() {
  ++_frame;
  if (_options.realClock) {
    double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - _startedAt).count();
    // Frame 1 gets a zero delta, so the time between construction and the first step is not seen
    // as one long frame.
    _deltaTime = _frame == 1 ? 0.0 : now - _time;
    _time = now;
  } else {
    _deltaTime = _frame == 1 ? 0.0 : _options.fixedStep;
    _time += _deltaTime;
  }
}

int Player::AddFrameProcessor(std::function<void()> process) {
  _processors.push_back({_nextHookId, std::move(process)});
  // Both hook lists draw on this counter, so an id passed to the other list's remove method
  // matches nothing.
  return _nextHookId++;
}

void Player::RemoveFrameProcessor(int id) {
  std::erase_if(_processors, [id](const Hook& h) { return h.id == id; });
}

int Player::AddWillRenderCanvases(std::function<void()> handler) {
  _willRender.push_back({_nextHookId, std::move(handler)});
  return _nextHookId++;
}

void Player::RemoveWillRenderCanvases(int id) {
  std::erase_if(_willRender, [id](const Hook& h) { return h.id == id; });
}

void Player::RunHooks(std::vector<Hook>& hooks, const char* context) {
  // A hook may add or remove hooks while it runs.
  auto snapshot = hooks;
  // A hook removed during the pass still runs in it; an added one waits for the next.
  for (auto& hook : snapshot) Guard(context, [&] { hook.fn(); });
}

void Player::PostMessage(std::string objectName, std::string methodName, std::optional<std::string> text) {
  std::lock_guard lock(_messagesMutex);
  _messages.push_back({std::move(objectName), std::move(methodName), std::move(text)});
}

void Player::DeliverMessages() {
  std::vector<Message> messages;
  {
    std::lock_guard lock(_messagesMutex);
    // Handlers run after the lock is released; what they post waits for the next delivery.
    messages.swap(_messages);
  }
  for (auto& m : messages) {
    SceneObject* target = _scene.Find(m.objectName);
    if (!target) {
      EngineLog::Error("SendMessage " + m.methodName + ": no scene object named \"" + m.objectName + "\"");
      continue;
    }
    const Component::MessageHandler* handler = nullptr;
    std::shared_ptr<Component> receiver;
    for (const auto& c : target->Components()) {
      if ((handler = c->FindMessage(m.methodName))) {
        receiver = c;
        break;
      }
    }
    if (!handler) {
      EngineLog::Error("SendMessage " + m.methodName + ": scene object \"" + m.objectName +
                       "\" has no receiver for it");
      continue;
    }
    // The copied handler and the receiver pointer keep both alive if the call removes the
    // component.
    auto call = *handler;
    Guard(("native message " + m.methodName).c_str(), receiver.get(), [&] { call(m.text); });
  }
}

void Player::UpdateComponents() {
  // Shared pointers keep components alive through both loops; those added meanwhile wait for the
  // next frame.
  std::vector<std::shared_ptr<Component>> components;
  _scene.ForEach([&](SceneObject& o) {
    if (o.IsDestroyed() || !o.IsShownInHierarchy()) return;
    for (const auto& c : o.Components()) components.push_back(c);
  });
  for (auto& c : components) {
    if (c->_started || c->IsDestroyed()) continue;
    // Set before the call, so a Start that throws or steps a nested frame is not repeated.
    c->_started = true;
    Guard("Start", c.get(), [&] { c->Start(); });
  }
  for (auto& c : components) {
    if (!c->IsDestroyed()) Guard("Update", c.get(), [&] { c->Update(); });
  }
}

bool Player::WaitOver(RoutineState& state, bool endOfFrame) const {
  const RoutineWait& wait = state.Wait();
  if (endOfFrame) return wait.kind == RoutineWait::Kind::EndOfFrame;
  switch (wait.kind) {
    case RoutineWait::Kind::None:
      return true;
    case RoutineWait::Kind::Frame:
      // With wait.frame 5, the wait is over from frame 6.
      return _frame > wait.frame;
    case RoutineWait::Kind::Time:
      // A tolerance, so that 0.1 s at a fixed step of 1/60 is six frames and not seven.
      return _frame > wait.frame && _time + 1e-9 >= wait.until;
    case RoutineWait::Kind::EndOfFrame:
      return false;
    case RoutineWait::Kind::Operation:
      return wait.operation->IsDone();
    case RoutineWait::Kind::Routine: {
      auto nested = wait.routine.lock();
      // A nested routine whose state is gone counts as finished, or its waiter would hang.
      return !nested || nested->done || nested->OwnerGone();
    }
  }
  return true;
}

void Player::ResumeRoutines(bool endOfFrame) {
  // By index, not over a copy: routines started meanwhile go to the end and wait for the next pass, and
  // nothing leaves the list before Prune, which a nested frame defers to the outermost one.
  ++_resumeDepth;
  const std::size_t count = _routines.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Refers to the shared state, not the list slot, so it survives the list growing during a
    // resume.
    RoutineState& state = *_routines[i];
    if (state.done || !state.handle) continue;
    if (endOfFrame && state.Wait().kind != RoutineWait::Kind::EndOfFrame) continue;
    if (state.OwnerGone()) {
      state.done = true;
      continue;
    }
    if (WaitOver(state, endOfFrame)) Resume(state);
  }
  --_resumeDepth;
}

RoutineHandle Player::StartRoutine(Routine routine, const std::shared_ptr<Component>& owner) {
  auto handle = routine.Release();
  if (!handle) return {};
  auto state = std::make_shared<RoutineState>();
  state->handle = handle;
  state->owner = owner;
  state->ownerComponent = owner.get();
  state->hasOwner = owner != nullptr;
  handle.promise().owner = owner;
  _routines.push_back(state);
  // Runs the routine up to its first wait before returning; being listed already, it precedes any
  // routine it starts.
  Resume(*state);
  return RoutineHandle(state);
}

void Player::Resume(RoutineState& state) {
  // Cleared before resuming, because the routine sets its next wait while it runs.
  state.Wait() = {};
  state.running = true;
  state.handle.resume();
  state.running = false;
  if (state.handle.done()) {
    state.done = true;
    if (auto error = state.handle.promise().error) {
      Guard("routine", state.OwnerGone() ? nullptr : state.ownerComponent, [&] { std::rethrow_exception(error); });
    }
  }
  // A routine may also be marked done while it runs; its frame is destroyed only here, once it has
  // suspended.
  if (state.done && state.handle) {
    state.handle.destroy();
    state.handle = nullptr;
  }
}

void Player::Prune() {
  // Erasing during a pass would shift the indices that ResumeRoutines is walking.
  if (_resumeDepth > 0) return;
  std::erase_if(_routines, [](const std::shared_ptr<RoutineState>& s) {
    // Marked as well as erased, so that handles still sharing the state see the end.
    if (!s->done && s->OwnerGone()) s->done = true;
    return s->done;
  });
}

std::size_t Player::RunningRoutineCount() const {
  // Finished routines stay listed until Prune, so the list's size would count too many.
  return std::count_if(_routines.begin(), _routines.end(),
                       [](const auto& s) { return !s->done && !s->OwnerGone(); });
}
