// `vorpel save`: reads and writes player saves for game teams and support.
//   decode [FILE|-] [--type NAME]                       the stored record as JSON on stdout
//   encode [FILE|-] [--type NAME] [--utf16] [-o OUT]    the bytes of a record given as JSON
// Exit status: 0 done, 1 the input could not be read, decoded or encoded, or -o could not be written
// (the reason on stderr); 64 for a wrong command line, an unknown --type among them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "app/Commands.h"
#include "engine/WholeWrite.h"
#include "host/records/RecordEncodingError.h"
#include "host/records/RecordJson.h"
#include "text/TextCodec.h"

namespace {

constexpr int kFailed = 1;

struct SaveOptions {
  std::string input = "-";
  std::string type = "PlayerData";
  bool utf16 = false;
  std::string output;
};

struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Reason() { return std::strerror(errno); }

// Names as given, escaped: a file name may hold what a terminal obeys.
std::string Shown(const std::string& path) { return TextCodec::ForTerminal(path); }

std::string InputName(const std::string& path) { return path == "-" ? "stdin" : Shown(path); }

// Holding the input (or what is made of it) ran out of memory: a file of many gigabytes, or an endless
// stream such as a device.
std::string TooLarge(const std::string& path) { return InputName(path) + " is too large for the memory available"; }

// The whole input, from a file or stdin; `what` names what it should hold, for the errors.
std::vector<std::uint8_t> ReadInput(const std::string& path, const char* what) {
  const bool standardInput = path == "-";
  const std::string name = InputName(path);
  const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw InputError("cannot open " + Shown(path) + ": " + Reason());
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{standardInput ? -1 : fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    if (standardInput && errno == EBADF) throw InputError("stdin is closed: give a FILE, or the " + std::string(what) + " on stdin");
    throw InputError("cannot read " + name + ": " + Reason());
  }
  if (S_ISDIR(st.st_mode)) throw InputError(name + " is a folder, not a " + what);
  std::vector<std::uint8_t> bytes;
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InputError("cannot read " + name + ": " + Reason());
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

// The --type check: a name the records know, or the list of those names.
CLI::Validator RecordTypeName() {
  return CLI::Validator(
      [](std::string& type) {
        if (RecordJson::IsTypeName(type)) return std::string();
        std::string names;
        for (const auto& n : RecordJson::TypeNames()) names += (names.empty() ? "" : ", ") + n;
        return "unknown record type '" + TextCodec::ForTerminal(TextCodec::Excerpt(type)) + "'; one of: " + names;
      },
      "NAME");
}

// stdout refused a write: the decode stops there, and the exit check reports it.
struct OutputStopped {};

int Decode(const SaveOptions& o) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = ReadInput(o.input, "save");
  } catch (const InputError& e) {
    std::cerr << "vorpel save decode: " << e.what() << '\n';
    return kFailed;
  } catch (const std::bad_alloc&) {
    std::cerr << "vorpel save decode: " << TooLarge(o.input) << '\n';
    return kFailed;
  }
  std::size_t consumed = 0;
  try {
    // Read once without output, so that a damaged save prints nothing on stdout; then written as it
    // is read again, so the text never has to be held whole.
    consumed = RecordJson::Check(o.type, bytes);
    RecordJson::WriteJson(o.type, bytes, [](std::string_view text) {
      if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) throw OutputStopped{};
    });
    std::fputc('\n', stdout);
  } catch (const RecordEncodingError& e) {
    // The encoding's own message, alone, so that scripts and support can match it.
    std::cerr << e.what() << '\n';
    return kFailed;
  } catch (const std::bad_alloc&) {
    std::cerr << "vorpel save decode: " << TooLarge(o.input) << '\n';
    return kFailed;
  } catch (const OutputStopped&) {
    return 0;
  }
  if (consumed < bytes.size())
    std::cerr << "note: " << bytes.size() - consumed << " bytes after the record were not read\n";
  return 0;
}

// -o writes a regular file, or makes a new one; never through a link, nor over a device or a folder.
std::string UnfitTarget(const std::string& path, struct stat& existing, bool& exists) {
  exists = ::lstat(path.c_str(), &existing) == 0;
  if (!exists) return errno == ENOENT ? "" : "cannot write " + Shown(path) + ": " + Reason();
  const char* what = S_ISREG(existing.st_mode)   ? nullptr
                     : S_ISLNK(existing.st_mode) ? "a symbolic link"
                     : S_ISDIR(existing.st_mode) ? "a folder"
                                                 : "a device or other special file";
  if (!what) return "";
  return Shown(path) + " is " + what + "; -o writes only a regular file or a new path (leave it out for stdout)";
}

