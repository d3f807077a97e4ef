#pragma once

#include <string_view>

#include "assets/ContentDecoder.h"
#include "assets/DecoderMemory.h"

// One zstd frame streamed back into content: a compressed file, or (with a reference) a patch made
// against an older file. The window the decoder accepts is sized from the content and the reference,
// so a frame cannot make it reserve more memory than this file needs.
class ZstdDecoder : public ContentDecoder {
 public:
  // Content up to this size is decoded straight into one buffer of its size, which then serves as the
  // frame's window: no second window inside zstd and no copy out of it. Larger content streams through
  // zstd's own window.
  static constexpr std::uint64_t WholeBufferLimit = DecoderMemory::WholeLimit;

  // The reference stays owned by the caller and must outlive the decoder.
  ZstdDecoder(std::uint64_t contentSize, Sink sink, std::string_view reference = {});
  ~ZstdDecoder() override;

  void Feed(std::string_view bytes) override;
  void Finish() override;

 private:
  void EmitPending();

  DecoderMemory::ZstdContext _context;
  bool _whole;
  DecoderMemory::Buffer _buffer;
  std::size_t _bufferSize;
  std::size_t _filled = 0;   // whole-buffer mode: decoded so far
  std::size_t _emitted = 0;  // ... and handed to the sink
  bool _frameDone = false;
};
