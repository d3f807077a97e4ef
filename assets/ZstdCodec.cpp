/*
 * Compresses whole buffers into single zstd frames, plain or against a reference, through one
 * shared routine. Decompression goes through the streaming ZstdDecoder, so it meets the same size
 * and completeness checks as a download. Both directions take their window size from WindowLogFor.
 */
#include "assets/ZstdCodec.h"

#include <zstd.h>

#include <memory>
#include <stdexcept>

#include "assets/ZstdDecoder.h"

namespace {

struct CContextFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// zstd returns sizes and errors in the same value, so each result passes through here before it is
// used.
void Check(std::size_t code, const char* what) {
  if (ZSTD_isError(code)) throw std::runtime_error(std::string(what) + ": " + ZSTD_getErrorName(code));
}

std::string Run(std::string_view content, std::string_view reference, int level) {
  std::unique_ptr<ZSTD_CCtx, CContextFree> cctx(ZSTD_createCCtx());
  if (!cctx) throw std::runtime_error("zstd: out of memory");
  Check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level), "zstd level");
  Check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1), "zstd content size");
  Check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 0), "zstd checksum");
  if (!reference.empty()) {
    // The whole reference must stay inside the window, and long matches into it are the point.
    Check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, ZstdCodec::WindowLogFor(reference.size() + content.size())),
          "zstd window");
    Check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1), "zstd long matching");
    // zstd keeps a pointer, not a copy, and the prefix serves the next frame alone: the reference
    // must stay alive until ZSTD_compress2 returns.
    Check(ZSTD_CCtx_refPrefix(cctx.get(), reference.data(), reference.size()), "zstd reference");
  }
  // The worst-case size, so one call always has room for the frame; the excess is cut off below.
  std::string out(ZSTD_compressBound(content.size()), '\0');
  std::size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), content.data(), content.size());
  Check(n, "zstd compression");
  out.resize(n);
  return out;
}

}  // namespace

// Smallest power of two that holds the bytes, from 1 KiB up to zstd's maximum: 1,000,000 bytes
// give 20, as 2^19 is 524,288. ZstdDecoder derives its window limit from this, so a change here
// alters which frames it accepts.
int ZstdCodec::WindowLogFor(std::uint64_t bytes) {
  const int max = ZSTD_cParam_getBounds(ZSTD_c_windowLog).upperBound;
  int log = 10;
  while (log < max && (std::uint64_t{1} << log) < bytes) ++log;
  return log;
}

std::string ZstdCodec::Compress(std::string_view content, int level) { return Run(content, {}, level); }

std::string ZstdCodec::CompressWithReference(std::string_view content, std::string_view reference, int level) {
  return Run(content, reference, level);
}

std::string ZstdCodec::Decompress(std::string_view frame, std::uint64_t contentSize, std::string_view reference) {
  std::string out;
  out.reserve(contentSize);
  ZstdDecoder decoder(contentSize, [&out](std::string_view bytes) { out.append(bytes); }, reference);
  decoder.Feed(frame);
  // Feed accepts a frame that is cut short; this call is what rejects it.
  decoder.Finish();
  return out;
}
