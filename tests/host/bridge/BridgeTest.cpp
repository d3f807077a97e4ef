/*
 * Checks how the bridge component handles the SDK, data service and memory reports that the native
 * layer sends it by method name. Report() posts a message to the component's scene object and
 * steps the player once, so by the time it returns the method has run and its effects can be read
 * from the finish flags, the store and the log. An exception in a report is caught on that path
 * and becomes an error line, which is how the failure cases are seen. The last part tests
 * HandlerList by itself, without a player.
 */
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "BridgeFixture.h"

namespace {

using Bridge = HotUpdateCallAotBirdge;

TEST_F(BridgeFixture, CreationPublishesTheComponentWithEverythingDown) {
  EXPECT_EQ(Bridge::Instance, bridge);
  EXPECT_FALSE(bridge->InitSdkFinishParam);
  EXPECT_FALSE(bridge->InitTarvoDataFinishParam);
  EXPECT_FALSE(bridge->GetRemoteConfigFinishParam);
  EXPECT_FALSE(bridge->LoadingAnimFinish);
  EXPECT_FALSE(bridge->IsNewBeePlayer);
  EXPECT_EQ(bridge->AndroidApiLevel, 0);
  EXPECT_TRUE(bridge->OnOrientationChangeAction.Empty());
  EXPECT_EQ(static_cast<std::int32_t>(ScreenOrientationType::Portrait), 1);
  EXPECT_EQ(static_cast<std::int32_t>(ScreenOrientationType::Landscape), 3);
}

TEST_F(BridgeFixture, SdkReportRunsHandlersInOrderEachTimeAndLateHandlersWaitForTheNext) {
  std::vector<std::string> calls;
  // Makes a handler that notes its name and, when it runs, whether the flag is up: "a+" means up,
  // "a-" down. The name is copied into the handler because record's parameter is gone by then.
  auto record = [&](std::string name) {
    return [&calls, name, this] { calls.push_back(name + (bridge->InitSdkFinishParam ? "+" : "-")); };
  };
  bridge->AddSdkFinishEvent(record("a"));
  bridge->AddSdkFinishEvent(record("b"));
  bridge->AddSdkFinishEvent(record("a"));  // twice, so it runs twice
  // A handler added during a run waits for the next report.
  bridge->AddSdkFinishEvent([&, this] { bridge->AddSdkFinishEvent(record("added-in-run")); });
  EXPECT_TRUE(calls.empty());  // adding never runs anything

  Report("InitSdkFinish");
  EXPECT_TRUE(bridge->InitSdkFinishParam);
  EXPECT_EQ(calls, (std::vector<std::string>{"a+", "b+", "a+"}));
  const std::string line =
      "InitSdkFinish: SDK initialisation has finished and the call has reached the script side";
  EXPECT_EQ(log.Lines(LogLevel::Info), std::vector<std::string>{line});

  bridge->AddSdkFinishEvent(record("late"));
  EXPECT_EQ(calls.size(), 3u);  // the flag is up, yet adding still runs nothing
  // The handler that adds "added-in-run" ran in the first report, before "late" was added, so it
  // comes first here. It runs again in this report, and the one it adds now would wait for a
  // third.
  calls.clear();
  Report("InitSdkFinish");
  EXPECT_EQ(calls, (std::vector<std::string>{"a+", "b+", "a+", "added-in-run+", "late+"}));
  EXPECT_EQ(log.Lines(LogLevel::Info), (std::vector<std::string>{line, line}));
}

// The handler reads the identifier from the store itself, so "fid-1+" proves that both the value
// and the flag were set before it ran.
TEST_F(BridgeFixture, DataServiceReportStoresTheIdentifierBeforeItsHandlersRun) {
  std::vector<std::string> seen;
  bridge->AddTarvoDataFinishEvent([&, this] {
    seen.push_back(store->GetString(Bridge::PersonFid, "none") +
                   (bridge->InitTarvoDataFinishParam ? "+" : "-"));
  });
  Report("GetTarvoDataFid", "fid-1");
  // An empty identifier is stored as a value and not taken for a missing one: the handler sees "",
  // not its default "none".
  Report("GetTarvoDataFid", "");
  EXPECT_EQ(seen, (std::vector<std::string>{"fid-1+", "+"}));
  EXPECT_EQ(store->Get(Bridge::PersonFid), Preferences::Value(std::string("")));
  EXPECT_FALSE(bridge->InitSdkFinishParam);
}

// The flag goes up, then the handlers run, then the info line is written. A handler that throws
// therefore leaves the flag up but stops the later handlers and the line.
TEST_F(BridgeFixture, AFailingHandlerStopsTheRestButTheFlagIsAlreadyUp) {
  int after = 0;
  bridge->AddSdkFinishEvent([] { throw std::runtime_error("handler broke"); });
  bridge->AddSdkFinishEvent([&] { ++after; });
  Report("InitSdkFinish");
  EXPECT_TRUE(bridge->InitSdkFinishParam);
  EXPECT_EQ(after, 0);
  EXPECT_TRUE(log.Lines(LogLevel::Info).empty());
  EXPECT_TRUE(log.Contains(LogLevel::Error, "handler broke"));
  // The frame loop goes on and delivers the next report.
  Report("GetTarvoDataFid", "next");
  EXPECT_TRUE(bridge->InitTarvoDataFinishParam);
}

// The text is total and available bytes joined by "_", and further parts are ignored. Each is
// divided by 1048576 and cut towards zero: 3221225472 gives 3072, while 1048575 and -1048575 both
// give 0. White space around a number and a sign are accepted, and the last two cases reach both
// ends of the 64-bit range.
TEST_F(BridgeFixture, MemoryReportLogsMebibytes) {
  struct Case {
    const char* report;
    const char* line;
  };
  const Case cases[] = {
      {"3221225472_1073741824", "TotalMemory = 3072，AvailableMemory = 1024"},
      {"1048575_1048576_ignored_", "TotalMemory = 0，AvailableMemory = 1"},
      {" +2097152 _\t-1048576", "TotalMemory = 2，AvailableMemory = -1"},
      {"-1048575_9223372036854775807", "TotalMemory = 0，AvailableMemory = 8796093022207"},
      {"-9223372036854775808_0", "TotalMemory = -8796093022208，AvailableMemory = 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    log.Clear();
    Report("GetTotalAndAvailableMemory", c.report);
    EXPECT_EQ(log.Lines(LogLevel::Info), std::vector<std::string>{c.line});
    EXPECT_TRUE(log.Lines(LogLevel::Error).empty());
  }
  EXPECT_TRUE(store->All().empty());  // only logged
}

// A null text, a missing part and an empty part are told apart: "3221225472" lacks part 1, whereas
// in "1_" part 1 exists but is empty. The error appears in the log, with no info line, stored
// value or raised flag.
TEST_F(BridgeFixture, MalformedTextReportsAreAClearErrorAndChangeNothing) {
  struct Case {
    const char* method;
    std::optional<std::string> text;
    const char* error;
  };
  const Case cases[] = {
      {"GetTotalAndAvailableMemory", "3221225472", "part 1 (available memory) is missing"},
      {"GetTotalAndAvailableMemory", "3GB_1GB", "part 0 (total memory): \"3GB\" is not a decimal integer"},
      {"GetTotalAndAvailableMemory", "1_", "part 1 (available memory): \"\" is not a decimal integer"},
      {"GetTotalAndAvailableMemory", "1_99999999999999999999", "out of range for a 64-bit integer"},
      // Quoted cut short, its control characters escaped: a report cannot forge log lines.
      {"GetTotalAndAvailableMemory", "x\r\x1b[2K[info] TotalMemory = 1" + std::string(200, 'y') + "_1",
       "memory report \"x\\u000d\\u001b[2K[info] TotalMemory = 1yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy...\": part 0 (total memory): "
       "\"x\\u000d\\u001b[2K[info] TotalMemory = 1yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy...\" is not a decimal integer"},
      {"GetTotalAndAvailableMemory", std::nullopt, "GetTotalAndAvailableMemory needs a text argument"},
      {"GetTarvoDataFid", std::nullopt, "GetTarvoDataFid needs a text argument"},
      {"GetRemoteConfigValue", std::nullopt, "GetRemoteConfigValue needs a text argument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + std::string(" ") + c.text.value_or("(null)"));
    log.Clear();
    Report(c.method, c.text);
    EXPECT_TRUE(log.Lines(LogLevel::Info).empty());
    // Asserted, not just expected, because the next line reads the first entry.
    ASSERT_EQ(log.Lines(LogLevel::Error).size(), 1u);
    EXPECT_NE(log.Lines(LogLevel::Error)[0].find(c.error), std::string::npos)
        << log.Lines(LogLevel::Error)[0];
  }
  EXPECT_TRUE(store->All().empty());
  EXPECT_FALSE(bridge->InitTarvoDataFinishParam);
  EXPECT_FALSE(bridge->GetRemoteConfigFinishParam);
}

// These are called directly, not through Report(), so an exception would fail the test instead of
// ending up in the log.
TEST_F(BridgeFixture, OtherPlatformMethodsDoNothing) {
  bridge->LogEvent_iOS("e");
  bridge->LogEvent_iOS_HasParma("e", "{}");
  bridge->LogEvent_IOS_ADJ("t");
  bridge->LogAdRevenue_IOS("s", 1.5, "USD", 2, "n", "p");
  bridge->RegisterObserver_IOS();
  bridge->QuerySubscriptions_IOS();
  bridge->OpenSubscriptionManagement_IOS();
  bridge->PayForProduct_iOS("p");
  bridge->GetAllProductInfo_iOS("p");
  bridge->DoRate_iOS();
  bridge->TriggerVibration_iOS();
  bridge->ShareContent_iOS();
  bridge->ShowOpenAd_iOS();
  bridge->HasOpenAdCache_iOS();
  EXPECT_TRUE(store->All().empty());
  EXPECT_TRUE(log.Entries().empty());
  EXPECT_FALSE(bridge->InitSdkFinishParam || bridge->InitTarvoDataFinishParam ||
               bridge->GetRemoteConfigFinishParam);
}

}  // namespace

namespace {

// Covers the list behind the finish events and the orientation field: += appends and ignores a
// null handler, Invoke() and the call operator both run the handlers in order.
TEST(HandlerList, AppendsReplacesOnAssignmentAndStopsAtAFailingHandler) {
  std::string calls;
  HandlerList list;
  list += [&] { calls += "a"; };
  list += nullptr;  // nothing to add
  list += [&] { calls += "b"; };
  list.Invoke();
  EXPECT_EQ(calls, "ab");
  EXPECT_EQ(list.Count(), 2u);

  // Plain assignment drops the handlers added before, so "a" and "b" no longer run.
  list = [&] { calls += "c"; };  // the game code setting the field outright
  calls.clear();
  list();
  EXPECT_EQ(calls, "c");

  // The exception reaches the caller of Invoke(). Handlers before the throwing one have had their
  // effect, those after it have not run.
  list += [] { throw std::runtime_error("stop"); };
  list += [&] { calls += "never"; };
  calls.clear();
  EXPECT_THROW(list.Invoke(), std::runtime_error);
  EXPECT_EQ(calls, "c");

  list = nullptr;
  EXPECT_TRUE(list.Empty());
  EXPECT_FALSE(static_cast<bool>(list));
}

}  // namespace
