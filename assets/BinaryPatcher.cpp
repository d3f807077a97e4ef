#include "assets/BinaryPatcher.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer, ZSTD_d_format
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "assets/BinaryDiff.h"
#include "assets/ZstdCodec.h"

namespace {

constexpr std::int64_t PositionLimit = std::int64_t{1} << 62;
// Output is handed on in whole pieces, so that every write but the last starts and ends on a boundary
// of the piece: the page cache takes those with larger pages and fewer steps. The piece grows with the
// content, up to a limit: each page of it costs, fresh, about as much as one more write, so a small
// file is better served by a small piece and a large one by fewer writes.
std::size_t OutputChunkFor(std::uint64_t contentSize) {
  std::size_t chunk = std::size_t{1} << 16;
  while (chunk < (std::size_t{1} << 18) && chunk * 16 < contentSize) chunk *= 2;
  return chunk;
}
constexpr std::size_t RecordPiece = std::size_t{1} << 16;
// The older file's bytes are laid into the output ahead of the records in steps of at least this.
constexpr std::size_t PrefillStep = std::size_t{1} << 16;

// Bounds from the content size, which may be any 64-bit value in a hostile or damaged manifest.
std::uint64_t Scaled(std::uint64_t size, std::uint64_t factor) {
  return size >= UINT64_MAX / factor - 1 ? UINT64_MAX : (size + 1) * factor;
}

std::uint64_t Le64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// One register on both x86-64 and arm64, so that nothing goes through the stack.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t Slack = sizeof(Bytes16);

inline Bytes16 Load(const char* p) {
  Bytes16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(char* p, Bytes16 v) { std::memcpy(p, &v, sizeof v); }

// dst[i] = a[i] + b[i], bytewise modulo 256; dst may be a.
void AddBytes(char* dst, const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 2 * sizeof(Bytes16) <= n; i += 2 * sizeof(Bytes16)) {
    const Bytes16 x = Load(a + i) + Load(b + i), y = Load(a + i + 16) + Load(b + i + 16);
    Store(dst + i, x);
    Store(dst + i + 16, y);
  }
  for (; i < n; ++i) dst[i] = static_cast<char>(static_cast<unsigned char>(a[i]) + static_cast<unsigned char>(b[i]));
}

// memcpy for the older file's stretches: the string copy that the library picks for mid-sized copies
// is several times slower on some processors when source and destination are not aligned alike.
void CopyBytes(char* dst, const char* src, std::size_t n) {
  std::size_t i = 0;
  for (; i + 2 * sizeof(Bytes16) <= n; i += 2 * sizeof(Bytes16)) {
    const Bytes16 x = Load(src + i), y = Load(src + i + 16);
    Store(dst + i, x);
    Store(dst + i + 16, y);
  }
  for (; i < n; ++i) dst[i] = src[i];
}

// 16 ones then 16 zeros: the 16 bytes at (16 - k) keep the first k of a vector.
alignas(32) constexpr unsigned char KeepTable[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                     0xff, 0xff, 0xff, 0xff, 0xff};

// dst[i] += add[i] for i < n, in whole vectors with the last one masked: reads and writes up to 15
// bytes past n in dst (writing back what was there) and reads as far past n in add.
inline void AddInPlace(char* dst, const char* add, std::size_t n) {
  for (std::size_t i = 0; i < n; i += sizeof(Bytes16)) {
    const Bytes16 keep = Load(reinterpret_cast<const char*>(KeepTable) + sizeof(Bytes16) - std::min(n - i, sizeof(Bytes16)));
    Store(dst + i, Load(dst + i) + (Load(add + i) & keep));
  }
}

// The same, with the bytes dst holds read from `base`, which holds them too (up to 15 bytes past n):
// short records lie close together, and reading back a vector that overlaps the one just stored
// waits for that store on every record.
inline void AddFrom(char* dst, const char* base, const char* add, std::size_t n) {
  for (std::size_t i = 0; i < n; i += sizeof(Bytes16)) {
    const Bytes16 keep = Load(reinterpret_cast<const char*>(KeepTable) + sizeof(Bytes16) - std::min(n - i, sizeof(Bytes16)));
    Store(dst + i, Load(base + i) + (Load(add + i) & keep));
  }
}

// The compact container's frames are stored without zstd's magic number; they are decoded so.
ZSTD_format_e FormatOf(bool bare) { return bare ? ZSTD_f_zstd1_magicless : ZSTD_f_zstd1; }

// The content size a frame declares in its first bytes.
unsigned long long DeclaredSize(std::string_view start, bool bare) {
  if (!bare) return ZSTD_getFrameContentSize(start.data(), start.size());
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader_advanced(&header, start.data(), start.size(), ZSTD_f_zstd1_magicless) != 0) return ZSTD_CONTENTSIZE_ERROR;
  return header.frameContentSize;
}

