#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Preferences.h"
#include "tests/support/CommandLine.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Gives each test an empty folder named by process id, so test processes running side by side do
// not share one. The data folder below it is named but not created, which lets a test see whether
// the command creates it.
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
    // Only the folder for the output files is made here; creating the data folder too would spoil
    // the test that reading makes none.
    fs::create_directories(_dir);
    // For {"list"} the child gets: the command's path, prefs, list, --data, the data folder. The
    // vector is the caller's copy, so a test can still use its own arguments as a label
    // afterwards.
    args.insert(args.begin(), {VORPEL_COMMAND, "prefs"});
    args.push_back("--data");
    args.push_back(_data.string());
    auto outFile = _dir / "out", errFile = _dir / "err";
    std::fflush(nullptr);  // or the child would write the parent's pending output again
    // The child sends its streams to files, not pipes, so a long output cannot block it while the
    // parent waits. It leaves by _exit on failure, which skips the exit handlers and buffers
    // copied from the test process.
    pid_t child = ::fork();
    if (child == 0) {
      std::vector<char*> argv;
      // These pointers lead into the strings of args, which must not change between here and
      // execv.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (!std::freopen(outFile.c_str(), "w", stdout) || !std::freopen(errFile.c_str(), "w", stderr))
        ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // The files are read only after the child has ended, when its output is complete.
    int status = 0;
    ::waitpid(child, &status, 0);
    auto slurp = [](const fs::path& p) {
      std::ifstream in(p);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    };
    // A child ended by a signal has no exit code and gives -1, which cannot match 0, 1, 2 or 64. A
    // status of 127 comes from a failed redirect or exec.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outFile), slurp(errFile)};
  }

  fs::path _dir;
  // Read anew at each call of Prefs, so a test may point it elsewhere midway.
  fs::path _data;
};

