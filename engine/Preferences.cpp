#include "engine/Preferences.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

namespace {
Preferences* current = nullptr;

// A URI, so that SQLite takes the path exactly as it is and the open carries its mode.
std::string FileUri(const std::filesystem::path& file) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const unsigned char c : std::filesystem::absolute(file).string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

// No write-ahead log holds writes for the file.
bool NoLoggedWrites(const std::filesystem::path& file) {
  struct stat log {};
  const std::string wal = file.string() + "-wal";
  return ::stat(wal.c_str(), &log) == 0 ? log.st_size == 0 : errno == ENOENT;
}

// True where the file alone holds every write, so that it can be read without the index SQLite would
// make beside it: no write-ahead log holds writes for it, and either nothing can write beside it (a
// read-only disk) or, for a user who may not write its folder (support reading another account's
// store), no connection has it open, which would have its index there.
bool StandsAlone(const std::filesystem::path& file) {
  if (!NoLoggedWrites(file)) return false;
  struct statvfs volume {};
  if (::statvfs(file.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY)) return true;
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  struct stat index {};
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES &&
         ::stat((file.string() + "-shm").c_str(), &index) != 0 && errno == ENOENT;
}

// Resets a cached statement however the caller leaves.
struct StatementScope {
  sqlite3_stmt* statement;
  ~StatementScope() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

// SQLite names a full disk only as an I/O error (making the shared-memory index of a store in WAL
// mode, above all): the system's own error tells it apart.
bool DiskFull(sqlite3* db, int rc) {
  const int system = db ? sqlite3_system_errno(db) : 0;
  return ((rc & 0xff) == SQLITE_IOERR || (rc & 0xff) == SQLITE_FULL) && (system == ENOSPC || system == EDQUOT);
}

constexpr const char* FullDiskCause = " (the disk it is on is full)";

// A pipe or a device at the store's name, or at a companion's, is no store: an open of it would wait
// for a writer that never comes, or read whatever the device gives. Only a file, or nothing yet, is
// opened.
void RequireFileOrNothing(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string path = file.string() + suffix;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      throw PreferencesError("Preferences store \"" + file.string() + "\" cannot be opened: " + path + " is not a file");
  }
}

}  // namespace

std::filesystem::path Preferences::FileIn(const std::filesystem::path& dataFolder) {
  std::filesystem::create_directories(dataFolder);
  return dataFolder / FileName;
}

