#include "assets/HttpClient.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Held as a function static by the constructor, so curl's global setup runs once, before the first
// multi handle is made.
struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

bool IsLoopbackHost(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  if (host.rfind("127.", 0) != 0) return false;
  return std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; });
}

std::string Lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
  // char above 127 can give.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

HttpClient::HttpClient() {
  static CurlGlobal global;
  _multi = curl_multi_init();
}

// Drops running transfers without calling onFinished. The easy handles go before the multi handle,
// and fetch->easy is cleared because a caller may still hold the fetch.
HttpClient::~HttpClient() {
  for (auto& [easy, fetch] : _active) {
    curl_multi_remove_handle(_multi, easy);
    curl_easy_cleanup(easy);
    fetch->easy = nullptr;
  }
  curl_multi_cleanup(_multi);
}

// Returns the reason for a refusal, or an empty string when the address may be used. No scheme is
// guessed, so "example.org/file" counts as invalid.
std::string HttpClient::CheckUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string why;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    why = "not a valid address: " + url;
  } else {
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parsed, CURLUPART_HOST, &host, 0);
    std::string s = scheme ? Lower(scheme) : "";
    std::string h = host ? host : "";
    if (s == "http") {
      if (!IsLoopbackHost(h)) why = "plain http is refused for " + h + " (only https, or http to this machine)";
    } else if (s != "https") {
      why = "unsupported scheme in " + url;
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return why;
}

namespace {

// A pipe or a device named as the CA bundle would hold this thread in its open for good.
std::string CheckCaBundle(const std::string& file) {
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};  // a missing one is curl's to report
  return "the CA bundle " + file + " is not a file";
}

}  // namespace

void HttpClient::Start(const std::shared_ptr<HttpFetch>& fetch) {
  std::string refusal = fetch->proxyRefusal.empty() ? CheckUrl(fetch->url) : fetch->proxyRefusal;
  if (refusal.empty() && Lower(fetch->url.substr(0, 6)) == "https:") refusal = CheckCaBundle(fetch->limits.caBundle);
  if (std::string why = std::move(refusal); !why.empty()) {
    fetch->error = why;
    _refused.push_back(fetch);
    return;
  }
  const TransferLimits& limits = fetch->limits;
  CURL* easy = curl_easy_init();
  fetch->easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, fetch->url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may only lead to https: a plain-http hop could be anywhere.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!limits.caBundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, limits.caBundle.c_str());
  if (Lower(fetch->url.substr(0, 5)) == "http:") {
    // Decided on the main thread from the environment; curl must not look again.
    curl_easy_setopt(easy, CURLOPT_PROXY, fetch->proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
  }
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.minimumBytesPerSecond);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.slowSeconds);
  // curl's own floor takes the rate of the last few seconds, so a burst every half minute resets it:
  // Progress holds a floor over longer stretches too.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpClient::Progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, fetch.get());
  if (fetch->timeoutSeconds > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT, fetch->timeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  // An announced length beyond the limit is refused before any byte; an unannounced one is cut off
  // by the write callback.
  if (fetch->maxBodyBytes < static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()))
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(fetch->maxBodyBytes));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, fetch->errorBuffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpClient::WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, fetch.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpClient::ReadHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, fetch.get());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "vorpel-host");
  // A plain range rather than curl's resume: a server that ignores it answers 200 with the whole
  // body, which the caller takes from the start instead of failing.
  if (fetch->resumeFrom > 0) {
    fetch->rangeHeader = std::to_string(fetch->resumeFrom) + "-";
    curl_easy_setopt(easy, CURLOPT_RANGE, fetch->rangeHeader.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_PRIVATE, fetch.get());
  _active.emplace(easy, fetch);
  curl_multi_add_handle(_multi, easy);
}

// Ends a fetch silently: neither done nor onFinished is touched. Null, refused and already
// finished fetches are accepted. It must not be called from onBodyStart or onBody, because libcurl
// does not allow a handle to be removed inside its own callback.
void HttpClient::Cancel(const std::shared_ptr<HttpFetch>& fetch) {
  if (!fetch) return;
  std::erase(_refused, fetch);
  if (!fetch->easy) return;
  auto it = _active.find(fetch->easy);
  if (it == _active.end()) return;
  curl_multi_remove_handle(_multi, fetch->easy);
  curl_easy_cleanup(fetch->easy);
  fetch->easy = nullptr;
  _active.erase(it);
}