enum class Varint { Read, TooLong, Cut };

// One varint from p[at, size), at moved past it.
inline Varint ReadVarint(const unsigned char* p, std::size_t size, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (int shift = 0;; shift += 7) {
    if (shift > 63) return Varint::TooLong;
    if (at == size) return Varint::Cut;
    const unsigned char b = p[at++];
    value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return Varint::Read;
  }
}

}  // namespace

// One zstd frame decoded on demand: from bytes already held (control, extra, counts), or from bytes
// pushed in as they arrive (the difference or literal stream). A frame that declares a size within
// its bound and `whole` is decoded into one buffer of that size (with Slack to spare) with the
// patcher's shared context, zstd writing straight into that buffer instead of into a window of its
// own that is copied out: held, all at once; pushed, as it comes. Other frames stream through a
// context and a buffer of their own. `bare`: the frame has no magic number (the compact container).
class BinaryPatcher::FrameReader {
 public:
  FrameReader(const char* name, std::uint64_t bound, std::uint64_t whole, bool bare)
      : _name(name), _bound(bound), _wholeLimit(std::min(bound, whole)), _bare(bare) {}

  void Hold(std::string_view input, ZSTD_DCtx* shared, std::size_t buffer) {
    _input = input;
    Start(DeclaredSize(input, _bare), shared);
    if (_whole) {
      ZSTD_inBuffer in{input.data(), input.size(), 0};
      while (!_done && in.pos < in.size) PushWhole(in);
      _inputPos = in.pos;
      if (!_done) throw Cut();
      if (_end != _bufferSize) throw Damaged();
      if (_inputPos != input.size()) throw BytesAfterEnd();
      return;
    }
    _buffer = DecoderMemory::Take(buffer);
    _bufferSize = buffer;
  }

  // A stream that the compact container leaves out because nothing is in it.
  void HoldEmpty() {
    _buffer = DecoderMemory::Take(Slack);
    _whole = _done = true;
  }

  // A pushed frame of the declared size, before any of it is pushed.
  void Start(unsigned long long declared, ZSTD_DCtx* shared) {
    const std::uint64_t size = WholeSize(declared);
    if (size != NotWhole && !ZSTD_isError(ZSTD_DCtx_reset(shared, ZSTD_reset_session_only)) &&
        !ZSTD_isError(ZSTD_DCtx_setParameter(shared, ZSTD_d_stableOutBuffer, 1))) {
      _dctx = shared;
      _bufferSize = static_cast<std::size_t>(size);
      _buffer = DecoderMemory::Take(_bufferSize + Slack);
      _whole = true;
      return;
    }
    Stream();
  }
  // A frame decoded through a window of its own, which may be no larger than the stream can be: a
  // frame that asks for more would have zstd reserve it (up to 128 MB by default).
  void Stream() {
    _own = DecoderMemory::NewZstdContext();
    _dctx = _own.get();
    const int windowLog = std::min(ZstdCodec::WindowLogFor(_bound) + 1, ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound);
    if (ZSTD_isError(ZSTD_DCtx_setParameter(_dctx, ZSTD_d_windowLogMax, windowLog)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(_dctx, ZSTD_d_format, FormatOf(_bare))))
      throw Damaged();
  }
  bool Started() const { return _dctx != nullptr; }
  bool Whole() const { return _whole; }

  // Decodes until `want` bytes are buffered or the frame ends; answers what is buffered.
  std::string_view Peek(std::size_t want) {
    if (!_whole) {
      want = std::min(want, _bufferSize);
      while (_end - _start < want && !_done) {
        if (_start > 0) {
          std::memmove(_buffer.get(), _buffer.get() + _start, _end - _start);
          _end -= _start;
          _start = 0;
        }
        const std::size_t got = Pull(_buffer.get() + _end, _bufferSize - _end);
        _end += got;
        if (got == 0 && !_done && _inputPos == _input.size()) throw Cut();
      }
    }
    return std::string_view(_buffer.get() + _start, std::min(want, _end - _start));
  }
  void Consume(std::size_t n) {
    _start += n;
    if (_start == _end && !_whole) _start = _end = 0;
  }

