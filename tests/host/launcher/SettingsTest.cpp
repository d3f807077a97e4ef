/*
 * Checks how launch settings are parsed from JSON text and how screen orientation choices persist.
 * Parsing either yields a settings object, with defaults for absent fields, or throws one error
 * type whose message starts with the source name passed in. The orientation test runs against a
 * temporary store and compares what the static calls return with what the store holds.
 */
#include <gtest/gtest.h>

#include "host/launcher/LaunchSettings.h"
#include "host/launcher/LocalStorageMgr.h"
#include "tests/host/launcher/TempStore.h"

namespace {

TEST(LaunchSettings, FieldsAreReadAndMissingOnesKeepTheirDefaults) {
  auto s = LaunchSettings::Parse(R"({"OpenDebug": true, "PlayMode": 2, "HostServer": "http://127.0.0.1:9/p",
                                     "PublisherPublicKey": "ab"})",
                                 "test");
  EXPECT_TRUE(s.OpenDebug);
  EXPECT_EQ(s.PlayMode, 2);
  EXPECT_EQ(s.HostServer, "http://127.0.0.1:9/p");
  EXPECT_EQ(s.FallbackHostServer, "");
  EXPECT_EQ(s.PublisherPublicKey, "ab");
  // A whole number written as a float, as some tools write every number, is that number.
  EXPECT_EQ(LaunchSettings::Parse(R"({"PlayMode": 2.0, "HostServer": "http://127.0.0.1:9/p"})", "test").PlayMode, 2);
  // An empty object is accepted because the default mode is 1; only mode 2 is shown to demand a
  // HostServer.
  auto d = LaunchSettings::Parse("{}", "test");
  EXPECT_FALSE(d.OpenDebug);
  EXPECT_EQ(d.PlayMode, 1);
}

TEST(LaunchSettings, BadSettingsAreRefusedNamingTheFileAndField) {
  // Kept to its low 32 bits, -4294967295 would become 1, a valid mode, so the range has to be
  // tested before narrowing. A 3 fits the type and gets the message about allowed values instead.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "x: not valid JSON"},
      {"[1]", "x: not a JSON object"},
      {R"({"PlayMode": "1"})", "x: \"PlayMode\" has the wrong type"},
      // Neither cut nor wrapped to a mode: 1.7 and 2^32 + 1 are no mode.
      {R"({"PlayMode": 1.7})", "x: \"PlayMode\" has the wrong type"},
      {R"({"PlayMode": 4294967297})", "x: \"PlayMode\" has the wrong type"},
      {R"({"PlayMode": 18446744073709551615})", "x: \"PlayMode\" has the wrong type"},
      {R"({"PlayMode": -4294967295})", "x: \"PlayMode\" has the wrong type"},
      {R"({"OpenDebug": 1})", "x: \"OpenDebug\" has the wrong type"},
      {R"({"PlayMode": 3})", "x: \"PlayMode\" must be 0, 1 or 2"},
      {R"({"PlayMode": 2})", "x: \"HostServer\" is needed in play mode 2"},
  };
  for (const auto& [text, message] : cases) {
    try {
      LaunchSettings::Parse(text, "x");
      ADD_FAILURE() << text << " was accepted";
    } catch (const LaunchSettingsError& e) {
      // Searching backwards from position 0 makes this a prefix test, so extra detail may follow
      // the expected message.
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
    }
  }
  EXPECT_THROW(LaunchSettings::Load("/nonexistent/LaunchSettings.json"), LaunchSettingsError);
}

TEST(OrientationPreferences, DefaultsAndTheFreshInstallMode) {
  TempStore temp;
  EXPECT_EQ(LocalStorageMgr::GetScreenOrientationType(), 0);
  EXPECT_EQ(LocalStorageMgr::GetCurScreenOrientation(), 1);
  // With nothing stored the type reads as 0; this call stores 3 in its place.
  LocalStorageMgr::InitAutoRotateScreenState();
  EXPECT_EQ(temp.Store().GetInt("OrientationType"), 3);

  // A mode the player chose stays.
  LocalStorageMgr::SetScreenOrientationType(1);
  LocalStorageMgr::InitAutoRotateScreenState();
  EXPECT_EQ(LocalStorageMgr::GetScreenOrientationType(), 1);

  // 4 differs from the default of 1 read earlier, so getting it back proves the stored value is
  // used.
  LocalStorageMgr::SaveScreenOrientation(4);
  EXPECT_EQ(temp.Store().GetInt("ScreenOrientation"), 4);
  EXPECT_EQ(LocalStorageMgr::GetCurScreenOrientation(), 4);
}

}  // namespace
