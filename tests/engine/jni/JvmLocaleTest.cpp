// Starting the desktop JVM leaves the process's C locale as it was, though the JVM takes the user's
// locale from the environment for itself.
#include <gtest/gtest.h>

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

}  // namespace
