#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "assets/BinaryDiff.h"
#include "assets/BinaryPatcher.h"
#include "assets/MappedFile.h"
#include "assets/ZstdCodec.h"
#include "assets/ZstdDecoder.h"
#include "tests/support/TestFiles.h"

using vorpel_test::PatternBytes;
using vorpel_test::ReadFile;

namespace {

// Text-like bytes: words from a small vocabulary, so that compression has something to find.
std::string Prose(std::size_t size, unsigned seed) {
  static const char* words[] = {"card ", "table ", "deal ", "score ", "level ", "bonus ", "round ", "player "};
  std::string text;
  const std::string noise = PatternBytes(size, seed);
  for (std::size_t i = 0; text.size() < size; ++i) text += words[static_cast<unsigned char>(noise[i % noise.size()]) % 8];
  text.resize(size);
  return text;
}

struct Pair {
  const char* name;
  std::string older;
  std::string newer;
  // A patch must stay below this share of the newer file's compressed size (1 when anything goes).
  double atMost = 1.0;
};

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

std::vector<Pair> Pairs() {
  const std::string base = Prose(200000, 1) + PatternBytes(100000, 2);
  std::string oneByte = base;
  oneByte[123456] ^= 0x5a;
  std::string inserted = base.substr(0, 50000) + PatternBytes(3000, 3) + base.substr(50000);
  std::string moved = base.substr(150000, 60000) + base.substr(0, 150000) + base.substr(210000);
  std::string deleted = base.substr(0, 80000) + base.substr(120000);
  // Every 4-byte word from 1000 on shifted by a constant, as addresses move when code grows.
  std::string shifted = base;
  for (std::size_t i = 1000; i + 4 <= 40000; i += 64) shifted[i] = static_cast<char>(shifted[i] + 16);
  // The same all through a file longer than the patcher's output buffer.
  std::string shiftedThroughout = base;
  for (std::size_t i = 1000; i < shiftedThroughout.size(); i += 64) shiftedThroughout[i] = static_cast<char>(shiftedThroughout[i] + 16);
  return {
      {"identical", base, base, 0.01},
      {"empty to something", "", Prose(5000, 4)},
      {"something to empty", base, ""},
      {"both empty", "", ""},
      {"one byte changed", base, oneByte, 0.01},
      {"block inserted", base, inserted, 0.1},
      {"block moved", base, moved, 0.05},
      {"block deleted", base, deleted, 0.01},
      {"scattered small changes", base, shifted, 0.1},
      {"small changes all through", base, shiftedThroughout, 0.2},
      {"unrelated", PatternBytes(30000, 5), PatternBytes(30000, 6)},
      {"one byte files", "a", "b"},
      {"shared object rebuilt", ReadFile(REBUILT_MODULE_1), ReadFile(REBUILT_MODULE_2), 0.5},
  };
}

// Feeds the form in pieces of `step` bytes and collects the content.
std::string Decode(ContentDecoder& decoder, const std::string& form, std::size_t step, std::string& out) {
  for (std::size_t at = 0; at < form.size(); at += step) decoder.Feed(std::string_view(form).substr(at, step));
  decoder.Finish();
  return out;
}

std::string Patch(const std::string& patch, const std::string& older, std::uint64_t size, std::size_t step) {
  std::string out;
  BinaryPatcher patcher(size, [&out](std::string_view b) { out.append(b); }, older);
  return Decode(patcher, patch, step, out);
}

std::string Unzstd(const std::string& frame, const std::string& reference, std::uint64_t size, std::size_t step) {
  std::string out;
  ZstdDecoder decoder(size, [&out](std::string_view b) { out.append(b); }, reference);
  return Decode(decoder, frame, step, out);
}

std::uint64_t GetLe64(const std::string& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

std::string Varint(std::uint64_t v) {
  std::string out;
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>((v & 0x7f) | 0x80));
  out.push_back(static_cast<char>(v));
  return out;
}

std::uint64_t GetVarint(const std::string& bytes, std::size_t& at) {
  std::uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<unsigned char>(bytes.at(at++));
    v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
}

constexpr std::string_view ZstdMagic = "\x28\xb5\x2f\xfd";

// A difference patch taken apart: its magic, its content size and its frames in order, each whole
// (the compact container's with their magic numbers back; "" for a stream it leaves out).
struct Parts {
  std::string magic;
  std::uint64_t size = 0;
  std::vector<std::string> frames;
};

Parts TakeApart(const std::string& patch) {
  Parts parts{patch.substr(0, 4), 0, {}};
  std::vector<std::uint64_t> sizes;
  std::size_t at = 4;
  if (parts.magic == BinaryDiff::CompactMagic) {
    parts.size = GetVarint(patch, at);
    for (int i = 0; i < 3; ++i) sizes.push_back(GetVarint(patch, at));
  } else {
    parts.size = GetLe64(patch, 4);
    const std::size_t sized = parts.magic == BinaryDiff::RunsApartMagic ? 4 : 2;
    for (std::size_t i = 0; i < sized; ++i) sizes.push_back(GetLe64(patch, 12 + 8 * i));
    at = 12 + 8 * sized;
  }
  const std::size_t count = parts.magic == BinaryDiff::Magic || parts.magic == BinaryDiff::RunCodedMagic ? 3 : 4;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t size = i < sizes.size() ? static_cast<std::size_t>(sizes[i]) : patch.size() - at;
    std::string frame = patch.substr(at, size);
    at += size;
    if (parts.magic == BinaryDiff::CompactMagic && !frame.empty()) frame.insert(0, ZstdMagic);
    parts.frames.push_back(frame);
  }
  return parts;
}

