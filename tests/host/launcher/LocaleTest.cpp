// What the host writes for people and programs does not follow the user's number format, even after
// the desktop JVM has started (it sets the process's locale from the environment as it starts).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/CommaLocale.h"
#include "tests/support/CommandLine.h"

namespace fs = std::filesystem;

namespace {

TEST(Locale, TheHostsNumbersKeepAPointUnderACommaLocale) {
  vorpel_test::CommaLocale locale;
  if (!locale.Name()) GTEST_SKIP() << "no locale with a decimal comma here, and localedef could not make de_DE.UTF-8";
  const fs::path scratch = fs::temp_directory_path() / ("vorpel-locale-run-" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  // Fractional command-line numbers, a boot through the JVM's start, and the lines printed after it.
  const auto run = vorpel_test::RunShell("env " + locale.Environment() + " " + VORPEL_BIN + " run --data " +
                                             (scratch / "data").string() + " --rotate-at 3.6:3 --timeout 90.5",
                                         scratch);
  fs::remove_all(scratch);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(reached in [0-9]+\.[0-9]{2} s)"))) << run.err;
  EXPECT_NE(run.out.find("The game lays itself out for landscape (orientation 3)."), std::string::npos) << run.out;
}

}  // namespace