Preferences::Preferences(std::filesystem::path file) : _file(std::move(file)) {
  RequireFileOrNothing(_file);
  int rc = sqlite3_open_v2(_file.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string why = _db ? sqlite3_errmsg(_db) : sqlite3_errstr(rc);
    sqlite3_close(_db);
    _db = nullptr;
    throw PreferencesError("Preferences store \"" + _file.string() + "\" cannot be opened: " + why);
  }
  sqlite3_busy_timeout(_db, kBusyMilliseconds);
  const char* setup =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=FULL;"
      "CREATE TABLE IF NOT EXISTS prefs(key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID;";
  // Processes that create the store at the same moment can meet where SQLite answers "locked" at once
  // instead of waiting (one switching the journal to WAL while another holds its read lock): every
  // step is idempotent, so the whole setup is tried again, for as long as a busy write would wait.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyMilliseconds);
  while (true) {
    char* error = nullptr;
    const int setupRc = sqlite3_exec(_db, setup, nullptr, nullptr, &error);
    if (setupRc == SQLITE_OK) break;
    std::string why = error ? error : "unknown error";
    sqlite3_free(error);
    if ((setupRc == SQLITE_BUSY || setupRc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (setupRc == SQLITE_READONLY) why += ReadOnlyCause();
    if (DiskFull(_db, setupRc)) why += FullDiskCause;
    sqlite3_close(_db);
    _db = nullptr;
    throw PreferencesError("Preferences store \"" + _file.string() + "\" cannot be opened: " + why);
  }
  // A damaged file can open and still be unreadable: check it now, not at the first read of a key.
  std::string verdict;
  if (QuickCheck(verdict) != SQLITE_OK) verdict = sqlite3_errmsg(_db);
  if (verdict != "ok") CloseAndThrow("is corrupt: " + verdict);
  try {
    _put = Prepare("INSERT INTO prefs(key, kind, value) VALUES(?1, ?2, ?3) "
                   "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, value = excluded.value;");
    _get = Prepare("SELECT kind, value FROM prefs WHERE key = ?1;");
    _delete = Prepare("DELETE FROM prefs WHERE key = ?1;");
  } catch (const PreferencesError&) {
    std::string why = sqlite3_errmsg(_db);
    // The destructor does not run for a failed constructor: let go of the file here.
    sqlite3_finalize(_put);
    sqlite3_finalize(_get);
    sqlite3_finalize(_delete);
    sqlite3_close(_db);
    _db = nullptr;
    throw PreferencesError("Preferences store \"" + _file.string() + "\" is not a preferences store: " + why);
  }
}

std::unique_ptr<Preferences> Preferences::OpenToRead(std::filesystem::path file) {
  return std::unique_ptr<Preferences>(new Preferences(std::move(file), ReadOnly{}));
}

Preferences::Preferences(std::filesystem::path file, ReadOnly) : _file(std::move(file)), _readOnly(true) {
  RequireFileOrNothing(_file);
  OpenReadOnly(false);
  std::string verdict;
  int rc = QuickCheck(verdict);
  // SQLite reads a store in WAL mode through a shared-memory index, which it makes beside the file when
  // it is missing; on a read-only file system it cannot. With no write-ahead log there, the file alone
  // holds every write and nothing can add one, so it is read as it stands. A log with writes in it is
  // never skipped so: that would answer values older than the store's.
  // The same where a full disk has no room for the index: a writer that has the store open has its
  // index there already, and a log with writes in it is never skipped.
  if (((rc == SQLITE_CANTOPEN || rc == SQLITE_READONLY) && StandsAlone(_file)) || (DiskFull(_db, rc) && NoLoggedWrites(_file))) {
    sqlite3_close(_db);
    _db = nullptr;
    OpenReadOnly(true);
    rc = QuickCheck(verdict);
  }
  if (rc != SQLITE_OK) {
    std::string why = sqlite3_errmsg(_db);
    if (rc == SQLITE_CANTOPEN) why += ReadOnlyFolderCause();
    if (DiskFull(_db, rc)) why += FullDiskCause;
    CloseAndThrow("cannot be opened: " + why);
  }
  if (verdict != "ok") CloseAndThrow("is corrupt: " + verdict);
  // Without the table (an empty file, another program's database) nothing is set; the writing open
  // would add it.
  sqlite3_stmt* probe = nullptr;
  rc = sqlite3_prepare_v2(_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'prefs';", -1, &probe,
                          nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(probe);
  sqlite3_finalize(probe);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) CloseAndThrow(std::string("cannot be opened: ") + sqlite3_errmsg(_db));
  if (rc == SQLITE_DONE) return;
  if (sqlite3_prepare_v2(_db, "SELECT kind, value FROM prefs WHERE key = ?1;", -1, &_get, nullptr) != SQLITE_OK)
    CloseAndThrow(std::string("is not a preferences store: ") + sqlite3_errmsg(_db));
}

void Preferences::OpenReadOnly(bool immutable) {
  const std::string uri = FileUri(_file) + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
  const int rc =
      sqlite3_open_v2(uri.c_str(), &_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) CloseAndThrow(std::string("cannot be opened: ") + (_db ? sqlite3_errmsg(_db) : sqlite3_errstr(rc)));
  sqlite3_busy_timeout(_db, kBusyMilliseconds);
}

// SQLite's status, and the first line of the check's verdict when it ran.
int Preferences::QuickCheck(std::string& verdict) {
  sqlite3_stmt* check = nullptr;
  int rc = sqlite3_prepare_v2(_db, "PRAGMA quick_check;", -1, &check, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(check);
    if (rc == SQLITE_ROW) {
      verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
      std::replace(verdict.begin(), verdict.end(), '\n', ' ');
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(check);
  return rc == SQLITE_OK ? rc : sqlite3_errcode(_db);
}

// The destructor does not run for a failed constructor: let go of the file here.
void Preferences::CloseAndThrow(const std::string& message) {
  sqlite3_finalize(_put);
  sqlite3_finalize(_get);
  sqlite3_finalize(_delete);
  _put = _get = _delete = nullptr;
  sqlite3_close(_db);
  _db = nullptr;
  throw PreferencesError("Preferences store \"" + _file.string() + "\" " + message);
}

// Why a read-only open found no shared-memory index, when its folder is what stops SQLite making one.
std::string Preferences::ReadOnlyFolderCause() const {
  const std::filesystem::path folder = _file.has_parent_path() ? _file.parent_path() : ".";
  const std::string index = _file.string() + "-shm";
  std::error_code error;
  if (std::filesystem::exists(index, error) || ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0) return {};
  const int why = errno;
  return " (a store in WAL mode is read through " + index + ", which cannot be made: its folder " + folder.string() +
         " is not writable: " + std::strerror(why) + ")";
}

Preferences::~Preferences() {
  if (current == this) current = nullptr;
  sqlite3_finalize(_put);
  sqlite3_finalize(_get);
  sqlite3_finalize(_delete);
  sqlite3_close(_db);
}

sqlite3_stmt* Preferences::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(_db, sql, -1, &statement, nullptr) != SQLITE_OK) Fail("prepare");
  return statement;
}

void Preferences::Fail(const std::string& what) const {
  std::string why = sqlite3_errmsg(_db);
  if (sqlite3_errcode(_db) == SQLITE_READONLY) why += ReadOnlyCause();
  throw PreferencesError("Preferences store \"" + _file.string() + "\": " + what + " failed: " + why);
}

void Preferences::RequireWritable(const std::string& what) const {
  if (_readOnly)
    throw PreferencesError("Preferences store \"" + _file.string() + "\": " + what + " failed: it was opened to read only");
}

// SQLite says only that the database is read-only; the file that makes it so may be one of its
// companions, typically a read-only "-shm" that an earlier read-only open of the store left behind.
std::string Preferences::ReadOnlyCause() const {
  const std::filesystem::path folder = _file.has_parent_path() ? _file.parent_path() : ".";
  for (const auto& [path, role] : {std::pair{_file, "the store"}, {_file.string() + "-wal", "its write-ahead log"},
                                   {_file.string() + "-shm", "its shared-memory index"}, {folder, "its folder"}}) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) continue;
    std::string cause = std::string(" (") + role + " " + path.string() + " is not writable: " + std::strerror(errno);
    if (path.string().ends_with("-shm"))
      cause += "; an earlier read-only open may have left it: make it writable, or remove it while nothing has "
               "the store open";
    return cause + ")";
  }
  return {};
}

