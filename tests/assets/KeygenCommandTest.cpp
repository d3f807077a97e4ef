// `vorpel keygen` never writes over a file and never reports a key it could not write.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/CommandLine.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using vorpel_test::ReadFile;
using vorpel_test::RunShell;
using vorpel_test::SmallDisk;
using vorpel_test::TempDir;
using vorpel_test::WriteFile;

std::string Keygen(const fs::path& key) { return std::string(VORPEL_BIN) + " keygen --out " + key.string(); }

TEST(KeygenCommand, NeverOverAnExistingFileNorBesideOne) {
  TempDir dir("vorpel-keygen");
  const fs::path key = dir / "publisher.key";
  // The public half's name taken, by a folder or by a file: refused before any key is made.
  fs::create_directories(dir / "publisher.key.pub");
  auto r = RunShell(Keygen(key), dir.Path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("publisher.key.pub already exists"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(key));

  fs::remove(dir / "publisher.key.pub");
  WriteFile(dir / "publisher.key.pub", "the key we publish\n");
  r = RunShell(Keygen(key), dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(dir / "publisher.key.pub"), "the key we publish\n");
  EXPECT_FALSE(fs::exists(key));

  fs::remove(dir / "publisher.key.pub");
  r = RunShell(Keygen(key), dir.Path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pub = ReadFile(dir / "publisher.key.pub");
  EXPECT_EQ(pub.size(), 65u);
  EXPECT_NE(r.out.find(pub), std::string::npos);
  // A second run finds both and leaves both.
  const std::string secret = ReadFile(key);
  EXPECT_EQ(RunShell(Keygen(key), dir.Path()).status, 1);
  EXPECT_EQ(ReadFile(key), secret);
  EXPECT_EQ(ReadFile(dir / "publisher.key.pub"), pub);
  // A name that cannot be made is not one that exists: the cause is named.
  r = RunShell(Keygen(dir / "publisher.key" / "inner.key"), dir.Path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot create " + (dir / "publisher.key" / "inner.key").string() + ": Not a directory"),
            std::string::npos)
      << r.err;
}

TEST(KeygenCommand, AWriteThatFailsIsAFailureAndLeavesNoHalfKey) {
  TempDir dir("vorpel-keygen-full");
  const auto shown = RunShell(Keygen(dir / "a.key") + " >/dev/full", dir.Path());
  EXPECT_EQ(shown.status, 74) << "the public key could not be shown: " << shown.err;

  std::string why;
  auto disk = SmallDisk::Mount(16 * 1024, &why);
  if (!disk) GTEST_SKIP() << "no full disk to write to here: " << why;
  disk->Fill();
  const auto full = RunShell(Keygen(disk->Path() / "b.key"), dir.Path());
  EXPECT_EQ(full.status, 1) << full.out;
  EXPECT_NE(full.err.find("No space left"), std::string::npos) << full.err;
  EXPECT_FALSE(fs::exists(disk->Path() / "b.key"));
  EXPECT_FALSE(fs::exists(disk->Path() / "b.key.pub"));
}

}  // namespace
