#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vorpel_test {

// What the server does instead of serving a file normally.
enum class Fault {
  None,
  NotFound,      // 404
  ServerError,   // 500
  Reset,         // headers, then the connection is closed before any body byte
  Stall,         // no answer at all until released (or the server stops)
  Truncate,      // only the first half of the file, as a complete response
  WrongBytes,    // the full length, every byte changed
  StallMidBody,  // the first half of the body, then nothing until released; the rest follows on release
  EndlessErrorPage,  // 404 with a body that never ends
  LongErrorPage,     // 404 with a page of its stated length, longer than the file
  Trickle,           // the file at about 20 bytes a second
  RangeFromStart,    // a range request answered 206 with the whole file ("bytes 0-N/T")
  EndlessBody,       // 200 with a body that never ends, sent in chunks with no length
};

// A static file server on 127.0.0.1 that serves a folder and misbehaves on request, per file.
// Range requests are answered as a plain server would (206 with the asked part).
class FaultServer {
 public:
  struct Request {
    std::string path;
    std::string query;  // the raw parameters as "k=v&..." in sorted order
    std::string range;  // the Range header, empty when absent
    Fault fault = Fault::None;
  };

  explicit FaultServer(std::filesystem::path root);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  int Port() const { return _port; }
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT", no trailing slash

  // A fault for every request whose path ends with "/" + name (or equals name).
  void SetFault(const std::string& name, Fault fault);
  void ClearFaults();

  // Stalled answers wait for this; new stalls after Release() wait again.
  void Release();
  // Waits until an answer for name is stalled; true if one was.
  bool WaitStalled(const std::string& name, double seconds);
  // Body bytes sent for name across all requests.
  std::uint64_t BytesSent(const std::string& name) const;

  std::vector<Request> Requests() const;
  std::vector<Request> RequestsFor(const std::string& name) const;
  void ClearRequests();

 private:
  Fault FaultFor(const std::string& path) const;
  static bool Matches(const std::string& path, const std::string& name);
  // Blocks until released or stopping (bounded); false when stopping.
  bool StallHere(const std::string& path);
  bool Stopping() const;

  std::filesystem::path _root;
  std::unique_ptr<httplib::Server> _server;
  std::thread _thread;
  int _port = 0;

  mutable std::mutex _mutex;
  std::condition_variable _changed;
  std::map<std::string, Fault> _faults;
  std::vector<Request> _requests;
  std::map<std::string, std::uint64_t> _bytesSent;
  std::vector<std::string> _stalled;
  unsigned long long _releaseGeneration = 0;
  bool _stopping = false;
};

}  // namespace vorpel_test