// A difference patch put together from its frames, in the container its magic names.
std::string Assemble(const Parts& parts) {
  std::string patch(parts.magic);
  if (parts.magic == BinaryDiff::CompactMagic) {
    patch += Varint(parts.size);
    std::vector<std::string> bodies;
    for (const auto& frame : parts.frames) bodies.push_back(frame.empty() ? frame : frame.substr(ZstdMagic.size()));
    for (std::size_t i = 0; i + 1 < bodies.size(); ++i) patch += Varint(bodies[i].size());
    for (const auto& body : bodies) patch += body;
    return patch;
  }
  auto le64 = [&patch](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) patch.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  le64(parts.size);
  const std::size_t sized = parts.magic == BinaryDiff::RunsApartMagic ? 4 : 2;
  for (std::size_t i = 0; i < sized; ++i) le64(parts.frames[i].size());
  for (const auto& frame : parts.frames) patch += frame;
  return patch;
}

// The same patch with every frame compressed again without its content size in its header, as a
// streaming encoder writes them; with `windowLog`, streamed so that the frame asks for that window
// whatever its size.
std::string WithoutFrameSizes(const std::string& patch, int windowLog = 0) {
  Parts parts = TakeApart(patch);
  for (std::string& frame : parts.frames) {
    if (frame.empty()) continue;  // left out: nothing in it
    const unsigned long long contentSize = ZSTD_getFrameContentSize(frame.data(), frame.size());
    std::string content(static_cast<std::size_t>(contentSize), '\0');
    EXPECT_EQ(ZSTD_decompress(content.data(), content.size(), frame.data(), frame.size()), content.size());
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    std::string again(ZSTD_compressBound(content.size()) + 64, '\0');
    if (windowLog == 0) {
      again.resize(ZSTD_compress2(cctx, again.data(), again.size(), content.data(), content.size()));
    } else {
      // Taken in before the end is asked for: the encoder does not learn the size and keeps the window.
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowLog);
      ZSTD_inBuffer in{content.data(), content.size(), 0};
      ZSTD_outBuffer out{again.data(), again.size(), 0};
      EXPECT_FALSE(ZSTD_isError(ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_continue)));
      EXPECT_EQ(ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end), 0u);
      again.resize(out.pos);
      ZSTD_frameHeader header{};
      EXPECT_EQ(ZSTD_getFrameHeader(&header, again.data(), again.size()), 0u);
      EXPECT_EQ(header.windowSize, std::uint64_t{1} << windowLog);
    }
    ZSTD_freeCCtx(cctx);
    EXPECT_EQ(ZSTD_getFrameContentSize(again.data(), again.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    frame = again;
  }
  return Assemble(parts);
}

}  // namespace

