// Starting the desktop JVM leaves the process's C locale as it was, though the JVM takes the user's
// locale from the environment for itself.
#include <gtest/gtest.h>

#include <locale.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "JniTestSetup.h"
#include "tests/support/CommaLocale.h"

namespace {

TEST(JvmStart, LeavesTheProcessLocaleAsItWasUnderACommaLocale) {
  if (JavaBridge::Started()) GTEST_SKIP() << "the JVM of this process is already running";
  vorpel_test::CommaLocale comma;
  if (!comma.Name()) GTEST_SKIP() << "no locale with a decimal comma here, and localedef could not make de_DE.UTF-8";
  comma.Export();
  const std::string before = std::setlocale(LC_ALL, nullptr);

  JavaClass system("java.lang.System");
  ASSERT_TRUE(JavaBridge::Started());
  // The JVM did read the environment...
  EXPECT_EQ(system.CallStaticString("getProperty", {"user.language"}), "de");
  // ...and the process formats and parses as before.
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 0.07);
  EXPECT_STREQ(text, "0.07");
  EXPECT_EQ(std::strtod("2.5", nullptr), 2.5);
}

// The JVM may start beside the caller's work; that work's numbers never see the locale the JVM takes
// for a while as it starts.
TEST(JvmStart, InTheBackgroundTheCallerFormatsAsBeforeWhileItStarts) {
  if (JavaBridge::Started()) GTEST_SKIP() << "the JVM of this process is already running";
  vorpel_test::CommaLocale comma;
  if (!comma.Name()) GTEST_SKIP() << "no locale with a decimal comma here, and localedef could not make de_DE.UTF-8";
  comma.Export();
  const std::string before = std::setlocale(LC_ALL, nullptr);

  JavaBridge::StartInBackground();
  // Formats and parses throughout the start, which takes tens of milliseconds.
  int wrong = 0, rounds = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < until) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 0.07);
    wrong += std::string(text) != "0.07" || std::strtod("2.5", nullptr) != 2.5;
    ++rounds;
  }
  EXPECT_EQ(wrong, 0) << "of " << rounds;

  // The first call takes over the JVM the background started, which did read the environment.
  JavaClass system("java.lang.System");
  EXPECT_TRUE(JavaBridge::Started());
  EXPECT_EQ(system.CallStaticString("getProperty", {"user.language"}), "de");
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
  // And this thread follows the process's locale again.
  EXPECT_EQ(uselocale(nullptr), LC_GLOBAL_LOCALE);
}

TEST(JvmStart, ABackgroundStartThatFailsIsReportedByTheFirstCallAndEveryOneAfter) {
  if (JavaBridge::Started()) GTEST_SKIP() << "the JVM of this process is already running";
  ::setenv("VORPEL_JVM_OPTIONS", "-XX:+NoSuchOptionAnywhere", 1);
  JavaBridge::StartInBackground();
  for (int call = 0; call < 2; ++call) {
    try {
      JavaClass system("java.lang.System");
      ADD_FAILURE() << "the JVM started with an option it does not know";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("the JVM did not start"), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(JavaBridge::Started());
  ::unsetenv("VORPEL_JVM_OPTIONS");
}

}  // namespace
