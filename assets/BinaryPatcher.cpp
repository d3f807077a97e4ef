#include "assets/BinaryPatcher.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "assets/BinaryDiff.h"

namespace {

constexpr std::int64_t PositionLimit = std::int64_t{1} << 62;

// Bounds from the content size, which may be any 64-bit value in a hostile or damaged manifest.
std::uint64_t Scaled(std::uint64_t size, std::uint64_t factor) {
  return size >= UINT64_MAX / factor - 1 ? UINT64_MAX : (size + 1) * factor;
}

std::uint64_t Le64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

// One zstd frame decoded on demand: from bytes already held (control, extra), or from bytes pushed in
// as they arrive (difference), handing each piece of output to a callback.
class BinaryPatcher::FrameReader {
 public:
  FrameReader(const char* name, std::uint64_t bound) : _name(name), _context(ZSTD_createDCtx()), _bound(bound) {
    if (!_context) throw DecodeError("zstd: out of memory");
    _buffer.resize(ZSTD_DStreamOutSize());
  }
  ~FrameReader() { ZSTD_freeDCtx(_context); }

  void Hold(std::string_view input) { _input = input; }

  // Decodes until `want` bytes are buffered or the frame ends; answers what is buffered.
  std::string_view Peek(std::size_t want) {
    if (_start == _end) _start = _end = 0;
    while (_end - _start < want && !_done) {
      if (_start > 0) {
        std::memmove(_buffer.data(), _buffer.data() + _start, _end - _start);
        _end -= _start;
        _start = 0;
      }
      ZSTD_inBuffer in{_input.data(), _input.size(), _inputPos};
      ZSTD_outBuffer out{_buffer.data() + _end, _buffer.size() - _end, 0};
      Step(in, out);
      _inputPos = in.pos;
      _end += out.pos;
      if (!_done && out.pos == 0 && in.pos == in.size) throw DecodeError(std::string("the patch's ") + _name + " stream is cut short");
    }
    return std::string_view(_buffer.data() + _start, std::min(want, _end - _start));
  }
  void Consume(std::size_t n) { _start += n; }
  // Held input used up, frame complete and every byte taken.
  bool Exhausted() {
    Peek(1);
    return _start == _end && _done;
  }
  void RequireEnd() {
    if (!Exhausted()) throw DecodeError(std::string("the patch's ") + _name + " stream has bytes no control entry uses");
    if (_inputPos != _input.size()) throw DecodeError(std::string("the patch's ") + _name + " stream has bytes after its end");
  }

  // Pushed input: every decoded piece goes to `use`.
  template <typename Use>
  void Push(std::string_view input, Use&& use) {
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    while (in.pos < in.size || !_done) {
      if (_done) throw DecodeError(std::string("the patch's ") + _name + " stream has bytes after its end");
      ZSTD_outBuffer out{_buffer.data(), _buffer.size(), 0};
      Step(in, out);
      if (out.pos > 0) use(std::string_view(_buffer.data(), out.pos));
      if (out.pos < out.size && in.pos == in.size) break;
    }
  }
  bool Done() const { return _done; }

 private:
  void Step(ZSTD_inBuffer& in, ZSTD_outBuffer& out) {
    const std::size_t code = ZSTD_decompressStream(_context, &out, &in);
    if (ZSTD_isError(code)) throw DecodeError(std::string("the patch's ") + _name + " stream is damaged: " + ZSTD_getErrorName(code));
    _produced += out.pos;
    if (_produced > _bound) throw DecodeError(std::string("the patch's ") + _name + " stream is larger than its content allows");
    if (code == 0) _done = true;
  }

  const char* _name;
  ZSTD_DCtx* _context;
  std::uint64_t _bound;
  std::uint64_t _produced = 0;
  std::string_view _input;
  std::size_t _inputPos = 0;
  std::string _buffer;
  std::size_t _start = 0, _end = 0;
  bool _done = false;
};

BinaryPatcher::BinaryPatcher(std::uint64_t contentSize, Sink sink, std::string_view older)
    : ContentDecoder(contentSize, std::move(sink)), _older(older) {}

BinaryPatcher::~BinaryPatcher() = default;

void BinaryPatcher::Feed(std::string_view bytes) {
  if (!_headerRead) {
    const std::size_t want = BinaryDiff::HeaderSize;
    const std::size_t take = std::min(bytes.size(), want - std::min(want, _head.size()));
    _head.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (_head.size() < want) return;
    TakeHeader();
  }
  if (!_difference) {
    const std::uint64_t want = BinaryDiff::HeaderSize + _controlSize + _extraSize;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), want - _head.size()));
    _head.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (_head.size() < want) return;
    const std::string_view held(_head);
    _control = std::make_unique<FrameReader>("control", Scaled(ContentSize(), 30));
    _control->Hold(held.substr(BinaryDiff::HeaderSize, _controlSize));
    _extra = std::make_unique<FrameReader>("extra", ContentSize());
    _extra->Hold(held.substr(BinaryDiff::HeaderSize + _controlSize, _extraSize));
    _difference = std::make_unique<FrameReader>("difference", ContentSize());
    Advance();
  }
  if (!bytes.empty())
    _difference->Push(bytes, [this](std::string_view piece) { _runCoded ? ExpandDifference(piece) : ApplyDifference(piece); });
}

