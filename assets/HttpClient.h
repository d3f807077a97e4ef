#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// One HTTP(S) GET, run by HttpClient. The body is streamed to onBody when set, else collected.
struct HttpFetch {
  std::string url;
  long timeoutSeconds = 0;  // whole transfer; 0: only the connect and stall limits
  std::uint64_t resumeFrom = 0;  // asks for "bytes=N-" when above 0
  // A body that grows beyond this is cut off (the transfer fails).
  std::uint64_t maxBodyBytes = std::numeric_limits<std::uint64_t>::max();
  // Gets each body chunk of a 2xx answer; returning false aborts the transfer.
  std::function<bool(HttpFetch& fetch, const char* data, std::size_t size)> onBody;
  std::function<void(HttpFetch& fetch)> onDone;

  // Results, valid in onBody (status, partialContent) and in onDone (all).
  long status = 0;
  bool partialContent = false;  // a 206 whose range starts at resumeFrom
  std::uint64_t received = 0;
  bool ok = false;
  bool cutOff = false;
  std::string error;
  std::string body;

  // Internal.
  CURL* easy = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string contentRange;
  std::string rangeHeader;
  bool sawBody = false;
  bool done = false;
};

// A libcurl multi handle advanced by Poll() from the main thread's per-frame processing. TLS peers are
// always verified; plain http is allowed only to loopback hosts.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A refused address fails the fetch on the next Poll().
  void Start(const std::shared_ptr<HttpFetch>& fetch);
  // Drops a running fetch without calling its onDone.
  void Cancel(const std::shared_ptr<HttpFetch>& fetch);
  // Moves every transfer on and calls onDone of the finished ones.
  void Poll();
  // Sleeps until a transfer has something to do or the time is up.
  void Wait(int milliseconds);
  std::size_t ActiveCount() const { return _active.size(); }

  // Empty when the address may be fetched, else why not.
  static std::string CheckUrl(const std::string& url);

 private:
  static std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user);
  void Finish(CURL* easy, CURLcode code);

  CURLM* _multi = nullptr;
  std::unordered_map<CURL*, std::shared_ptr<HttpFetch>> _active;
  std::vector<std::shared_ptr<HttpFetch>> _refused;
};
