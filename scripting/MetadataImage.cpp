/*
 * Decides whether a byte buffer is a 64-bit little-endian ELF shared object for this machine,
 * extracts the library name it records, and keeps accepted images in a list under that name.
 * CheckImage does the parsing and touches no registry state; Check and SupplementMetadata both go
 * through it, and the latter adds the mode and duplicate rules before storing. The checks run in a
 * fixed order, so the result names the first one that failed. The entry list has no lock.
 */
#include "scripting/MetadataImage.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace {

// The machine this library was built for, as its own loaded header names it: an image for this process
// must name the same, whatever target the build had (x86-64 on the desktop, arm64 on the phones).
std::uint16_t OwnMachine() {
  // dladdr maps this function's own address to the object holding it, and dli_fbase is where that
  // object is mapped, beginning with its ELF header. The lookup runs once; if it throws, the
  // static stays unset and the next call tries again.
  static const std::uint16_t machine = [] {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&OwnMachine), &info) || !info.dli_fbase)
      throw std::logic_error("metadata images: this library's own header cannot be found");
    Elf64_Ehdr own;
    std::memcpy(&own, info.dli_fbase, sizeof own);
    return own.e_machine;
  }();
  return machine;
}

// Reads a plain struct at an offset, or nothing when it would run past the end.
template <class T>
std::optional<T> ReadAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  // Subtracting after the offset test cannot wrap, while offset + sizeof(T) could for a huge
  // offset. With 100 bytes and a 64-byte T, 36 is the last offset that fits.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  // Copied rather than cast, because an offset taken from the image need not be aligned for T.
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// An empty range that starts exactly at the end counts as inside.
bool RangeInside(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t length) {
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

// The file offset of a virtual address, through the loadable segment that maps it.
std::optional<std::uint64_t> FileOffsetOf(const std::vector<Elf64_Phdr>& loads, std::uint64_t address) {
  // Tests p_filesz, not p_memsz: the zero-filled tail of a segment has no bytes in the file. With
  // p_vaddr 0x2000, p_offset 0x1000 and p_filesz 0x500, address 0x2010 gives 0x1010 and 0x2500
  // gives nothing.
  for (const auto& p : loads)
    if (address >= p.p_vaddr && address - p.p_vaddr < p.p_filesz) return p.p_offset + (address - p.p_vaddr);
  return std::nullopt;
}

MetadataResult CheckImage(std::span<const std::uint8_t> bytes, MetadataImageInfo& info) {
  // Read early but judged only after the identification bytes, so 20 bytes of text answer
  // NotAnImage while the first 20 bytes of a valid image answer TooShort.
  auto header = ReadAt<Elf64_Ehdr>(bytes, 0);
  if (bytes.size() < EI_NIDENT) return MetadataResult::TooShort;
  if (std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) return MetadataResult::NotAnImage;
  if (bytes[EI_CLASS] != ELFCLASS64) return MetadataResult::WrongClass;
  if (bytes[EI_DATA] != ELFDATA2LSB) return MetadataResult::WrongByteOrder;
  if (!header) return MetadataResult::TooShort;
  const Elf64_Ehdr& h = *header;
  if (h.e_ident[EI_VERSION] != EV_CURRENT || h.e_version != EV_CURRENT) return MetadataResult::WrongVersion;
  if (h.e_machine != OwnMachine()) return MetadataResult::WrongMachine;
  if (h.e_type != ET_DYN) return MetadataResult::NotSharedObject;
  // The loops below step by the size of these structs, so the image must use the same entry sizes.
  // The section entry size counts only when there are sections.
  if (h.e_ehsize != sizeof(Elf64_Ehdr) || h.e_phentsize != sizeof(Elf64_Phdr) ||
      (h.e_shnum != 0 && h.e_shentsize != sizeof(Elf64_Shdr)))
    return MetadataResult::BadHeaderSize;

  if (h.e_phnum == 0 || !RangeInside(bytes, h.e_phoff, std::uint64_t{h.e_phnum} * sizeof(Elf64_Phdr)))
    return MetadataResult::ProgramHeadersOutOfBounds;
  std::vector<Elf64_Phdr> loads;
  std::optional<Elf64_Phdr> dynamic;
  for (std::uint16_t i = 0; i < h.e_phnum; ++i) {
    // Dereferenced without a test because the whole program header table was found in range above.
    auto p = *ReadAt<Elf64_Phdr>(bytes, h.e_phoff + std::uint64_t{i} * sizeof(Elf64_Phdr));
    if (p.p_type == PT_LOAD || p.p_type == PT_DYNAMIC) {
      // Also what lets the dynamic table be read below without a check for each entry.
      if (!RangeInside(bytes, p.p_offset, p.p_filesz)) return MetadataResult::SegmentOutOfBounds;
      if (p.p_type == PT_LOAD && p.p_filesz > p.p_memsz) return MetadataResult::SegmentOutOfBounds;
    }
    if (p.p_type == PT_LOAD) loads.push_back(p);
    if (p.p_type == PT_DYNAMIC) {
      if (dynamic) return MetadataResult::BadDynamicSegment;
      dynamic = p;
    }
  }
  // Sections are optional and only their bounds are checked; the library name comes from the
  // dynamic segment.
  if (h.e_shnum != 0) {
    if (!RangeInside(bytes, h.e_shoff, std::uint64_t{h.e_shnum} * sizeof(Elf64_Shdr)) || h.e_shstrndx >= h.e_shnum)
      return MetadataResult::SectionHeadersOutOfBounds;
  }
  if (loads.empty() || !dynamic) return MetadataResult::NoDynamicSegment;

  // The dynamic table names the string table and, in it, the library's own name.
  std::optional<std::uint64_t> strtab, strsz, soname;
  // Rounds down, so a partial entry at the end is never read.
  const std::uint64_t count = dynamic->p_filesz / sizeof(Elf64_Dyn);
  bool terminated = false;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto d = *ReadAt<Elf64_Dyn>(bytes, dynamic->p_offset + i * sizeof(Elf64_Dyn));
    if (d.d_tag == DT_NULL) {
      terminated = true;
      break;
    }
    if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
    if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
    if (d.d_tag == DT_SONAME) soname = d.d_un.d_val;
  }
  if (!terminated || !strtab || !strsz) return MetadataResult::BadDynamicSegment;
  // DT_STRTAB holds a virtual address and has to be translated, whereas DT_SONAME is already an
  // offset into that table.
  auto tableOffset = FileOffsetOf(loads, *strtab);
  if (!tableOffset || !RangeInside(bytes, *tableOffset, *strsz)) return MetadataResult::BadDynamicSegment;
  if (!soname || *soname >= *strsz) return MetadataResult::NoLibraryName;
  const char* begin = reinterpret_cast<const char*>(bytes.data() + *tableOffset + *soname);
  const std::size_t room = static_cast<std::size_t>(*strsz - *soname);
  // The search stops at the table's end, and length == room means no terminator was found there.
  // With a 40-byte table and the name at 30, room is 10, so the longest accepted name has 9
  // characters.
  const std::size_t length = strnlen(begin, room);
  if (length == 0 || length == room) return MetadataResult::NoLibraryName;

  info.libraryName.assign(begin, length);
  info.size = bytes.size();
  return MetadataResult::Ok;
}