void BinaryPatcher::TakeHeader() {
  const std::string_view magic = std::string_view(_head).substr(0, 4);
  if (magic != BinaryDiff::Magic && magic != BinaryDiff::RunCodedMagic)
    throw DecodeError("the patch does not start as a difference patch");
  _runCoded = magic == BinaryDiff::RunCodedMagic;
  const std::uint64_t size = Le64(_head.data() + 4);
  if (size != ContentSize())
    throw DecodeError("the patch rebuilds " + std::to_string(size) + " bytes, not the " + std::to_string(ContentSize()) + " of its content");
  _controlSize = Le64(_head.data() + 12);
  _extraSize = Le64(_head.data() + 20);
  // Both streams compress; neither can sensibly be larger than the content many times over, and the
  // two are held in memory.
  const std::uint64_t limit = Scaled(ContentSize(), 32);
  if (_controlSize > limit || _extraSize > limit) throw DecodeError("the patch's stream sizes are impossible for its content");
  _headerRead = true;
}

bool BinaryPatcher::NextEntry() {
  std::uint64_t values[3];
  for (auto& value : values) {
    value = 0;
    for (int shift = 0;; shift += 7) {
      if (shift > 63) throw DecodeError("the patch's control stream is damaged");
      auto byte = _control->Peek(1);
      if (byte.empty()) {
        if (&value == &values[0] && shift == 0) return false;
        throw DecodeError("the patch's control stream ends inside an entry");
      }
      _control->Consume(1);
      const auto b = static_cast<unsigned char>(byte[0]);
      value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
  }
  const std::uint64_t left = ContentSize() - Produced();
  if (values[0] > left || values[1] > left - values[0]) throw DecodeError("the patch's control entry writes past the content");
  _diffLeft = values[0];
  _extraLeft = values[1];
  _seek = static_cast<std::int64_t>(values[2] >> 1) ^ -static_cast<std::int64_t>(values[2] & 1);
  if (_seek >= PositionLimit || _seek <= -PositionLimit) throw DecodeError("the patch's control entry moves too far");
  _haveEntry = true;
  return true;
}

void BinaryPatcher::CopyExtra(std::uint64_t count) {
  while (count > 0) {
    const auto piece = _extra->Peek(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1 << 16)));
    if (piece.empty()) throw DecodeError("the patch's extra stream is cut short");
    Emit(piece);
    _extra->Consume(piece.size());
    count -= piece.size();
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

void BinaryPatcher::ExpandDifference(std::string_view bytes) {
  static const char zeros[1 << 14] = {};
  while (!bytes.empty()) {
    if (_runState == RunState::LiteralBytes) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), _literalsLeft));
      ApplyDifference(bytes.substr(0, n));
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
    if (count > ContentSize() - Produced()) throw DecodeError("the patch's difference stream writes past the content");
    if (_runState == RunState::Zeros) {
      for (std::uint64_t left = count; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof zeros));
        ApplyDifference(std::string_view(zeros, n));
        left -= n;
      }
      _runState = RunState::Literals;
    } else {
      _literalsLeft = count;
      _runState = count > 0 ? RunState::LiteralBytes : RunState::Zeros;
    }
  }
}

void BinaryPatcher::ApplyDifference(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!_haveEntry || _diffLeft == 0) throw DecodeError("the patch has more difference bytes than its control names");
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), _diffLeft));
    const auto oldSize = static_cast<std::int64_t>(_older.size());
    if (_oldPos < 0 || _oldPos > oldSize || static_cast<std::int64_t>(n) > oldSize - _oldPos)
      throw DecodeError("the patch reads outside the older file");
    _scratch.resize(n);
    const char* old = _older.data() + _oldPos;
    for (std::size_t i = 0; i < n; ++i)
      _scratch[i] = static_cast<char>(static_cast<unsigned char>(old[i]) + static_cast<unsigned char>(bytes[i]));
    Emit(_scratch);
    _oldPos += static_cast<std::int64_t>(n);
    _diffLeft -= n;
    bytes.remove_prefix(n);
    if (_diffLeft == 0) Advance();
  }
}

void BinaryPatcher::Finish() {
  if (!_difference) throw DecodeError("the patch ends before its difference stream");
  if (!_difference->Done()) throw DecodeError("the patch's difference stream is cut short");
  if (_runState != RunState::Zeros || _varintShift != 0) throw DecodeError("the patch's difference stream ends inside a record");
  Advance();
  if (_haveEntry) throw DecodeError("the patch ends inside a control entry");
  _control->RequireEnd();
  _extra->RequireEnd();
  CheckComplete();
}
