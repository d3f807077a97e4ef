#include "assets/CacheStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <sstream>
#include <string_view>
#include <system_error>

#include "assets/FileSystemParameters.h"
#include "assets/Sha256.h"
#include "engine/WholeRead.h"
#include "engine/WholeWrite.h"
#include "engine/EngineLog.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* RecordFile = "verified.txt";
constexpr const char* InstallFile = "app-version.txt";
constexpr const char* ShippedDamagedFile = "damaged-builtin.txt";
constexpr const char* AcceptedFile = "accepted-signing-time.txt";
// The same for content taken since this app build was installed over another.
constexpr const char* AcceptedInAppFile = "accepted-in-this-app.txt";

// A whole number of a record, or nothing (a stream would read a number too large as the largest,
// which no manifest could ever pass).
std::optional<std::int64_t> WholeNumber(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string Lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A signing-time record: one entry for each public key whose manifests set it ("key HEX TIME
// [VERSION]" lines), so that content taken under one key (a publisher's check of a test key against a
// player's folder) neither raises nor lowers another key's floor; and first, where an earlier build
// wrote it, that build's entry of no key ("TIME", then "VERSION" in the in-app record), which counts
// for any key that has none of its own. A record with a damaged entry is damaged whole: the entry may
// have been any key's, above the others, and none is taken for less than it said.
struct SigningRecord {
  bool damaged = false;
  std::optional<CacheStore::Accepted> anyKey;
  std::map<std::string, CacheStore::Accepted> byKey;

  static SigningRecord Read(const fs::path& file, bool withVersion) {
    SigningRecord record;
    std::istringstream in(ReadRegularFile(file).value_or(""));
    std::string line;
    for (int index = 0; std::getline(in, line); ++index) {
      if (line.rfind("key ", 0) == 0) {
        std::istringstream fields(line.substr(4));
        std::string key, time, version, more;
        fields >> key >> time >> version >> more;
        const auto signedAt = WholeNumber(time);
        if (!signedAt || key.empty() || !more.empty()) {
          record.damaged = true;
          continue;
        }
        auto& entry = record.byKey[Lowercase(key)];
        if (*signedAt >= entry.signedAt) entry = {*signedAt, version};
      } else if (index == 0) {
        if (const auto signedAt = WholeNumber(line)) record.anyKey = CacheStore::Accepted{*signedAt, {}};
        else record.damaged = true;
      } else if (index == 1 && withVersion && record.anyKey) {
        record.anyKey->version = line;
      } else {
        record.damaged = true;
      }
    }
    return record;
  }
  std::optional<CacheStore::Accepted> For(const std::string& key) const {
    if (damaged) return std::nullopt;
    if (const auto it = byKey.find(Lowercase(key)); it != byKey.end()) return it->second;
    return anyKey;
  }
  std::string Text(bool withVersion) const {
    std::string text;
    if (anyKey) text += std::to_string(anyKey->signedAt) + "\n" + (withVersion ? anyKey->version + "\n" : "");
    for (const auto& [key, accepted] : byKey)
      text += "key " + key + " " + std::to_string(accepted.signedAt) + (withVersion ? " " + accepted.version : "") + "\n";
    return text;
  }
};

// The cache is the host's own: a folder standing at one of its file names (left by a hand or a tool)
// is removed so that the file can be written, where it would stop every run for good.
void ReplaceOwn(const fs::path& file, std::string_view bytes) {
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::error_code ignored;
    fs::remove_all(file, ignored);
  }
  ReplaceWhole(file, bytes);
}

// The same for its folders: a file (or a pipe, a device) at their names goes. A link stays, whether
// its folder is there or not: a cache moved to another disk through one is the user's own setup.
void OwnFolder(const fs::path& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    std::error_code ignored;
    fs::remove(folder, ignored);
  }
  fs::create_directories(folder);
}

}  // namespace

CacheStore::CacheStore(fs::path packageRoot, std::string appVersion, int installClearMode) : _root(std::move(packageRoot)) {
  // The folder of all packages' caches is the host's too.
  if (_root.has_parent_path() && _root.parent_path() != _root.root_path()) OwnFolder(_root.parent_path());
  OwnFolder(_root);
  for (const char* folder : {"files", "temp", "manifests"}) OwnFolder(_root / folder);

  // An app build different from the one that last used this cache is an overwrite install.
  if (!appVersion.empty()) {
    std::string previous;
    std::istringstream(ReadRegularFile(_root / InstallFile).value_or("")) >> previous;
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
      // Content an earlier build took is no floor for this build's own package.
      ReplaceOwn(_root / AcceptedInAppFile, "0\n");
    }
    if (previous != appVersion) ReplaceOwn(_root / InstallFile, appVersion + "\n");
  }
  // Whole-file writes of a run that crashed before its rename: nothing else would ever remove them.
  RemoveStaleTemps(_root);
  RemoveStaleTemps(_root / "manifests");
  LoadRecord();
  LoadShippedDamaged();
}