// Compares only the last path component, so a library loaded from any folder matches by file name.
// Objects listed without a name are skipped.
bool LoadedInProcess(const std::string& libraryName) {
  struct Search {
    const std::string* name;
    bool found;
  } search{&libraryName, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name && *info->dlpi_name &&
            std::filesystem::path(info->dlpi_name).filename() == *s->name) {
          s->found = true;
          // A nonzero answer ends the walk over the loaded objects.
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}


}  // namespace

const char* MetadataResultName(MetadataResult result) {
  switch (result) {
    case MetadataResult::Ok: return "Ok";
    case MetadataResult::TooShort: return "TooShort";
    case MetadataResult::NotAnImage: return "NotAnImage";
    case MetadataResult::WrongClass: return "WrongClass";
    case MetadataResult::WrongByteOrder: return "WrongByteOrder";
    case MetadataResult::WrongVersion: return "WrongVersion";
    case MetadataResult::WrongMachine: return "WrongMachine";
    case MetadataResult::NotSharedObject: return "NotSharedObject";
    case MetadataResult::BadHeaderSize: return "BadHeaderSize";
    case MetadataResult::ProgramHeadersOutOfBounds: return "ProgramHeadersOutOfBounds";
    case MetadataResult::SegmentOutOfBounds: return "SegmentOutOfBounds";
    case MetadataResult::SectionHeadersOutOfBounds: return "SectionHeadersOutOfBounds";
    case MetadataResult::NoDynamicSegment: return "NoDynamicSegment";
    case MetadataResult::BadDynamicSegment: return "BadDynamicSegment";
    case MetadataResult::NoLibraryName: return "NoLibraryName";
    case MetadataResult::NotInProcess: return "NotInProcess";
    case MetadataResult::ConflictingImage: return "ConflictingImage";
    case MetadataResult::UnknownMode: return "UnknownMode";
  }
  // Reached only by a number cast to the enum that matches no enumerator.
  return "Unknown";
}