  // Up to n bytes of held input into dst; fewer only where the frame ends.
  std::size_t ReadInto(char* dst, std::size_t n) {
    if (_whole) {
      n = std::min(n, _end - _start);
      CopyBytes(dst, _buffer.get() + _start, n);
      _start += n;
      return n;
    }
    std::size_t got = 0;
    while (got < n && !_done) {
      const std::size_t piece = Pull(dst + got, n - got);
      if (piece == 0 && !_done && _inputPos == _input.size()) throw Cut();
      got += piece;
    }
    return got;
  }

  // The next `N` varints (an entry or a record); false where the frame ends before the first.
  template <std::size_t N>
  bool ReadVarints(std::uint64_t (&values)[N], const char* unit) {
    const std::string_view bytes = Peek(10 * N);
    if (bytes.empty()) return false;
    std::size_t at = 0;
    for (auto& value : values) {
      const Varint read = ReadVarint(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), at, value);
      if (read == Varint::TooLong) throw Damaged();
      if (read == Varint::Cut) throw DecodeError(std::string("the patch's ") + _name + " stream ends inside " + (unit[0] == 'e' ? "an " : "a ") + unit);
    }
    Consume(at);
    return true;
  }

  // Held input used up, frame complete and every byte taken.
  bool Exhausted() {
    Peek(1);
    return _start == _end && _done;
  }
  void RequireEnd() {
    if (!Exhausted()) throw DecodeError(std::string("the patch's ") + _name + " stream has bytes no control entry uses");
    if (_inputPos != _input.size()) throw BytesAfterEnd();
  }

  // Pushed input: decodes from `in` into dst (up to n bytes); answers how many came out.
  std::size_t Push(ZSTD_inBuffer& in, char* dst, std::size_t n) {
    ZSTD_outBuffer out{dst, n, 0};
    Step(in, out);
    return out.pos;
  }
  // Pushed input into the whole buffer: what came out of it, with Slack readable past its end.
  std::string_view PushWhole(ZSTD_inBuffer& in) {
    const std::size_t before = _end, taken = in.pos;
    // zstd requires the same buffer on every call, only its position advancing.
    ZSTD_outBuffer out{_buffer.get(), _bufferSize, _end};
    Step(in, out, _end);
    _end = out.pos;
    if (_end == before && in.pos == taken && in.pos < in.size) throw Damaged();
    return std::string_view(_buffer.get() + before, _end - before);
  }
  bool Done() const { return _done; }
  DecodeError BytesAfterEnd() const { return DecodeError(std::string("the patch's ") + _name + " stream has bytes after its end"); }

 private:
  static constexpr std::uint64_t NotWhole = UINT64_MAX;

  DecodeError Cut() const { return DecodeError(std::string("the patch's ") + _name + " stream is cut short"); }
  DecodeError Damaged() const { return DecodeError(std::string("the patch's ") + _name + " stream is damaged"); }
  DecodeError Damaged(std::size_t code) const {
    return DecodeError(std::string("the patch's ") + _name + " stream is damaged: " + ZSTD_getErrorName(code));
  }

  std::uint64_t WholeSize(unsigned long long size) const {
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size > _wholeLimit) return NotWhole;
    return size;
  }

  std::size_t Pull(char* dst, std::size_t n) {
    ZSTD_inBuffer in{_input.data(), _input.size(), _inputPos};
    ZSTD_outBuffer out{dst, n, 0};
    Step(in, out);
    _inputPos = in.pos;
    return out.pos;
  }

  void Step(ZSTD_inBuffer& in, ZSTD_outBuffer& out, std::size_t from = 0) {
    const std::size_t code = ZSTD_decompressStream(_dctx, &out, &in);
    if (ZSTD_isError(code)) throw Damaged(code);
    _produced += out.pos - from;
    if (_produced > _bound) throw DecodeError(std::string("the patch's ") + _name + " stream is larger than its content allows");
    if (code == 0) _done = true;
  }

  const char* _name;
  std::uint64_t _bound;
  std::uint64_t _wholeLimit;
  bool _bare;
  DecoderMemory::ZstdContext _own;
  ZSTD_DCtx* _dctx = nullptr;
  std::uint64_t _produced = 0;
  std::string_view _input;
  std::size_t _inputPos = 0;
  DecoderMemory::Buffer _buffer;  // not zeroed: only decoded bytes are read
  std::size_t _bufferSize = 0;
  std::size_t _start = 0, _end = 0;
  bool _done = false;
  bool _whole = false;
};

