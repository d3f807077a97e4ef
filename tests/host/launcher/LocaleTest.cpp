// What the host writes for people and programs does not follow the user's number format, even after
// the desktop JVM has started (it sets the process's locale from the environment as it starts).
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

bool WritesDecimalComma(const std::string& name) {
  locale_t l = ::newlocale(LC_NUMERIC_MASK, name.c_str(), nullptr);
  if (!l) return false;
  const bool comma = std::string(::nl_langinfo_l(RADIXCHAR, l)) == ",";
  ::freelocale(l);
  return comma;
}

// A locale with a decimal comma: one the machine has, or else one made with localedef into a folder of
// our own (found through LOCPATH, so no system folder is touched).
class CommaLocale {
 public:
  CommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
      if (WritesDecimalComma(name)) {
        _name = name;
        return;
      }
    }
    _folder = fs::temp_directory_path() / ("vorpel-locale-" + std::to_string(::getpid()));
    fs::create_directories(*_folder);
    const std::string command = "localedef -i de_DE -f UTF-8 " + (*_folder / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0 && fs::exists(*_folder / "de_DE.UTF-8")) _name = "de_DE.UTF-8";
  }
  ~CommaLocale() {
    if (_folder) fs::remove_all(*_folder);
  }
  const std::optional<std::string>& Name() const { return _name; }
  // Environment settings for a child process running in this locale.
  std::string Environment() const {
    std::string env = "LC_ALL=" + *_name + " LANG=" + *_name;
    if (_folder) env += " LOCPATH=" + _folder->string();
    return env;
  }

 private:
  std::optional<std::string> _name;
  std::optional<fs::path> _folder;
};

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome RunShell(const std::string& command) {
  Outcome outcome;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
  const int status = ::pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(Locale, TheHostsNumbersKeepAPointUnderACommaLocale) {
  CommaLocale locale;
  if (!locale.Name()) GTEST_SKIP() << "no locale with a decimal comma here, and localedef could not make de_DE.UTF-8";
  const fs::path data = fs::temp_directory_path() / ("vorpel-locale-data-" + std::to_string(::getpid()));
  fs::remove_all(data);
  // Fractional command-line numbers, a boot through the JVM's start, and the lines printed after it.
  const Outcome run = RunShell("env " + locale.Environment() + " " + VORPEL_BIN + " run --data " + data.string() +
                          " --rotate-at 3.6:3 --timeout 90.5");
  fs::remove_all(data);
  ASSERT_EQ(run.status, 0) << run.output;
  std::smatch reached;
  EXPECT_TRUE(std::regex_search(run.output, reached, std::regex(R"(reached in [0-9]+\.[0-9]{2} s)"))) << run.output;
  EXPECT_NE(run.output.find("The game lays itself out for landscape (orientation 3)."), std::string::npos) << run.output;
}

}  // namespace
