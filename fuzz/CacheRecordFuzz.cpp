// libFuzzer target: the two small texts a launch reads before any hash is checked, the package's
// version file (from the server or the built-in folder) and the cache's record of verified files
// (which a crash mid-append can leave torn). Any bytes must load without a crash; a version that
// parses must be a plain name, and a record that loads must write back to a record that loads the same.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "assets/CacheStore.h"
#include "assets/PackageManifest.h"

namespace fs = std::filesystem;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const fs::path& Root() {
  static const fs::path root = [] {
    std::string dir = (fs::temp_directory_path() / "vorpel-fuzz-cache-XXXXXX").string();
    Check(::mkdtemp(dir.data()) != nullptr);
    return fs::path(dir);
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(root, ignored);
    });
    return true;
  }();
  (void)cleanup;
  return root;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Loads the record and writes it out whole (ClearFiles rewrites it; files/ is empty, so nothing else
// changes); answers the written text.
std::string LoadAndRewrite() {
  CacheStore store(Root(), "", 0);
  store.ClearFiles(nullptr);
  return ReadAll(Root() / "verified.txt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto version = PackageManifest::ParseVersionFile(text)) {
    Check(PackageManifest::IsPlainName(*version));
    Check(text.find(*version) != std::string_view::npos);
  }

  {
    std::ofstream(Root() / "verified.txt", std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));
  }
  const std::string once = LoadAndRewrite();
  Check(once.empty() || once.back() == '\n');
  const std::string twice = LoadAndRewrite();
  Check(SortedLines(once) == SortedLines(twice));
  return 0;
}