void Preferences::Put(const std::string& key, Kind kind, const Value& value) {
  RequireWritable("write of \"" + key + "\"");
  StatementScope scope{_put};
  sqlite3_bind_text(_put, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_int(_put, 2, kind);
  switch (kind) {
    case KindInt:
      sqlite3_bind_int(_put, 3, std::get<int32_t>(value));
      break;
    case KindFloat:
      sqlite3_bind_double(_put, 3, std::get<float>(value));
      break;
    case KindString: {
      const auto& text = std::get<std::string>(value);
      sqlite3_bind_text(_put, 3, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      break;
    }
  }
  if (sqlite3_step(_put) != SQLITE_DONE) Fail("write of \"" + key + "\"");
}

void Preferences::SetInt(const std::string& key, int32_t value) { Put(key, KindInt, value); }
void Preferences::SetFloat(const std::string& key, float value) { Put(key, KindFloat, value); }
void Preferences::SetString(const std::string& key, const std::string& value) { Put(key, KindString, value); }

std::optional<Preferences::Value> Preferences::Get(const std::string& key) const {
  if (!_get) return std::nullopt;  // a store read without its table
  StatementScope scope{_get};
  sqlite3_bind_text(_get, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  int rc = sqlite3_step(_get);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) Fail("read of \"" + key + "\"");
  // An entry that holds no value of its kind (a store edited by hand or by another program) is none:
  // read as a number of another kind it would be some other value, a 64-bit one cut to its low bits.
  const int type = sqlite3_column_type(_get, 1);
  switch (sqlite3_column_type(_get, 0) == SQLITE_INTEGER ? sqlite3_column_int64(_get, 0) : -1) {
    case KindInt: {
      const sqlite3_int64 n = sqlite3_column_int64(_get, 1);
      if (type != SQLITE_INTEGER || n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return std::nullopt;
      return Value(static_cast<int32_t>(n));
    }
    case KindFloat:
      // SQLite keeps no NaN: binding one stores NULL.
      if (type == SQLITE_NULL) return Value(std::numeric_limits<float>::quiet_NaN());
      if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
      return Value(static_cast<float>(sqlite3_column_double(_get, 1)));
    case KindString: {
      if (type != SQLITE_TEXT && type != SQLITE_BLOB) return std::nullopt;
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(_get, 1));
      return Value(std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(_get, 1))));
    }
    default:
      return std::nullopt;
  }
}

