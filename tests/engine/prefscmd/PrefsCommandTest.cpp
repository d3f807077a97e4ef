#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Preferences.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out;
  std::string err;
};

class PrefsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = fs::temp_directory_path() / ("vorpel-prefs-command-" + std::to_string(::getpid()));
    fs::remove_all(_dir);
    _data = _dir / "data";
  }
  void TearDown() override { fs::remove_all(_dir); }

  // Runs `vorpel prefs <args> --data <data>`; arguments are passed as they are, no shell between.
  Result Prefs(std::vector<std::string> args) {
    fs::create_directories(_dir);
    args.insert(args.begin(), {VORPEL_COMMAND, "prefs"});
    args.push_back("--data");
    args.push_back(_data.string());
    auto outFile = _dir / "out", errFile = _dir / "err";
    std::fflush(nullptr);  // or the child would write the parent's pending output again
    pid_t child = ::fork();
    if (child == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (!std::freopen(outFile.c_str(), "w", stdout) || !std::freopen(errFile.c_str(), "w", stderr))
        ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    auto slurp = [](const fs::path& p) {
      std::ifstream in(p);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outFile), slurp(errFile)};
  }

  fs::path _dir;
  fs::path _data;
};

TEST_F(PrefsCommandTest, SetStoresTypedValuesTheHostReads) {
  EXPECT_EQ(Prefs({"set", "IsFirstOpenGame", "1", "--type", "int"}).out, "IsFirstOpenGame\tint\t1\n");
  EXPECT_EQ(Prefs({"set", "OrientationType", "-2", "--type", "int"}).status, 0);
  EXPECT_EQ(Prefs({"set", "Volume", "0.75", "--type", "float"}).out, "Volume\tfloat\t0.75\n");
  EXPECT_EQ(Prefs({"set", "GAME_VERSION", "1.0.3 beta\n2", "--type", "string"}).out,
            "GAME_VERSION\tstring\t\"1.0.3 beta\\n2\"\n");
  EXPECT_EQ(Prefs({"set", "Empty", "", "--type", "string"}).status, 0);

  Preferences store(_data / Preferences::FileName);
  EXPECT_EQ(store.GetInt("IsFirstOpenGame"), 1);
  EXPECT_EQ(store.GetInt("OrientationType"), -2);
  EXPECT_EQ(store.GetFloat("Volume"), 0.75f);
  EXPECT_EQ(store.GetString("GAME_VERSION"), "1.0.3 beta\n2");
  EXPECT_TRUE(store.HasKey("Empty"));

  auto list = Prefs({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "Empty\tstring\t\"\"\n"
            "GAME_VERSION\tstring\t\"1.0.3 beta\\n2\"\n"
            "IsFirstOpenGame\tint\t1\n"
            "OrientationType\tint\t-2\n"
            "Volume\tfloat\t0.75\n");
}

TEST_F(PrefsCommandTest, GetAnswersNotSetWithoutCreatingAStore) {
  auto missing = Prefs({"get", "IsFirstOpenGame"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "IsFirstOpenGame: not set\n");
  EXPECT_EQ(Prefs({"list"}).out, "");
  EXPECT_FALSE(fs::exists(_data));

  Prefs({"set", "PersonFid", "abc def", "--type", "string"});
  EXPECT_EQ(Prefs({"get", "PersonFid"}).out, "PersonFid\tstring\t\"abc def\"\n");
  EXPECT_EQ(Prefs({"get", "PersonFid", "--raw"}).out, "abc def\n");
  EXPECT_EQ(Prefs({"delete", "PersonFid"}).status, 0);
  EXPECT_EQ(Prefs({"get", "PersonFid"}).status, 1);
}

TEST_F(PrefsCommandTest, BadValuesAndBrokenStoresAreErrorsThatChangeNothing) {
  Prefs({"set", "ScreenOrientation", "3", "--type", "int"});
  struct Case {
    std::vector<std::string> args;
    const char* err;
  };
  const std::vector<Case> cases = {
      {{"set", "ScreenOrientation", "three", "--type", "int"}, "\"three\" is not a 32-bit int"},
      {{"set", "ScreenOrientation", "2147483648", "--type", "int"}, "is not a 32-bit int"},
      {{"set", "ScreenOrientation", "4 ", "--type", "int"}, "is not a 32-bit int"},
      {{"set", "ScreenOrientation", "1e39", "--type", "float"}, "is not a 32-bit float"},
      {{"set", "ScreenOrientation", "", "--type", "float"}, "is not a 32-bit float"},
  };
  for (const auto& c : cases) {
    auto r = Prefs(c.args);
    EXPECT_EQ(r.status, 2) << c.args[2];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_NE(Prefs({"set", "K", "1", "--type", "long"}).status, 0);
  EXPECT_EQ(Prefs({"get", "ScreenOrientation"}).out, "ScreenOrientation\tint\t3\n");

  // Changing a key's type is allowed, and said.
  auto retyped = Prefs({"set", "ScreenOrientation", "3", "--type", "string"});
  EXPECT_EQ(retyped.status, 0);
  EXPECT_NE(retyped.err.find("held an int, now a string"), std::string::npos) << retyped.err;

  std::ofstream(_data / Preferences::FileName, std::ios::trunc) << std::string(4096, 'j');
  for (auto args : {std::vector<std::string>{"list"}, {"get", "K"}, {"set", "K", "1", "--type", "int"}}) {
    auto r = Prefs(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find((_data / Preferences::FileName).string()), std::string::npos) << r.err;
  }
}

}  // namespace