std::size_t HttpClient::ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* fetch = static_cast<HttpFetch*>(user);
  // Header data from curl has no terminating zero, so the string is built from the length. The
  // name is compared in lower case because header names ignore case.
  std::string line(data, size * count);
  // A new status line (after a redirect) starts a new set of headers.
  if (line.rfind("HTTP/", 0) == 0) fetch->contentRange.clear();
  if (line.size() > 14 && Lower(line.substr(0, 14)) == "content-range:") {
    fetch->contentRange = line.substr(14);
  }
  return size * count;
}

int HttpClient::Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* fetch = static_cast<HttpFetch*>(user);
  const long seconds = fetch->limits.slowSeconds;
  // Until the first body byte curl's own floor holds (a server slow to answer); from it, the floor is
  // also taken over longer stretches: half of it over twice its time. A working link that pauses (a
  // hand-over) keeps that; a server that sends a burst now and then to reset curl's rate does not.
  if (seconds <= 0 || fetch->limits.minimumBytesPerSecond <= 0 || !fetch->sawBody) return 0;
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t seen = fetch->bytesSeen.load(std::memory_order_relaxed);
  auto& samples = fetch->rateSamples;
  if (samples.empty()) samples.emplace_back(now, 0);
  if (now - samples.back().first >= std::chrono::milliseconds(100)) samples.emplace_back(now, seen);
  const auto stretch = std::chrono::seconds(2 * seconds);
  if (now - samples.front().first < stretch) return 0;
  // The newest sample at least a stretch old is where the stretch ending now begins.
  while (samples.size() > 1 && now - samples[1].first >= stretch) samples.pop_front();
  const std::uint64_t floor = static_cast<std::uint64_t>(fetch->limits.minimumBytesPerSecond) * static_cast<std::uint64_t>(seconds);
  if (seen - samples.front().second >= floor) return 0;
  fetch->error = "the transfer moved fewer than " + std::to_string(floor) + " bytes in " + std::to_string(2 * seconds) + " s after " +
                 std::to_string(seen) + " bytes";
  return 1;  // aborts the transfer
}

// Returning less than was given makes curl stop the transfer, so the refusals below set an error
// and return 0. Finish then sees a failing code with the reason already in place.
std::size_t HttpClient::WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* fetch = static_cast<HttpFetch*>(user);
  const std::size_t n = size * count;
  const bool firstChunk = !fetch->sawBody;
  // Counts error pages too, unlike received, which counts accepted content only. Relaxed order is
  // enough for plain progress figures that guard no other data.
  fetch->bytesSeen.fetch_add(n, std::memory_order_relaxed);
  fetch->lastActivity.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  if (firstChunk) {
    fetch->sawBody = true;
    // The status is needed before the first byte is judged, and later chunks reuse it.
    curl_easy_getinfo(fetch->easy, CURLINFO_RESPONSE_CODE, &fetch->status);
  }
  if (fetch->status < 200 || fetch->status >= 300) {
    // An error page is not content, but a server must not keep the client reading one for ever.
    fetch->errorBodyBytes += n;
    if (fetch->errorBodyBytes > fetch->limits.maxErrorBodyBytes) {
      fetch->error = "HTTP " + std::to_string(fetch->status) + " for " + fetch->url + " (its error page was cut off after " +
                     std::to_string(fetch->limits.maxErrorBodyBytes) + " bytes)";
      return 0;
    }
    return n;
  }
  if (firstChunk) {
    // Stays 0 for a 200 answer even when a range was asked for, telling onBodyStart that the body
    // begins at the start of the file.
    fetch->bodyOffset = 0;
    if (fetch->status == 206 && fetch->resumeFrom > 0) {
      // "bytes N-M/T": a part that starts where the local copy ends is appended; one that starts at 0
      // holds the file from its start and replaces the local copy.
      auto pos = fetch->contentRange.find("bytes");
      std::uint64_t start = 0;
      bool parsed = false;
      if (pos != std::string::npos) {
        pos += 5;
        while (pos < fetch->contentRange.size() && fetch->contentRange[pos] == ' ') ++pos;
        std::size_t digits = 0;
        while (pos + digits < fetch->contentRange.size() && std::isdigit(static_cast<unsigned char>(fetch->contentRange[pos + digits]))) ++digits;
        // At most 19 digits are accepted, so stoull cannot overflow: the largest such number still
        // fits in 64 bits. For "bytes 5000-8999/9000" start becomes 5000, which is accepted when
        // resumeFrom is 5000.
        if (digits > 0 && digits < 20) {
          start = std::stoull(fetch->contentRange.substr(pos, digits));
          parsed = true;
        }
      }
      if (!parsed || (start != fetch->resumeFrom && start != 0)) {
        fetch->rangeMismatch = true;
        fetch->error = "the server answered a different range than asked for";
        return 0;
      }
      fetch->bodyOffset = start;
    }
    // Runs once, before any content is delivered and with bodyOffset settled, so the receiver can
    // prepare for that offset or refuse the body.
    if (fetch->onBodyStart && !fetch->onBodyStart(*fetch)) {
      if (fetch->error.empty()) fetch->error = "transfer stopped";
      return 0;
    }
  }
  // Checked before delivery, so a chunk that crosses the limit is dropped whole: with a limit of
  // 1000 and 900 received, a chunk of 200 stops the transfer and received stays 900.
  if (fetch->received + n > fetch->maxBodyBytes) {
    fetch->cutOff = true;
    fetch->error = "the server sent more than the expected " + std::to_string(fetch->maxBodyBytes) + " bytes";
    return 0;
  }
  fetch->received += n;
  if (fetch->onBody) {
    if (!fetch->onBody(*fetch, data, n)) {
      if (fetch->error.empty()) fetch->error = "transfer stopped";
      return 0;
    }
  } else {
    fetch->body.append(data, n);
  }
  return n;
}