// A short file changed in scattered bytes: its run-coded difference stream, two counts a record, is
// longer than the file itself, and still a patch the differ makes.
TEST(PatchCodec, ARunCodedDifferenceStreamLongerThanItsFileRebuildsIt) {
  const std::string older = FromHex(
      "0056000d61200000d1000000000000000000000000005b0000000000003800000000000000000000002e00002c0000ec35020010610000000000000002000000");
  const std::string newer = FromHex("00000000000000000000000000000200000000000000000000005b0000");
  const std::string diff = BinaryDiff::MakeAll(older, newer, 1).first;
  ASSERT_EQ(diff.substr(0, 4), BinaryDiff::RunCodedMagic);
  for (std::size_t step : {std::size_t{1}, std::size_t{1} << 30}) EXPECT_EQ(Patch(diff, older, newer.size(), step), newer) << step;
}

TEST(PatchCodec, EveryPatchKindRebuildsEveryPairWhateverTheChunking) {
  std::set<std::string> codings;
  for (const auto& pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    const auto [diff, apart, compact] = BinaryDiff::MakeAll(pair.older, pair.newer);
    EXPECT_EQ(diff, BinaryDiff::Make(pair.older, pair.newer));
    EXPECT_EQ(apart, BinaryDiff::MakeRunsApart(pair.older, pair.newer));
    EXPECT_EQ(compact, BinaryDiff::MakeCompact(pair.older, pair.newer));
    EXPECT_EQ(apart.substr(0, 4), BinaryDiff::RunsApartMagic);
    EXPECT_EQ(compact.substr(0, 4), BinaryDiff::CompactMagic);
    codings.insert(diff.substr(0, 4));
    const std::string zref = ZstdCodec::CompressWithReference(pair.newer, pair.older);
    const std::string compressed = ZstdCodec::Compress(pair.newer);
    for (std::size_t step : {std::size_t{1} << 30, std::size_t{4096}, std::size_t{7}}) {
      if (step == 7 && pair.newer.size() > 100000) continue;  // one byte at a time only where it is quick
      EXPECT_EQ(Patch(diff, pair.older, pair.newer.size(), step), pair.newer) << "step " << step;
      EXPECT_EQ(Patch(apart, pair.older, pair.newer.size(), step), pair.newer) << "step " << step;
      EXPECT_EQ(Patch(compact, pair.older, pair.newer.size(), step), pair.newer) << "step " << step;
      EXPECT_EQ(Unzstd(zref, pair.older, pair.newer.size(), step), pair.newer) << "step " << step;
      EXPECT_EQ(Unzstd(compressed, "", pair.newer.size(), step), pair.newer) << "step " << step;
    }
    // The differ finds what is shared: a patch of a small change is a sliver of the file.
    const double bound = pair.atMost * static_cast<double>(compressed.size()) + 64;
    EXPECT_LE(static_cast<double>(diff.size()), bound) << "difference patch " << diff.size() << ", compressed " << compressed.size();
    // Its header and its one frame more cost a few bytes where there is next to nothing to say.
    EXPECT_LE(static_cast<double>(apart.size()), bound + 32) << "runs-apart patch " << apart.size() << ", compressed " << compressed.size();
    EXPECT_LE(static_cast<double>(zref.size()), bound) << "reference patch " << zref.size() << ", compressed " << compressed.size();
    // The same streams with less framing: at least the wide header's zeros and a magic number less.
    EXPECT_LE(compact.size() + 24, apart.size()) << "compact " << compact.size() << ", runs apart " << apart.size();
  }
  // The table holds both code-like and data-like changes, so both codings of the difference stream.
  EXPECT_EQ(codings, (std::set<std::string>{std::string(BinaryDiff::Magic), std::string(BinaryDiff::RunCodedMagic)}));
}

TEST(PatchCodec, FramesThatDoNotSayTheirSizeGiveTheSameContent) {
  // Frames that declare their size are decoded whole; these go through the streaming readers.
  for (const auto& pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    const auto [diff, apart, compact] = BinaryDiff::MakeAll(pair.older, pair.newer);
    for (const std::string& patch : {WithoutFrameSizes(diff), WithoutFrameSizes(apart), WithoutFrameSizes(compact)})
      for (std::size_t step : {std::size_t{1} << 30, std::size_t{4096}})
        EXPECT_EQ(Patch(patch, pair.older, pair.newer.size(), step), pair.newer) << patch.substr(0, 4) << " step " << step;
  }
}

