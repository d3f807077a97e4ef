#include "assets/BinaryDiff.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "assets/ZstdCodec.h"

namespace {

using Index = std::int64_t;

void PutVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void PutLe64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

class Matcher {
 public:
  Matcher(const std::uint8_t* old, Index oldSize) : _old(old), _oldSize(oldSize), _sa(static_cast<std::size_t>(oldSize)) {
    if (oldSize > 0 && divsufsort(old, _sa.data(), static_cast<saidx_t>(oldSize)) != 0)
      throw std::runtime_error("suffix sorting failed");
  }

  // The longest prefix of `target` found anywhere in the older file: its length and position.
  std::pair<Index, Index> Longest(const std::uint8_t* target, Index size) const {
    if (_oldSize == 0 || size == 0) return {0, 0};
    Index lo = 0, hi = _oldSize - 1;
    while (hi - lo > 1) {
      const Index mid = lo + (hi - lo) / 2;
      const Index start = _sa[static_cast<std::size_t>(mid)];
      const Index n = std::min(_oldSize - start, size);
      const int c = std::memcmp(_old + start, target, static_cast<std::size_t>(n));
      if (c < 0 || (c == 0 && n < size)) lo = mid;
      else hi = mid;
    }
    const Index a = _sa[static_cast<std::size_t>(lo)], b = _sa[static_cast<std::size_t>(hi)];
    const Index la = Common(a, target, size), lb = Common(b, target, size);
    return la >= lb ? std::pair{la, a} : std::pair{lb, b};
  }

 private:
  Index Common(Index start, const std::uint8_t* target, Index size) const {
    const Index n = std::min(_oldSize - start, size);
    Index i = 0;
    while (i < n && _old[start + i] == target[i]) ++i;
    return i;
  }

