#pragma once

#include <string>

// The download addresses of a package's files: a main URL and a fallback URL for a file name. The host
// supplies its own; the manager tries the main URL first and the fallback URL next. The transfer thread
// asks for the addresses of the files it downloads, so an implementation must be safe to call from any
// thread (a const function of fixed bases is).
class RemoteAddresses {
 public:
  virtual ~RemoteAddresses() = default;
  virtual std::string MainUrl(const std::string& fileName) const = 0;
  virtual std::string FallbackUrl(const std::string& fileName) const = 0;
};
