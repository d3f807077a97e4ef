/*
 * Checks how MetadataRegistry judges the bytes of an ELF shared library. Check() answers a result
 * code for raw bytes, while SupplementMetadata() on the process-wide Instance() also registers an
 * accepted image under its library name. Most tests read a built library from disk, damage or copy
 * the bytes in memory and compare the code that comes back. The registry outlives each test, so
 * those that look at its contents call Clear() first.
 */
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "scripting/MetadataImage.h"
#include "tests/scripting/TestBytes.h"

namespace {

std::vector<std::uint8_t> EngineImage() { return ReadFileBytes(ENGINE_LIBRARY); }

// The returned pointer aims at the view but shares ownership of the whole Owned block, so the
// bytes stay alive as long as a copy of the image does.
MetadataRegistry::Image Shared(std::vector<std::uint8_t> bytes) {
  struct Owned {
    std::vector<std::uint8_t> bytes;
    std::span<const std::uint8_t> view;
  };
  auto owned = std::make_shared<Owned>();
  owned->bytes = std::move(bytes);
  // Must come after the move: a view taken earlier would describe the empty vector.
  owned->view = owned->bytes;
  return MetadataRegistry::Image(owned, &owned->view);
}

// Copies with memcpy, so the offset need not be aligned, but nothing checks that offset +
// sizeof(T) stays inside the bytes. Callers spell out T to match the width of the field: a plain
// literal would be an int, and its four bytes would spill over a 16-bit field into the next one.
template <class T>
void Poke(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

TEST(MetadataImage, AHostLibraryIsWellFormedAndNamesItself) {
  MetadataImageInfo info;
  auto bytes = EngineImage();
  ASSERT_EQ(MetadataRegistry::Check(bytes, &info), MetadataResult::Ok);
  EXPECT_EQ(info.libraryName, "libvorpel_engine.so");
  EXPECT_EQ(info.size, bytes.size());
}

// The file offset of the dynamic segment's program header.
std::size_t DynamicHeader(const std::vector<std::uint8_t>& b) {
  Elf64_Ehdr h;
  std::memcpy(&h, b.data(), sizeof h);
  // Entry i starts at e_phoff + i * 56, the size of an Elf64_Phdr: with a table at 64, entry 2
  // starts at 64 + 112 = 176.
  for (std::size_t i = 0; i < h.e_phnum; ++i) {
    Elf64_Phdr p;
    std::memcpy(&p, b.data() + h.e_phoff + i * sizeof p, sizeof p);
    if (p.p_type == PT_DYNAMIC) return h.e_phoff + i * sizeof p;
  }
  throw std::runtime_error("no dynamic segment in the fixture");
}

// One way to spoil an image: damage edits the bytes in place and may also shorten them, and what
// labels the case when it fails.
struct Fault {
  const char* what;
  std::function<void(std::vector<std::uint8_t>&)> damage;
  MetadataResult expected;
};

TEST(MetadataImage, EachFaultAnswersItsOwnCode) {
  // The cases pin the order of the checks too. Cutting to EI_NIDENT + 4 = 20 bytes keeps the whole
  // ident but not the 64-byte header, so the answer is TooShort. The overflow case sets e_phoff to
  // 2^64 - 5, where offset plus table size wraps round to a small number that a plain sum would
  // accept. PT_NOTE is written straight at DynamicHeader(b) because p_type is the first field of a
  // program header.
  const std::vector<Fault> faults = {
      {"empty", [](auto& b) { b.clear(); }, MetadataResult::TooShort},
      {"ten bytes", [](auto& b) { b.resize(10); }, MetadataResult::TooShort},
      {"magic", [](auto& b) { b[1] = 'X'; }, MetadataResult::NotAnImage},
      {"32-bit class", [](auto& b) { b[EI_CLASS] = ELFCLASS32; }, MetadataResult::WrongClass},
      {"big endian", [](auto& b) { b[EI_DATA] = ELFDATA2MSB; }, MetadataResult::WrongByteOrder},
      {"header cut after ident", [](auto& b) { b.resize(EI_NIDENT + 4); }, MetadataResult::TooShort},
      {"version", [](auto& b) { Poke<std::uint32_t>(b, offsetof(Elf64_Ehdr, e_version), 2); },
       MetadataResult::WrongVersion},
      {"machine", [](auto& b) { Poke<std::uint16_t>(b, offsetof(Elf64_Ehdr, e_machine), EM_386); },
       MetadataResult::WrongMachine},
      {"executable", [](auto& b) { Poke<std::uint16_t>(b, offsetof(Elf64_Ehdr, e_type), ET_EXEC); },
       MetadataResult::NotSharedObject},
      {"program header size", [](auto& b) { Poke<std::uint16_t>(b, offsetof(Elf64_Ehdr, e_phentsize), 32); },
       MetadataResult::BadHeaderSize},
      {"program headers past the end",
       [](auto& b) { Poke<std::uint64_t>(b, offsetof(Elf64_Ehdr, e_phoff), b.size() - 8); },
       MetadataResult::ProgramHeadersOutOfBounds},
      {"program header offset overflows",
       [](auto& b) { Poke<std::uint64_t>(b, offsetof(Elf64_Ehdr, e_phoff), ~std::uint64_t{0} - 4); },
       MetadataResult::ProgramHeadersOutOfBounds},
      {"no program headers", [](auto& b) { Poke<std::uint16_t>(b, offsetof(Elf64_Ehdr, e_phnum), 0); },
       MetadataResult::ProgramHeadersOutOfBounds},
      {"cut before the section headers", [](auto& b) { b.resize(b.size() - 64); },
       MetadataResult::SectionHeadersOutOfBounds},
      {"dynamic segment past the end",
       [](auto& b) { Poke<std::uint64_t>(b, DynamicHeader(b) + offsetof(Elf64_Phdr, p_offset), b.size()); },
       MetadataResult::SegmentOutOfBounds},
      {"no dynamic segment", [](auto& b) { Poke<std::uint32_t>(b, DynamicHeader(b), PT_NOTE); },
       MetadataResult::NoDynamicSegment},
      {"section string index", [](auto& b) { Poke<std::uint16_t>(b, offsetof(Elf64_Ehdr, e_shstrndx), 0xfff0); },
       MetadataResult::SectionHeadersOutOfBounds},
  };
  for (const auto& fault : faults) {
    // A fresh copy for each case, so that one fault never hides behind the damage of the one
    // before.
    auto bytes = EngineImage();
    fault.damage(bytes);
    EXPECT_EQ(MetadataRegistry::Check(bytes), fault.expected)
        << fault.what << " answered " << MetadataResultName(MetadataRegistry::Check(bytes));
  }
}

// The build's own machine is accepted (the images above are this build's); the other target's, x86-64
// for an arm64 build and arm64 for an x86-64 one, is refused by name.
TEST(MetadataImage, TheOtherTargetsMachineIsRefused) {
  auto bytes = EngineImage();
  Elf64_Ehdr own;
  std::memcpy(&own, bytes.data(), sizeof own);
  // The swap below turns anything but x86-64 into x86-64, so it means "the other target" only for
  // these two machines.
  ASSERT_TRUE(own.e_machine == EM_X86_64 || own.e_machine == EM_AARCH64) << own.e_machine;
  Poke<std::uint16_t>(bytes, offsetof(Elf64_Ehdr, e_machine), own.e_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64);
  EXPECT_EQ(MetadataRegistry::Check(bytes), MetadataResult::WrongMachine);
  // Even SuperSet, which does not ask for the library to be in the process, refuses a foreign
  // machine.
  EXPECT_EQ(MetadataRegistry::Instance().SupplementMetadata(Shared(bytes), MetadataImageMode::SuperSet),
            MetadataResult::WrongMachine);
}

TEST(MetadataImage, ImageWithoutLibraryNameIsRefused) {
  EXPECT_EQ(MetadataRegistry::Check(ReadFileBytes(MODULE_nameless_module)), MetadataResult::NoLibraryName);
}

TEST(MetadataImage, ExactModeNeedsTheLibraryInTheProcessSuperSetDoesNot) {
  auto& registry = MetadataRegistry::Instance();
  registry.Clear();
  auto notLoaded = ReadFileBytes(MODULE_probe_module);
  // The module is only read as bytes here and not opened, which is what Exact objects to.
  EXPECT_EQ(registry.SupplementMetadata(Shared(notLoaded), MetadataImageMode::Exact), MetadataResult::NotInProcess);
  // A refusal must leave no name behind, or the SuperSet call that follows would not start from an
  // empty registry.
  EXPECT_FALSE(registry.IsRegistered("probe_module.so"));
  EXPECT_EQ(registry.SupplementMetadata(Shared(notLoaded), MetadataImageMode::SuperSet), MetadataResult::Ok);
  EXPECT_EQ(registry.SupplementMetadata(Shared(EngineImage()), MetadataImageMode::Exact), MetadataResult::Ok);
  // Comparing vectors also pins the order: names come back in the order they were registered.
  EXPECT_EQ(registry.RegisteredLibraries(), (std::vector<std::string>{"probe_module.so", "libvorpel_engine.so"}));
}

TEST(MetadataImage, SameImageTwiceIsHarmlessAnotherUnderTheSameNameIsRefused) {
  auto& registry = MetadataRegistry::Instance();
  registry.Clear();
  auto bytes = EngineImage();
  auto first = Shared(bytes);
  ASSERT_EQ(registry.SupplementMetadata(first, MetadataImageMode::SuperSet), MetadataResult::Ok);
  EXPECT_EQ(registry.SupplementMetadata(first, MetadataImageMode::SuperSet), MetadataResult::Ok) << "the very same bytes";
  // Shared() makes a new buffer here, so equality has to be judged by content and not by address.
  EXPECT_EQ(registry.SupplementMetadata(Shared(bytes), MetadataImageMode::SuperSet), MetadataResult::Ok) << "an equal copy";
  auto other = bytes;
  // XOR with a nonzero value is sure to change the byte, for example 0x00 to 0x5a. In an image of
  // 300000 bytes it is byte 100000 that changes.
  other[other.size() / 3] ^= 0x5a;  // inside the code: still a well-formed image
  // Proves that the flipped byte spoiled nothing Check() looks at, so the refusal below can only
  // come from the clash with the registered image.
  ASSERT_EQ(MetadataRegistry::Check(other), MetadataResult::Ok);
  EXPECT_EQ(registry.SupplementMetadata(Shared(other), MetadataImageMode::SuperSet), MetadataResult::ConflictingImage);
  EXPECT_EQ(registry.RegisteredLibraries().size(), 1u);
}

TEST(MetadataImage, UnknownModeAndNamesOfCodes) {
  // The image itself is good, which leaves the mode as the only thing to refuse.
  EXPECT_EQ(MetadataRegistry::Instance().SupplementMetadata(Shared(EngineImage()), static_cast<MetadataImageMode>(7)),
            MetadataResult::UnknownMode);
  EXPECT_STREQ(MetadataResultName(MetadataResult::Ok), "Ok");
  // Pins the number as well as the name, so reordering the enum so that Ok is no longer zero fails
  // here.
  EXPECT_EQ(static_cast<int>(MetadataResult::Ok), 0);
  EXPECT_STREQ(MetadataResultName(MetadataResult::WrongMachine), "WrongMachine");
  EXPECT_STREQ(MetadataImageModeName(MetadataImageMode::SuperSet), "SuperSet");
}

}  // namespace
