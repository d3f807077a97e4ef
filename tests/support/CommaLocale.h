#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorpel_test {

// A locale that writes numbers with a decimal comma: one the machine has, or else one made with
// localedef into a folder of its own (found through LOCPATH, so no system folder is touched). Name()
// is empty when neither can be had; tests skip then.
class CommaLocale {
 public:
  CommaLocale();
  ~CommaLocale();
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  const std::optional<std::string>& Name() const { return _name; }
  // The environment settings (NAME=value, space separated) for a child process in this locale.
  std::string Environment() const;
  // Sets the same in this process's environment, for what reads it later (a JVM as it starts).
  void Export() const;

 private:
  std::optional<std::string> _name;
  std::optional<std::filesystem::path> _folder;
};

}  // namespace vorpel_test
