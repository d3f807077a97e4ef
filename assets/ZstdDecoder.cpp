#include "assets/ZstdDecoder.h"

#include <zstd.h>

#include <algorithm>

#include "assets/ZstdCodec.h"

ZstdDecoder::ZstdDecoder(std::uint64_t contentSize, Sink sink, std::string_view reference)
    : ContentDecoder(contentSize, std::move(sink)), _context(ZSTD_createDCtx()) {
  if (!_context) throw DecodeError("zstd: out of memory");
  // One step above what the content needs: a frame asking for a larger window is not this file's.
  const int windowLog = std::min(ZstdCodec::WindowLogFor(contentSize + reference.size()) + 1,
                                 ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound);
  std::size_t code = ZSTD_DCtx_setParameter(_context, ZSTD_d_windowLogMax, windowLog);
  if (!ZSTD_isError(code) && !reference.empty()) code = ZSTD_DCtx_refPrefix(_context, reference.data(), reference.size());
  if (ZSTD_isError(code)) {
    ZSTD_freeDCtx(_context);
    throw DecodeError(std::string("zstd: ") + ZSTD_getErrorName(code));
  }
  _out.resize(ZSTD_DStreamOutSize());
}

ZstdDecoder::~ZstdDecoder() { ZSTD_freeDCtx(_context); }

void ZstdDecoder::Feed(std::string_view bytes) {
  ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
  while (in.pos < in.size) {
    if (_frameDone) throw DecodeError("the compressed form has bytes after its end");
    ZSTD_outBuffer out{_out.data(), _out.size(), 0};
    const std::size_t code = ZSTD_decompressStream(_context, &out, &in);
    if (ZSTD_isError(code)) throw DecodeError(std::string("the compressed form is damaged: ") + ZSTD_getErrorName(code));
    Emit(std::string_view(_out.data(), out.pos));
    if (code == 0) _frameDone = true;
  }
  // Output may still be held inside when the output buffer was full as the input ran out.
  while (!_frameDone) {
    ZSTD_outBuffer out{_out.data(), _out.size(), 0};
    const std::size_t code = ZSTD_decompressStream(_context, &out, &in);
    if (ZSTD_isError(code)) throw DecodeError(std::string("the compressed form is damaged: ") + ZSTD_getErrorName(code));
    Emit(std::string_view(_out.data(), out.pos));
    if (code == 0) _frameDone = true;
    if (out.pos < out.size) break;
  }
}

void ZstdDecoder::Finish() {
  if (!_frameDone) throw DecodeError("the compressed form ends before its last frame is complete");
  CheckComplete();
}
