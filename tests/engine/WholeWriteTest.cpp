/*
 * Builds a scratch folder of real files and checks which of them RemoveStaleTemps deletes, by its
 * returned count and by what is left on disk. A name must end in a pid and a number after ".tmp-",
 * the pid must belong to no running process, and the file must not be fresh. The first half sweeps
 * the whole folder; the second adds new leftovers and sweeps for one name at a time, so each count
 * depends on what earlier calls removed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/WholeWrite.h"
#include "tests/support/CommandLine.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file, const std::string& bytes, bool old) {
  std::ofstream(file, std::ios::binary) << bytes;
  if (old) {
    const struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

}  // namespace

TEST(WholeWrite, OnlyTheTemporaryFilesOfWritersThatDiedAreRemoved) {
  const fs::path dir = fs::temp_directory_path() / ("whole-write-" + std::to_string(::getpid()));
  // A folder left by an earlier run with the same pid would upset the exact counts below.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string gone = std::to_string(vorpel_test::GonePid()), alive = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool old;
    bool removed;
  } cases[] = {
      {"verified.txt.tmp-" + gone + "-0", true, true},
      {"HotUpdate.dll.tmp-" + gone + "-12", true, true},
      {"verified.txt.tmp-" + alive + "-0", true, false},   // its writer still runs
      {"app-version.txt.tmp-" + gone + "-1", false, false},  // written to a moment ago
      {"verified.txt", true, false},
      {"notes.tmp-" + gone + "-x", true, false},
      {"notes.tmp-" + gone, true, false},
      {".tmp-" + gone + "-0", true, false},
      {"notes.tmp-" + gone + "-1-2", true, false},
  };
  for (const auto& c : cases) Write(dir / c.name, "bytes", c.old);
  // A link left under such a name goes; what it points at stays.
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  Write(outside / "target", "kept", true);
  const fs::path link = dir / ("PlayerData.sav.tmp-" + gone + "-0");
  fs::create_symlink(outside / "target", link);
  // A new link carries the current time, so it is aged itself, without following it, or it would
  // pass for one just written.
  const struct timespec linkTimes[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ::utimensat(AT_FDCWD, link.c_str(), linkTimes, AT_SYMLINK_NOFOLLOW);
  // A folder under such a name is not a file a writer left.
  fs::create_directories(dir / ("folder.tmp-" + gone + "-0"));

  // Two rows of the table plus the link; the folder is not counted.
  EXPECT_EQ(RemoveStaleTemps(dir), 3);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed) << c.name;
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(outside / "target"));
  EXPECT_TRUE(fs::is_directory(dir / ("folder.tmp-" + gone + "-0")));
  EXPECT_EQ(RemoveStaleTemps(dir / "missing"), 0);

  // Of one name only: its own leftover, that of a name so long its part was cut to fit, no other's.
  const std::string longName(250, 'n');
  const std::string suffix = ".tmp-" + gone + "-0";
  // With a five-digit pid the suffix takes 12 bytes, so 243 of the 250 letters stay and the name
  // is exactly 255 bytes.
  const std::string cut = longName.substr(0, 255 - suffix.size()) + suffix;
  for (const std::string& name : {"save.bin" + suffix, "other.bin" + suffix, "save.bin.bak" + suffix, cut}) Write(dir / name, "bytes", true);
  // "save.bin.bak" begins with the same text, so a bare prefix match would return 2.
  EXPECT_EQ(RemoveStaleTemps(dir, false, "save.bin"), 1);
  EXPECT_FALSE(fs::exists(dir / ("save.bin" + suffix)));
  EXPECT_TRUE(fs::exists(dir / ("other.bin" + suffix)));
  EXPECT_TRUE(fs::exists(dir / ("save.bin.bak" + suffix)));
  EXPECT_EQ(RemoveStaleTemps(dir, false, longName), 1);
  EXPECT_FALSE(fs::exists(dir / cut));
  fs::remove_all(dir);
}
