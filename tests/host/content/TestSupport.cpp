/*
 * Runs child processes and opens loopback sockets for the tests. A spawned pid passes to the
 * waiting helper, which reduces the outcome to one int. The canned server binds in its constructor
 * and then answers clients one at a time on its own thread, sharing a stop flag with the
 * destructor.
 */
#include "tests/host/content/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vorpel_test {

int SpawnProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFile) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  // The parent returns here, with -1 if fork failed, which WaitProgram passes on as -1.
  if (pid != 0) return pid;
  int fd = open(outputFile.empty() ? "/dev/null" : outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  execvp(args[0], args.data());
  // Reached only when execvp fails, so that case shows as status 127. _exit skips the exit
  // handlers and stdio buffers copied from the parent.
  _exit(127);
}

int WaitProgram(int pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFile) {
  return WaitProgram(SpawnProgram(argv, outputFile));
}

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads the choice back.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

bool WaitForPort(int port, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt takes a new socket, since one whose connect failed cannot be reliably reused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

CannedServer::CannedServer(std::string answer, bool holdOpen) : _answer(std::move(answer)), _holdOpen(holdOpen) {
  // Close-on-exec keeps programs spawned meanwhile from inheriting the socket and holding it open.
  _listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (_listener < 0 || bind(_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(_listener, 16) != 0 ||
      getsockname(_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("the canned server cannot listen");
  _port = ntohs(addr.sin_port);
  _thread = std::thread([this] {
    while (!_stopping) {
      pollfd p{_listener, POLLIN, 0};
      // The 50 ms limit lets the loop notice _stopping when no client comes.
      if (poll(&p, 1, 50) <= 0) continue;
      const int client = accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // One request's headers, read until their blank line (bounded by time, not by trust).
      std::string request;
      char buffer[4096];
      // Only empty polls count: 100 of 50 ms allow about 5 s of silence in total, after which the
      // answer is sent anyway.
      for (int waits = 0; request.find("\r\n\r\n") == std::string::npos && waits < 100 && !_stopping;) {
        pollfd c{client, POLLIN, 0};
        if (poll(&c, 1, 50) <= 0) {
          ++waits;
          continue;
        }
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      for (std::size_t sent = 0; sent < _answer.size();) {
        // send may take only part of the answer, hence the loop. MSG_NOSIGNAL turns a client's
        // early close into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = send(client, _answer.data() + sent, _answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (_holdOpen) _held.push_back(client);
      else close(client);
    }
  });
}

CannedServer::~CannedServer() {
  _stopping = true;
  // Join before closing: until then the thread still polls _listener and may add to _held.
  if (_thread.joinable()) _thread.join();
  for (const int client : _held) close(client);
  if (_listener >= 0) close(_listener);
}

}  // namespace vorpel_test