std::int64_t CacheStore::ModifiedTime(const fs::path& file, std::uint64_t* size) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void CacheStore::Remember(const std::string& name, const Record& record) {
  _records[name] = record;
  const auto [from, to] = _namesByContent.equal_range(record.sha256);
  if (std::none_of(from, to, [&](const auto& entry) { return entry.second == name; })) _namesByContent.emplace(record.sha256, name);
}

void CacheStore::LoadRecord() {
  _records.clear();
  _namesByContent.clear();
  _recordLines = 0;
  struct stat st;
  if (::lstat((_root / RecordFile).c_str(), &st) == 0 && !OwnFile(st)) {
    // A link (or worse) in the record's place is no record: as if it were lost, each file is checked
    // once more, and a regular record replaces it.
    ReplaceForeignRecord();
    return;
  }
  const std::string text = ReadRegularFile(_root / RecordFile).value_or("");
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
    Remember(name, r);
  }
  // A torn line is rewritten away, so that the next append starts a line of its own.
  if ((!text.empty() && text.back() != '\n') || _recordLines > 2 * _records.size() + 1024) RewriteRecord();
}

void CacheStore::RewriteRecord() {
  std::string text;
  for (const auto& [name, r] : _records) text += RecordLine(name, r);
  ReplaceOwn(_root / RecordFile, text);
  _recordLines = _records.size();
}

std::string CacheStore::RecordLine(const std::string& name, const Record& r) {
  return name + "\t" + std::to_string(r.size) + "\t" + std::to_string(r.mtime) + "\t" + r.sha256 + "\n";
}

void CacheStore::ReplaceForeignRecord() {
  try {
    RewriteRecord();
  } catch (const std::exception& e) {
    EngineLog::Warning(std::string("cannot rewrite the record of verified files: ") + e.what());
  }
}

bool CacheStore::OwnFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

void CacheStore::AppendRecord(const std::string& name, const Record& r) { AppendLines(RecordLine(name, r), 1); }

void CacheStore::AppendLines(const std::string& lines, std::size_t count) {
  int fd = ::open((_root / RecordFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !OwnFile(st))) {
    ::close(fd);
    fd = -1;
    errno = ELOOP;
  }
  if (fd < 0) {
    // A link put in the record's place since it was loaded: the whole record replaces it, the
    // lines included (they are in _records already).
    if (errno == ELOOP) ReplaceForeignRecord();
    return;  // the files stay valid without a record: each is rehashed once when next asked about
  }
  ssize_t ignored = ::write(fd, lines.data(), lines.size());
  (void)ignored;
  ::close(fd);
  _recordLines += count;
}

std::optional<std::string> CacheStore::VerifiedNameOf(const std::string& sha256, std::uint64_t size) {
  std::vector<std::string> names;
  const auto [from, to] = _namesByContent.equal_range(sha256);
  for (auto it = from; it != to; ++it) {
    const auto record = _records.find(it->second);
    if (record != _records.end() && record->second.sha256 == sha256 && record->second.size == size) names.push_back(it->second);
  }
  for (const auto& name : names) {
    ManifestFile file;
    file.name = name;
    file.size = size;
    file.sha256 = sha256;
    if (HasVerified(file)) return name;
  }
  return std::nullopt;
}

std::optional<std::string> CacheStore::RecordedSha256(const std::string& name) const {
  auto it = _records.find(name);
  if (it == _records.end()) return std::nullopt;
  return it->second.sha256;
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
  Remember(file.name, r);
  AppendRecord(file.name, r);
  return true;
}

void CacheStore::RecordPlaced(const std::vector<PlacedFile>& placed) {
  std::string lines;
  std::size_t count = 0;
  for (const auto& p : placed) {
    if (p.mtime < 0) continue;  // gone again: it is simply missing
    Record r{p.size, p.mtime, p.file->sha256};
    Remember(p.file->name, r);
    lines += RecordLine(p.file->name, r);
    ++count;
  }
  if (count > 0) AppendLines(lines, count);
}

std::uint64_t CacheStore::PartialBytes(const std::string& name) const {
  std::error_code ec;
  auto size = fs::file_size(TempPath(name), ec);
  return ec ? 0 : size;
}

void CacheStore::StoreManifest(const std::string& manifestFileName, const std::string& text) {
  ReplaceOwn(ManifestPath(manifestFileName), text);
}

std::optional<std::string> CacheStore::ReadManifest(const std::string& manifestFileName) const {
  return ReadRegularFile(ManifestPath(manifestFileName));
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
  // A partial transfer of a kept file, in any of its forms, stays to be resumed.
  const auto kept = [keep](std::string_view temp) {
    constexpr std::string_view suffix = ".part";
    if (!keep || !temp.ends_with(suffix)) return false;
    temp.remove_suffix(suffix.size());
    for (const ManifestFile& file : keep->files) {
      if (file.name == temp || (file.compressed && file.compressed->name == temp)) return true;
      for (const ManifestPatch& patch : file.patches)
        if (patch.name == temp) return true;
    }
    return false;
  };
  for (const auto& entry : fs::directory_iterator(_root / "temp", ec)) {
    if (kept(entry.path().filename().string())) continue;
    std::error_code ignored;
    fs::remove(entry.path(), ignored);
  }
  // Files set aside as damaged are content of no version, kept only until the cache is cleared.
  std::error_code ignored;
  fs::remove_all(_root / "damaged", ignored);
  RewriteRecord();
  return removed;
}

