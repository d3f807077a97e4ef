#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// How strictly a metadata image must match what the host was built with.
enum class MetadataImageMode : std::int32_t {
  // The image must describe a library that is already part of this process.
  Exact = 0,
  // The image may describe more than the process holds; only its form is checked.
  SuperSet = 1,
};

// The answer of a metadata check. 0 is success; every other value names the first fault found.
enum class MetadataResult : std::int32_t {
  Ok = 0,
  TooShort = 1,
  NotAnImage = 2,
  WrongClass = 3,
  WrongByteOrder = 4,
  WrongVersion = 5,
  WrongMachine = 6,
  NotSharedObject = 7,
  BadHeaderSize = 8,
  ProgramHeadersOutOfBounds = 9,
  SegmentOutOfBounds = 10,
  SectionHeadersOutOfBounds = 11,
  NoDynamicSegment = 12,
  BadDynamicSegment = 13,
  NoLibraryName = 14,
  NotInProcess = 15,
  ConflictingImage = 16,
  UnknownMode = 17,
};

const char* MetadataResultName(MetadataResult result);
const char* MetadataImageModeName(MetadataImageMode mode);

// What a well-formed image says about itself.
struct MetadataImageInfo {
  std::string libraryName;  // its recorded shared-object name
  std::uint64_t size = 0;
};

// Metadata images: shared-object images for this machine, each checked and then registered under the
// library name it records. Registering the same image twice is harmless; a different image under a
// name already registered is refused. Main thread only, like every caller of it.
class MetadataRegistry {
 public:
  static MetadataRegistry& Instance();

  // Checks the form of an image without registering it; info is filled on success.
  static MetadataResult Check(std::span<const std::uint8_t> bytes, MetadataImageInfo* info = nullptr);

  // A view of an image's bytes whose owner keeps them alive (an aliasing pointer into what holds them).
  using Image = std::shared_ptr<const std::span<const std::uint8_t>>;

  // Checks the image and registers it. The registry keeps the image (shared, not copied), so that the
  // same name coming again is compared byte for byte, and only then.
  MetadataResult SupplementMetadata(Image image, MetadataImageMode mode);

  bool IsRegistered(const std::string& libraryName) const;
  std::vector<std::string> RegisteredLibraries() const;
  // Forgets every image (tests).
  void Clear();

 private:
  struct Entry {
    std::string libraryName;
    Image image;
  };
  std::vector<Entry> _entries;
};
