#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer
#include "assets/ZstdDecoder.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <string>

#include "assets/ZstdCodec.h"

namespace {

// The sink writes to a file: few large writes rather than one per block.
constexpr std::size_t EmitBatch = std::size_t{1} << 20;
constexpr std::size_t StreamBuffer = std::size_t{1} << 18;

}  // namespace

ZstdDecoder::ZstdDecoder(std::uint64_t contentSize, Sink sink, std::string_view reference)
    : ContentDecoder(contentSize, std::move(sink)), _context(DecoderMemory::NewZstdContext()), _whole(contentSize <= WholeBufferLimit) {
  // One step above what the content needs: a frame asking for a larger window is not this file's.
  const int windowLog = std::min(ZstdCodec::WindowLogFor(contentSize + reference.size()) + 1,
                                 ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound);
  std::size_t code = ZSTD_DCtx_setParameter(_context.get(), ZSTD_d_windowLogMax, windowLog);
  if (!ZSTD_isError(code) && _whole) code = ZSTD_DCtx_setParameter(_context.get(), ZSTD_d_stableOutBuffer, 1);
  if (!ZSTD_isError(code) && !reference.empty()) code = ZSTD_DCtx_refPrefix(_context.get(), reference.data(), reference.size());
  if (ZSTD_isError(code)) throw DecodeError(std::string("zstd: ") + ZSTD_getErrorName(code));
  _bufferSize = _whole ? static_cast<std::size_t>(contentSize) : StreamBuffer;
  _buffer = DecoderMemory::Take(_bufferSize);
}

ZstdDecoder::~ZstdDecoder() = default;

void ZstdDecoder::EmitPending() {
  Emit(std::string_view(_buffer.get() + _emitted, _filled - _emitted));
  _emitted = _filled;
}

void ZstdDecoder::Feed(std::string_view bytes) {
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  while (!_frameDone) {
    // In whole-buffer mode zstd requires the same buffer on every call, only its position advancing.
    ZSTD_outBuffer out{_buffer.get(), _bufferSize, _whole ? _filled : 0};
    const std::size_t before = in.pos, start = out.pos;
    const std::size_t code = ZSTD_decompressStream(_context.get(), &out, &in);
    if (ZSTD_isError(code)) {
      if (ZSTD_getErrorCode(code) == ZSTD_error_dstSize_tooSmall)
        throw DecodeError("the form decodes to more than the " + std::to_string(ContentSize()) + " bytes of its content");
      throw DecodeError(std::string("the compressed form is damaged: ") + ZSTD_getErrorName(code));
    }
    if (code == 0) _frameDone = true;
    if (_whole) {
      _filled = out.pos;
      if (_frameDone || _filled - _emitted >= EmitBatch) EmitPending();
    } else {
      Emit(std::string_view(_buffer.get(), out.pos));
    }
    // Done for now when the input is used up and nothing more came out; a full whole buffer with the
    // frame still going can only be a frame larger than its content.
    if (in.pos == in.size && out.pos < out.size) return;
    if (in.pos == before && out.pos == start) {
      if (in.pos == in.size) return;
      throw DecodeError("the form decodes to more than the " + std::to_string(ContentSize()) + " bytes of its content");
    }
  }
  if (in.pos < in.size) throw DecodeError("the compressed form has bytes after its end");
}

void ZstdDecoder::Finish() {
  if (!_frameDone) throw DecodeError("the compressed form ends before its last frame is complete");
  CheckComplete();
}