BinaryPatcher::BinaryPatcher(std::uint64_t contentSize, Sink sink, std::string_view older)
    : ContentDecoder(contentSize, std::move(sink)), _older(older) {}

BinaryPatcher::~BinaryPatcher() = default;

void BinaryPatcher::Feed(std::string_view bytes) {
  while (!_headerRead) {
    // The magic first: it says how long the header is. The compact header's varints come a byte at
    // a time until they are complete.
    const std::size_t want = _head.size() < 4 ? 4 : _compact ? _head.size() + 1 : _headerSize;
    const std::size_t take = std::min(bytes.size(), want - _head.size());
    _head.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (_head.size() < want) return;
    TakeHeader();
  }
  if (!_difference) {
    const std::uint64_t want = _headerSize + _controlSize + _extraSize + _countsSize;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), want - _head.size()));
    _head.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (_head.size() < want) return;
    StartStreams();
  }
  if (bytes.empty()) return;
  if (_runsApart || _runCoded) FeedRecords(bytes);
  else FeedRaw(bytes);
}

void BinaryPatcher::TakeHeader() {
  if (_head.size() == 4) {
    const std::string_view magic(_head);
    if (magic != BinaryDiff::Magic && magic != BinaryDiff::RunCodedMagic && magic != BinaryDiff::RunsApartMagic &&
        magic != BinaryDiff::CompactMagic)
      throw DecodeError("the patch does not start as a difference patch");
    _runCoded = magic == BinaryDiff::RunCodedMagic;
    _compact = magic == BinaryDiff::CompactMagic;
    _runsApart = magic == BinaryDiff::RunsApartMagic || _compact;
    _headerSize = _compact ? 0 : _runsApart ? BinaryDiff::RunsApartHeaderSize : BinaryDiff::HeaderSize;
    return;
  }
  std::uint64_t size = 0;
  if (_compact) {
    std::uint64_t values[4];
    std::size_t at = 4;
    for (auto& value : values) {
      const Varint read = ReadVarint(reinterpret_cast<const unsigned char*>(_head.data()), _head.size(), at, value);
      if (read == Varint::Cut) return;
      if (read == Varint::TooLong) throw DecodeError("the patch's header is damaged");
    }
    _headerSize = at;
    size = values[0];
    _controlSize = values[1];
    _extraSize = values[2];
    _countsSize = values[3];
  } else {
    size = Le64(_head.data() + 4);
    _controlSize = Le64(_head.data() + 12);
    _extraSize = Le64(_head.data() + 20);
    if (_runsApart) _countsSize = Le64(_head.data() + 28);
  }
  if (size != ContentSize())
    throw DecodeError("the patch rebuilds " + std::to_string(size) + " bytes, not the " + std::to_string(ContentSize()) + " of its content");
  // The held streams compress; none can sensibly be larger than the content many times over, and
  // all are held in memory.
  const std::uint64_t limit = Scaled(ContentSize(), 32);
  if (_controlSize > limit || _extraSize > limit || _countsSize > limit || _controlSize + _extraSize > limit - _countsSize)
    throw DecodeError("the patch's stream sizes are impossible for its content");
  _headerRead = true;
}