int32_t Preferences::GetInt(const std::string& key, int32_t defaultValue) const {
  auto v = Get(key);
  return v && std::holds_alternative<int32_t>(*v) ? std::get<int32_t>(*v) : defaultValue;
}

float Preferences::GetFloat(const std::string& key, float defaultValue) const {
  auto v = Get(key);
  return v && std::holds_alternative<float>(*v) ? std::get<float>(*v) : defaultValue;
}

std::string Preferences::GetString(const std::string& key, const std::string& defaultValue) const {
  auto v = Get(key);
  return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : defaultValue;
}

bool Preferences::HasKey(const std::string& key) const { return Get(key).has_value(); }

// A key another program stored as bytes or a number, not as text: the lookups by text never meet it. `sql` names
// it as ?1; true when a row came back.
bool Preferences::StepOnByteKey(const char* sql, const std::string& key, const std::string& what) const {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(_db, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(what);
  sqlite3_bind_blob(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(what);
  return rc == SQLITE_ROW;
}

void Preferences::DeleteKey(const std::string& key) {
  RequireWritable("delete of \"" + key + "\"");
  {
    StatementScope scope{_delete};
    sqlite3_bind_text(_delete, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    if (sqlite3_step(_delete) != SQLITE_DONE) Fail("delete of \"" + key + "\"");
  }
  if (sqlite3_changes(_db) == 0)
    StepOnByteKey("DELETE FROM prefs WHERE typeof(key) <> 'text' AND CAST(key AS BLOB) = ?1;", key, "delete of \"" + key + "\"");
}

void Preferences::DeleteAll() {
  RequireWritable("delete all");
  if (sqlite3_exec(_db, "DELETE FROM prefs;", nullptr, nullptr, nullptr) != SQLITE_OK) Fail("delete all");
}

bool Preferences::HasEntry(const std::string& key) const {
  if (!_get) return false;
  StatementScope scope{_get};
  sqlite3_bind_text(_get, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  const int rc = sqlite3_step(_get);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail("read of \"" + key + "\"");
  return rc == SQLITE_ROW ||
         StepOnByteKey("SELECT 1 FROM prefs WHERE typeof(key) <> 'text' AND CAST(key AS BLOB) = ?1;", key, "read of \"" + key + "\"");
}

std::vector<Preferences::Entry> Preferences::All(std::vector<std::string>* unreadable) const {
  std::vector<Entry> entries;
  if (!_get) return entries;
  sqlite3_stmt* all = nullptr;
  if (sqlite3_prepare_v2(_db, "SELECT key, typeof(key) <> 'text' FROM prefs ORDER BY key;", -1, &all, nullptr) != SQLITE_OK) Fail("list");
  std::vector<std::pair<std::string, bool>> keys;
  int rc;
  // By length, not up to a NUL: a key may hold one, and cut there it would name another key.
  while ((rc = sqlite3_step(all)) == SQLITE_ROW)
    keys.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_blob(all, 0)), static_cast<std::size_t>(sqlite3_column_bytes(all, 0))),
                      sqlite3_column_int(all, 1) != 0);
  sqlite3_finalize(all);
  if (rc != SQLITE_DONE) Fail("list");  // half a listing is no listing
  // Keys stored as bytes or numbers, not text, are none the host can read (it looks keys up as text).
  for (auto& [key, bytes] : keys) {
    if (auto v = bytes ? std::nullopt : Get(key)) entries.push_back({key, *v});
    else if (unreadable) unreadable->push_back(key);
  }
  if (unreadable) std::sort(unreadable->begin(), unreadable->end());
  return entries;
}

Preferences& Preferences::Current() {
  if (!current) throw PreferencesError("no preferences store is open");
  return *current;
}

bool Preferences::HasCurrent() { return current != nullptr; }
void Preferences::SetCurrent(Preferences* store) { current = store; }