std::optional<fs::path> CacheStore::SetAside(const std::string& name) {
  _records.erase(name);
  // Out of the record before the file moves: a crash between the two leaves a file that is rehashed
  // when next asked about, never one that is trusted. A record that cannot be rewritten (a full disk)
  // still names the file, but the move below takes it from where the record points.
  try {
    RewriteRecord();
  } catch (const std::exception& e) {
    EngineLog::Warning(std::string("cannot rewrite the record of verified files: ") + e.what());
  }
  std::error_code ec;
  fs::create_directories(_root / "damaged", ec);
  const fs::path aside = DamagedPath(name);
  fs::rename(FilePath(name), aside, ec);
  if (ec) {
    fs::remove(FilePath(name), ec);
    return std::nullopt;
  }
  return aside;
}

void CacheStore::LoadShippedDamaged() {
  std::istringstream in(ReadRegularFile(_root / ShippedDamagedFile).value_or(""));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    Stamp stamp{};
    if (std::getline(fields, name, '\t') && fields >> stamp.size >> stamp.mtime) _shippedDamaged[name] = stamp;
  }
}

void CacheStore::MarkShippedDamaged(const std::string& name, const fs::path& shipped) {
  Stamp stamp{};
  const std::int64_t mtime = ModifiedTime(shipped, &stamp.size);
  if (mtime < 0) return;  // gone or not a file: the size check already refuses it
  stamp.mtime = mtime;
  _shippedDamaged[name] = stamp;
  std::string text;
  for (const auto& [file, s] : _shippedDamaged)
    text += file + "\t" + std::to_string(s.size) + "\t" + std::to_string(s.mtime) + "\n";
  try {
    ReplaceOwn(_root / ShippedDamagedFile, text);
  } catch (const std::exception& e) {
    // Still known to this run; the next one finds it again when it loads it.
    EngineLog::Warning(std::string("cannot remember the damaged shipped file ") + name + ": " + e.what());
  }
}

bool CacheStore::IsShippedDamaged(const std::string& name, std::uint64_t size, std::int64_t mtime) const {
  auto it = _shippedDamaged.find(name);
  return it != _shippedDamaged.end() && it->second.size == size && it->second.mtime == mtime;
}

std::vector<std::pair<std::string, CacheStore::Check>> CacheStore::VerifyRecorded() {
  std::vector<std::pair<std::string, Check>> found;
  std::vector<std::string> damaged, missing;
  bool touched = false;
  for (auto& [name, record] : _records) {
    std::uint64_t size = 0;
    const fs::path path = FilePath(name);
    const std::int64_t mtime = ModifiedTime(path, &size);
    if (mtime < 0) {
      missing.push_back(name);
      found.emplace_back(name, Check::Missing);
      continue;
    }
    auto digest = size == record.size ? Sha256::OfFile(path) : std::nullopt;
    const bool good = digest && *digest == record.sha256;
    if (!good) damaged.push_back(name);
    // Touched but whole: recorded anew, so that the launch check does not rehash it.
    if (good && mtime != record.mtime) {
      record.mtime = mtime;
      touched = true;
    }
    found.emplace_back(name, good ? Check::Good : Check::Damaged);
  }
  for (const auto& name : damaged) SetAside(name);
  for (const auto& name : missing) _records.erase(name);
  if (touched || !missing.empty()) RewriteRecord();
  std::error_code ec;
  for (fs::directory_iterator it(_root / "files", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!_records.contains(name) && ModifiedTime(it->path(), nullptr) >= 0) found.emplace_back(name, Check::Unrecorded);
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> CacheStore::ManifestFileNames() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(_root / "manifests", ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  return names;
}

std::optional<std::int64_t> CacheStore::AcceptedSigningTime(const std::string& key) const {
  const auto accepted = SigningRecord::Read(_root / AcceptedFile, false).For(key);
  if (!accepted) return std::nullopt;
  return accepted->signedAt;
}

std::optional<CacheStore::Accepted> CacheStore::AcceptedInThisApp(const std::string& key) const {
  return SigningRecord::Read(_root / AcceptedInAppFile, true).For(key);
}

void CacheStore::RecordAcceptedSigningTime(std::int64_t signedAt, const std::string& version, const std::string& key) {
  for (const auto& [file, withVersion] : {std::pair{_root / AcceptedFile, false}, {_root / AcceptedInAppFile, true}}) {
    SigningRecord record = SigningRecord::Read(file, withVersion);
    if (signedAt <= record.For(key).value_or(Accepted{}).signedAt) continue;
    // Written again without its damage; an intact entry of a damaged record is never lowered.
    auto& entry = record.byKey[Lowercase(key)];
    if (signedAt > entry.signedAt) entry = {signedAt, version};
    ReplaceOwn(file, record.Text(withVersion));
  }
}