TEST(PatchCodec, AFrameThatAsksForAWindowLargerThanItsStreamIsRefused) {
  const auto pairs = Pairs();
  const Pair& pair = pairs[5];  // a block inserted: all three streams carry something
  const auto [diff, apart, compact] = BinaryDiff::MakeAll(pair.older, pair.newer);
  const int contentLog = ZstdCodec::WindowLogFor(pair.newer.size());
  for (const std::string& patch : {diff, apart, compact}) {
    SCOPED_TRACE(patch.substr(0, 4));
    // A window as large as the content is the most any stream needs; 128 MB is what zstd would
    // reserve for the frame by default.
    EXPECT_EQ(Patch(WithoutFrameSizes(patch, contentLog), pair.older, pair.newer.size(), 4096), pair.newer);
    EXPECT_THROW(Patch(WithoutFrameSizes(patch, 27), pair.older, pair.newer.size(), 4096), DecodeError);
  }
}

TEST(PatchCodec, CutOrOversizedFormsAreRefused) {
  const auto pairs = Pairs();
  const Pair& pair = pairs[5];  // a block inserted: all three streams carry something
  const auto [diff, apart, compact] = BinaryDiff::MakeAll(pair.older, pair.newer);
  const std::string zref = ZstdCodec::CompressWithReference(pair.newer, pair.older);
  const std::string compressed = ZstdCodec::Compress(pair.newer);
  const std::uint64_t size = pair.newer.size();
  struct Form {
    const char* name;
    std::function<std::string(const std::string& form, std::uint64_t size)> decode;
    std::string bytes;
  };
  const std::vector<Form> forms = {
      {"difference patch", [&](const std::string& b, std::uint64_t n) { return Patch(b, pair.older, n, 4096); }, diff},
      {"runs-apart patch", [&](const std::string& b, std::uint64_t n) { return Patch(b, pair.older, n, 4096); }, apart},
      {"compact patch", [&](const std::string& b, std::uint64_t n) { return Patch(b, pair.older, n, 4096); }, compact},
      {"reference patch", [&](const std::string& b, std::uint64_t n) { return Unzstd(b, pair.older, n, 4096); }, zref},
      {"compressed", [&](const std::string& b, std::uint64_t n) { return Unzstd(b, "", n, 4096); }, compressed},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    for (std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{20}, form.bytes.size() / 2, form.bytes.size() - 1})
      EXPECT_THROW(form.decode(form.bytes.substr(0, keep), size), DecodeError) << "cut to " << keep;
    EXPECT_THROW(form.decode(form.bytes + "x", size), DecodeError) << "a byte after the end";
    EXPECT_THROW(form.decode(form.bytes, size - 1), DecodeError) << "content larger than signed";
    EXPECT_THROW(form.decode(form.bytes, size + 1), DecodeError) << "content smaller than signed";
    // A damaged byte anywhere either fails or gives other content (which the content hash refuses);
    // it never crashes or writes past the bound.
    for (std::size_t at = 0; at < form.bytes.size(); at += form.bytes.size() / 97 + 1) {
      std::string damaged = form.bytes;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x41);
      try {
        EXPECT_EQ(form.decode(damaged, size).size(), size);
      } catch (const DecodeError&) {
      }
    }
  }
}