  const std::uint8_t* _old;
  Index _oldSize;
  std::vector<saidx_t> _sa;
};

struct Streams {
  std::string control, diff, extra;
};

// Matches the newer file against the older one into control, difference and extra streams.
Streams Match(std::string_view older, std::string_view newer) {
  if (older.size() > BinaryDiff::MaxOldSize) throw std::runtime_error("the older file is too large for a difference patch");
  const auto* old = reinterpret_cast<const std::uint8_t*>(older.data());
  const auto* cur = reinterpret_cast<const std::uint8_t*>(newer.data());
  const Index oldSize = static_cast<Index>(older.size());
  const Index newSize = static_cast<Index>(newer.size());
  Matcher matcher(old, oldSize);

  Streams streams;
  std::string& control = streams.control;
  std::string& diff = streams.diff;
  std::string& extra = streams.extra;
  diff.reserve(newer.size());
  auto agrees = [&](Index newPos, Index oldPos) { return oldPos >= 0 && oldPos < oldSize && old[oldPos] == cur[newPos]; };

  Index scan = 0, len = 0, pos = 0;
  Index lastScan = 0, lastPos = 0, lastOffset = 0;
  while (scan < newSize) {
    // Find the next place where a fresh exact match beats carrying on with the current alignment by
    // more than a few bytes; bytes the current alignment already explains do not count.
    Index oldScore = 0;
    Index counted = scan += len;
    for (; scan < newSize; ++scan) {
      std::tie(len, pos) = matcher.Longest(cur + scan, newSize - scan);
      for (; counted < scan + len; ++counted)
        if (agrees(counted, counted + lastOffset)) ++oldScore;
      if ((len == oldScore && len != 0) || len > oldScore + 8) break;
      if (agrees(scan, scan + lastOffset)) --oldScore;
    }
    if (len == oldScore && scan != newSize) continue;

    // Forwards from the last match's end: keep the longest stretch where more than half agree.
    Index lenF = 0;
    {
      Index agree = 0, best = 0;
      for (Index i = 0; lastScan + i < scan && lastPos + i < oldSize;) {
        if (old[lastPos + i] == cur[lastScan + i]) ++agree;
        ++i;
        if (agree * 2 - i > best * 2 - lenF) {
          best = agree;
          lenF = i;
        }
      }
    }
    // Backwards from the new match's start, the same way.
    Index lenB = 0;
    if (scan < newSize) {
      Index agree = 0, best = 0;
      for (Index i = 1; scan >= lastScan + i && pos >= i; ++i) {
        if (old[pos - i] == cur[scan - i]) ++agree;
        if (agree * 2 - i > best * 2 - lenB) {
          best = agree;
          lenB = i;
        }
      }
    }
    // Where the two extensions meet, split at the point that keeps the most agreeing bytes.
    if (lastScan + lenF > scan - lenB) {
      const Index overlap = (lastScan + lenF) - (scan - lenB);
      Index score = 0, best = 0, split = 0;
      for (Index i = 0; i < overlap; ++i) {
        if (cur[lastScan + lenF - overlap + i] == old[lastPos + lenF - overlap + i]) ++score;
        if (cur[scan - lenB + i] == old[pos - lenB + i]) --score;
        if (score > best) {
          best = score;
          split = i + 1;
        }
      }
      lenF += split - overlap;
      lenB -= split;
    }

    for (Index i = 0; i < lenF; ++i) diff.push_back(static_cast<char>(cur[lastScan + i] - old[lastPos + i]));
    const Index extraStart = lastScan + lenF, extraEnd = scan - lenB;
    extra.append(newer.substr(static_cast<std::size_t>(extraStart), static_cast<std::size_t>(extraEnd - extraStart)));
    const Index seek = (pos - lenB) - (lastPos + lenF);
    PutVarint(control, static_cast<std::uint64_t>(lenF));
    PutVarint(control, static_cast<std::uint64_t>(extraEnd - extraStart));
    PutVarint(control, (static_cast<std::uint64_t>(seek) << 1) ^ static_cast<std::uint64_t>(seek >> 63));

    lastScan = scan - lenB;
    lastPos = pos - lenB;
    lastOffset = pos - scan;
  }
  return streams;
}

// Runs of zeros (bytes that matched exactly) become counts: a long exact stretch would otherwise cost
// a block header every 128 KB even after compression. A literal stretch ends where at least `gap`
// zeros follow, so short gaps stay inside it. Each record goes to `put` as its zero count and its
// literal bytes.
template <typename Put>
void RunCode(const std::string& diff, std::size_t gap, Put&& put) {
  for (std::size_t at = 0; at < diff.size();) {
    std::size_t zeros = at;
    while (zeros < diff.size() && diff[zeros] == 0) ++zeros;
    std::size_t end = zeros;
    for (std::size_t run = 0; end + run < diff.size();) {
      if (diff[end + run] == 0) {
        if (++run >= gap) break;
      } else {
        end += run + 1;
        run = 0;
      }
    }
    put(zeros - at, std::string_view(diff).substr(zeros, end - zeros));
    at = end;
  }
}

std::string FirstKind(const Streams& streams, std::uint64_t newSize, int level) {
  std::string runs;
  RunCode(streams.diff, 8, [&runs](std::size_t zeros, std::string_view literals) {
    PutVarint(runs, zeros);
    PutVarint(runs, literals.size());
    runs += literals;
  });
  const std::string controlFrame = ZstdCodec::Compress(streams.control, level);
  const std::string extraFrame = ZstdCodec::Compress(streams.extra, level);
  // Code changes scatter small differences that compress better as they are; data edits leave long
  // exact stretches that compress better as counts. Whichever is smaller, named by the magic.
  std::string diffFrame = ZstdCodec::Compress(streams.diff, level);
  std::string runFrame = ZstdCodec::Compress(runs, level);
  const bool runCoded = runFrame.size() < diffFrame.size();
  if (runCoded) diffFrame.swap(runFrame);
  std::string patch(runCoded ? BinaryDiff::RunCodedMagic : BinaryDiff::Magic);
  PutLe64(patch, newSize);
  PutLe64(patch, controlFrame.size());
  PutLe64(patch, extraFrame.size());
  patch += controlFrame;
  patch += extraFrame;
  patch += diffFrame;
  return patch;
}

// The runs-apart streams' four frames: control, extra, counts and literals, and whether each has
// anything in it.
struct ApartFrames {
  std::string frames[4];
  bool empty[4];
};

ApartFrames CompressApart(const Streams& streams, int level) {
  std::string counts, literals;
  // Shorter literal stretches than the interleaved coding's: a count here costs less than the zeros.
  RunCode(streams.diff, 4, [&](std::size_t zeros, std::string_view bytes) {
    PutVarint(counts, zeros);
    PutVarint(counts, bytes.size());
    literals += bytes;
  });
  const std::string* contents[] = {&streams.control, &streams.extra, &counts, &literals};
  ApartFrames out;
  for (int i = 0; i < 4; ++i) {
    out.frames[i] = ZstdCodec::Compress(*contents[i], level);
    out.empty[i] = contents[i]->empty();
  }
  return out;
}

std::string RunsApart(const ApartFrames& apart, std::uint64_t newSize) {
  std::string patch(BinaryDiff::RunsApartMagic);
  PutLe64(patch, newSize);
  for (const auto& frame : apart.frames) PutLe64(patch, frame.size());
  for (const auto& frame : apart.frames) patch += frame;
  return patch;
}

std::string Compact(const ApartFrames& apart, std::uint64_t newSize) {
  constexpr std::size_t ZstdMagicSize = 4;
  std::string_view bodies[4];
  for (int i = 0; i < 4; ++i)
    if (!apart.empty[i]) bodies[i] = std::string_view(apart.frames[i]).substr(ZstdMagicSize);
  std::string patch(BinaryDiff::CompactMagic);
  PutVarint(patch, newSize);
  for (int i = 0; i < 3; ++i) PutVarint(patch, bodies[i].size());
  for (const auto body : bodies) patch += body;
  return patch;
}

}  // namespace

std::string BinaryDiff::Make(std::string_view older, std::string_view newer, int level) {
  return FirstKind(Match(older, newer), newer.size(), level);
}

std::string BinaryDiff::MakeRunsApart(std::string_view older, std::string_view newer, int level) {
  return RunsApart(CompressApart(Match(older, newer), level), newer.size());
}

std::string BinaryDiff::MakeCompact(std::string_view older, std::string_view newer, int level) {
  return Compact(CompressApart(Match(older, newer), level), newer.size());
}

BinaryDiff::Patches BinaryDiff::MakeAll(std::string_view older, std::string_view newer, int level) {
  const Streams streams = Match(older, newer);
  const ApartFrames apart = CompressApart(streams, level);
  return {FirstKind(streams, newer.size(), level), RunsApart(apart, newer.size()), Compact(apart, newer.size())};
}