void BinaryPatcher::StartStreams() {
  const std::string_view held = std::string_view(_head).substr(_headerSize);
  const std::size_t sizes[3] = {static_cast<std::size_t>(_controlSize), static_cast<std::size_t>(_extraSize),
                                static_cast<std::size_t>(_countsSize)};
  // A stream of the compact container with no frame has nothing in it; elsewhere every stream has one.
  const auto hold = [&](FrameReader& reader, std::string_view frame, std::size_t buffer) {
    if (_compact && frame.empty()) reader.HoldEmpty();
    else reader.Hold(frame, _zstd.get(), buffer);
  };
  _zstd = DecoderMemory::NewZstdContext();
  if (ZSTD_isError(ZSTD_DCtx_setParameter(_zstd.get(), ZSTD_d_format, FormatOf(_compact)))) throw std::bad_alloc();
  // A stream of ours is smaller than the content it builds; one that claims more streams instead.
  const std::uint64_t whole = std::min(ContentSize(), DecoderMemory::WholeLimit);
  _control = std::make_unique<FrameReader>("control", Scaled(ContentSize(), 30), whole, _compact);
  hold(*_control, held.substr(0, sizes[0]), 4096);
  _extra = std::make_unique<FrameReader>("extra", ContentSize(), whole, _compact);
  hold(*_extra, held.substr(sizes[0], sizes[1]), 1);
  if (_runsApart) {
    _counts = std::make_unique<FrameReader>("counts", Scaled(ContentSize(), 20), whole, _compact);
    hold(*_counts, held.substr(sizes[0] + sizes[1], sizes[2]), RecordPiece);
  }
  // Run-coded, the difference stream gives each record two counts: up to three bytes for a byte of
  // content (a one-byte literal with no zeros before it), so it can be longer than the content.
  _difference = std::make_unique<FrameReader>(_runsApart ? "literal" : "difference", _runCoded ? Scaled(ContentSize(), 3) : ContentSize(),
                                              whole, _compact);
  if (!_runCoded && !_runsApart) _difference->Stream();  // raw difference bytes are decoded straight into the output
  _outSize = static_cast<std::size_t>(std::min<std::uint64_t>(ContentSize(), OutputChunkFor(ContentSize())));
  // Reused for every piece: its pages come as the first piece is written, which measured 5 to 10%
  // faster over a whole rebuild than mapping them all in one call up front.
  _out = DecoderMemory::TakeLazily(_outSize + Slack);
  Advance();
  if (_runsApart) Pump();
}

inline void BinaryPatcher::Flush() {
  Emit(std::string_view(_out.get(), _fill));
  _fill = 0;
  _laidEnd = 0;
}

bool BinaryPatcher::NextEntry() {
  std::uint64_t values[3];
  if (!_control->ReadVarints(values, "entry")) return false;
  const std::uint64_t left = Left();
  if (values[0] > left || values[1] > left - values[0]) throw DecodeError("the patch's control entry writes past the content");
  const auto oldSize = static_cast<std::int64_t>(_older.size());
  if (values[0] > 0 && (_oldPos < 0 || _oldPos > oldSize || values[0] > static_cast<std::uint64_t>(oldSize - _oldPos)))
    throw DecodeError("the patch reads outside the older file");
  _diffLeft = values[0];
  _extraLeft = values[1];
  _seek = static_cast<std::int64_t>(values[2] >> 1) ^ -static_cast<std::int64_t>(values[2] & 1);
  if (_seek >= PositionLimit || _seek <= -PositionLimit) throw DecodeError("the patch's control entry moves too far");
  _haveEntry = true;
  return true;
}

void BinaryPatcher::CopyExtra(std::uint64_t count) {
  while (count > 0) {
    if (_fill == _outSize) Flush();
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, _outSize - _fill));
    const std::size_t got = _extra->ReadInto(_out.get() + _fill, n);
    if (got == 0) throw DecodeError("the patch's extra stream is cut short");
    _fill += got;
    count -= got;
  }
}

void BinaryPatcher::Advance() {
  while (true) {
    if (!_haveEntry && !NextEntry()) return;
    if (_diffLeft > 0) return;
    CopyExtra(_extraLeft);
    _extraLeft = 0;
    _oldPos += _seek;
    if (_oldPos >= PositionLimit || _oldPos <= -PositionLimit) throw DecodeError("the patch moves outside the older file");
    _haveEntry = false;
  }
}

inline std::size_t BinaryPatcher::DiffRoom(std::uint64_t want) {
  if (!_haveEntry || _diffLeft == 0) return 0;
  if (_fill == _outSize) Flush();
  return static_cast<std::size_t>(std::min({want, _diffLeft, static_cast<std::uint64_t>(_outSize - _fill)}));
}

// The entry's older range was checked whole when the entry was read.
inline void BinaryPatcher::TookDiff(std::size_t n) {
  _oldPos += static_cast<std::int64_t>(n);
  _diffLeft -= n;
  if (_diffLeft == 0) Advance();
}

