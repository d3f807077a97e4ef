/*
 * Checks a store of typed values under string keys, kept in one SQLite file. Most tests write
 * through one Preferences object, let it go out of scope and open a second on the same file, so
 * that what they read came from disk. Others go round the store and use sqlite3 or plain file
 * writes to plant odd entries or damage, and one kills a writing process. A store that cannot be
 * used must throw an error naming its file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/Preferences.h"

namespace {

// Appended, not `"f" + std::to_string(i)`: GCC 12 at -O3 warns of a bogus overlap in a character
// array added to a string it must shift.
std::string FloatKey(std::size_t i) {
  std::string key = "f";
  key += std::to_string(i);
  return key;
}
// A path as the store's errors show it. The quotes keep a search from matching a mere part of a
// longer path.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

namespace fs = std::filesystem;

class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time apart. An old folder
    // can still be there if an earlier process with this id was killed before TearDown, hence the
    // removal.
    _folder = fs::temp_directory_path() / ("vorpel-prefs-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(_folder);
    _file = Preferences::FileIn(_folder);
  }
  void TearDown() override { fs::remove_all(_folder); }

  // The error a store at this file gives when it is opened.
  std::string OpenError() {
    // The store is closed again at once. An empty result means that it opened, and then the
    // searches for a path in the error fail.
    try {
      Preferences store(_file);
    } catch (const PreferencesError& e) {
      return e.what();
    }
    return "";
  }

  fs::path _folder;
  // OpenError opens whatever this names at the time, so a test can point it elsewhere.
  fs::path _file;
};

TEST_F(PreferencesTest, ValuesSurviveAReopenWithTheirTypes) {
  const float floats[] = {0.0f,
                          -0.0f,
                          1.5f,
                          -3.25e-5f,
                          std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::infinity()};
  {
    Preferences store(_file);
    store.SetInt("IsFirstOpenGame", 1);
    store.SetInt("min", std::numeric_limits<int32_t>::min());
    store.SetInt("max", std::numeric_limits<int32_t>::max());
    store.SetString("GAME_VERSION", "1.0.3");
    store.SetString("empty", "");
    // The explicit length carries the string past the NUL; from the bare literal it would end
    // there, after 25 bytes.
    store.SetString("text", std::string("multi\nline \xE6\x9B\xB4\xE6\x96\xB0 with a \0 inside", 32));
    for (std::size_t i = 0; i < std::size(floats); ++i) store.SetFloat(FloatKey(i), floats[i]);
    store.SetInt("OrientationType", 3);
    store.SetString("OrientationType", "changes type");  // a key holds one value of one type
    store.SetInt("gone", 5);
    store.DeleteKey("gone");
  }
  Preferences store(_file);
  EXPECT_EQ(store.GetInt("IsFirstOpenGame"), 1);
  EXPECT_EQ(store.GetInt("min"), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(store.GetInt("max"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(store.GetString("GAME_VERSION", "x"), "1.0.3");
  EXPECT_EQ(store.GetString("empty", "x"), "");
  EXPECT_EQ(store.GetString("text"),
            std::string("multi\nline \xE6\x9B\xB4\xE6\x96\xB0 with a \0 inside", 32));
  for (std::size_t i = 0; i < std::size(floats); ++i) {
    float got = store.GetFloat(FloatKey(i), 42.0f);
    EXPECT_EQ(got, floats[i]) << i;
    // -0.0f == 0.0f is true, so the comparison above cannot tell a lost sign.
    EXPECT_EQ(std::signbit(got), std::signbit(floats[i])) << i;
  }
  EXPECT_EQ(store.GetString("OrientationType"), "changes type");
  EXPECT_EQ(store.GetInt("OrientationType", -1), -1);  // read as another type: the default
  EXPECT_FALSE(store.HasKey("gone"));
  EXPECT_EQ(store.GetInt("gone", 7), 7);
  EXPECT_EQ(store.GetString("never", "fallback"), "fallback");

  std::vector<std::string> keys;
  for (const auto& e : store.All()) keys.push_back(e.key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Seven keys besides the floats: "gone" was deleted, and "OrientationType" counts once though it
  // was set twice. With the seven floats that makes 14.
  EXPECT_EQ(keys.size(), 7u + std::size(floats));
}

TEST_F(PreferencesTest, EveryKeyIsListedWithItsOwnValueEvenWithANulInside) {
  Preferences store(_file);
  // Listed in byte order, where NUL comes before "a" and a prefix before the longer key, so the
  // comparison below checks the order of All() too. Without the explicit lengths the first key
  // would be empty and the last two would both be "a".
  const std::vector<std::pair<std::string, std::int32_t>> entries = {
      {std::string("\0c", 2), 1}, {"a", 2}, {std::string("a\0", 2), 3}, {std::string("a\0b", 3), 4}};
  for (const auto& [key, value] : entries) store.SetInt(key, value);
  std::vector<std::pair<std::string, std::int32_t>> listed;
  for (const auto& e : store.All()) listed.emplace_back(e.key, std::get<std::int32_t>(e.value));
  EXPECT_EQ(listed, entries);
}

TEST_F(PreferencesTest, NotANumberStaysNotANumber) {
  {
    Preferences store(_file);
    store.SetFloat("nan", std::numeric_limits<float>::quiet_NaN());
  }
  Preferences store(_file);
  // NaN is unequal even to itself, hence isnan. SQLite turns a NaN bound as a real into NULL, so
  // the value does not come back by itself; an entry taken for none would give the default 1.0
  // here.
  EXPECT_TRUE(std::isnan(store.GetFloat("nan", 1.0f)));
  ASSERT_TRUE(store.Get("nan"));
  EXPECT_TRUE(std::holds_alternative<float>(*store.Get("nan")));
}

// A store edited by hand or by another program: an entry that holds no value of its kind reads as
// none, never as some other value (a 64-bit number cut to its low 32 bits would read 4294967297 as 1).
TEST_F(PreferencesTest, AnEntryThatHoldsNoValueOfItsKindIsNone) {
  {
    // Opening the store first creates the prefs table that the SQL below inserts into.
    Preferences store(_file);
    store.SetInt("kept", 7);
  }
  struct Case {
    const char* key;
    // The last two columns as SQL text. Kind 0 goes with an integer, 1 with a float and 2 with a
    // string; -2147483649 is one below the smallest 32-bit integer.
    const char* kindAndValue;
  };
  const Case cases[] = {{"past 32 bits", "0, 4294967297"}, {"below 32 bits", "0, -2147483649"}, {"int as text", "0, '5'"},
                        {"int as real", "0, 1.5"},         {"float as text", "1, 'xyz'"},      {"string as int", "2, 42"},
                        {"unknown kind", "9, 42"},         {"kind as text", "'x', 1"}};
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(_file.c_str(), &db), SQLITE_OK);
  for (const Case& c : cases) {
    const std::string sql = "INSERT INTO prefs(key, kind, value) VALUES('" + std::string(c.key) + "', " + c.kindAndValue + ");";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  // Two entries close to the refused ones that must still be read: the smallest 32-bit integer,
  // and a whole number in a float entry, which reads as 2.0.
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO prefs(key, kind, value) VALUES('edge', 0, -2147483648), ('whole float', 1, 2);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  Preferences store(_file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Get, the typed getter and HasKey must agree that there is nothing here.
    EXPECT_FALSE(store.Get(c.key).has_value());
    EXPECT_EQ(store.GetInt(c.key, -1), -1);
    EXPECT_FALSE(store.HasKey(c.key));
  }
  EXPECT_EQ(store.GetInt("edge", 0), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(store.GetFloat("whole float", 0), 2.0f);
  EXPECT_EQ(store.GetInt("kept", 0), 7);
}

// A child process writes without end and reports every write that returned through a pipe; it is
// killed at some point in that run. The store must open and hold every reported write.
TEST_F(PreferencesTest, WriterKilledMidRunLosesNoWriteThatReturned) {
  // Kept across the rounds, so each later round also checks that the writes of earlier ones
  // outlived another kill.
  std::set<int> reported;
  int next = 0;
  // The number of reports to wait for before the kill, so that it lands at different points of the
  // run.
  for (int round : {40, 113, 7}) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Empties the stdio buffers, so that the child does not inherit pending output it could print
    // a second time.
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      // The child must never get back into the test framework: it loops until it is killed, or
      // leaves through _exit, with 2 for an exception and 3 for a failed report.
      try {
        Preferences store(_file);
        for (int i = next;; ++i) {
          store.SetInt("int." + std::to_string(i), i);
          store.SetString("text." + std::to_string(i), std::string(static_cast<std::size_t>(i % 300), 'v'));
          store.SetFloat("float." + std::to_string(i), static_cast<float>(i) / 8);
          store.SetInt("last", i);
          // Reported only after the four writes for i have returned, so one number in the pipe
          // vouches for all of them.
          if (::write(pipeFds[1], &i, sizeof i) != sizeof i) ::_exit(3);
        }
      } catch (...) {
        ::_exit(2);
      }
    }
    ::close(pipeFds[1]);
    int value = 0;
    int seen = 0;
    // The parent has closed its own write end, so if the child dies early, read returns 0 and the
    // loop ends with too few reports instead of waiting forever.
    while (seen < round && ::read(pipeFds[0], &value, sizeof value) == sizeof value) {
      reported.insert(value);
      ++seen;
    }
    ASSERT_EQ(seen, round) << "the writer stopped early";
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit with 2 or 3 would mean that the writer failed by itself before the signal came.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Reports written before the kill landed.
    while (::read(pipeFds[0], &value, sizeof value) == sizeof value) reported.insert(value);
    ::close(pipeFds[0]);

    Preferences store(_file);  // opens, and passes its integrity check
    for (int i : reported) {
      ASSERT_EQ(store.GetInt("int." + std::to_string(i), -1), i);
      ASSERT_EQ(store.GetString("text." + std::to_string(i), "?"),
                std::string(static_cast<std::size_t>(i % 300), 'v'));
      ASSERT_EQ(store.GetFloat("float." + std::to_string(i), -1.0f), static_cast<float>(i) / 8);
    }
    // "last" is written before its report, so the kill can fall between the two and leave "last"
    // ahead of the reports.
    EXPECT_GE(store.GetInt("last", -1), *reported.rbegin());
    // Entries for this number may already be there in part. If "last" is 57, "int.58" can exist;
    // the next child then writes the same value again.
    next = store.GetInt("last", -1) + 1;
  }
}

TEST_F(PreferencesTest, StoreThatCannotBeOpenedNamesItsFile) {
  fs::create_directories(_file);  // a folder where the file belongs
  auto error = OpenError();
  EXPECT_NE(error.find(Quoted(_file.string())), std::string::npos) << error;
  EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;

  // The store creates its file, but not the folder above it.
  _file = _folder / "missing-folder" / Preferences::FileName;
  error = OpenError();
  EXPECT_NE(error.find(Quoted(_file.string()) + " cannot be opened"), std::string::npos) << error;
}

TEST_F(PreferencesTest, CorruptStoreNamesItsFile) {
  auto overwrite = [&](std::streamoff at, const std::string& bytes) {
    // Opening for reading and writing keeps the contents; std::ios::out alone would empty the
    // file.
    std::fstream f(_file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  // A store of many pages, filled in one transaction (one durable write per key would take long).
  auto fill = [&] {
    // Removes what the previous case damaged; the store then opens once to make a new file with
    // its own table.
    fs::remove(_file);
    { Preferences store(_file); }
    sqlite3* db = nullptr;
    sqlite3_open(_file.c_str(), &db);
    sqlite3_exec(db,
                 "BEGIN; WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) "
                 "INSERT INTO prefs SELECT 'key.' || i, 2, printf('%.40c', 'x') FROM n; COMMIT;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // 2000 values of 40 bytes make 80000 bytes, more than the 65536 asked for, so the damage done
    // below falls inside the file.
    ASSERT_GT(fs::file_size(_file), 16u * 4096);
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"not a database",
       [&] { std::ofstream(_file, std::ios::binary | std::ios::trunc) << std::string(8192, 'z'); }},
      {"damaged pages",
       [&] {
         fill();
         // Bytes 12288 to 24575 are overwritten. The start of the file, header included, stays
         // whole, so it still looks like a database.
         overwrite(3 * 4096, std::string(3 * 4096, '\x5a'));
       }},
      {"cut short",
       [&] {
         fill();
         // The header survives and still speaks of more pages than the file now has.
         fs::resize_file(_file, fs::file_size(_file) / 2);
       }},
      {"another program's table",
       [&] {
         fs::remove(_file);
         sqlite3* db = nullptr;
         sqlite3_open(_file.c_str(), &db);
         // The right table name without the key, kind and value columns: a sound database that is
         // not this store.
         sqlite3_exec(db, "CREATE TABLE prefs(a, b);", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its file anew, so none depends on the one before.
    c.damage();
    auto error = OpenError();
    EXPECT_NE(error.find(Quoted(_file.string())), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;  // one line for the log
  }
}

}  // namespace
