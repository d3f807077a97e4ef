#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class PreferencesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The persistent key-value store of int32, float and string values, one SQLite file in the app's data
// folder. Every write is its own durable transaction (WAL, full sync): a process killed at any moment
// keeps every write that had returned, and the file stays consistent. A key holds one value of one type;
// reading it as another type answers the caller's default.
class Preferences {
 public:
  using Value = std::variant<int32_t, float, std::string>;
  struct Entry {
    std::string key;
    Value value;
  };

  static constexpr const char* FileName = "preferences.sqlite";

  // Opens or creates the store; a file that cannot be opened or is not a sound store throws
  // PreferencesError naming the file.
  explicit Preferences(std::filesystem::path file);
  // Opens an existing store only to read it: the file is never written, so a read-only copy reads too.
  // A SQLite file without the store's table reads as nothing set. Writing through it throws.
  static std::unique_ptr<Preferences> OpenToRead(std::filesystem::path file);
  // The store of an app data folder (created if missing).
  static std::filesystem::path FileIn(const std::filesystem::path& dataFolder);
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  void SetInt(const std::string& key, int32_t value);
  void SetFloat(const std::string& key, float value);
  void SetString(const std::string& key, const std::string& value);

  int32_t GetInt(const std::string& key, int32_t defaultValue = 0) const;
  float GetFloat(const std::string& key, float defaultValue = 0.0f) const;
  std::string GetString(const std::string& key, const std::string& defaultValue = "") const;
  std::optional<Value> Get(const std::string& key) const;

  bool HasKey(const std::string& key) const;
  void DeleteKey(const std::string& key);
  void DeleteAll();
  // With `unreadable`, the keys whose entries hold no value of their kind (which read as none) too.
  std::vector<Entry> All(std::vector<std::string>* unreadable = nullptr) const;
  // An entry is stored under the key, whether or not it holds a value of its kind.
  bool HasEntry(const std::string& key) const;

  const std::filesystem::path& File() const { return _file; }

  // The process-wide store the host and the game use; set by whoever boots the app.
  static Preferences& Current();
  static bool HasCurrent();
  static void SetCurrent(Preferences* store);

 private:
  enum Kind { KindInt = 0, KindFloat = 1, KindString = 2 };
  struct ReadOnly {};
  Preferences(std::filesystem::path file, ReadOnly);
  void OpenReadOnly(bool immutable);
  int QuickCheck(std::string& verdict);
  [[noreturn]] void CloseAndThrow(const std::string& message);
  std::string ReadOnlyFolderCause() const;
  void Put(const std::string& key, Kind kind, const Value& value);
  [[noreturn]] void Fail(const std::string& what) const;
  void RequireWritable(const std::string& what) const;
  std::string ReadOnlyCause() const;
  // How long a write waits for other processes that have the store open.
  static constexpr int kBusyMilliseconds = 5000;
  sqlite3_stmt* Prepare(const char* sql);

  std::filesystem::path _file;
  bool _readOnly = false;
  sqlite3* _db = nullptr;
  bool StepOnByteKey(const char* sql, const std::string& key, const std::string& what) const;
  sqlite3_stmt* _put = nullptr;
  sqlite3_stmt* _get = nullptr;
  sqlite3_stmt* _delete = nullptr;
};
