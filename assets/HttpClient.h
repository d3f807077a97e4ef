#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// What a server may make one transfer do before the client gives up on it. Copied into each fetch on
// the main thread, so the transfer thread never reads the manager's settings.
struct TransferLimits {
  long connectTimeoutSeconds = 15;
  // A transfer that stays below this rate for slowSeconds is dropped (and may be tried again).
  long minimumBytesPerSecond = 1024;
  long slowSeconds = 30;
  // Error pages are read and thrown away, but no further than this.
  std::uint64_t maxErrorBodyBytes = 64 * 1024;
  std::string caBundle;
};

// One HTTP(S) GET, run by HttpClient on the transfer thread. The body is streamed to onBody when set,
// else collected.
struct HttpFetch : std::enable_shared_from_this<HttpFetch> {
  std::string url;
  long timeoutSeconds = 0;  // whole transfer; 0: only the connect and slow-transfer limits
  std::uint64_t resumeFrom = 0;  // asks for "bytes=N-" when above 0
  // A body that grows beyond this is cut off (the transfer fails).
  std::uint64_t maxBodyBytes = std::numeric_limits<std::uint64_t>::max();
  TransferLimits limits;
  // The proxy a plain-http fetch goes through ("" for none), decided when it was started.
  std::string proxy;
  // Set when that decision refused the address: the fetch fails with it and sends nothing.
  std::string proxyRefusal;
  // Called once before the first body byte of a 2xx answer, with bodyOffset set; false aborts.
  std::function<bool(HttpFetch& fetch)> onBodyStart;
  // Gets each body chunk of a 2xx answer; returning false aborts the transfer.
  std::function<bool(HttpFetch& fetch, const char* data, std::size_t size)> onBody;
  // Runs on the main thread once the fetch finished (plain fetches through TransferThread).
  std::function<void(HttpFetch& fetch)> onDone;
  // Runs on the transfer thread when the fetch finished.
  std::function<void(HttpFetch& fetch)> onFinished;

  // Results, valid in onBody (status, bodyOffset) and when finished (all).
  long status = 0;
  // Where in the file the body starts: resumeFrom for a 206 that continues the local copy, 0 for an
  // answer that holds the file from its start.
  std::uint64_t bodyOffset = 0;
  std::uint64_t received = 0;
  bool ok = false;
  bool cutOff = false;
  bool rangeMismatch = false;
  std::string error;
  std::string body;
  // For a message about what a run waits for: body bytes so far, and when the last arrived (or the
  // fetch started), on the steady clock.
  std::atomic<std::uint64_t> bytesSeen{0};
  std::atomic<std::chrono::steady_clock::rep> lastActivity{0};
  std::atomic<bool> done{false};
  std::atomic<bool> cancelled{false};

  // Internal.
  CURL* easy = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::string contentRange;
  std::string rangeHeader;
  std::uint64_t errorBodyBytes = 0;
  bool sawBody = false;
  // The slow-transfer floor over longer stretches: (time, bytes seen) samples from the first body
  // byte, oldest first.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> rateSamples;
};

// A libcurl multi handle, driven by the transfer thread alone. TLS peers are always verified; plain
// http is allowed only to loopback hosts, proxies included.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A refused address fails the fetch on the next Perform().
  void Start(const std::shared_ptr<HttpFetch>& fetch);
  // Drops a running fetch without calling its onFinished.
  void Cancel(const std::shared_ptr<HttpFetch>& fetch);
  // Moves every transfer on and calls onFinished of the finished ones.
  void Perform();
  // Sleeps until a transfer has something to do, Wakeup() is called or the time is up.
  void Wait(int milliseconds);
  // Any thread.
  void Wakeup();
  std::size_t ActiveCount() const { return _active.size(); }

  // Empty when the address may be fetched, else why not.
  static std::string CheckUrl(const std::string& url);
  // The proxy the environment gives for a plain-http address ("" for none); false with the reason when
  // it is not on this machine. Reads the environment: call it on the main thread.
  static bool PlainHttpProxy(const std::string& url, std::string& proxy, std::string& why);

 private:
  static std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user);
  static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user);
  void Finish(CURL* easy, CURLcode code);

  CURLM* _multi = nullptr;
  std::unordered_map<CURL*, std::shared_ptr<HttpFetch>> _active;
  std::vector<std::shared_ptr<HttpFetch>> _refused;
};
