#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>

// A transferred form that does not decode to the signed content: damaged, truncated, or larger than
// the content it claims to be.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Turns a transferred form (compressed file or patch) back into the content as its bytes arrive. The
// output goes to the sink in order and never past the signed content size, so a decompression bomb
// or a runaway patch stops at the bound instead of filling the disk.
class ContentDecoder {
 public:
  // Gets each piece of content; it may throw (a full disk), which ends the decoding.
  using Sink = std::function<void(std::string_view bytes)>;

  virtual ~ContentDecoder() = default;
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Throws DecodeError as soon as the bytes cannot be the form of this content.
  virtual void Feed(std::string_view bytes) = 0;
  // The form has ended: throws DecodeError unless it was whole and gave exactly the content size.
  virtual void Finish() = 0;

  std::uint64_t Produced() const { return _produced; }
  std::uint64_t ContentSize() const { return _contentSize; }

 protected:
  ContentDecoder(std::uint64_t contentSize, Sink sink) : _contentSize(contentSize), _sink(std::move(sink)) {}
  void Emit(std::string_view bytes);
  void CheckComplete() const;

 private:
  std::uint64_t _contentSize;
  Sink _sink;
  std::uint64_t _produced = 0;
};
