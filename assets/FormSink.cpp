#include "assets/FormSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "assets/BinaryPatcher.h"
#include "assets/ZstdDecoder.h"
#include "engine/WholeRead.h"

namespace fs = std::filesystem;

namespace {

// The disk failed, not the form: a full disk must not count against a good patch.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Wording for messages only; both kinds that need an older file are called a patch.
std::string_view FormName(DownloadForm::Kind kind) {
  switch (kind) {
    case DownloadForm::Kind::Plain: return "plain file";
    case DownloadForm::Kind::Compressed: return "compressed file";
    default: return "patch";
  }
}

}  // namespace

FormSink::FormSink(ManifestFile file, std::vector<DownloadForm> forms, fs::path temp, fs::path target)
    : _file(std::move(file)), _forms(std::move(forms)), _temp(std::move(temp)), _target(std::move(target)) {
  if (_forms.empty()) throw std::logic_error("a file needs at least one form");
}

// The decoder is dropped before the mapping because it was given a view of the mapped bytes.
FormSink::~FormSink() {
  StopDecoding();
  _base.Close();
}

// Throws DecodeError, which Open turns into a form fault, so an unreadable older file leads to the
// next form instead of more tries with this one.
void FormSink::MapBase() {
  const DownloadForm& form = _forms[_current];
  if (!_base.Open(form.base)) throw DecodeError("the older file " + form.base.string() + " cannot be read");
}

// A signed patch that rebuilt other bytes shows its older file damaged only where that file's bytes,
// as they were read, are not the content the patch starts from: else the patch was made from other
// bytes, and the older file is good.
bool FormSink::BaseDamaged() const {
  return _base.Changed() || Sha256::OfBytes(_base.Bytes()) != _forms[_current].baseSha256;
}

void FormSink::StopDecoding() {
  _decoder.reset();
  _contentHash.reset();  // no worker reads the output once this returns
  if (_out >= 0) ::close(_out);
  _out = -1;
}

bool FormSink::StartDecoding(std::string& error) {
  StopDecoding();
  _fed = 0;
  _out = FileSink::OpenOwnTemp(_temp);
  int why = _out < 0 ? errno : 0;
  if (_out >= 0 && ::ftruncate(_out, 0) != 0) {
    why = errno;
    StopDecoding();
  }
  if (_out < 0) {
    error = "cannot write " + _temp.string() + ": " + std::strerror(why);
    return false;
  }
  _decoded = FileSink::IdentityOf(_out);
  // The content's blocks taken in one step: its writes then only fill them, a third cheaper on ext4
  // for a file of megabytes. Best effort: where the file system cannot, the writes take them.
  if (_file.size > 0 && _file.size <= static_cast<std::uint64_t>(INT64_MAX))
    (void)::fallocate(_out, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(_file.size));
  _contentHash = std::make_unique<HashPool::Stream>(HashPool::OfThisThread());
  ContentDecoder::Sink sink = [this](std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t n = ::write(_out, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw OutputError("cannot write " + _file.name + " to the cache (disk full?)");
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    _contentHash->Add(_out, bytes.data(), bytes.size());
  };
  const DownloadForm& form = _forms[_current];
  const std::string_view base = _base.Bytes();
  if (form.kind == DownloadForm::Kind::Difference) _decoder = std::make_unique<BinaryPatcher>(_file.size, sink, base);
  else _decoder = std::make_unique<ZstdDecoder>(_file.size, sink, form.kind == DownloadForm::Kind::ZstdReference ? base : "");
  return true;
}

// Only a DecodeError blames the form. An OutputError from the sink lands in the second handler and
// leaves _formFault unset, so a full disk does not discard the form.
bool FormSink::Feed(std::string_view bytes, std::string& error) {
  try {
    _decoder->Feed(bytes);
    _fed += bytes.size();
    return true;
  } catch (const DecodeError& e) {
    _formFault = true;
    error = _forms[_current].form.name + ": " + e.what();
  } catch (const std::exception& e) {
    error = e.what();
  }
  return false;
}

bool FormSink::Open(std::uint64_t& resumeFrom, std::string& error) {
  _formFault = false;
  _baseFault = false;
  const DownloadForm& form = _forms[_current];
  if (!Decoded()) {
    // The plain file: the transfer is the file.
    _transfer = std::make_unique<FileSink>(_file, _temp, _target);
    return _transfer->Open(resumeFrom, error);
  }
  ManifestFile transferred;
  transferred.name = form.form.name;
  transferred.size = form.form.size;
  transferred.sha256 = form.form.sha256;
  // The whole transfer stays under its temporary name until the content it gives is in place.
  _transfer = std::make_unique<FileSink>(transferred, form.temp, form.temp);
  if (!_transfer->Open(resumeFrom, error)) return false;
  try {
    if (form.kind != DownloadForm::Kind::Compressed) MapBase();
  } catch (const DecodeError& e) {
    _formFault = true;
    error = e.what();
    return false;
  }
  if (!StartDecoding(error)) return false;
  // What an earlier try left is decoded again: the content is rebuilt whole on every try.
  if (resumeFrom > 0) {
    // Read only as a regular file, as the transfer's own open takes it.
    struct stat st {};
    const int in = OpenRegularToRead(form.temp, st, O_NOFOLLOW);
    const bool regular = in >= 0;
    std::string chunk(1 << 16, '\0');
    std::uint64_t left = regular ? resumeFrom : 0;
    while (left > 0) {
      const ssize_t n = ::read(in, chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size())));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!Feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)), error)) {
        ::close(in);
        return false;
      }
      left -= static_cast<std::uint64_t>(n);
    }
    if (in >= 0) ::close(in);
    if (!regular || left > 0) {
      error = "cannot read " + form.temp.string();
      return false;
    }
  }
  return true;
}