void HttpClient::Finish(CURL* easy, CURLcode code) {
  auto it = _active.find(easy);
  if (it == _active.end()) return;
  std::shared_ptr<HttpFetch> fetch = it->second;
  _active.erase(it);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &fetch->status);
  curl_off_t elapsedUs = 0;
  curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &elapsedUs);
  // The request went out (on a new connection or a reused one, whose connect time is 0).
  long requestBytes = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes);
  long headerBytes = 0;
  curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headerBytes);
  curl_multi_remove_handle(_multi, easy);
  curl_easy_cleanup(easy);
  fetch->easy = nullptr;
  const bool errorStatus = fetch->status >= 300 || (fetch->status > 0 && fetch->status < 200);
  // The length limit is the content's; an error page announced longer fails with its status, which is
  // what went wrong (a server's ordinary 404 page can be larger than a version file).
  if (code == CURLE_FILESIZE_EXCEEDED && errorStatus) {
    fetch->error = "HTTP " + std::to_string(fetch->status) + " for " + fetch->url;
  } else if (code == CURLE_FILESIZE_EXCEEDED) {
    fetch->cutOff = true;
    fetch->error = "the server announced more than the expected " + std::to_string(fetch->maxBodyBytes) + " bytes";
  }
  if (code == CURLE_OPERATION_TIMEDOUT && fetch->error.empty()) {
    // curl's own time-out can end a transfer a little short of its limit by the figure it gives, and
    // the rate floor can only have ended one that lasted its whole stretch.
    constexpr curl_off_t Slack = 250000;
    const bool floorPossible = fetch->limits.slowSeconds > 0 && elapsedUs + Slack >= fetch->limits.slowSeconds * 1000000;
    const bool wholeTimeUp =
        fetch->timeoutSeconds > 0 && (elapsedUs + Slack >= static_cast<curl_off_t>(fetch->timeoutSeconds) * 1000000 || !floorPossible);
    if (requestBytes == 0) {
      fetch->error = fetch->errorBuffer[0] ? std::string(fetch->errorBuffer) : std::string(curl_easy_strerror(code));
    } else if (wholeTimeUp) {
      fetch->error = "no complete answer within " + std::to_string(fetch->timeoutSeconds) + " s";
    } else {
      fetch->error = "the transfer stayed below " + std::to_string(fetch->limits.minimumBytesPerSecond) + " bytes/s for " +
                     std::to_string(fetch->limits.slowSeconds) + " s after " + std::to_string(fetch->received) + " bytes";
    }
    // A server that answered and then stalled is there, not out of reach.
    if (requestBytes > 0 && headerBytes > 0 && fetch->status > 0)
      fetch->error += ", though the server answered HTTP " + std::to_string(fetch->status) + " and sent " +
                      std::to_string(fetch->received) + " bytes of its body";
  }
  if (code != CURLE_OK) {
    if (fetch->error.empty()) {
      const std::string curlSays = fetch->errorBuffer[0] ? std::string(fetch->errorBuffer) : std::string(curl_easy_strerror(code));
      // A redirect that could not be followed: the status is only the redirect, what stopped it is curl's.
      const bool redirected = fetch->status >= 300 && fetch->status < 400;
      // The request went out and what came back is no HTTP answer, one that breaks its own rules, or
      // one whose body broke off after its headers: the server is there, not out of reach.
      const bool badAnswer = requestBytes > 0 && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY ||
                                                  code == CURLE_OUT_OF_MEMORY || code == CURLE_BAD_CONTENT_ENCODING ||
                                                  ((code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE) && headerBytes > 0));
      if (redirected) fetch->error = "HTTP " + std::to_string(fetch->status) + " for " + fetch->url + ", which could not be followed: " + curlSays;
      else if (errorStatus) fetch->error = "HTTP " + std::to_string(fetch->status) + " for " + fetch->url;
      else if (badAnswer) fetch->error = "the server's answer could not be read: " + curlSays;
      else fetch->error = curlSays;
    }
    if (fetch->error.find(fetch->url) == std::string::npos) fetch->error += " (" + fetch->url + ")";
  } else if (errorStatus || fetch->status == 0) {
    fetch->error = "HTTP " + std::to_string(fetch->status) + " for " + fetch->url;
  } else {
    fetch->ok = true;
  }
  fetch->done = true;
  if (fetch->onFinished) fetch->onFinished(*fetch);
}