TEST(PatchCodec, TheCompactContainersHeaderAndLeftOutStreamsAreChecked) {
  const auto pairs = Pairs();
  const Pair& pair = pairs[4];  // one byte changed: no extra bytes, so the extra stream is left out
  const std::string compact = BinaryDiff::MakeCompact(pair.older, pair.newer);
  const Parts parts = TakeApart(compact);
  ASSERT_TRUE(parts.frames[1].empty());
  ASSERT_FALSE(parts.frames[3].empty());
  ASSERT_LT(parts.frames[0].size() - 4, 128u);  // the control frame's size is one byte, after the content size
  const auto with = [&](std::size_t frame, const std::string& bytes) {
    Parts changed = parts;
    changed.frames[frame] = bytes;
    return Assemble(changed);
  };
  const std::string size = Varint(pair.newer.size());
  const std::string afterSize = compact.substr(4 + size.size());
  const struct {
    const char* name;
    std::string patch;
    bool rebuilds;
  } cases[] = {
      {"as made", compact, true},
      {"an empty stream given a frame of its own, as another encoder may write it", with(1, ZstdCodec::Compress("")), true},
      {"the literal frame left out while the counts name literals", with(3, ""), false},
      {"the control frame left out", with(0, ""), false},
      {"a byte after the control frame's end", with(0, parts.frames[0] + std::string(1, '\0')), false},
      {"the counts frame cut short", with(2, parts.frames[2].substr(0, parts.frames[2].size() - 1)), false},
      {"the header cut inside its content size", compact.substr(0, 4 + size.size() - 1), false},
      {"another content size", std::string(BinaryDiff::CompactMagic) + Varint(pair.newer.size() + 1) + afterSize, false},
      {"a varint of eleven bytes", std::string(BinaryDiff::CompactMagic) + std::string(10, '\x80') + "\x01" + afterSize, false},
      {"a stream far larger than its content allows", std::string(BinaryDiff::CompactMagic) + size + Varint(std::uint64_t{1} << 40) + afterSize.substr(1),
       false},
      {"a frame one byte longer than it is", std::string(BinaryDiff::CompactMagic) + size + Varint(parts.frames[0].size() - 3) +
                                                 afterSize.substr(1),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t step : {std::size_t{1} << 30, std::size_t{1}}) {
      if (c.rebuilds) EXPECT_EQ(Patch(c.patch, pair.older, pair.newer.size(), step), pair.newer) << step;
      else EXPECT_THROW(Patch(c.patch, pair.older, pair.newer.size(), step), DecodeError) << step;
    }
  }
}

TEST(PatchCodec, ADecompressionBombStopsAtTheSignedSize) {
  const std::string zeros(64u << 20, '\0');
  const std::string bomb = ZstdCodec::Compress(zeros, 3);
  ASSERT_LT(bomb.size(), 64u * 1024);
  std::uint64_t seen = 0;
  ZstdDecoder decoder(1 << 20, [&seen](std::string_view b) { seen += b.size(); });
  EXPECT_THROW(decoder.Feed(bomb), DecodeError);
  EXPECT_LE(seen, 1u << 20);

  // A patch whose extra stream is the bomb: the header names the signed size, the stream says more.
  std::string patch = BinaryDiff::Make("", zeros.substr(0, 1 << 20));
  const std::uint64_t signedSize = (1 << 20) - 1;
  for (int i = 0; i < 8; ++i) patch[4 + i] = static_cast<char>((signedSize >> (8 * i)) & 0xff);
  std::string out;
  BinaryPatcher small(signedSize, [&out](std::string_view b) { out.append(b); }, "");
  EXPECT_THROW(small.Feed(patch), DecodeError);
  EXPECT_TRUE(out.empty());
}

TEST(PatchCodec, APatchIsOnlyForTheOlderFileItWasMadeFrom) {
  const auto pairs = Pairs();
  const Pair& pair = pairs[4];
  const std::string diff = BinaryDiff::Make(pair.older, pair.newer);
  const std::string zref = ZstdCodec::CompressWithReference(pair.newer, pair.older);
  std::string shorter = pair.older.substr(0, pair.older.size() / 2);
  // Against a shorter file the difference patch reads past its end and is refused.
  EXPECT_THROW(Patch(diff, shorter, pair.newer.size(), 4096), DecodeError);
  // Against a file of another content both kinds fail or give bytes other than the content.
  std::string other = PatternBytes(pair.older.size(), 9);
  for (auto decode : {std::function<std::string()>([&] { return Patch(diff, other, pair.newer.size(), 4096); }),
                      std::function<std::string()>([&] { return Unzstd(zref, other, pair.newer.size(), 4096); })}) {
    try {
      EXPECT_NE(decode(), pair.newer);
    } catch (const DecodeError&) {
    }
  }
}