const char* MetadataImageModeName(MetadataImageMode mode) {
  switch (mode) {
    case MetadataImageMode::Exact: return "Exact";
    case MetadataImageMode::SuperSet: return "SuperSet";
  }
  return "Unknown";
}

MetadataRegistry& MetadataRegistry::Instance() {
  static MetadataRegistry registry;
  return registry;
}

MetadataResult MetadataRegistry::Check(std::span<const std::uint8_t> bytes, MetadataImageInfo* info) {
  // Filled in a local first, so a failed check leaves the caller's info as it was.
  MetadataImageInfo local;
  MetadataResult result = CheckImage(bytes, local);
  if (result == MetadataResult::Ok && info) *info = std::move(local);
  return result;
}

MetadataResult MetadataRegistry::SupplementMetadata(Image image, MetadataImageMode mode) {
  if (mode != MetadataImageMode::Exact && mode != MetadataImageMode::SuperSet) return MetadataResult::UnknownMode;
  // A null image gets the same answer as an empty one.
  if (!image) return MetadataResult::TooShort;
  std::span<const std::uint8_t> bytes(*image);
  MetadataImageInfo info;
  if (auto result = CheckImage(bytes, info); result != MetadataResult::Ok) return result;
  if (mode == MetadataImageMode::Exact && !LoadedInProcess(info.libraryName)) return MetadataResult::NotInProcess;
  auto it = std::find_if(_entries.begin(), _entries.end(),
                         [&](const Entry& e) { return e.libraryName == info.libraryName; });
  // On a repeat the first image stays and the new one is dropped, whatever the mode of either
  // call.
  if (it != _entries.end()) {
    // Two locations of one package file share their bytes: the same view needs no comparison.
    const auto& held = *it->image;
    const bool same = (held.data() == image->data() && held.size() == image->size()) || std::ranges::equal(held, *image);
    return same ? MetadataResult::Ok : MetadataResult::ConflictingImage;
  }
  _entries.push_back({info.libraryName, std::move(image)});
  return MetadataResult::Ok;
}

bool MetadataRegistry::IsRegistered(const std::string& libraryName) const {
  return std::any_of(_entries.begin(), _entries.end(), [&](const Entry& e) { return e.libraryName == libraryName; });
}

std::vector<std::string> MetadataRegistry::RegisteredLibraries() const {
  std::vector<std::string> names;
  for (const auto& e : _entries) names.push_back(e.libraryName);
  return names;
}

// Drops only the registry's share; an image held elsewhere stays alive.
void MetadataRegistry::Clear() { _entries.clear(); }