// The output appears whole or not at all: a half-written save is worse than none.
std::string WriteFile(const std::string& path, const RecordBuffer& bytes) {
  struct stat existing;
  bool exists = false;
  if (auto unfit = UnfitTarget(path, existing, exists); !unfit.empty()) return unfit;
  std::string temp;
  // What an earlier write of this file left when it was killed before its rename.
  const std::filesystem::path target(path);
  RemoveStaleTemps(target.has_parent_path() ? target.parent_path() : std::filesystem::path("."), false, target.filename().string());
  RemovedIfInterrupted removed;
  const int fd = CreateTempBeside(path, temp, 0666);
  if (fd < 0) return "cannot write " + Shown(path) + ": " + Reason();
  removed.Arm(temp);
  // A replaced save keeps its owner and group as well as its rights: support edits a player's save as
  // root, and a save that became root's could no longer be opened by the player's game. Where the
  // owner cannot be kept, the file is not replaced. The owner first: a change of owner clears set-id bits.
  std::string refusal;
  int error = 0;
  struct stat made;
  if (exists && ::fstat(fd, &made) != 0) error = errno;
  if (exists && !error && (made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
      ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
    error = errno;
    refusal = "cannot replace " + Shown(path) + ": its owner and group (" + std::to_string(existing.st_uid) + ":" +
              std::to_string(existing.st_gid) + ") cannot be kept (" + std::strerror(error) + "); it was left as it was";
  }
  if (exists && !error && ::fchmod(fd, existing.st_mode & 07777) != 0) error = errno;
  if (error)
    ::close(fd);
  else
    error = WriteSyncClose(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    return refusal.empty() ? "cannot write " + Shown(path) + ": " + std::strerror(error) : refusal;
  }
  return "";
}

int Encode(const SaveOptions& o) {
  const bool toFile = !o.output.empty() && o.output != "-";
  RecordBuffer bytes;
  try {
    if (toFile) {
      // Refused before any work, and checked again when the bytes are ready.
      struct stat existing;
      bool exists = false;
      if (auto unfit = UnfitTarget(o.output, existing, exists); !unfit.empty()) throw InputError(unfit);
    }
    const auto text = ReadInput(o.input, "JSON form");
    // Freed without taking memory, however this ends: memory may be what ran out.
    struct Tree {
      RecordJson::Json json;
      ~Tree() { RecordJson::Release(json); }
    } tree{RecordJson::Parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()))};
    bytes = RecordJson::Encode(o.type, tree.json, o.utf16 ? StringEncoding::Utf16 : StringEncoding::Utf8);
  } catch (const std::bad_alloc&) {
    std::cerr << "vorpel save encode: " << TooLarge(o.input) << '\n';
    return kFailed;
  } catch (const std::exception& e) {
    std::cerr << "vorpel save encode: " << e.what() << '\n';
    return kFailed;
  }
  if (!toFile) {
    // Binary bytes on a terminal would be taken for its commands: only when asked for with -o -.
    if (o.output.empty() && ::isatty(STDOUT_FILENO)) {
      std::cerr << "vorpel save encode: the record's bytes are not written to a terminal; give -o FILE, or -o - to write "
                   "them to stdout anyway\n";
      return kFailed;
    }
    // A failed write to stdout is the exit check's to report.
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
  }
  if (auto error = WriteFile(o.output, bytes); !error.empty()) {
    std::cerr << "vorpel save encode: " << error << '\n';
    return kFailed;
  }
  return 0;
}

const CommandRegistrar registrar([](CLI::App& root) {
  auto* save = root.add_subcommand("save", "Read and write player saves (the record encoding) as JSON");
  save->require_subcommand(1);
  auto options = std::make_shared<SaveOptions>();

  auto* decode = save->add_subcommand("decode", "Print a stored record as JSON");
  decode->add_option("file", options->input, "The stored record, or - for stdin")->capture_default_str();
  decode->add_option("--type", options->type, "Record type of the root value")->capture_default_str()->check(RecordTypeName());
  decode->callback([options] { SetCommandExitCode(Decode(*options)); });

  auto* encode = save->add_subcommand("encode", "Write the bytes of a record given as JSON");
  encode->add_option("file", options->input, "The JSON form, or - for stdin")->capture_default_str();
  encode->add_option("--type", options->type, "Record type of the root value")->capture_default_str()->check(RecordTypeName());
  encode->add_flag("--utf16", options->utf16, "Store text in the UTF-16 form instead of UTF-8");
  encode->add_option("-o,--output", options->output,
                     "Where to write the bytes: a regular file (replaced whole) or a new path; default stdout")
      // Empty is refused, not taken for stdout: an unset variable in a script would print the bytes.
      ->check(CLI::Validator([](std::string& text) { return text.empty() ? std::string("wants a file name, or - for stdout") : std::string(); },
                             "FILE"));
  encode->callback([options] { SetCommandExitCode(Encode(*options)); });
});

}  // namespace
