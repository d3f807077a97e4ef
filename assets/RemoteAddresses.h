#pragma once

#include <string>

// The download addresses of a package's files: a main URL and a fallback URL for a file name. The host
// supplies its own; the manager tries the main URL first and the fallback URL next.
class RemoteAddresses {
 public:
  virtual ~RemoteAddresses() = default;
  virtual std::string MainUrl(const std::string& fileName) const = 0;
  virtual std::string FallbackUrl(const std::string& fileName) const = 0;
};