void BinaryPatcher::FeedRaw(std::string_view bytes) {
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  while (true) {
    const std::size_t room = DiffRoom(UINT64_MAX);
    if (room == 0) {
      // No control entry wants more: only the rest of the frame may follow, with nothing in it.
      char spare[1];
      while (in.pos < in.size) {
        if (_difference->Done()) throw _difference->BytesAfterEnd();
        const std::size_t before = in.pos;
        if (_difference->Push(in, spare, sizeof spare) > 0) throw DecodeError("the patch has more difference bytes than its control names");
        if (in.pos == before && !_difference->Done()) throw DecodeError("the patch's difference stream is damaged");
      }
      return;
    }
    if (_difference->Done()) {
      if (in.pos < in.size) throw _difference->BytesAfterEnd();
      return;
    }
    char* at = _out.get() + _fill;
    const std::size_t got = _difference->Push(in, at, room);
    AddBytes(at, at, _older.data() + _oldPos, got);
    _fill += got;
    TookDiff(got);
    if (got < room && in.pos == in.size) return;
  }
}

void BinaryPatcher::FeedRecords(std::string_view bytes) {
  if (!_difference->Started()) {
    _difference->Start(DeclaredSize(bytes, _compact), _zstd.get());
    if (!_difference->Whole()) _records = DecoderMemory::Take(RecordPiece + Slack);
  }
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  while (in.pos < in.size || !_difference->Done()) {
    if (_difference->Done()) throw _difference->BytesAfterEnd();
    const bool whole = _difference->Whole();
    const std::string_view piece =
        whole ? _difference->PushWhole(in) : std::string_view(_records.get(), _difference->Push(in, _records.get(), RecordPiece));
    if (_runsApart) TakeLiterals(piece);
    else ExpandDifference(piece);
    if ((whole || piece.size() < RecordPiece) && in.pos == in.size) break;
  }
}

inline void BinaryPatcher::CopyOld(std::uint64_t count) {
  while (count > 0) {
    if (!_haveEntry || _diffLeft == 0) throw DecodeError("the patch has more difference bytes than its control names");
    const std::size_t n = DiffRoom(count);
    CopyBytes(_out.get() + _fill, _older.data() + _oldPos, n);
    _fill += n;
    count -= n;
    TookDiff(n);
  }
}

inline void BinaryPatcher::AddLiterals(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = DiffRoom(bytes.size());
    if (n == 0) throw DecodeError("the patch has more difference bytes than its control names");
    AddBytes(_out.get() + _fill, bytes.data(), _older.data() + _oldPos, n);
    _fill += n;
    bytes.remove_prefix(n);
    TookDiff(n);
  }
}

void BinaryPatcher::TakeLiterals(std::string_view bytes) {
  while (!bytes.empty()) {
    if (_literalsLeft == 0) throw DecodeError("the patch has more literal bytes than its counts name");
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), _literalsLeft));
    AddLiterals(bytes.substr(0, n));
    bytes.remove_prefix(n);
    _literalsLeft -= n;
    if (_literalsLeft > 0) continue;
    WholeRecords(bytes);
    Pump();
  }
}

