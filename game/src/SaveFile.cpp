#include "game/src/SaveFile.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "host/records/PlayerData.h"
#include "host/records/RecordSerializer.h"

namespace {

void SyncPath(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) throw std::runtime_error("cannot sync " + path.string() + ": " + std::strerror(errno));
}

// Moves an unreadable save to a name of its own beside it, never over one kept earlier (two runs in
// one second would otherwise give the same name, and the second would destroy the first). 0, or the
// errno of the move that failed.
int SetAside(const std::filesystem::path& save, std::int64_t stamp, std::filesystem::path& aside) {
  constexpr int Names = 9;
  for (int n = 1; n <= Names; ++n) {
    aside = save;
    aside += ".unreadable-" + std::to_string(stamp) + (n > 1 ? "-" + std::to_string(n) : "");
    if (::renameat2(AT_FDCWD, save.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot refuse to replace: the name is checked first instead.
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(aside, error))) continue;
    std::filesystem::rename(save, aside, error);
    return error.value();
  }
  return EEXIST;
}

// Not an errno: something other than a file (a pipe, a device) stands at the save's name.
constexpr int NotAFile = -1;

// The whole file into bytes: 0, NotAFile, or the errno of the open or read that failed.
int ReadWhole(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
  // Not blocking: a pipe at the name would hold the open until a writer came, and the game with it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  // A folder opens and fails at its first read, which names it.
  struct stat st {};
  const int statError = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) ? NotAFile : 0;
  if (statError != 0) {
    ::close(fd);
    return statError;
  }
  std::uint8_t buffer[64 * 1024];
  int error = 0;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return error;
}

}  // namespace

SaveFile::SaveFile(std::filesystem::path folder)
    : _path(std::move(folder) / FileName), _record(std::make_unique<PlayerData>()) {}

SaveFile::~SaveFile() = default;

void SaveFile::RecordLaunch(std::int64_t nowSeconds) {
  if (_record->FirstLoginTime == 0) _record->FirstLoginTime = nowSeconds;
  ++_record->GameLoginTimes;
  _record->HasLoginToday = true;
}

void SaveFile::RecordRound(std::int64_t seconds) {
  _record->OnlineTime += seconds;
  ++_record->PassLevelCount;
  ++_record->CurLevelId;
}

std::string SaveFile::Describe() const {
  return _path.string() + ", login " + std::to_string(_record->GameLoginTimes) + ", level " +
         std::to_string(_record->CurLevelId);
}

bool SaveFile::Load() {
  // Not written over until it is read, or known not to be there: whatever stops the read on the way
  // (memory running short above all) leaves the player's progress as it is.
  _usable = false;
  const std::string leftAlone = "the save " + _path.string() + " cannot be read (";
  std::vector<std::uint8_t> bytes;
  int error = 0;
  try {
    error = ReadWhole(_path, bytes);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(leftAlone + "there is not enough memory to hold it); it was left as it is");
  }
  if (error) {
    // Only a save that is not there makes a new player. One that is there and cannot be opened or
    // read (its rights, a disk error, no descriptors left) still holds the player's progress: a fresh
    // save must not replace it.
    if (error == ENOENT) {
      _usable = true;
      return false;
    }
    throw std::runtime_error(leftAlone + (error == NotAFile ? "it is not a file" : std::strerror(error)) + "); it was left as it is");
  }
  // Read into the existing record, as the game does with its long-lived one.
  std::optional<PlayerData> slot(std::move(*_record));
  try {
    // A save is exactly one record: a null one, or bytes left over, is not what this game wrote.
    const std::size_t consumed = RecordSerializer::Deserialize(bytes, slot);
    if (!slot) throw std::runtime_error("it holds no record");
    if (consumed != bytes.size())
      throw std::runtime_error(std::to_string(bytes.size() - consumed) + " bytes follow the record");
    *_record = std::move(*slot);
  } catch (const std::bad_alloc&) {
    // Nothing wrong with the save: kept where it is for a run with the memory to read it.
    throw std::runtime_error(leftAlone + "there is not enough memory to read it); it was left as it is");
  } catch (const std::exception& e) {
    // Kept for the player's sake: a later build may read what this one cannot.
    auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    std::filesystem::path aside;
    if (const int moved = SetAside(_path, stamp, aside))
      throw std::runtime_error(leftAlone + e.what() + "); it was left as it is (it could not be set aside as " + aside.string() +
                               ": " + std::strerror(moved) + ")");
    throw std::runtime_error(leftAlone + e.what() + "); it was kept as " + aside.string());
  }
  _usable = true;
  return true;
}

void SaveFile::Write() {
  if (!_usable) throw std::logic_error("the save " + _path.string() + " could not be read and is not written over");
  RecordBuffer bytes = RecordSerializer::Serialize(*_record);
  auto temporary = _path;
  temporary += ".writing";
  {
    // Never through a link left under the temporary name: the save would go to where it points, and
    // the save itself would become that link.
    // Nor into a pipe or a device there, whose open would wait for a reader and hold the game: the
    // name is the save's own, so what is not a file or a folder at it is removed, and the open does
    // not wait.
    std::error_code ignored;
    const auto type = std::filesystem::symlink_status(temporary, ignored).type();
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::directory)
      std::filesystem::remove(temporary, ignored);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + temporary.string() + ": " + std::strerror(errno));
    int error = 0;
    for (std::size_t done = 0; done < bytes.size() && !error;) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      else if (n == 0) error = EIO;
      else if (errno != EINTR) error = errno;
    }
    if (::close(fd) != 0 && !error) error = errno;
    if (error) throw std::runtime_error("cannot write " + temporary.string() + ": " + std::strerror(error));
  }
  SyncPath(temporary, O_RDONLY);
  std::filesystem::rename(temporary, _path);
  SyncPath(_path.parent_path(), O_RDONLY | O_DIRECTORY);
}
