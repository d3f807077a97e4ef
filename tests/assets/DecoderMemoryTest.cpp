#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/DecoderMemory.h"
#include "assets/ZstdCodec.h"
#include "tests/support/TestFiles.h"

namespace {

using Pool = DecoderMemory::Pool;

// Buffers of these sizes, each filled with its own byte, must all keep their bytes: a block placed
// over another shows as the other's byte. The last ones pass the pool's capacity and come from
// elsewhere, and must be as usable.
void TakeFillAndCheck(Pool& pool) {
  const std::vector<std::size_t> sizes = {1, 63, 64, 65, 4096, 100000, 0, 700000, 1 << 20, 900000, 3 << 20};
  std::vector<DecoderMemory::Buffer> buffers;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    buffers.push_back(pool.Take(sizes[i]));
    ASSERT_NE(buffers.back(), nullptr);
    std::memset(buffers.back().get(), static_cast<int>(i + 1), sizes[i]);
  }
  for (std::size_t i = 0; i < sizes.size(); ++i)
    EXPECT_EQ(std::string(buffers[i].get(), sizes[i]), std::string(sizes[i], static_cast<char>(i + 1))) << "buffer " << i << " of " << sizes[i] << " bytes";
}

}  // namespace

TEST(DecoderMemory, APoolsBuffersKeepTheirOwnBytesAndWhatDoesNotFitComesFromElsewhere) {
  {
    Pool pool;
    pool.Open(Pool::Minimum);
    EXPECT_TRUE(pool.Active());
    TakeFillAndCheck(pool);
  }
  // Too little expected for a pool of its own, or more than one could hold: every buffer comes from
  // elsewhere.
  for (const std::size_t expected : {std::size_t{0}, Pool::Minimum - 1, Pool::Capacity + 1}) {
    Pool pool;
    pool.Open(expected);
    EXPECT_FALSE(pool.Active()) << expected;
    TakeFillAndCheck(pool);
  }
}

TEST(DecoderMemory, ContextsInAndOutOfAPoolDecodeAndGiveBackOnlyWhatIsTheirs) {
  const std::string content = vorpel_test::PatternBytes(300000, 7) + std::string(300000, 'x');
  const std::string frame = ZstdCodec::Compress(content);
  Pool pool;
  pool.Open(Pool::Capacity);
  ASSERT_TRUE(pool.Active());
  // The first context fits in the pool; the buffer then leaves too little for the second.
  DecoderMemory::ZstdContext inside = pool.NewZstdContext();
  DecoderMemory::Buffer out = pool.Take(Pool::Capacity - (std::size_t{160} << 10));
  DecoderMemory::ZstdContext outside = pool.NewZstdContext();
  for (ZSTD_DCtx* context : {inside.get(), outside.get(), inside.get()}) {
    std::memset(out.get(), 0, content.size());
    const std::size_t got = ZSTD_decompressDCtx(context, out.get(), content.size(), frame.data(), frame.size());
    ASSERT_FALSE(ZSTD_isError(got)) << ZSTD_getErrorName(got);
    ASSERT_EQ(got, content.size());
    EXPECT_EQ(std::string(out.get(), got), content);
  }
  // Each gives back its blocks: the pool's stay with the pool, the others go back where they came from.
  inside.reset();
  outside.reset();
}
