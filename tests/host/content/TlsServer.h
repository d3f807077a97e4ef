#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "tests/host/content/TestSupport.h"

namespace vorpel_test {

// A throw-away certificate authority and a server certificate for 127.0.0.1 signed by it, made with
// the openssl command in a temp folder.
class TestCertificates {
 public:
  TestCertificates();
  const std::filesystem::path& CaFile() const { return _ca; }
  const std::filesystem::path& CertFile() const { return _cert; }
  const std::filesystem::path& KeyFile() const { return _key; }

 private:
  TempDir _dir{"vorpel-ca"};
  std::filesystem::path _ca, _cert, _key;
};

// nginx serving a folder over HTTPS on a free loopback port, run unprivileged in the foreground as a
// single process with every path (config, pid, logs, temp folders) in its own temp folder.
class NginxServer {
 public:
  NginxServer(const std::filesystem::path& root, const TestCertificates& certificates);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  static bool Available();
  int Port() const { return _port; }
  std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(_port); }
  std::string AccessLog() const;

 private:
  TempDir _dir{"vorpel-nginx"};
  int _port = 0;
  pid_t _pid = -1;
};

}  // namespace vorpel_test
