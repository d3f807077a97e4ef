// libFuzzer target: the decoders a download runs on bytes from the server before any hash can be
// checked: the difference patcher, zstd decompression, and zstd with a reference. Input: one byte
// choosing the decoder (or a differ round trip), three bytes of signed content size, two of older
// file size, one of feed step, then the older file and the form. No input may crash, read outside the
// older file or write past the signed size; a decode that finishes gives exactly that size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "assets/BinaryDiff.h"
#include "assets/BinaryPatcher.h"
#include "assets/ZstdDecoder.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const unsigned mode = data[0] % 4;
  const std::uint64_t contentSize = (std::uint64_t{data[1]} | std::uint64_t{data[2]} << 8 | std::uint64_t{data[3]} << 16) % (1u << 20);
  std::size_t oldSize = data[4] | std::size_t{data[5]} << 8;
  const std::size_t step = data[6] % 64 + 1;
  std::string_view rest(reinterpret_cast<const char*>(data) + 7, size - 7);
  if (oldSize > rest.size()) oldSize = rest.size();
  // A private copy, so that a read past the older file's end is a read past an allocation.
  const std::unique_ptr<char[]> old(new char[oldSize ? oldSize : 1]);
  rest.copy(old.get(), oldSize);
  const std::string_view older(old.get(), oldSize);
  const std::string_view form = rest.substr(oldSize);

  if (mode == 3) {
    // The differ on any pair, at a fast level: each of its patches must rebuild the newer file exactly.
    const auto patches = BinaryDiff::MakeAll(older, form, 1);
    for (const std::string* patch : {&patches.first, &patches.runsApart, &patches.compact}) {
      std::string out;
      BinaryPatcher patcher(form.size(), [&out](std::string_view b) { out.append(b); }, older);
      for (std::size_t at = 0; at < patch->size(); at += step) patcher.Feed(std::string_view(*patch).substr(at, step));
      patcher.Finish();
      Check(out == form);
    }
    return 0;
  }
  std::uint64_t produced = 0;
  auto sink = [&produced](std::string_view b) { produced += b.size(); };
  std::unique_ptr<ContentDecoder> decoder;
  if (mode == 0) decoder = std::make_unique<BinaryPatcher>(contentSize, sink, older);
  else decoder = std::make_unique<ZstdDecoder>(contentSize, sink, mode == 2 ? older : std::string_view{});
  try {
    for (std::size_t at = 0; at < form.size(); at += step) decoder->Feed(form.substr(at, step));
    decoder->Finish();
    Check(produced == contentSize);
  } catch (const DecodeError&) {
  }
  Check(produced <= contentSize);
  Check(decoder->Produced() == produced);
  return 0;
}