void HttpClient::Perform() {
  if (!_refused.empty()) {
    // The list is moved out first, so a callback may call Start and have that fetch refused
    // without changing the list being walked; it is reported by the next Perform.
    auto refused = std::move(_refused);
    _refused.clear();
    for (auto& fetch : refused) {
      fetch->done = true;
      if (fetch->onFinished) fetch->onFinished(*fetch);
    }
  }
  if (_active.empty()) return;
  int running = 0;
  curl_multi_perform(_multi, &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(_multi, &queued)) {
    // The handle and result are passed as copies, since the message is no longer valid once Finish
    // removes the handle.
    if (message->msg == CURLMSG_DONE) Finish(message->easy_handle, message->data.result);
  }
}

// Returns early on network activity or a Wakeup; the transfers themselves advance in Perform.
void HttpClient::Wait(int milliseconds) {
  if (milliseconds <= 0) return;
  curl_multi_poll(_multi, nullptr, 0, milliseconds, nullptr);
}

// May be called from another thread, which libcurl allows for this function while a poll is
// running.
void HttpClient::Wakeup() { curl_multi_wakeup(_multi); }

// Has three outcomes: true with an empty proxy means a direct connection, true with a value means
// a proxy on this machine, and false puts the refusal in why.
bool HttpClient::PlainHttpProxy(const std::string& url, std::string& proxy, std::string& why) {
  proxy.clear();
  // The variables curl itself reads for an http address, in its order.
  const char* name = nullptr;
  const char* value = nullptr;
  for (const char* candidate : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(candidate);
    if (v && *v) {
      name = candidate;
      value = v;
      break;
    }
  }
  if (!value) return true;
  std::string host;
  {
    CURLU* parsed = curl_url();
    char* h = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK && curl_url_get(parsed, CURLUPART_HOST, &h, 0) == CURLUE_OK)
      host = Lower(h);
    curl_free(h);
    curl_url_cleanup(parsed);
  }
  const char* noProxy = std::getenv("no_proxy");
  if (!noProxy || !*noProxy) noProxy = std::getenv("NO_PROXY");
  if (noProxy) {
    std::string list = noProxy;
    std::size_t at = 0;
    while (at <= list.size()) {
      // Commas and spaces both separate entries, so "a, b" yields an empty entry between them,
      // which is skipped.
      std::size_t end = list.find_first_of(", ", at);
      if (end == std::string::npos) end = list.size();
      std::string entry = Lower(list.substr(at, end - at));
      at = end + 1;
      if (entry.empty()) continue;
      if (entry == "*") return true;
      if (entry.front() == '.') entry.erase(0, 1);
      // Matches the host itself or a subdomain at a dot. For the entry "example.org",
      // "cdn.example.org" matches because the character before the suffix is a dot, while
      // "myexample.org" has a "y" there and does not.
      if (host == entry || (host.size() > entry.size() && host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
                            host[host.size() - entry.size() - 1] == '.'))
        return true;
    }
  }
  std::string proxyHost;
  {
    CURLU* parsed = curl_url();
    char* h = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, value, CURLU_GUESS_SCHEME) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &h, 0) == CURLUE_OK)
      proxyHost = h;
    curl_free(h);
    curl_url_cleanup(parsed);
  }
  // A proxy value whose host cannot be read is refused as well, and the message then shows the
  // value itself.
  if (proxyHost.empty() || !IsLoopbackHost(proxyHost)) {
    why = "plain http through the proxy " + (proxyHost.empty() ? std::string(value) : proxyHost) + " (" + name +
          ") is refused (only https, or http to this machine)";
    return false;
  }
  proxy = value;
  return true;
}