// An older file that shrinks while it is mapped (a hand, another program) reads as zeros past its new
// end instead of ending the process: both patch kinds rebuild other bytes, which fail the content hash.
TEST(PatchCodec, AnOlderFileThatShrinksWhileMappedReadsAsZerosAndIsNamedChanged) {
  const auto pairs = Pairs();
  const Pair& pair = pairs[4];
  const std::string diff = BinaryDiff::Make(pair.older, pair.newer);
  const std::string zref = ZstdCodec::CompressWithReference(pair.newer, pair.older);
  vorpel_test::TempDir dir;
  const std::filesystem::path file = dir.Path() / "older.bundle";
  for (const bool reference : {false, true}) {
    SCOPED_TRACE(reference ? "zstd reference" : "difference");
    vorpel_test::WriteFile(file, pair.older);
    MappedFile mapped;
    ASSERT_TRUE(mapped.Open(file));
    EXPECT_FALSE(mapped.Changed());
    std::filesystem::resize_file(file, 4096);
    std::string out;
    std::unique_ptr<ContentDecoder> decoder;
    if (reference) decoder = std::make_unique<ZstdDecoder>(pair.newer.size(), [&out](std::string_view b) { out.append(b); }, mapped.Bytes());
    else decoder = std::make_unique<BinaryPatcher>(pair.newer.size(), [&out](std::string_view b) { out.append(b); }, mapped.Bytes());
    try {
      decoder->Feed(reference ? zref : diff);
      decoder->Finish();
      EXPECT_NE(out, pair.newer);
    } catch (const DecodeError&) {
    }
    EXPECT_TRUE(mapped.Changed());
    EXPECT_EQ(mapped.Bytes().substr(0, 4096), std::string_view(pair.older).substr(0, 4096));
    EXPECT_EQ(mapped.Bytes().substr(mapped.Bytes().size() - 10), std::string(10, '\0'));
  }
}

// A bus error that is no read of a mapped older file (one sent by a process here) ends the process as
// it would have without the handler the mappings install.
TEST(PatchCodec, ABusErrorOfAnotherCauseStillEndsTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reports the bus error it is handed, which its run counts as a fault";
#endif
  vorpel_test::TempDir dir;
  const std::filesystem::path file = dir.Path() / "older.bundle";
  vorpel_test::WriteFile(file, std::string(10000, 'o'));
  EXPECT_EXIT(
      {
        MappedFile mapped;
        if (!mapped.Open(file)) ::_exit(3);
        ::raise(SIGBUS);
        ::_exit(0);
      },
      [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !(WIFEXITED(status) && WEXITSTATUS(status) == 3); },
      "");
}

TEST(PatchCodec, ContentLargerThanOneBufferStreamsThroughTheFramesWindow) {
  // Past this size the decoder keeps zstd's window and hands output on as it comes.
  const std::string content = Prose(ZstdDecoder::WholeBufferLimit + (1 << 20), 11);
  const std::string frame = ZstdCodec::Compress(content, 1);
  for (std::size_t step : {std::size_t{1} << 30, std::size_t{65536}}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(Unzstd(frame, "", content.size(), step), content);
    EXPECT_THROW(Unzstd(frame, "", content.size() - 1, step), DecodeError);
    EXPECT_THROW(Unzstd(frame, "", content.size() + 1, step), DecodeError);
    EXPECT_THROW(Unzstd(frame.substr(0, frame.size() - 1), "", content.size(), step), DecodeError);
  }
  const std::string reference = content.substr(0, content.size() / 2) + PatternBytes(1000, 12);
  const std::string zref = ZstdCodec::CompressWithReference(content, reference, 1);
  EXPECT_EQ(Unzstd(zref, reference, content.size(), 65536), content);
}

namespace {

// A runs-apart patch put together by hand from its four streams.
std::string RunsApartPatch(std::uint64_t size, const std::string& control, const std::string& extra, const std::string& counts,
                           const std::string& literals) {
  return Assemble({std::string(BinaryDiff::RunsApartMagic), size,
                   {ZstdCodec::Compress(control), ZstdCodec::Compress(extra), ZstdCodec::Compress(counts), ZstdCodec::Compress(literals)}});
}

}  // namespace

