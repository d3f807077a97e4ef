/*
 * Checks which analytics calls reach the Java side, and that events meant to go out once do so.
 * The fixture tests call the manager in this process and compare the whole record of the desktop
 * activity, read by Arrivals(), with the expected text; the FirstLog_ keys in the preferences
 * store show what was marked as sent. The manager comes from Instance() and outlives the fixtures,
 * while store, player and bridge are rebuilt for each test. The new-player answer is kept per
 * process, so there a launch is a function that EXPECT_EXIT runs in a child, with its result
 * passed back as the exit status.
 */
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "BridgeFixture.h"
#include "DesktopActivityCalls.h"
#include "engine/JavaBridge.h"
#include "host/bridge/AotAnalyticsManager.h"
#include "host/bridge/AotNativePluginManager.h"

namespace {

using Analytics = AotAnalyticsManager;

// The name is given with its quotation marks, since the recorded argument text shows strings
// quoted: R"("")" stands for a call with an empty name.
Arrival LogEventCall(const std::string& quotedName) { return {"LogEvent", "String", quotedName}; }

class AnalyticsTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    // The recording activity is reached through a static Java field, not owned by the fixture, so
    // its list is emptied here. The tests compare the complete list, and a call left from before
    // would fail them.
    Activity().Call("ClearCalls");
  }
  // Imitates a restart as far as the store goes: the old one is destroyed before the new one opens
  // the same folder. SetCurrent has to follow, because it was given the raw pointer of the store
  // just destroyed.
  void Reopen() {
    store.reset();
    store = std::make_unique<Preferences>(Preferences::FileIn(_dir));
    Preferences::SetCurrent(store.get());
  }
  // The manager is shared by the tests of this process, so entries put into its token table stay
  // there until they are erased.
  Analytics& analytics = Analytics::Instance();
};

