#pragma once

#include <string>
#include <string_view>

#include "assets/ContentDecoder.h"

struct ZSTD_DCtx_s;

// One zstd frame streamed back into content: a compressed file, or (with a reference) a patch made
// against an older file. The window the decoder accepts is sized from the content and the reference,
// so a frame cannot make it reserve more memory than this file needs.
class ZstdDecoder : public ContentDecoder {
 public:
  // The reference stays owned by the caller and must outlive the decoder.
  ZstdDecoder(std::uint64_t contentSize, Sink sink, std::string_view reference = {});
  ~ZstdDecoder() override;

  void Feed(std::string_view bytes) override;
  void Finish() override;

 private:
  ZSTD_DCtx_s* _context;
  std::string _out;
  bool _frameDone = false;
};
