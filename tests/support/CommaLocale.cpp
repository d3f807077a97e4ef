/*
 * Looks for an installed locale with a decimal comma and otherwise builds one in a temporary
 * folder, which the destructor removes. Environment() and Export() use the name unchecked, so call
 * them only when Name() holds a value.
 */
#include "tests/support/CommaLocale.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace vorpel_test {

namespace {

bool WritesDecimalComma(const std::string& name) {
  locale_t l = ::newlocale(LC_NUMERIC_MASK, name.c_str(), nullptr);
  if (!l) return false;
  const bool comma = std::string(::nl_langinfo_l(RADIXCHAR, l)) == ",";
  ::freelocale(l);
  return comma;
}

}  // namespace

CommaLocale::CommaLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
    if (WritesDecimalComma(name)) {
      _name = name;
      return;
    }
  }
  // The process id keeps test processes that run at the same time out of each other's folder.
  _folder = fs::temp_directory_path() / ("vorpel-locale-" + std::to_string(::getpid()));
  fs::create_directories(*_folder);
  const std::string command = "localedef -i de_DE -f UTF-8 " + (*_folder / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
  // If localedef fails, _name stays empty, but _folder is already set and still gets removed.
  if (std::system(command.c_str()) == 0 && fs::exists(*_folder / "de_DE.UTF-8")) _name = "de_DE.UTF-8";
}

CommaLocale::~CommaLocale() {
  std::error_code ignored;
  if (_folder) fs::remove_all(*_folder, ignored);
}

std::string CommaLocale::Environment() const {
  std::string env = "LC_ALL=" + *_name + " LANG=" + *_name;
  if (_folder) env += " LOCPATH=" + _folder->string();
  return env;
}

void CommaLocale::Export() const {
  ::setenv("LC_ALL", _name->c_str(), 1);
  ::setenv("LANG", _name->c_str(), 1);
  if (_folder) ::setenv("LOCPATH", _folder->c_str(), 1);
}

}  // namespace vorpel_test
