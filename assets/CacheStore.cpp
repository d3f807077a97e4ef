#include "assets/CacheStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "assets/FileSystemParameters.h"
#include "assets/Sha256.h"
#include "engine/EngineLog.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* RecordFile = "verified.txt";
constexpr const char* InstallFile = "app-version.txt";

void WriteWhole(const fs::path& file, const std::string& text) {
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, file);
}

}  // namespace

CacheStore::CacheStore(fs::path packageRoot, std::string appVersion, int installClearMode) : _root(std::move(packageRoot)) {
  fs::create_directories(_root / "files");
  fs::create_directories(_root / "temp");
  fs::create_directories(_root / "manifests");

  // An app build different from the one that last used this cache is an overwrite install.
  if (!appVersion.empty()) {
    std::string previous;
    std::ifstream(_root / InstallFile) >> previous;
    if (!previous.empty() && previous != appVersion) {
      std::error_code ignored;
      if (installClearMode == FileSystemParameters::InstallClearAll) {
        fs::remove_all(_root / "files", ignored);
        fs::remove_all(_root / "temp", ignored);
        fs::remove(_root / RecordFile, ignored);
      }
      if (installClearMode == FileSystemParameters::InstallClearAll ||
          installClearMode == FileSystemParameters::InstallClearManifestsOnly) {
        fs::remove_all(_root / "manifests", ignored);
      }
      fs::create_directories(_root / "files");
      fs::create_directories(_root / "temp");
      fs::create_directories(_root / "manifests");
    }
    if (previous != appVersion) WriteWhole(_root / InstallFile, appVersion + "\n");
  }
  LoadRecord();
}

std::int64_t CacheStore::ModifiedTime(const fs::path& file, std::uint64_t* size) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void CacheStore::LoadRecord() {
  _records.clear();
  _recordLines = 0;
  std::ifstream in(_root / RecordFile, std::ios::binary);
  std::ostringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // name \t size \t mtime \t sha256; a torn last line (crash mid-append) is skipped.
    std::istringstream fields(line);
    std::string name, sha;
    Record r{};
    if (!std::getline(fields, name, '\t') || !(fields >> r.size >> r.mtime >> sha) || sha.size() != 64) continue;
    ++_recordLines;
    r.sha256 = sha;
    _records[name] = r;
  }
  // A torn line is rewritten away, so that the next append starts a line of its own.
  if ((!text.empty() && text.back() != '\n') || _recordLines > 2 * _records.size() + 1024) RewriteRecord();
}

void CacheStore::RewriteRecord() {
  std::string text;
  for (const auto& [name, r] : _records)
    text += name + "\t" + std::to_string(r.size) + "\t" + std::to_string(r.mtime) + "\t" + r.sha256 + "\n";
  WriteWhole(_root / RecordFile, text);
  _recordLines = _records.size();
}

void CacheStore::AppendRecord(const std::string& name, const Record& r) {
  std::string line = name + "\t" + std::to_string(r.size) + "\t" + std::to_string(r.mtime) + "\t" + r.sha256 + "\n";
  int fd = ::open((_root / RecordFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;  // the file stays valid without a record: it is rehashed once when next asked about
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
  ++_recordLines;
}

bool CacheStore::HasVerified(const ManifestFile& file) {
  std::uint64_t size = 0;
  const fs::path path = FilePath(file.name);
  std::int64_t mtime = ModifiedTime(path, &size);
  if (mtime < 0 || size != file.size) return false;
  auto it = _records.find(file.name);
  if (it != _records.end() && it->second.size == size && it->second.mtime == mtime) return it->second.sha256 == file.sha256;
  // Present but unrecorded or touched since: check the bytes once and record the answer.
  auto digest = Sha256::OfFile(path);
  if (!digest || *digest != file.sha256) return false;
  Record r{size, mtime, *digest};
  _records[file.name] = r;
  AppendRecord(file.name, r);
  return true;
}

void CacheStore::Commit(const ManifestFile& file, const fs::path& verifiedTemp) {
  const fs::path target = FilePath(file.name);
  fs::rename(verifiedTemp, target);
  std::uint64_t size = 0;
  std::int64_t mtime = ModifiedTime(target, &size);
  Record r{size, mtime, file.sha256};
  _records[file.name] = r;
  AppendRecord(file.name, r);
}

std::uint64_t CacheStore::PartialBytes(const std::string& name) const {
  std::error_code ec;
  auto size = fs::file_size(TempPath(name), ec);
  return ec ? 0 : size;
}

void CacheStore::StoreManifest(const std::string& manifestFileName, const std::string& text) {
  WriteWhole(ManifestPath(manifestFileName), text);
}

std::optional<std::string> CacheStore::ReadManifest(const std::string& manifestFileName) const {
  std::ifstream in(ManifestPath(manifestFileName), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void CacheStore::RemoveManifest(const std::string& manifestFileName) {
  std::error_code ignored;
  fs::remove(ManifestPath(manifestFileName), ignored);
}

int CacheStore::ClearFiles(const PackageManifest* keep) {
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(_root / "files", ec)) {
    const std::string name = entry.path().filename().string();
    if (keep && keep->FindFile(name)) continue;
    std::error_code ignored;
    if (fs::remove(entry.path(), ignored)) ++removed;
    _records.erase(name);
  }
  for (const auto& entry : fs::directory_iterator(_root / "temp", ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 5) name.resize(name.size() - 5);  // drop ".part"
    if (keep && keep->FindFile(name)) continue;
    std::error_code ignored;
    fs::remove(entry.path(), ignored);
  }
  RewriteRecord();
  return removed;
}
