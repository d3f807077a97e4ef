/*
 * Makes short-lived TLS certificates by running the openssl command, and runs an nginx child
 * process that serves a folder with them. The certificates must exist before the server is built,
 * because their paths are written into the nginx config. The server's constructor returns once the
 * port accepts connections and throws if that doesn't happen; its destructor stops the child and
 * reaps it.
 */
#include "tests/host/content/TlsServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace vorpel_test {
namespace {
constexpr const char* kNginx = "/usr/sbin/nginx";

// Needs at least two entries in argv, since the error text quotes argv[1]; the log's content goes
// into the exception.
void MustRun(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  if (RunProgram(argv, log) != 0) throw std::runtime_error("`" + argv[0] + " " + argv[1] + "` failed: " + ReadFile(log));
}
}  // namespace

TestCertificates::TestCertificates() {
  auto d = _dir.Path();
  _ca = d / "ca.pem";
  _cert = d / "server.pem";
  _key = d / "server.key";
  auto log = d / "openssl.log";
  MustRun({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", (d / "ca.key").string(), "-out", _ca.string(), "-days", "2", "-subj", "/CN=Test Content CA",
           "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
          log);
  // This makes only the server's key and a signing request; the CA signs it in the last step.
  MustRun({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           _key.string(), "-out", (d / "server.csr").string(), "-subj", "/CN=127.0.0.1"},
          log);
  WriteFile(d / "ext.cnf",
            "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  MustRun({"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA", _ca.string(), "-CAkey",
           (d / "ca.key").string(), "-CAcreateserial", "-out", _cert.string(), "-days", "2", "-extfile",
           (d / "ext.cnf").string()},
          log);
}

bool NginxServer::Available() { return access(kNginx, X_OK) == 0; }

NginxServer::NginxServer(const std::filesystem::path& root, const TestCertificates& certificates) {
  auto d = _dir.Path();
  std::filesystem::create_directories(d / "logs");
  std::filesystem::create_directories(d / "temp");
  // Each attempt takes a new port and rewrites the config to match. Five waits of 10 seconds mean
  // about 50 seconds at worst before the throw.
  for (int attempt = 0; attempt < 5; ++attempt) {
    _port = FreeLoopbackPort();
    // With no master and no daemon, nginx stays in the forked process, so signals and waits on
    // _pid reach the server itself.
    std::string conf =
        "worker_processes 1;\n"
        "master_process off;\n"
        "daemon off;\n"
        "pid " + (d / "nginx.pid").string() + ";\n"
        "error_log " + (d / "logs/error.log").string() + " info;\n"
        "events { worker_connections 256; }\n"
        "http {\n"
        "  access_log " + (d / "logs/access.log").string() + ";\n"
        "  client_body_temp_path " + (d / "temp/body").string() + ";\n"
        "  proxy_temp_path " + (d / "temp/proxy").string() + ";\n"
        "  fastcgi_temp_path " + (d / "temp/fastcgi").string() + ";\n"
        "  uwsgi_temp_path " + (d / "temp/uwsgi").string() + ";\n"
        "  scgi_temp_path " + (d / "temp/scgi").string() + ";\n"
        "  types { application/octet-stream bin; }\n"
        "  default_type application/octet-stream;\n"
        "  server {\n"
        "    listen 127.0.0.1:" + std::to_string(_port) + " ssl;\n"
        "    ssl_certificate " + certificates.CertFile().string() + ";\n"
        "    ssl_certificate_key " + certificates.KeyFile().string() + ";\n"
        "    root " + root.string() + ";\n"
        "  }\n"
        "}\n";
    WriteFile(d / "nginx.conf", conf);
    _pid = fork();
    if (_pid < 0) throw std::runtime_error("fork failed");
    if (_pid == 0) {
      auto out = (d / "logs/stdout.log").string();
      freopen(out.c_str(), "w", stdout);
      freopen(out.c_str(), "a", stderr);
      execl(kNginx, kNginx, "-p", d.c_str(), "-c", (d / "nginx.conf").c_str(), "-e",
            (d / "logs/error.log").c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit skips the exit handlers and buffers copied from the
      // test process.
      _exit(127);
    }
    if (WaitForPort(_port, 10)) return;
    // The destructor doesn't run when a constructor throws, so a failed child is killed and reaped
    // here.
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
    _pid = -1;
  }
  std::string log;
  try {
    log = ReadFile(d / "logs/error.log");
  } catch (...) {
  }
  throw std::runtime_error("nginx did not start: " + log);
}

NginxServer::~NginxServer() {
  if (_pid <= 0) return;
  // SIGQUIT asks nginx to finish open requests; after 200 polls of 10 ms, about 2 seconds, it is
  // killed.
  kill(_pid, SIGQUIT);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(_pid, nullptr, WNOHANG) == _pid) return;
    usleep(10000);
  }
  kill(_pid, SIGKILL);
  waitpid(_pid, nullptr, 0);
}

std::string NginxServer::AccessLog() const {
  try {
    return ReadFile(_dir.Path() / "logs/access.log");
  } catch (...) {
    return {};
  }
}

}  // namespace vorpel_test
