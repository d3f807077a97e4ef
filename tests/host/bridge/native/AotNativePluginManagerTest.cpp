#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "engine/JavaBridge.h"
#include "engine/Player.h"
#include "host/bridge/AotNativePluginManager.h"
#include "tests/host/bridge/DesktopActivityCalls.h"

namespace {

class NativeCalls : public ::testing::Test {
 protected:
  // Needs a current activity to call, so it would fail after a test that left none behind.
  void SetUp() override { Activity().Call("ClearCalls"); }
  AotNativePluginManager& native = AotNativePluginManager::Instance();
};

TEST_F(NativeCalls, EachOverloadSelectsItsJavaParameterList) {
  native.CallNativeFunction("HideSplash");
  native.CallNativeFunction("StartPerformanceTrace", "GameLaunchTrace");
  native.CallNativeFunction("LogEvent", "hot_update_start_new");
  native.CallNativeFunction("LogEvent", "level_end", R"({"keys":["moves"],"values":[42]})");
  native.CallNativeFunction("QueryProductDetails", std::vector<std::string>{"gems_100", "gems_500", "no_ads"},
                            std::vector<std::int32_t>{1, 1, 2});
  native.CallNativeFunction("PurchaseProduct", "gems_100", 1);
  // Null texts travel as null elements and still select the String parameters.
  native.CallNativeFunction("LogEvent", std::nullopt);
  native.CallNativeFunction("LogEvent", "e", std::nullopt);

  // The whole record is compared, in order. Texts are recorded in quotes with inner quotes
  // escaped, while a null is the bare word, so a null argument cannot be mistaken for the text
  // "null".
  EXPECT_EQ(Arrivals(Activity()), (std::vector<Arrival>{
                                      {"HideSplash", "", ""},
                                      {"StartPerformanceTrace", "String", R"("GameLaunchTrace")"},
                                      {"LogEvent", "String", R"("hot_update_start_new")"},
                                      {"LogEvent", "String, String", R"("level_end", "{\"keys\":[\"moves\"],\"values\":[42]}")"},
                                      {"QueryProductDetails", "String[], int[]", R"(["gems_100", "gems_500", "no_ads"], [1, 1, 2])"},
                                      {"PurchaseProduct", "String, int", R"("gems_100", 1)"},
                                      {"LogEvent", "String", "null"},
                                      {"LogEvent", "String, String", R"("e", null)"},
                                  }));
}

TEST_F(NativeCalls, AShapeTheActivityLacksFailsWithNoSuchMethodAndRecordsNothing) {
  struct Wrong {
    const char* what;
    void (*call)(AotNativePluginManager&);
  };
  const Wrong wrong[] = {
      {"HideSplash takes no text", [](AotNativePluginManager& m) { m.CallNativeFunction("HideSplash", "x"); }},
      {"no one-name LogEvent", [](AotNativePluginManager& m) { m.CallNativeFunction("LogEvent"); }},
      {"PurchaseProduct takes no arrays",
       [](AotNativePluginManager& m) {
         m.CallNativeFunction("PurchaseProduct", std::vector<std::string>{"a"}, std::vector<std::int32_t>{1});
       }},
      {"QueryProductDetails takes no single id",
       [](AotNativePluginManager& m) { m.CallNativeFunction("QueryProductDetails", "a", 1); }},
      {"unknown method", [](AotNativePluginManager& m) { m.CallNativeFunction("NoSuchOperation", "a", "b"); }},
      // Not the method named before the NUL, and not after a first call has looked that one up.
      {"a NUL inside the name", [](AotNativePluginManager& m) { m.CallNativeFunction(std::string("HideSplash\0Delete", 17)); }},
      {"a NUL inside the name, again", [](AotNativePluginManager& m) { m.CallNativeFunction(std::string("HideSplash\0Delete", 17)); }},
      {"a NUL with a text", [](AotNativePluginManager& m) { m.CallNativeFunction(std::string("ShowLongTips\0X", 14), "hello"); }},
  };
  for (const auto& w : wrong) {
    SCOPED_TRACE(w.what);
    try {
      w.call(native);
      ADD_FAILURE() << "the call went through";
    } catch (const JavaException& e) {
      EXPECT_EQ(e.ClassName(), "java.lang.NoSuchMethodError") << e.what();
    }
  }
  EXPECT_TRUE(Arrivals(Activity()).empty());
}

TEST_F(NativeCalls, EveryCallLooksTheActivityUpAnew) {
  // Keeps hold of the first activity, so its record can still be read after another has taken its
  // place.
  JavaObject first = Activity();
  native.CallNativeFunction("LogEvent", "before");
  PlayerClass().CallStatic("recreateActivity");
  JavaObject second = Activity();
  // If both were the same instance, the comparison of the two records below would prove nothing.
  ASSERT_NE(first.CallInt("InstanceId"), second.CallInt("InstanceId"));
  native.CallNativeFunction("LogEvent", "after");

  // "after" must be absent here: a manager that kept the activity from its first call would have
  // sent it to this one.
  EXPECT_EQ(Arrivals(first), (std::vector<Arrival>{{"LogEvent", "String", R"("before")"}}));
  EXPECT_EQ(Arrivals(second), (std::vector<Arrival>{{"LogEvent", "String", R"("after")"}}));
  EXPECT_TRUE(first.CallBool("IsDestroyed"));
}

TEST_F(NativeCalls, WithoutAnActivityTheCallFailsToTheCaller) {
  PlayerClass().CallStatic("finishActivity");
  EXPECT_THROW(native.CallNativeFunction("HideSplash"), JavaException);
  // Restores an activity both for the check that calls work again and for the tests that follow,
  // whose SetUp needs one.
  PlayerClass().CallStatic("recreateActivity");
  native.CallNativeFunction("HideSplash");
  EXPECT_FALSE(Activity().CallBool("IsSplashShown"));
}

TEST_F(NativeCalls, AnErrorRaisedByTheActivityReachesTheCaller) {
  // Reports need a running player; without one the activity's send fails in Java.
  ASSERT_FALSE(Player::Exists());
  try {
    native.CallNativeFunction("SendReport", "InitSdkFinish");
    FAIL() << "no exception";
  } catch (const JavaException& e) {
    // The method was found and failed while running, so the caller sees the class and message of
    // the Java error itself, not NoSuchMethodError.
    EXPECT_EQ(e.ClassName(), "java.lang.IllegalStateException");
    EXPECT_NE(std::string(e.what()).find("no player"), std::string::npos) << e.what();
  }
}

// ---- native reports, through the real SendMessage path

class ReportReceiver : public Component {
 public:
  // Each entry is a report name with its text; a report sent without text is held as
  // `std::nullopt`, distinct from empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> got;
  // The handler stores the `report` pointer beyond the loop, which is sound because it points to a
  // string literal.
  void Awake() override {
    for (const char* report : {"InitSdkFinish", "GetTarvoDataFid", "GetRemoteConfigValue", "GetTotalAndAvailableMemory"})
      RegisterMessage(report, [this, report](const std::optional<std::string>& text) { got.emplace_back(report, text); });
  }
};

// Adds a running player and an object with the name the activity sends to. `player` must stay
// declared before `receiver`, which is initialised from it. The player ends with each test, as the
// test that expects no player requires.
class NativeReports : public NativeCalls {
 protected:
  Player player;
  ReportReceiver& receiver =
      player.GetScene().CreateObject("HotUpdateCallAotBirdge").AddComponent<ReportReceiver>();
};

TEST_F(NativeReports, ReportsReachTheBridgeObjectOnTheNextFrame) {
  player.Step();
  native.CallNativeFunction("SendReport", "InitSdkFinish");
  native.CallNativeFunction("SendReport", "GetTarvoDataFid", "fid-7f3a");
  // One string carries several reports, one per line. Text after '=' is the argument, a line
  // without '=' sends none, and the newline at the end adds no further report.
  native.CallNativeFunction("SendReports", "GetRemoteConfigValue=1_0_3\nInitSdkFinish\n");
  // Sending only queues the reports; delivery waits for the frame.
  EXPECT_TRUE(receiver.got.empty());
  player.Step();
  using Got = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(receiver.got, (Got{{"InitSdkFinish", std::nullopt},
                               {"GetTarvoDataFid", "fid-7f3a"},
                               {"GetRemoteConfigValue", "1_0_3"},
                               {"InitSdkFinish", std::nullopt}}));
}

TEST_F(NativeReports, MemoryFiguresAreThisMachinesInBytes) {
  native.CallNativeFunction("ReportMemory");
  player.Step();
  ASSERT_EQ(receiver.got.size(), 1u);
  ASSERT_EQ(receiver.got[0].first, "GetTotalAndAvailableMemory");
  const std::string text = receiver.got[0].second.value_or("");
  auto sep = text.find('_');
  ASSERT_NE(sep, std::string::npos) << text;
  long long total = std::stoll(text.substr(0, sep));
  long long available = std::stoll(text.substr(sep + 1));
  // The cast comes before the multiplication, so the product is formed in `long long`. The result
  // must match the reported byte count exactly.
  EXPECT_EQ(total, static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE));
  EXPECT_GT(available, 0);
  // Available memory changes from moment to moment, so it is only checked against its bounds.
  EXPECT_LE(available, total);
}

TEST_F(NativeReports, AStartingActivitySendsTheReportsItWasGiven) {
  JavaClass system("java.lang.System");
  // The starting activity reads this property, so it is set before the activity is recreated and
  // cleared afterwards; otherwise later activities would send the same reports again.
  system.CallStaticString("setProperty", {"vorpel.nativeReports", "InitSdkFinish\nGetTarvoDataFid=fid-1\n"
                                                                  "GetTotalAndAvailableMemory"});
  PlayerClass().CallStatic("recreateActivity");
  system.CallStaticString("clearProperty", {"vorpel.nativeReports"});
  player.Step();
  ASSERT_EQ(receiver.got.size(), 3u);
  EXPECT_EQ(receiver.got[0], std::make_pair(std::string("InitSdkFinish"), std::optional<std::string>()));
  EXPECT_EQ(receiver.got[1], std::make_pair(std::string("GetTarvoDataFid"), std::optional<std::string>("fid-1")));
  EXPECT_EQ(receiver.got[2].first, "GetTotalAndAvailableMemory");
  // The property gave this report no text, yet it arrives with the two figures joined by '_', so
  // the activity supplies them itself.
  EXPECT_NE(receiver.got[2].second.value_or("").find('_'), std::string::npos);
}

}  // namespace
