/*
 * Steps a Player frame by frame and compares what components, routines and callbacks recorded,
 * mostly as names with frame numbers, against the exact expected order. Time is virtual in all but
 * the last test, so frame numbers and waits come out the same on each run. Awake runs when a
 * component is added; a frame then shows the last picture, runs Start and Update, and draws at its
 * end. Routines belong to a component: they run at once up to their first wait, and end when their
 * owner is destroyed.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Player.h"

namespace {

// Keeps a reference to the test's log, which is declared after the player and so is destroyed
// before it. That works because nothing is logged on destruction; a hook that did so could write
// to a dead vector.
class Recorder : public Component {
 public:
  explicit Recorder(std::vector<std::string>& log) : _log(log) {}
  void Awake() override { _log.push_back(GetSceneObject().Name() + ".Awake"); }
  void Start() override { _log.push_back(GetSceneObject().Name() + ".Start"); }
  void Update() override { _log.push_back(GetSceneObject().Name() + ".Update"); }

 private:
  std::vector<std::string>& _log;
};

// Opens up Complete() so that a test can choose the exact moment at which the operation ends.
class ManualOperation : public AsyncOperation {
 public:
  void Finish() { Complete(); }
};

// Counts the frames it lives through. What a routine needs after its first wait goes in as a parameter,
// kept in the coroutine frame (a coroutine lambda's captures would go with the closure).
Routine CountFrames(int* counter) {
  // Never ends by itself; it stops with its owner. The first wait comes before the first count, so
  // a routine started before RunFrames(3) ends up at 3.
  for (;;) {
    co_await NextFrame{};
    ++*counter;
  }
}

TEST(FrameLoop, EveryComponentIsCreatedBeforeAnyStarts) {
  Player player;
  std::vector<std::string> log;
  player.GetScene().CreateObject("A").AddComponent<Recorder>(log);
  player.GetScene().CreateObject("B").AddComponent<Recorder>(log);
  player.Step();
  player.Step();
  // Both Awake lines come from AddComponent, before any frame. In the first frame each Start runs
  // before any Update, and the second frame has only updates.
  EXPECT_EQ(log, (std::vector<std::string>{"A.Awake", "B.Awake", "A.Start", "B.Start", "A.Update", "B.Update",
                                           "A.Update", "B.Update"}));
}

TEST(FrameLoop, RoutineWaitsResumeInFrameOrder) {
  Player player;  // 60 frames a second, virtual
  std::vector<std::string> log;
  auto& owner = player.GetScene().CreateObject("Owner").AddComponent<Component>();
  auto op = std::make_shared<ManualOperation>();
  player.AddWillRenderCanvases([&] { log.push_back("render@" + std::to_string(player.FrameCount())); });

  // The closure is a named local that lives until the end of the test, so the coroutine may use
  // its captures after a wait. A temporary closure would be gone by then.
  auto routine = [&]() -> Routine {
    log.push_back("begin@" + std::to_string(player.FrameCount()));
    co_await NextFrame{};
    log.push_back("frame@" + std::to_string(player.FrameCount()));
    co_await EndOfFrameWait{};
    log.push_back("eof@" + std::to_string(player.FrameCount()));
    co_await Seconds{0.1};
    log.push_back("seconds@" + std::to_string(player.FrameCount()));
    co_await op;
    log.push_back("op@" + std::to_string(player.FrameCount()));
  };
  player.Step();  // frame 1
  owner.StartRoutine(routine());
  EXPECT_EQ(log.back(), "begin@1");  // ran at once up to its first wait
  // The routine passes both NextFrame and the end-of-frame wait in frame 2. At 60 frames a second
  // 0.1 s is 6 frames, so it wakes in frame 8 and waits for op. Finish() is called after frame 9,
  // so the last line comes from frame 10.
  player.RunFrames(2);               // frames 2, 3
  player.RunFrames(6);               // 0.1 s later: frame 9
  op->Finish();
  player.Step();
  std::vector<std::string> routineLines;
  for (auto& l : log)
    if (l.rfind("render", 0) != 0) routineLines.push_back(l);
  EXPECT_EQ(routineLines,
            (std::vector<std::string>{"begin@1", "frame@2", "eof@2", "seconds@8", "op@10"}));
}

TEST(FrameLoop, RoutineOfDestroyedOwnerIsNeverResumed) {
  Player player;
  int resumed = 0;
  auto& object = player.GetScene().CreateObject("Owner");
  auto& owner = object.AddComponent<Component>();
  auto routine = [&]() -> Routine {
    for (;;) {
      co_await NextFrame{};
      ++resumed;
    }
  };
  auto handle = owner.StartRoutine(routine());
  player.Step();
  EXPECT_EQ(resumed, 1);
  player.GetScene().Destroy(object);
  player.RunFrames(3);
  EXPECT_EQ(resumed, 1);
  // The handle outlives its routine and can still be asked about it.
  EXPECT_FALSE(handle.IsRunning());
  EXPECT_EQ(player.RunningRoutineCount(), 0u);
}

TEST(FrameLoop, ExceptionEndsOnlyItsRoutineAndIsLogged) {
  Player player;
  LogCapture capture;
  auto& owner = player.GetScene().CreateObject("Owner").AddComponent<Component>();
  int survivor = 0;
  owner.StartRoutine([]() -> Routine {
    co_await NextFrame{};
    throw std::runtime_error("boom");
  }());
  // Started after the failing routine on the same owner, so it also shows that the rest of the
  // pass goes on in the frame of the exception.
  owner.StartRoutine(CountFrames(&survivor));
  player.RunFrames(3);
  EXPECT_EQ(survivor, 3);
  EXPECT_TRUE(capture.Contains(LogLevel::Error, "boom"));
}

// Each error the boundary stops is told to an observer with the component it came from; the frame
// goes on as without one.
TEST(FrameLoop, AnErrorObserverLearnsWhichComponentEachErrorCameFrom) {
  // The test sets where only after AddComponent, when Awake has already run, so the throw in Awake
  // cannot fire here and the list of cases has no entry for it.
  class Thrower : public Component {
   public:
    std::string where;
    void Awake() override { Throw("Awake"); }
    void Start() override { Throw("Start"); }
    void Update() override { Throw("Update"); }
    void Throw(const std::string& at) {
      if (where == at) throw std::runtime_error(at + " failed");
    }
  };
  // Each string serves as the place that throws, as the context the observer should get, and as
  // the start of the message: "Start" gives "Thrower Start: Start failed".
  for (const std::string where : {"Start", "Update", "routine", "native message Report"}) {
    SCOPED_TRACE(where);
    Player player;
    LogCapture capture;
    std::vector<std::string> seen;
    player.SetErrorObserver([&](const Component* source, std::string_view context, std::string_view what) {
      seen.push_back((source ? source->GetSceneObject().Name() : std::string("none")) + " " + std::string(context) +
                     ": " + std::string(what));
    });
    auto& bystander = player.GetScene().CreateObject("Bystander").AddComponent<Component>();
    auto& thrower = player.GetScene().CreateObject("Thrower").AddComponent<Thrower>();
    thrower.where = where;
    thrower.RegisterMessage("Report", [](const std::optional<std::string>&) { throw std::runtime_error("native message Report failed"); });
    if (where == "routine") {
      thrower.StartRoutine([]() -> Routine {
        co_await NextFrame{};
        throw std::runtime_error("routine failed");
      }());
    }
    // The receiver is registered in all four cases but throws only when a message is posted to it,
    // which happens in this case alone.
    if (where.rfind("native", 0) == 0) player.PostMessage("Thrower", "Report", std::nullopt);
    int frames = 0;
    bystander.StartRoutine(CountFrames(&frames));
    player.RunFrames(2);
    ASSERT_FALSE(seen.empty());
    // Only the first entry is compared, because an Update that throws does so again in the second
    // frame.
    EXPECT_EQ(seen[0], "Thrower " + where + ": " + where + " failed");
    EXPECT_TRUE(capture.Contains(LogLevel::Error, where + " failed"));
    EXPECT_EQ(frames, 2);
  }
}

TEST(FrameLoop, NativeMessagesReachTheNamedObjectOrAreReported) {
  Player player;
  LogCapture capture;
  std::vector<std::string> got;
  auto& receiver = player.GetScene().CreateObject("Bridge").AddComponent<Component>();
  // A message posted without text arrives as an empty optional, which the receiver can tell apart
  // from a string.
  receiver.RegisterMessage("Report", [&](const std::optional<std::string>& text) {
    got.push_back(text.value_or("<none>"));
  });
  player.PostMessage("Bridge", "Report", std::string("hello"));
  player.PostMessage("Bridge", "Report", std::nullopt);
  player.PostMessage("Nobody", "Report", std::string("x"));
  player.PostMessage("Bridge", "Missing", std::string("x"));
  EXPECT_TRUE(got.empty());  // delivered on the next frame, not at once
  player.Step();
  EXPECT_EQ(got, (std::vector<std::string>{"hello", "<none>"}));
  EXPECT_TRUE(capture.Contains(LogLevel::Error, "no scene object named \"Nobody\""));
  EXPECT_TRUE(capture.Contains(LogLevel::Error, "has no receiver"));
}

TEST(FrameLoop, RoutinesStartedOrStoppedDuringAPassTakeEffectInOrder) {
  Player player;
  std::vector<std::string> log;
  auto& owner = player.GetScene().CreateObject("Owner").AddComponent<Component>();
  auto& doomedObject = player.GetScene().CreateObject("Doomed");
  auto& doomed = doomedObject.AddComponent<Component>();
  RoutineHandle later;
  auto tick = [&](std::string name) -> Routine {
    for (;;) {
      log.push_back(name + "@" + std::to_string(player.FrameCount()));
      co_await NextFrame{};
    }
  };
  player.Step();
  auto first = [&]() -> Routine {
    co_await NextFrame{};
    // Frame 2: start one routine, stop one that comes later in this pass, destroy another's owner.
    owner.StartRoutine(tick("child"));
    // The handle is assigned only after first() has started, which works because the routine reads
    // it one frame later.
    later.Stop();
    player.GetScene().Destroy(doomedObject);
    log.push_back("first@" + std::to_string(player.FrameCount()));
  };
  owner.StartRoutine(first());
  later = owner.StartRoutine(tick("later"));
  doomed.StartRoutine(tick("doomed"));
  player.Step();
  player.Step();
  // The child runs at once when started, before "first@2" is logged, and is not resumed again in
  // that pass. The stopped routine and the one whose owner was destroyed had their turn still to
  // come in frame 2, and neither logs again.
  EXPECT_EQ(log, (std::vector<std::string>{"later@1", "doomed@1", "child@2", "first@2", "child@3"}));
  // Only the child is left: first has returned, and the other two were ended from outside.
  EXPECT_EQ(player.RunningRoutineCount(), 1u);
}

TEST(FrameLoop, NestedRoutineIsAwaitedAndEndsWithItsOwner) {
  Player player;
  std::vector<std::string> log;
  auto& object = player.GetScene().CreateObject("Owner");
  auto& owner = object.AddComponent<Component>();
  auto inner = [&](int frames) -> Routine {
    for (int i = 0; i < frames; ++i) co_await NextFrame{};
    log.push_back("inner done@" + std::to_string(player.FrameCount()));
  };
  auto outer = [&]() -> Routine {
    co_await inner(2);
    log.push_back("outer after@" + std::to_string(player.FrameCount()));
    co_await inner(5);
    log.push_back("never");
  };
  player.Step();
  auto handle = owner.StartRoutine(outer());
  // Started in frame 1, inner(2) resumes in frames 2 and 3 and ends there. The outer routine goes
  // on in frame 4 and starts inner(5), which would end in frame 9.
  player.RunFrames(4);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "inner done@3");
  EXPECT_EQ(log[1], "outer after@4");  // the frame after the inner one ended
  player.GetScene().Destroy(object);
  // Eight more frames lead from frame 5 to frame 13, past frame 9, where the inner routine would
  // have logged, and frame 10, where the outer one would have gone on.
  player.RunFrames(8);
  EXPECT_EQ(log.size(), 2u);
  EXPECT_FALSE(handle.IsRunning());
  EXPECT_EQ(player.RunningRoutineCount(), 0u);
}

TEST(FrameLoop, CallbacksOfGoneOwnersAreDroppedAndCompletionsAreGuarded) {
  Player player;
  LogCapture capture;
  auto& object = player.GetScene().CreateObject("Owner");
  auto& owner = object.AddComponent<Component>();
  int calls = 0;
  auto guarded = owner.Guarded([&](int n) { calls += n; });
  guarded(2);
  EXPECT_EQ(calls, 2);

  auto op = std::make_shared<ManualOperation>();
  op->OnCompleted([](AsyncOperation&) { throw std::runtime_error("completion broke"); });
  // Each callback adds its own amount, so the total tells which ones ran: 2 + 10 = 12 here, and
  // 112 after the late one. The 1000 would show up if callbacks ran before the operation counts as
  // done.
  op->OnCompleted([&](AsyncOperation& done) { calls += done.IsDone() ? 10 : 1000; });
  op->Finish();
  EXPECT_EQ(calls, 12);
  EXPECT_TRUE(capture.Contains(LogLevel::Error, "completion broke"));
  op->OnCompleted([&](AsyncOperation&) { calls += 100; });  // already done: runs at once
  EXPECT_EQ(calls, 112);

  player.GetScene().Destroy(object);
  guarded(1);  // the owner is destroyed: dropped
  player.Step();
  guarded(1);  // and freed: still dropped, no dangling call
  EXPECT_EQ(calls, 112);
}

TEST(FrameLoop, HiddenObjectsStartOnlyOnceShown) {
  Player player;
  std::vector<std::string> log;
  auto& parent = player.GetScene().CreateObject("Parent");
  parent.AddChild("Child").AddComponent<Recorder>(log);
  parent.SetShown(false);
  // Awake was logged when the component was added, before the parent was hidden. Clearing it
  // leaves only what later frames add.
  log.clear();
  player.RunFrames(2);
  EXPECT_TRUE(log.empty());
  parent.SetShown(true);
  player.Step();
  // Hiding the parent holds back the child's Start as well as its Update; once shown, both run in
  // the same frame.
  EXPECT_EQ(log, (std::vector<std::string>{"Child.Start", "Child.Update"}));
}

// A renderer draws at the end of a frame and shows what it drew first thing in the next one.
TEST(FrameLoop, TheFrameDrawnLastIsShownFirstThingInTheNextFrame) {
  Player player;
  std::vector<std::string> log;
  player.GetScene().CreateObject("A").AddComponent<Recorder>(log);
  player.SetFrameDrawer([&] { log.push_back("draw@" + std::to_string(player.FrameCount())); });
  player.SetFramePresenter([&] { log.push_back("show@" + std::to_string(player.FrameCount())); });
  player.RunFrames(2);
  // The presenter runs before the frame number goes up, so it logs the number of the frame it
  // shows: "draw@1" is followed by "show@1". It is also called in the first step, before anything
  // has been drawn, hence "show@0".
  EXPECT_EQ(log, (std::vector<std::string>{"A.Awake", "show@0", "A.Start", "A.Update", "draw@1", "show@1", "A.Update",
                                           "draw@2"}));
}

TEST(FrameLoop, RealClockLoopRunsUntilQuit) {
  Player player(Player::Options{true, 0});
  player.targetFrameRate = 200;
  int frames = 0;
  // Starting below zero lets the first comparison pass even if the clock still reads 0.
  double lastTime = -1;
  bool timeAdvanced = true;
  player.AddFrameProcessor([&] {
    timeAdvanced = timeAdvanced && player.Time() >= lastTime;
    lastTime = player.Time();
    if (++frames == 5) player.Quit();
  });
  EXPECT_TRUE(player.Run(30.0));
  // Quit() is called while frame 5 is running; that frame still counts, and no sixth one starts.
  EXPECT_EQ(player.FrameCount(), 5u);
  EXPECT_TRUE(timeAdvanced);
  // At 200 frames a second a frame lasts 5 ms, so the pauses between five frames add up to about
  // 20 ms.
  EXPECT_GT(player.Time(), 0.0);  // four paced frames passed on the wall clock
}

}  // namespace
