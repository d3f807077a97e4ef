#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestFiles.h"

namespace vorpel_test {

// Runs a program with these arguments (no shell) and waits; returns its exit status, or -1 when it
// could not be started or died from a signal. Its output goes to outputFile when given.
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFile = {});

// Starts a program with these arguments (no shell), its output going to outputFile; returns its pid.
int SpawnProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFile);
// Waits for a started program; its exit status, or -1 when it died from a signal.
int WaitProgram(int pid);

// A loopback TCP port that was free a moment ago.
int FreeLoopbackPort();
// True once something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, double seconds);

// A server on 127.0.0.1 that reads each request's headers and answers with these very bytes, then
// closes: for answers no well-behaved server library would send.
class CannedServer {
 public:
  // holdOpen: the connection stays open after the answer, as a server that stalls keeps it.
  explicit CannedServer(std::string answer, bool holdOpen = false);
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(_port); }

 private:
  std::string _answer;
  bool _holdOpen;
  std::vector<int> _held;
  int _listener = -1;
  int _port = 0;
  std::atomic<bool> _stopping{false};
  std::thread _thread;
};

}  // namespace vorpel_test