bool FormSink::BeginBody(std::uint64_t offset, std::string& error) {
  if (!_transfer->BeginBody(offset, error)) return false;
  // The server sent the form from its start: so does the decoding.
  if (Decoded() && offset == 0 && _fed > 0) return StartDecoding(error);
  return true;
}

// The transfer takes the bytes first, so a decoding error leaves them already handed to the
// FileSink; Abandon then decides whether they stay.
bool FormSink::Write(const char* data, std::size_t size, std::string& error) {
  if (!_transfer->Write(data, size, error)) return false;
  return !Decoded() || Feed(std::string_view(data, size), error);
}

bool FormSink::Complete(std::string& error) {
  if (!_transfer->Complete(error)) return false;
  if (!Decoded()) {
    _placedSize = _transfer->PlacedSize();
    _placedMtime = _transfer->PlacedModifiedTime();
    return true;
  }
  const DownloadForm& form = _forms[_current];
  // From here the transfer's bytes are the signed form's: a patch that fails now fails on its base.
  const bool patch = form.kind == DownloadForm::Kind::Difference || form.kind == DownloadForm::Kind::ZstdReference;
  try {
    _decoder->Finish();
  } catch (const DecodeError& e) {
    _formFault = true;
    _baseFault = patch && BaseDamaged();
    error = form.form.name + ": " + e.what();
    return false;
  }
  // The hash is of the bytes as the file holds them, read back before it is closed.
  const std::string digest = _contentHash->FinishHex();
  _contentHash.reset();
  const bool closed = ::close(_out) == 0;
  _out = -1;
  if (!closed) {
    error = "cannot write " + _file.name + " to the cache (disk full?)";
    return false;
  }
  if (digest.empty()) {
    error = "cannot read " + _file.name + " back from the cache: " + _temp.string();
    return false;
  }
  if (digest != _file.sha256) {
    _formFault = true;
    _baseFault = patch && BaseDamaged();
    error = _base.Changed() ? "the older file " + form.base.string() + " of the patch " + form.form.name + " changed while it was read"
                            : "the " + std::string(FormName(form.kind)) + " " + form.form.name +
                                  " rebuilds bytes that do not match the hash of " + _file.name;
    return false;
  }
  if (!FileSink::MoveIntoPlace(_temp, _target, _file.name, _decoded, error, _placedSize, _placedMtime)) return false;
  std::error_code ignored;
  fs::remove(form.temp, ignored);
  _base.Close();
  return true;
}

// A form fault overrides keepPartial, because resuming bytes that cannot give the file would fail
// again.
void FormSink::Abandon(bool keepPartial) {
  const bool decoded = Decoded();
  StopDecoding();
  _base.Close();
  if (_transfer) _transfer->Abandon(keepPartial && !_formFault);
  if (decoded) {
    // Half-built content is never kept: the next try rebuilds it from the transfer.
    std::error_code ignored;
    fs::remove(_temp, ignored);
  }
}

bool FormSink::FallBack(bool triesLeft, std::string& why) {
  if (_current + 1 >= _forms.size()) return false;
  // A full disk is no fault of the form: a patch is not given up for a file many times its size.
  const bool fault = _formFault || (_transfer && _transfer->PartialSpoiled() && !_transfer->DiskFailed());
  if (!fault && triesLeft) return false;
  const DownloadForm& failed = _forms[_current];
  std::error_code ignored;
  fs::remove(failed.temp, ignored);
  _damagedBase = _baseFault ? failed.base : fs::path();
  ++_current;
  _formFault = false;
  _baseFault = false;
  why = "the " + std::string(FormName(failed.kind)) + " " + failed.form.name + " of " + _file.name +
        " could not be used; fetching its " + std::string(FormName(_forms[_current].kind)) + " instead";
  return true;
}