TEST(PatchCodec, RunRecordsThatEndWhereAControlEntryEndsCarryOnInTheNextEntry) {
  // Two control entries of 10 and 30 difference bytes, and twenty records of one exact byte and one
  // literal each: the fifth record ends exactly where the first entry does. Our differ rarely makes
  // that; another encoder may.
  const std::string older = PatternBytes(40, 13);
  const std::string literals = PatternBytes(20, 14);
  const std::string control = {10, 0, 0, 30, 0, 0};
  std::string counts;
  for (int i = 0; i < 20; ++i) counts += std::string{1, 1};
  std::string newer = older;
  for (std::size_t i = 0; i < 20; ++i) newer[2 * i + 1] = static_cast<char>(older[2 * i + 1] + literals[i]);
  const std::string patch = RunsApartPatch(newer.size(), control, "", counts, literals);
  for (std::size_t step : {std::size_t{1} << 30, std::size_t{1}}) EXPECT_EQ(Patch(patch, older, newer.size(), step), newer) << step;
}

TEST(PatchCodec, ShortRecordsUpToTheOlderFilesEndReadNothingPastIt) {
  // Sixty-four records of one literal each over the whole older file, then extra bytes: near the
  // older file's end there is room in the output for whole vectors, but not in the older file.
  const std::string older = PatternBytes(64, 21);
  const std::string literals = PatternBytes(64, 22);
  const std::string extra = PatternBytes(64, 23);
  const std::string control = {64, 64, 0};
  std::string counts;
  for (int i = 0; i < 64; ++i) counts += std::string{0, 1};
  std::string newer = older;
  for (std::size_t i = 0; i < 64; ++i) newer[i] = static_cast<char>(older[i] + literals[i]);
  newer += extra;
  const std::string patch = RunsApartPatch(newer.size(), control, extra, counts, literals);
  EXPECT_EQ(Patch(patch, older, newer.size(), std::size_t{1} << 30), newer);
}

TEST(PatchCodec, ALiteralRightAfterALongExactRunIsKept) {
  // One entry: short records of one exact byte and one literal each, an exact run longer than the
  // patcher lays out ahead at a time with a literal after it, short records again, the rest exact.
  const std::string older = PatternBytes(200000, 24);
  const std::size_t shorts = 20, run = 140000;
  const std::string literals = PatternBytes(2 * shorts + 1, 25);
  const std::string control = Varint(older.size()) + Varint(0) + Varint(0);
  std::string counts, newer = older;
  std::size_t at = 0, literal = 0;
  const auto record = [&](std::size_t zeros) {
    counts += Varint(zeros) + Varint(1);
    at += zeros;
    newer[at] = static_cast<char>(older[at] + literals[literal++]);
    ++at;
  };
  for (std::size_t i = 0; i < shorts; ++i) record(1);
  record(run);
  for (std::size_t i = 0; i < shorts; ++i) record(1);
  counts += Varint(older.size() - at) + Varint(0);
  const std::string patch = RunsApartPatch(newer.size(), control, "", counts, literals);
  for (std::size_t step : {std::size_t{1} << 30, std::size_t{4096}}) EXPECT_EQ(Patch(patch, older, newer.size(), step), newer) << step;
}

TEST(PatchCodec, StreamsThatEndInsideAnEntryOrARecordAreRefused) {
  // Sixty-four records of one literal each over one entry; then the control entry cut after two of
  // its three varints, or the counts stream ending in the first byte of one more record.
  const std::string older = PatternBytes(64, 26);
  const std::string literals = PatternBytes(64, 27);
  std::string counts;
  for (int i = 0; i < 64; ++i) counts += Varint(0) + Varint(1);
  std::string newer = older;
  for (std::size_t i = 0; i < 64; ++i) newer[i] = static_cast<char>(older[i] + literals[i]);
  ASSERT_EQ(Patch(RunsApartPatch(newer.size(), Varint(64) + Varint(0) + Varint(0), "", counts, literals), older, newer.size(), 1 << 30),
            newer);
  const struct {
    const char* name;
    std::string control, counts;
  } cut[] = {
      {"control entry", Varint(64) + Varint(0), counts},
      {"record", Varint(64) + Varint(0) + Varint(0), counts + "\x80"},
  };
  for (const auto& c : cut) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(Patch(RunsApartPatch(newer.size(), c.control, "", c.counts, literals), older, newer.size(), 1 << 30), DecodeError);
  }
}