// Code changes give many short records; those that fall inside the current entry and the output
// buffer, with their literals at hand, are applied here in one step each: the entry's older bytes are
// laid into the output ahead of them, so a record only adds its literals in place.
inline void BinaryPatcher::WholeRecords(std::string_view& bytes) {
  if (!_haveEntry) return;
  const char* const older = _older.data() + _oldPos;  // the entry's checked range starts here
  char* const out = _out.get();
  const std::size_t start = _fill;
  // Output [start, end) is the entry's next stretch; [start, laid) already holds its older bytes.
  const std::size_t end = start + static_cast<std::size_t>(std::min<std::uint64_t>(_diffLeft, _outSize - start));
  std::size_t laid = std::max(start, std::min(_laidEnd, end));
  // Where the entry ends in this stretch a record must stop short of its end, so that no control step
  // falls due here; where the buffer ends first a record may fill it.
  const std::size_t shortOfEnd = end - start == _diffLeft ? 1 : 0;
  while (true) {
    // A whole view of counts at a time; a record is read only where all 20 bytes it may take are in it.
    const std::string_view counts = _counts->Peek(SIZE_MAX);
    if (counts.size() < 20) break;  // near the stream's end: the careful path
    const auto* c = reinterpret_cast<const unsigned char*>(counts.data());
    const std::size_t last = counts.size() - 20;  // two varints take at most 20 bytes
    std::size_t at = 0, fill = _fill;
    const char* literal = bytes.data();
    std::size_t literalLeft = bytes.size();
    bool stop = false;
    while (at <= last) {
      std::uint64_t zeros, literals;
      std::size_t next = at;
      if (c[at] < 0x80 && c[at + 1] < 0x80) {
        zeros = c[at];
        literals = c[at + 1];
        next = at + 2;
      } else if (ReadVarint(c, counts.size(), next, zeros) != Varint::Read || ReadVarint(c, counts.size(), next, literals) != Varint::Read) {
        stop = true;  // the careful path reports it
        break;
      }
      const std::size_t room = end - fill - shortOfEnd;
      if (zeros > room || literals > room - zeros || literals > literalLeft) {
        stop = true;
        break;
      }
      const auto l = static_cast<std::size_t>(literals);
      const std::size_t recordEnd = fill + static_cast<std::size_t>(zeros) + l;
      if (recordEnd > laid) {
        const std::size_t to = std::min(end, std::max(recordEnd, laid + PrefillStep));
        CopyBytes(out + laid, older + (laid - start), to - laid);
        laid = to;
      }
      // The literals' older bytes, whole vectors of them, are read from the older file where they
      // lie inside the stretch, and from the output near its end.
      const std::size_t from = fill + static_cast<std::size_t>(zeros);
      if (from + l + Slack <= end) AddFrom(out + from, older + (from - start), literal, l);
      else AddInPlace(out + from, literal, l);
      fill = recordEnd;
      literal += l;
      literalLeft -= l;
      at = next;
    }
    _counts->Consume(at);
    const std::size_t n = fill - _fill;
    _fill = fill;
    _oldPos += static_cast<std::int64_t>(n);
    _diffLeft -= n;
    bytes = std::string_view(literal, literalLeft);
    if (stop) break;
  }
  _laidEnd = laid;
}

void BinaryPatcher::Pump() {
  while (_literalsLeft == 0) {
    std::uint64_t values[2];
    if (!_counts->ReadVarints(values, "record")) return;
    if (values[0] > Left()) throw DecodeError("the patch's counts stream writes past the content");
    CopyOld(values[0]);
    if (values[1] > Left()) throw DecodeError("the patch's counts stream writes past the content");
    _literalsLeft = values[1];
  }
}

void BinaryPatcher::ExpandDifference(std::string_view bytes) {
  while (!bytes.empty()) {
    if (_runState == RunState::LiteralBytes) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), _literalsLeft));
      AddLiterals(bytes.substr(0, n));
      bytes.remove_prefix(n);
      _literalsLeft -= n;
      if (_literalsLeft == 0) _runState = RunState::Zeros;
      continue;
    }
    const auto b = static_cast<unsigned char>(bytes.front());
    bytes.remove_prefix(1);
    if (_varintShift > 63) throw DecodeError("the patch's difference stream is damaged");
    _varint |= static_cast<std::uint64_t>(b & 0x7f) << _varintShift;
    _varintShift += 7;
    if (b & 0x80) continue;
    const std::uint64_t count = _varint;
    _varint = 0;
    _varintShift = 0;
    if (count > Left()) throw DecodeError("the patch's difference stream writes past the content");
    if (_runState == RunState::Zeros) {
      CopyOld(count);
      _runState = RunState::Literals;
    } else {
      _literalsLeft = count;
      _runState = count > 0 ? RunState::LiteralBytes : RunState::Zeros;
    }
  }
}

void BinaryPatcher::Finish() {
  if (!_difference) throw DecodeError("the patch ends before its difference stream");
  // Nothing after the compact container's counts frame: no literal stream.
  if (_compact && !_difference->Started()) _difference->HoldEmpty();
  if (!_difference->Done()) throw DecodeError("the patch's difference stream is cut short");
  if (_runState != RunState::Zeros || _varintShift != 0) throw DecodeError("the patch's difference stream ends inside a record");
  if (_runsApart) {
    Pump();
    if (_literalsLeft > 0) throw DecodeError("the patch's literal stream is cut short");
    _counts->RequireEnd();
  }
  Advance();
  if (_haveEntry) throw DecodeError("the patch ends inside a control entry");
  _control->RequireEnd();
  _extra->RequireEnd();
  Flush();
  CheckComplete();
}
