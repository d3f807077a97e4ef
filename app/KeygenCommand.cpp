// `vorpel keygen`: a new content signing key for `vorpel pack`.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/Commands.h"
#include "assets/PackageKeys.h"

namespace {

constexpr int kFailed = 1;

// Writes a new file, never one that is there already (whatever it is: a file, a folder, a link).
void WriteNewFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
  if (const int error = WriteSyncClose(fd, text)) {
    ::unlink(path.c_str());
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
  }
}

// Why `path` cannot be a new file, or nothing when it can.
std::string Taken(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return path + " already exists; keygen never writes over a file";
  if (errno == ENOENT) return {};
  return "cannot create " + path + ": " + std::strerror(errno);
}

int RunKeygen(const std::string& out) {
  const std::string publicFile = out + ".pub";
  try {
    // Both names are checked first, so that a key is never made whose public half cannot be written
    // beside it; the creation of each is exclusive all the same.
    for (const auto& path : {out, publicFile})
      if (auto why = Taken(path); !why.empty()) throw std::runtime_error(why);
    PackageKeys keys = PackageKeys::Generate();
    keys.WriteKeyFile(out);
    try {
      WriteNewFile(publicFile, keys.PublicKeyHex() + "\n");
    } catch (...) {
      ::unlink(out.c_str());  // a key without its public half on record is not handed out
      throw;
    }
    // Only the public half is ever shown; it goes into the app's launch settings.
    std::cout << "Wrote the signing key to " << out << " (readable by you only; keep it secret)\n"
              << "Public key (for the launch settings, also in " << publicFile << "):\n"
              << keys.PublicKeyHex() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "keygen: " << e.what() << "\n";
    return kFailed;
  }
}

const CommandRegistrar keygen([](CLI::App& root) {
  auto out = std::make_shared<std::string>();
  auto* cmd = root.add_subcommand("keygen", "Make a new content signing key");
  cmd->add_option("--out", *out, "Key file to create, and KEY.pub beside it (neither ever overwritten)")
      ->required()
      ->check(NonEmptyPath("file"));
  cmd->callback([out] { SetCommandExitCode(RunKeygen(*out)); });
});

}  // namespace
