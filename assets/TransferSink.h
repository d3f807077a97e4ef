#pragma once

#include <cstdint>
#include <string>

struct DownloadForm;

// Where one file's bytes go on the transfer thread, from the network to a verified file in the cache.
// A download job drives one sink per file through each try: Open, then BeginBody and Write as the
// answer arrives, then Complete or Abandon. The plain form is FileSink; a form that must be decoded
// (a compressed file, a patch) is a sink that decodes what it is given and passes the result on.
class TransferSink {
 public:
  virtual ~TransferSink() = default;

  // Before a try: how many bytes of the body are already held (a partial file kept from an earlier
  // try or run), so that the request asks for the rest. False with the reason when it cannot start.
  virtual bool Open(std::uint64_t& resumeFrom, std::string& error) = 0;
  // True when what Open found is already the whole file: Complete follows with no request.
  virtual bool AlreadyWhole() const = 0;
  // The answer's body starts at this offset of the body asked for: resumeFrom, or 0 when the server
  // sent it from the start (what was held is dropped).
  virtual bool BeginBody(std::uint64_t offset, std::string& error) = 0;
  virtual bool Write(const char* data, std::size_t size, std::string& error) = 0;
  // The answer ended well: checks what was received and moves the file into place.
  virtual bool Complete(std::string& error) = 0;
  // The try failed; what was received is kept for a resume or dropped.
  virtual void Abandon(bool keepPartial) = 0;
  // Why a failed try must not be resumed from what it left (bytes that cannot be trusted).
  virtual bool PartialSpoiled() const = 0;

  // A sink that offers the file in several forms (a patch, then the compressed file, then the plain
  // one): the form the next try asks for, or null for the item's own address.
  virtual const DownloadForm* CurrentForm() const { return nullptr; }
  // After a failed try: moves on to the next form when this one is at fault (its bytes cannot give
  // the file) or, with no tries left, when another form is there to try. True with why when it did.
  virtual bool FallBack(bool triesLeft, std::string& why) {
    (void)triesLeft;
    (void)why;
    return false;
  }
  // After a FallBack: the older file that the form given up was a patch from, when that patch, its own
  // bytes checked against their signed hash, rebuilt content that is not the file's: the older file
  // is then what is damaged. Empty otherwise.
  virtual std::filesystem::path DamagedBase() const { return {}; }

  // Bytes of the file received so far, for progress.
  virtual std::uint64_t Received() const = 0;
  // After Complete: the file in place, as the cache's record of verified files wants it.
  virtual std::uint64_t PlacedSize() const = 0;
  virtual std::int64_t PlacedModifiedTime() const = 0;
};
