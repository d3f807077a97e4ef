// The hashing pool gives each file the digest of exactly the bytes appended to it, in their order,
// whichever thread hashes which piece, and never a digest of bytes it could not read back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/HashPool.h"
#include "tests/support/TestFiles.h"

using namespace vorpel_test;

namespace {

// One file being written and hashed as a download writes it.
struct Written {
  std::string bytes;
  int fd = -1;
  std::size_t at = 0;
  std::unique_ptr<HashPool::Stream> stream;

  void Append(std::size_t n) {
    n = std::min(n, bytes.size() - at);
    ASSERT_EQ(::write(fd, bytes.data() + at, n), static_cast<ssize_t>(n));
    stream->Add(fd, bytes.data() + at, n);
    at += n;
  }
};

int OpenForWriting(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

TEST(HashPool, EveryFileGetsTheDigestOfItsBytesWhateverTheChunksAndThreads) {
  struct Case {
    const char* name;
    unsigned workers;
    bool pool;
    std::vector<std::size_t> chunks;  // taken in turn, file after file
  };
  const Case cases[] = {
      {"inline, no pool", 0, false, {7000, 64 * 1024}},
      {"pool without workers", 0, true, {20000}},
      {"one worker, tiny chunks", 1, true, {1, 3, 999}},
      {"two workers, chunks around the hand-over size", 2, true, {16 * 1024 - 1, 16 * 1024, 16 * 1024 + 1}},
      {"two workers, chunks beyond a read-back piece", 2, true, {300 * 1024, 5, 600 * 1024}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::optional<HashPool> pool;
    if (c.pool) pool.emplace(c.workers);
    std::vector<Written> files(10);
    for (std::size_t i = 0; i < files.size(); ++i) {
      files[i].bytes = PatternBytes(150000 + 97 * i + (i % 3) * 400000, static_cast<unsigned>(i + 1));
      files[i].fd = OpenForWriting((dir / "f") += std::to_string(i));
      ASSERT_GE(files[i].fd, 0);
      files[i].stream = std::make_unique<HashPool::Stream>(pool ? &*pool : nullptr);
    }
    // Interleaved, as ten transfers arrive.
    std::size_t turn = 0;
    for (bool more = true; more;) {
      more = false;
      for (auto& f : files) {
        if (f.at == f.bytes.size()) continue;
        f.Append(c.chunks[turn++ % c.chunks.size()]);
        more = true;
      }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].stream->FinishHex(), Sha256::OfBytes(files[i].bytes)) << "file " << i;
      files[i].stream.reset();
      ::close(files[i].fd);
    }
  }
}

TEST(HashPool, AResumedFileHashesItsEarlierBytesFromTheFileThenTheNewOnes) {
  TempDir dir;
  HashPool pool(2);
  const std::string bytes = PatternBytes(500000, 9);
  const std::size_t held = 123457;
  WriteFile(dir / "partial", bytes.substr(0, held));
  const int fd = ::open((dir / "partial").c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Written f{bytes, fd, held, std::make_unique<HashPool::Stream>(&pool)};
  ASSERT_TRUE(f.stream->AddFile(dir / "partial", held));
  while (f.at < bytes.size()) f.Append(40000);
  EXPECT_EQ(f.stream->FinishHex(), Sha256::OfBytes(bytes));
  f.stream.reset();
  ::close(fd);
}

TEST(HashPool, BytesThatCannotBeReadBackGiveNoDigest) {
  TempDir dir;
  HashPool pool(0);  // nothing hashes before FinishHex: what it reads is what the file holds then
  const std::string bytes = PatternBytes(300000, 5);
  const int fd = OpenForWriting(dir / "f");
  ASSERT_GE(fd, 0);
  Written f{bytes, fd, 0, std::make_unique<HashPool::Stream>(&pool)};
  f.Append(bytes.size());
  // The file lost its tail behind the writer's back.
  ASSERT_EQ(::ftruncate(fd, 1000), 0);
  EXPECT_EQ(f.stream->FinishHex(), "");
  f.stream.reset();
  ::close(fd);
}

}  // namespace
