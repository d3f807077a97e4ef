// libFuzzer target: the form check of a metadata image, which reads a downloaded shared-object image
// before anything is registered. Any bytes must be answered with a result, never a crash or a read
// outside the image; an image that checks must name itself, and registering it must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "scripting/MetadataImage.h"

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input, so that any read past it is a sanitizer report.
  auto copy = std::make_shared<const std::vector<std::uint8_t>>(data, data + size);
  MetadataRegistry::Image image = std::make_shared<const std::span<const std::uint8_t>>(*copy);
  MetadataImageInfo info;
  const MetadataResult result = MetadataRegistry::Check(*image, &info);
  if (result == MetadataResult::Ok) {
    Check(!info.libraryName.empty());
    Check(info.libraryName.find('\0') == std::string::npos);
    Check(info.size == size);
  }

  MetadataRegistry& registry = MetadataRegistry::Instance();
  registry.Clear();
  Check(registry.SupplementMetadata(image, MetadataImageMode::SuperSet) == result);
  if (result == MetadataResult::Ok) {
    Check(registry.IsRegistered(info.libraryName));
    Check(registry.SupplementMetadata(image, MetadataImageMode::SuperSet) == MetadataResult::Ok);
  }
  registry.Clear();
  return 0;
}