// A name alone arrives as one String. With data, a second String carries JSON with two parallel
// arrays, where values[i] belongs to keys[i].
TEST_F(AnalyticsTest, EventsGoOutWithAndWithoutDataAndTheDataIsEmptiedAfterwards) {
  analytics.LogEvent("level_start");
  analytics.LogEvent("");  // names are not checked

  Analytics::LogData data;
  data["moves"] = 42;
  data["time"] = 1.5;
  data["mode"] = "draw3";
  data["won"] = true;
  data["none"] = nullptr;
  data["cards"] = JsonUtility::Json::array({"K", "Q"});
  data["best"] = {{"score", 900}, {"at", "2026"}};
  // The value contains quotation marks and so is escaped twice: once as JSON text, then again when
  // the activity records its argument. That is why the expected text has three backslashes before
  // each inner quote.
  data["名前"] = "\"quoted\"";
  analytics.LogEvent("level_end", data);
  EXPECT_TRUE(data.empty());

  analytics.LogDataDic["from_dic"] = 7;
  analytics.LogEvent("dic_event", analytics.LogDataDic);
  EXPECT_TRUE(analytics.LogDataDic.empty());

  // An empty map still takes the two-argument form and sends two empty arrays, unlike the call
  // with a name only.
  Analytics::LogData empty;
  analytics.LogEvent("no_data", empty);

  EXPECT_EQ(
      Arrivals(),
      (std::vector<Arrival>{
          LogEventCall(R"("level_start")"),
          LogEventCall(R"("")"),
          {"LogEvent", "String, String",
           R"("level_end", "{\"keys\":[\"moves\",\"time\",\"mode\",\"won\",\"none\",\"cards\",\"best\",)"
           R"(\"名前\"],\"values\":[42,1.5,\"draw3\",true,null,[\"K\",\"Q\"],{\"score\":900,\"at\":\"2026\"},)"
           R"(\"\\\"quoted\\\"\"]}")"},
          {"LogEvent", "String, String", R"("dic_event", "{\"keys\":[\"from_dic\"],\"values\":[7]}")"},
          {"LogEvent", "String, String", R"("no_data", "{\"keys\":[],\"values\":[]}")"},
      }));
}

// One rule for the name and the data: a sequence that is not UTF-8 arrives as U+FFFD.
TEST_F(AnalyticsTest, TextThatIsNotUtf8ArrivesWithReplacementCharactersInNameAndData) {
  // The bytes FF and FE do not occur in UTF-8, and C3 opens a two-byte sequence that is cut off
  // here. Each turns into the three bytes EF BF BD, which encode U+FFFD.
  Analytics::LogData data{{"k\xff", "v\xc3"}};
  EXPECT_NO_THROW(analytics.LogEvent("name\xfe", data));
  EXPECT_TRUE(data.empty());
  EXPECT_NO_THROW(analytics.LogEvent("bare\xfe"));
  EXPECT_EQ(Arrivals(), (std::vector<Arrival>{
                            {"LogEvent", "String, String",
                             "\"name\xef\xbf\xbd\", \"{\\\"keys\\\":[\\\"k\xef\xbf\xbd\\\"],\\\"values\\\":[\\\"v\xef\xbf\xbd\\\"]}\""},
                            LogEventCall("\"bare\xef\xbf\xbd\""),
                        }));
}

// Five calls are made for two names, and two arrive. The marker is the integer 1 under "FirstLog_"
// plus the event name, and finding it ends the call before anything is sent.
TEST_F(AnalyticsTest, OnceOnlyEventsAreSentOnceAndMarked) {
  analytics.LogFirstEvent("tutorial_done");
  analytics.LogFirstEvent("tutorial_done");
  EXPECT_EQ(store->GetInt("FirstLog_tutorial_done", 0), 1);
  EXPECT_TRUE(analytics.IsLoggedFirstEvent("tutorial_done"));

  Analytics::LogData first{{"step", 1}};
  analytics.LogFirstEvent("first_win", first);
  EXPECT_TRUE(first.empty());
  Analytics::LogData again{{"step", 2}};
  analytics.LogFirstEvent("first_win", again);
  EXPECT_EQ(again, (Analytics::LogData{{"step", 2}}));  // not sent, so left as it was

  // Markers belong to the install: a new launch (the store reopened) sends nothing again.
  Reopen();
  analytics.LogFirstEvent("tutorial_done");
  EXPECT_EQ(Arrivals(),
            (std::vector<Arrival>{
                LogEventCall(R"("tutorial_done")"),
                {"LogEvent", "String, String", R"("first_win", "{\"keys\":[\"step\"],\"values\":[1]}")"},
            }));
}

// The Adjust form sends the token found under the event's name, through SendEvent, but marks the
// event under its name just as the plain form does. Whichever form comes first therefore blocks
// the other.
TEST_F(AnalyticsTest, AdjustEventsShareTheMarkersOfOnceOnlyEvents) {
  analytics._adjustLogEventToken["level_10"] = "abcdef";
  analytics._adjustLogEventToken["tutorial_done"] = "tuttok";

  // This name is not added above, so its token comes from an entry the table already has.
  analytics.LogFirstEvent_Adjust("adjust_first_click");
  analytics.LogFirstEvent_Adjust("adjust_first_click");
  analytics.LogFirstEvent("adjust_first_click");  // marked by the Adjust form
  analytics.LogFirstEvent_Adjust("level_10");
  analytics.LogFirstEvent("tutorial_done");
  analytics.LogFirstEvent_Adjust("tutorial_done");  // marked by the plain form

  EXPECT_EQ(Arrivals(), (std::vector<Arrival>{
                            {"SendEvent", "String", R"("kvtrno")"},
                            {"SendEvent", "String", R"("abcdef")"},
                            LogEventCall(R"("tutorial_done")"),
                        }));
  for (const char* name : {"adjust_first_click", "level_10", "tutorial_done"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(store->GetInt(std::string("FirstLog_") + name, 0), 1);
  }
  // The table outlasts this test, so the entries added above are taken out again.
  analytics._adjustLogEventToken.erase("level_10");
  analytics._adjustLogEventToken.erase("tutorial_done");
}

// The token is looked up before the marker is written, so a name without a token is not recorded
// as sent. The exception is caught by hand because its text is checked too.
TEST_F(AnalyticsTest, AdjustEventWithoutATokenFailsAndMarksNothing) {
  try {
    analytics.LogFirstEvent_Adjust("no_such_event");
    ADD_FAILURE() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_NE(std::string(e.what()).find("no Adjust event token for the event \"no_such_event\""),
              std::string::npos);
  }
  EXPECT_FALSE(store->HasKey("FirstLog_no_such_event"));
  EXPECT_TRUE(Arrivals().empty());
}

// The two checks differ: IsLoggedFirstEvent accepts the value 1 alone, while both sending forms
// also stop at 2. If the token lookup came first, the Adjust call would throw here, as "odd" has
// no token.
TEST_F(AnalyticsTest, OnlyAMarkerOfExactlyOneCountsAsLoggedButAnyOtherBlocks) {
  store->SetInt("FirstLog_odd", 2);
  EXPECT_FALSE(analytics.IsLoggedFirstEvent("odd"));
  analytics.LogFirstEvent("odd");
  analytics.LogFirstEvent_Adjust("odd");  // blocked before the token lookup
  EXPECT_EQ(store->GetInt("FirstLog_odd", 0), 2);
  EXPECT_FALSE(analytics.IsLoggedFirstEvent("never"));
  EXPECT_TRUE(Arrivals().empty());
}

// The marker is written and the data emptied after the send has succeeded, so an event that failed
// can be tried again with its data intact.
TEST_F(AnalyticsTest, AFailedSendLeavesTheEventUnmarked) {
  PlayerClass().CallStatic("finishActivity");  // no activity to receive the call
  EXPECT_THROW(analytics.LogFirstEvent("offline_event"), std::exception);
  Analytics::LogData data{{"k", 1}};
  EXPECT_THROW(analytics.LogFirstEvent("offline_data", data), std::exception);
  // The activity has to be back before Arrivals() is used, which asks the current activity for its
  // record.
  PlayerClass().CallStatic("recreateActivity");
  EXPECT_FALSE(store->HasKey("FirstLog_offline_event"));
  EXPECT_EQ(data, (Analytics::LogData{{"k", 1}}));
  analytics.LogFirstEvent("offline_event");  // sent now that the activity is back
  EXPECT_EQ(Arrivals(), std::vector<Arrival>{LogEventCall(R"("offline_event")")});
  EXPECT_TRUE(analytics.IsLoggedFirstEvent("offline_event"));
}

// The new-player answer belongs to a launch, which is a process: each launch runs in a child process
// (the re-executed test binary) over one data folder, and reports through its exit status.
class NewPlayerLaunches : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style starts the test binary again for each EXPECT_EXIT, so this SetUp also
    // runs in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child inherits the folder from the parent through the environment.
    if (const char* inherited = std::getenv(DirVariable)) {
      // A child leaves owner false, so the folder is removed by the process that made it.
      dir = inherited;
    } else {
      dir = std::filesystem::temp_directory_path() / ("vorpel-launches-" + std::to_string(::getpid()));
      // A folder left by an earlier process with the same id would hold markers and spoil the
      // first launch.
      std::filesystem::remove_all(dir);
      setenv(DirVariable, dir.c_str(), 1);
      owner = true;
    }
  }
  void TearDown() override {
    if (!owner) return;
    // If the variable stayed set, the next test of this fixture would take the removed folder for
    // an inherited one and not own it.
    unsetenv(DirVariable);
    std::filesystem::remove_all(dir);
  }

  static constexpr const char* DirVariable = "VORPEL_TEST_LAUNCH_DIR";
  std::filesystem::path dir;
  bool owner = false;
};

// Sets up what BridgeFixture does, but over a given folder that it does not clear, so markers from
// an earlier launch are found. Checks go into a list because the parent sees only the exit status
// and the error output.
struct Launch {
  std::unique_ptr<Preferences> store;
  std::unique_ptr<Player> player;
  HotUpdateCallAotBirdge* bridge = nullptr;
  std::vector<std::string> problems;

  explicit Launch(const std::filesystem::path& dir)
      : store(std::make_unique<Preferences>(Preferences::FileIn(dir))), player(std::make_unique<Player>()) {
    Preferences::SetCurrent(store.get());
    bridge = &player->GetScene()
                  .CreateObject(HotUpdateCallAotBirdge::SceneObjectName)
                  .AddComponent<HotUpdateCallAotBirdge>();
    Activity().Call("ClearCalls");
  }
  void Expect(bool ok, const std::string& what) {
    if (!ok) problems.push_back("FAILED: " + what);
  }
  // Status 0 is what the parent expects. std::exit does not destroy the caller's Launch, so the
  // next launch cannot rely on the store's destructor to have saved the markers.
  [[noreturn]] void Finish() {
    for (const auto& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
    std::exit(problems.empty() ? 0 : 1);
  }
};

// The marker is already 1 when the question is asked, and read by itself it would mean "not new".
// The answer must come from what the manager remembers of this launch.
void FirstLaunchStartEventThenAsk(const std::filesystem::path& dir) {
  Launch launch(dir);
  Analytics& analytics = Analytics::Instance();
  analytics.LogFirstEvent("newbie_open_game");  // as the launcher does at creation
  launch.Expect(launch.store->GetInt("FirstLog_newbie_open_game", 0) == 1, "the start event is marked");
  launch.Expect(analytics.IsNewBeePlayer(), "a first launch is a new player, after its start event too");
  launch.Expect(launch.bridge->IsNewBeePlayer, "the bridge field holds the answer");
  launch.Expect(analytics.IsNewBeePlayer(), "the answer holds for the whole launch");
  launch.Expect(Arrivals() == std::vector<Arrival>{LogEventCall(R"("newbie_open_game")")},
                "the start event went out");
  launch.Finish();
}

void LaterLaunch(const std::filesystem::path& dir) {
  Launch launch(dir);
  Analytics& analytics = Analytics::Instance();
  // Starts at true, so that a false afterwards proves the field was written.
  launch.bridge->IsNewBeePlayer = true;
  analytics.LogFirstEvent("newbie_open_game");
  launch.Expect(!analytics.IsNewBeePlayer(), "a later launch is not a new player");
  launch.Expect(!launch.bridge->IsNewBeePlayer, "the bridge field is set to the answer");
  launch.Expect(Arrivals().empty(), "the start event does not go out again");
  launch.Finish();
}

void FirstLaunchAskFirst(const std::filesystem::path& dir) {
  Launch launch(dir);
  Analytics& analytics = Analytics::Instance();
  launch.Expect(analytics.IsNewBeePlayer(), "a fresh install is a new player");
  launch.Expect(launch.bridge->IsNewBeePlayer, "the bridge field is true");
  analytics.LogFirstEvent("newbie_open_game");
  launch.Expect(analytics.IsNewBeePlayer(), "still new after the start event");
  launch.Finish();
}

// Without a start event in this launch the answer is the marker as it stands, whoever wrote it.
void NoStartEventThisLaunch(const std::filesystem::path& dir) {
  Launch launch(dir);
  Analytics& analytics = Analytics::Instance();
  launch.Expect(analytics.IsNewBeePlayer(), "no marker: a new player");
  // Written straight to the store, past the manager, so no start event is noted for this launch.
  // The answer is worked out anew at each call and goes from new to not new and back.
  launch.store->SetInt("FirstLog_newbie_open_game", 1);
  launch.Expect(!analytics.IsNewBeePlayer(), "the marker written since: no longer new");
  launch.store->DeleteKey("FirstLog_newbie_open_game");
  launch.Expect(analytics.IsNewBeePlayer(), "the marker deleted: new again");
  launch.Expect(launch.bridge->IsNewBeePlayer, "the bridge field follows");
  launch.Finish();
}

TEST_F(NewPlayerLaunches, WithoutAStartEventTheAnswerFollowsTheMarker) {
  EXPECT_EXIT(NoStartEventThisLaunch(dir), ::testing::ExitedWithCode(0), "");
}

// The order matters, as the children share the folder: the first leaves the marker and the others
// find it. The second later launch shows that asking and logging again did not bring the
// new-player answer back.
TEST_F(NewPlayerLaunches, FirstLaunchAnswersNewEvenAfterItsStartEventAndLaterLaunchesDoNot) {
  EXPECT_EXIT(FirstLaunchStartEventThenAsk(dir), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(LaterLaunch(dir), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(LaterLaunch(dir), ::testing::ExitedWithCode(0), "");
}

TEST_F(NewPlayerLaunches, AskedBeforeTheStartEventTheAnswerIsTheSame) {
  EXPECT_EXIT(FirstLaunchAskFirst(dir), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(LaterLaunch(dir), ::testing::ExitedWithCode(0), "");
}

// Uses no fixture, so there is no bridge component. The assertion stops the test if one is still
// published, since the call would then have a field to write its answer to.
TEST(Analytics, NewPlayerTestNeedsTheBridgeComponent) {
  ASSERT_EQ(HotUpdateCallAotBirdge::Instance, nullptr);
  EXPECT_THROW(Analytics::Instance().IsNewBeePlayer(), std::logic_error);
}

}  // namespace