TEST_F(PrefsCommandTest, SetStoresTypedValuesTheHostReads) {
  EXPECT_EQ(Prefs({"set", "IsFirstOpenGame", "1", "--type", "int"}).out, "IsFirstOpenGame\tint\t1\n");
  EXPECT_EQ(Prefs({"set", "OrientationType", "-2", "--type", "int"}).status, 0);
  EXPECT_EQ(Prefs({"set", "Volume", "0.75", "--type", "float"}).out, "Volume\tfloat\t0.75\n");
  EXPECT_EQ(Prefs({"set", "GAME_VERSION", "1.0.3 beta\n2", "--type", "string"}).out,
            "GAME_VERSION\tstring\t\"1.0.3 beta\\n2\"\n");
  EXPECT_EQ(Prefs({"set", "Empty", "", "--type", "string"}).status, 0);
  // Bytes that are no UTF-8 show as such, apart from the character U+FFFD a value may hold.
  EXPECT_EQ(Prefs({"set", "Bytes", "a\xff\xfe\xef\xbf\xbd\xe2\x82", "--type", "string"}).out,
            "Bytes\tstring\t\"a\\xff\\xfe\xef\xbf\xbd\\xe2\\x82\"\n");
  EXPECT_EQ(Prefs({"set", "Delete", "a\x7f" "b\xc2\x9b" "31m\xc2\xa0", "--type", "string"}).out,
            "Delete\tstring\t\"a\\u007fb\\u009b31m\xc2\xa0\"\n");

  Preferences store(_data / Preferences::FileName);
  EXPECT_EQ(store.GetInt("IsFirstOpenGame"), 1);
  EXPECT_EQ(store.GetInt("OrientationType"), -2);
  EXPECT_EQ(store.GetFloat("Volume"), 0.75f);
  EXPECT_EQ(store.GetString("GAME_VERSION"), "1.0.3 beta\n2");
  EXPECT_TRUE(store.HasKey("Empty"));

  auto list = Prefs({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "Bytes\tstring\t\"a\\xff\\xfe\xef\xbf\xbd\\xe2\\x82\"\n"
            "Delete\tstring\t\"a\\u007fb\\u009b31m\xc2\xa0\"\n"
            "Empty\tstring\t\"\"\n"
            "GAME_VERSION\tstring\t\"1.0.3 beta\\n2\"\n"
            "IsFirstOpenGame\tint\t1\n"
            "OrientationType\tint\t-2\n"
            "Volume\tfloat\t0.75\n");
}

// Entries another program left with no value of their kind: listed as damaged in key order, refused
// by get, removed by delete.
TEST_F(PrefsCommandTest, AnEntryWithNoValueOfItsKindIsListedAsDamaged) {
  ASSERT_EQ(Prefs({"set", "b", "1", "--type", "int"}).status, 0);
  ASSERT_EQ(Prefs({"set", "d", "x", "--type", "string"}).status, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((_data / Preferences::FileName).c_str(), &db), SQLITE_OK);
  // A key stored as bytes, not as text ("bz" and "ca"), which the host never looks up.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO prefs VALUES('a', 0, 4294967297), ('c', 1, 'xyz'), ('e', 7, 1), (CAST(X'627a' AS BLOB), 0, 1), "
                         "(CAST(X'6361' AS BLOB), 2, 'v');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto list = Prefs({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "a\tdamaged\t-\nb\tint\t1\nbz\tdamaged\t-\nc\tdamaged\t-\nca\tdamaged\t-\nd\tstring\t\"x\"\ne\tdamaged\t-\n");
  for (const std::string key : {"c", "bz"}) {
    auto get = Prefs({"get", key});
    EXPECT_EQ(get.status, 2) << key;
    EXPECT_NE(get.err.find(key + " holds no value the host can read"), std::string::npos) << get.err;
    EXPECT_EQ(Prefs({"delete", key}).status, 0);
    EXPECT_EQ(Prefs({"get", key}).status, 1) << key;
  }
  EXPECT_EQ(Prefs({"list"}).out, "a\tdamaged\t-\nb\tint\t1\nca\tdamaged\t-\nd\tstring\t\"x\"\ne\tdamaged\t-\n");

  // A table another program made, whose keys keep the numbers it was given.
  fs::remove_all(_data);
  fs::create_directories(_data);
  ASSERT_EQ(sqlite3_open((_data / Preferences::FileName).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE prefs(key PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID; "
                         "INSERT INTO prefs VALUES(5, 0, 1), (1.5, 0, 2), ('t', 0, 3);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(Prefs({"list"}).out, "1.5\tdamaged\t-\n5\tdamaged\t-\nt\tint\t3\n");
  EXPECT_EQ(Prefs({"get", "5"}).status, 2);
  EXPECT_EQ(Prefs({"delete", "5"}).status, 0);
  EXPECT_EQ(Prefs({"list"}).out, "1.5\tdamaged\t-\nt\tint\t3\n");
}

TEST_F(PrefsCommandTest, GetAnswersNotSetWithoutCreatingAStore) {
  auto missing = Prefs({"get", "IsFirstOpenGame"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "IsFirstOpenGame: not set\n");
  EXPECT_EQ(Prefs({"list"}).out, "");
  // Neither the get nor the list above may have made even the folder.
  EXPECT_FALSE(fs::exists(_data));

  Prefs({"set", "PersonFid", "abc def", "--type", "string"});
  EXPECT_EQ(Prefs({"get", "PersonFid"}).out, "PersonFid\tstring\t\"abc def\"\n");
  // With --raw the key, the type and the quotes go, and only the value and a newline stay.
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
      {{"set", "ScreenOrientation", "\x1b[2J\x9b", "--type", "int"}, "\"\\u001b[2J\\x9b\" is not a 32-bit int"},
      {{"set", "ScreenOrientation", "2147483648", "--type", "int"}, "is not a 32-bit int"},
      {{"set", "ScreenOrientation", "4 ", "--type", "int"}, "is not a 32-bit int"},
      {{"set", "ScreenOrientation", "1e39", "--type", "float"}, "is not a 32-bit float"},
      {{"set", "ScreenOrientation", "", "--type", "float"}, "is not a 32-bit float"},
      // One '+' is taken; a second sign after it is refused, whichever it is.
      {{"set", "ScreenOrientation", "++5", "--type", "int"}, "\"++5\" is not a 32-bit int"},
      {{"set", "ScreenOrientation", "+-7", "--type", "int"}, "\"+-7\" is not a 32-bit int"},
      {{"set", "ScreenOrientation", "+-0", "--type", "int"}, "\"+-0\" is not a 32-bit int"},
      {{"set", "ScreenOrientation", "+-1.5", "--type", "float"}, "\"+-1.5\" is not a 32-bit float"},
      {{"set", "ScreenOrientation", "+-inf", "--type", "float"}, "\"+-inf\" is not a 32-bit float"},
  };
  for (const auto& c : cases) {
    auto r = Prefs(c.args);
    EXPECT_EQ(r.status, 64) << c.args[2];  // a wrong command line
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  EXPECT_NE(Prefs({"set", "K", "1", "--type", "long"}).status, 0);
  EXPECT_EQ(Prefs({"get", "ScreenOrientation"}).out, "ScreenOrientation\tint\t3\n");
  EXPECT_EQ(Prefs({"set", "Plus", "+7", "--type", "int"}).out, "Plus\tint\t7\n");
  EXPECT_EQ(Prefs({"set", "Plus", "+1.5", "--type", "float"}).out, "Plus\tfloat\t1.5\n");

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

// A pipe at the store's name, or at a companion's, is refused at once by every verb: an open of one
// waits for a writer that never comes. (`timeout` ends a command that waits, so that a failure here
// is a wrong status, not a test that hangs.)
TEST_F(PrefsCommandTest, APipeAtTheStoresNameIsRefusedNotWaitedOn) {
  Prefs({"set", "K", "1", "--type", "int"});
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(std::string("at ") + Preferences::FileName + suffix);
    const fs::path at = _data / (std::string(Preferences::FileName) + suffix);
    const fs::path kept = _dir / "kept";
    if (fs::exists(at)) fs::rename(at, kept);
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    for (const char* verb : {"list", "get K", "set K 2 --type int"}) {
      const auto r = vorpel_test::RunShell("timeout 10 " + std::string(VORPEL_COMMAND) + " prefs " + verb + " --data " + _data.string(), _dir);
      EXPECT_EQ(r.status, 2) << verb << ": " << r.err;
      EXPECT_NE(r.err.find(at.string() + " is not a file"), std::string::npos) << verb << ": " << r.err;
    }
    EXPECT_TRUE(fs::is_fifo(at));
    fs::remove(at);
    if (fs::exists(kept)) fs::rename(kept, at);
  }
  EXPECT_EQ(Prefs({"get", "K"}).out, "K\tint\t1\n");
}

// Reading writes nothing: not a store, not an empty file of its name, not another program's database
// there (which a writing open would give a table of its own and switch to a write-ahead log).
TEST_F(PrefsCommandTest, ReadingLeavesTheFileAsItWas) {
  const fs::path file = _data / Preferences::FileName;
  // An empty expected listing also means that the key is not there, so the status of get is worked
  // out from it: 1 when empty, otherwise 0.
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string list;
  };
  const std::vector<Case> cases = {
      {"a store", [&] { Prefs({"set", "IsFirstOpenGame", "1", "--type", "int"}); }, "IsFirstOpenGame\tint\t1\n"},
      {"an empty file", [&] { std::ofstream{file}; }, ""},
      {"another database",
       [&] {
         // Made through SQLite directly and closed before the bytes are taken, so the file has
         // none of the tables a Preferences store would add.
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE other(x); INSERT INTO other VALUES(1);", nullptr, nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(db);
       },
       ""},
  };
  for (const auto& c : cases) {
    // Each case starts from a bare folder. It has to exist already, because opening an ofstream
    // does not create one.
    fs::remove_all(_data);
    fs::create_directories(_data);
    c.make();
    // Taken after the file is made and before both reads, so a change by either list or get is
    // caught.
    const std::string before = vorpel_test::ReadFile(file);
    const auto list = Prefs({"list"});
    EXPECT_EQ(list.status, 0) << c.what << ": " << list.err;
    EXPECT_EQ(list.out, c.list) << c.what;
    const auto get = Prefs({"get", "IsFirstOpenGame"});
    EXPECT_EQ(get.status, c.list.empty() ? 1 : 0) << c.what << ": " << get.err;
    EXPECT_TRUE(vorpel_test::ReadFile(file) == before) << c.what << " was changed by reading it";
  }
}

// On a full disk the store still reads (SQLite cannot make its index there, and with no writes in a
// log the file alone holds them all), and what cannot be written says the disk is full.
TEST_F(PrefsCommandTest, AStoreOnAFullDiskReadsAndAWriteNamesTheFullDisk) {
  std::string why;
  auto disk = vorpel_test::SmallDisk::Mount(256 * 1024, &why);
  if (!disk) GTEST_SKIP() << "no small disk to fill here: " << why;
  _data = disk->Path() / "data";
  {
    Preferences store(Preferences::FileIn(_data));
    store.SetInt("OrientationType", 3);
  }
  ASSERT_FALSE(fs::exists(_data / (std::string(Preferences::FileName) + "-shm")));
  // A copy of a store the game has open, its writes still in the log only, without the index that
  // reads them: it cannot be read faithfully, and the refusal says why.
  const std::string name = Preferences::FileName;
  const fs::path live = _dir / "live", logged = disk->Path() / "logged";
  Preferences open(Preferences::FileIn(live));
  open.SetString("GAME_VERSION", "1.0.3");
  fs::create_directories(logged);
  for (const std::string suffix : {"", "-wal"}) fs::copy_file(live / (name + suffix), logged / (name + suffix));
  ASSERT_GT(fs::file_size(logged / (name + "-wal")), 0u);
  disk->Fill();
  {
    const fs::path data = _data;
    _data = logged;
    auto list = Prefs({"list"});
    EXPECT_EQ(list.status, 2);
    EXPECT_NE(list.err.find("the disk it is on is full"), std::string::npos) << list.err;
    _data = data;
  }
  for (int round = 0; round < 2; ++round) {  // the second after the failed write has left what it could
    SCOPED_TRACE(round);
    auto list = Prefs({"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "OrientationType\tint\t3\n");
    auto set = Prefs({"set", "K", "1", "--type", "int"});
    EXPECT_EQ(set.status, 2);
    EXPECT_NE(set.err.find("the disk it is on is full"), std::string::npos) << set.err;
  }
}

// A copy on a read-only disk (a backup, a device image) reads as the store it was taken from, however
// the store was left; what cannot be read faithfully is refused, not read without its latest writes.
TEST_F(PrefsCommandTest, AStoreOnAReadOnlyDiskReads) {
  std::string why;
  auto disk = vorpel_test::SmallDisk::Mount(1 << 20, &why);
  if (!disk) GTEST_SKIP() << "no disk to make read-only here: " << why;
  const std::string name = Preferences::FileName;
  // Closed: every write is in the file itself.
  const fs::path closed = disk->Path() / "closed";
  {
    // The braces close this store before the disk turns read-only.
    Preferences store(Preferences::FileIn(closed));
    store.SetInt("OrientationType", 3);
  }
  // Copied while the game has it open: the writes are still in its write-ahead log only, read through
  // the index beside it. Without that index, which a read-only disk cannot have made, it is unreadable.
  const fs::path live = _dir / "live", withIndex = disk->Path() / "with-index", withoutIndex = disk->Path() / "without";
  // Stays open to the end of the test: when the last connection closes, SQLite moves the log into
  // the main file, and the copies below must be taken before that.
  Preferences store(Preferences::FileIn(live));
  store.SetInt("OrientationType", 3);
  store.SetString("GAME_VERSION", "1.0.3");
  // The two copies differ only in the "-shm" index, so that file alone decides which of them can
  // be read.
  for (const auto& copy : {withIndex, withoutIndex}) {
    fs::create_directories(copy);
    for (const std::string suffix : {"", "-wal", "-shm"})
      if (suffix != "-shm" || copy == withIndex) fs::copy_file(live / (name + suffix), copy / (name + suffix));
  }
  // Proves the premise: with an empty log the copy would not test reading from it.
  ASSERT_GT(fs::file_size(withIndex / (name + "-wal")), 0u);
  // Must follow all the copying, as nothing can be written to the disk afterwards. The command's
  // output files are in the fixture's folder, not on this disk.
  if (!disk->MakeReadOnly()) GTEST_SKIP() << "this machine does not remount the disk read-only";

  _data = closed;
  auto r = Prefs({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OrientationType\tint\t3\n");
  EXPECT_EQ(Prefs({"get", "OrientationType", "--raw"}).out, "3\n");

  _data = withIndex;
  r = Prefs({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "GAME_VERSION\tstring\t\"1.0.3\"\nOrientationType\tint\t3\n");

  _data = withoutIndex;
  for (auto args : {std::vector<std::string>{"list"}, {"get", "OrientationType"}}) {
    r = Prefs(args);
    EXPECT_EQ(r.status, 2) << args[0];
    // No partial listing may come out before the refusal.
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err.find((withoutIndex / name).string() + "-shm, which cannot be made: its folder " +
                         withoutIndex.string() + " is not writable"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(PrefsCommandTest, DataThatIsNotAFolderIsAnErrorForEveryVerb) {
  fs::create_directories(_dir);
  std::ofstream(_dir / "file") << "not a folder";
  // One path is a plain file, the other goes through it; both messages must name the file, as that
  // is what stands in the way.
  for (const auto& data : {_dir / "file", _dir / "file" / "below"}) {
    _data = data;
    for (auto args : {std::vector<std::string>{"list"}, {"get", "K"}, {"delete", "K"}, {"set", "K", "1", "--type", "int"}}) {
      auto r = Prefs(args);
      EXPECT_EQ(r.status, 64) << args[0] << " " << data;
      EXPECT_NE(r.err.find((_dir / "file").string() + " is not a folder"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "") << args[0];
    }
  }
  // The set among the verbs must not have overwritten the file.
  std::ifstream in(_dir / "file");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a folder");
  // An empty path is no folder either (it once ended the command on an uncaught error).
  _data = "";
  for (auto args : {std::vector<std::string>{"list"}, {"get", "K"}, {"delete", "K"}, {"set", "K", "1", "--type", "int"}}) {
    auto r = Prefs(args);
    EXPECT_EQ(r.status, 64) << args[0] << " " << r.err;
    EXPECT_NE(r.err.find("--data: an empty path names no folder"), std::string::npos) << r.err;
  }
}

TEST_F(PrefsCommandTest, ListingIsOneUnambiguousLinePerKey) {
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"a\tb", "\"a\\tb\""},   {"line\nbreak", "\"line\\nbreak\""}, {"\"quoted\"", "\"\\\"quoted\\\"\""},
      {"", "\"\""},             {"bell\x07", "\"bell\\u0007\""},     {"plain key", "plain key"},
      {"back\\slash", "back\\slash"}, {"csi\xc2\x9b" "2J", "\"csi\\u009b2J\""}, {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
      {"byte\x9b" "2J", "\"byte\\x9b2J\""}};
  for (const auto& [key, shown] : keys) {
    auto r = Prefs({"set", key, "1", "--type", "int"});
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.out, shown + "\tint\t1\n");
  }
  std::string expected;
  // Listed in the store's key order.
  std::vector<std::pair<std::string, std::string>> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [key, shown] : sorted) expected += shown + "\tint\t1\n";
  EXPECT_EQ(Prefs({"list"}).out, expected);
  EXPECT_EQ(Prefs({"get", "no\nsuch"}).out, "\"no\\nsuch\": not set\n");
}

// Real processes, all creating the store at once: each waits for the others.
TEST_F(PrefsCommandTest, EightProcessesSettingAtOnceAllSucceed) {
  fs::create_directories(_dir);
  for (int round = 0; round < 40; ++round) {
    const fs::path data = _dir / ("round" + std::to_string(round));
    // All eight running at once, started from this thread.
    std::vector<vorpel_test::StartedCommand> writers;
    for (int i = 0; i < 8; ++i) {
      fs::create_directories(_dir / std::to_string(i));
      writers.push_back(vorpel_test::StartShell(std::string(VORPEL_COMMAND) + " prefs set --data " + data.string() + " K" +
                                                    std::to_string(i) + " " + std::to_string(i) + " --type int",
                                                _dir / std::to_string(i)));
    }
    std::vector<vorpel_test::CommandOutcome> outcomes;
    for (const auto& w : writers) outcomes.push_back(vorpel_test::Finish(w));
    for (const auto& o : outcomes) ASSERT_EQ(o.status, 0) << "round " << round << ": " << o.err;
    Preferences store(data / Preferences::FileName);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(store.GetInt("K" + std::to_string(i), -1), i);
  }
}

// Support reads another account's store: a folder this user may not write, so that SQLite cannot make
// the index it reads a store in WAL mode through. A closed store holds every write in its file and is
// read as it stands; writing it is refused.
TEST_F(PrefsCommandTest, AStoreInAFolderTheUserMayNotWriteReads) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to make the store as one user and read it as another";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to run as another user";
  const std::string as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  Prefs({"set", "OrientationType", "3", "--type", "int"});
  Prefs({"set", "GAME_VERSION", "1.0.3", "--type", "string"});
  if (vorpel_test::RunShell(as + "test -x " + VORPEL_COMMAND, _dir).status != 0)
    GTEST_SKIP() << "the built command is not reachable by an ordinary user from here";
  fs::permissions(_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  fs::permissions(_data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  const std::string prefs = as + VORPEL_COMMAND + " prefs ";
  const std::string data = " --data " + _data.string();
  const auto before = vorpel_test::ReadFile(_data / Preferences::FileName);
  auto r = vorpel_test::RunShell(prefs + "list" + data, _dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "GAME_VERSION\tstring\t\"1.0.3\"\nOrientationType\tint\t3\n");
  r = vorpel_test::RunShell(prefs + "get OrientationType --raw" + data, _dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "3\n");
  EXPECT_NE(vorpel_test::RunShell(prefs + "set OrientationType 1 --type int" + data, _dir).status, 0);
  EXPECT_TRUE(vorpel_test::ReadFile(_data / Preferences::FileName) == before);
  EXPECT_FALSE(fs::exists(_data / (std::string(Preferences::FileName) + "-shm")));
}

// A store made read-only once, listed then, and made writable again: the failed write names the
// companion file that is still read-only rather than the store.
TEST_F(PrefsCommandTest, AReadOnlyCompanionFileIsNamedAsTheCause) {
  fs::create_directories(_data);
  std::string as;  // root writes anything: the commands then run as an ordinary user
  // Root is not held back by permission bits, so the refused write would succeed.
  if (::geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root and no setpriv to run as another user";
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    fs::permissions(_dir, fs::perms::all);
    for (const auto& p : {_dir, _data}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    // A build below a private folder (a mktemp -d checkout, say) cannot be run by that user at all.
    if (vorpel_test::RunShell(as + "test -x " + VORPEL_COMMAND, _dir).status != 0)
      GTEST_SKIP() << "the built command is not reachable by an ordinary user from here";
  }
  const std::string prefs = as + VORPEL_COMMAND + " prefs ";
  const std::string data = " --data " + _data.string();
  const fs::path store = _data / Preferences::FileName;
  ASSERT_EQ(vorpel_test::RunShell(prefs + "set K 1 --type int" + data, _dir).status, 0);
  // The listing that follows may leave an index file with the store's own read-only mode.
  fs::permissions(store, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(vorpel_test::RunShell(prefs + "list" + data, _dir).out, "K\tint\t1\n");
  // Only the store gets its write bit back; an index left by the listing keeps its mode.
  fs::permissions(store, fs::perms::owner_write, fs::perm_options::add);
  const auto r = vorpel_test::RunShell(prefs + "set K 2 --type int" + data, _dir);
  if (!fs::exists(store.string() + "-shm")) GTEST_SKIP() << "this SQLite leaves no index behind a read-only open";
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(store.string() + "-shm is not writable"), std::string::npos) << r.err;
}

TEST_F(PrefsCommandTest, OutputThatCannotBeWrittenIsAFailure) {
  // Gives list and get something to print, as an empty output could not fail to be written.
  Prefs({"set", "K", "1", "--type", "int"});
  const std::string prefs = std::string(VORPEL_COMMAND) + " prefs ";
  const std::string data = " --data " + _data.string();
  for (const std::string verb : {"list", "get K", "set K 2 --type int"}) {
    // /dev/full can be opened, but each write to it fails for lack of space.
    const auto r = vorpel_test::RunShell(prefs + verb + data + " >/dev/full", _dir);
    EXPECT_EQ(r.status, 74) << verb;
    EXPECT_NE(r.err.find("the output could not be written: No space left on device"), std::string::npos) << r.err;
  }
  // The same failure on a real file system that is full. The checks above have already run if this
  // part is skipped.
  std::string why;
  auto disk = vorpel_test::SmallDisk::Mount(16 * 1024, &why);
  if (!disk) GTEST_SKIP() << "no small disk to fill here: " << why;
  disk->Fill();
  const auto full = vorpel_test::RunShell(prefs + "list" + data + " >" + (disk->Path() / "listing").string(), _dir);
  EXPECT_EQ(full.status, 74) << full.err;
}

}  // namespace
