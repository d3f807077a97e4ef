#include "assets/HttpClient.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "assets/AssetPackageManager.h"

namespace {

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
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

HttpClient::HttpClient() {
  static CurlGlobal global;
  _multi = curl_multi_init();
}

HttpClient::~HttpClient() {
  for (auto& [easy, fetch] : _active) {
    curl_multi_remove_handle(_multi, easy);
    curl_easy_cleanup(easy);
    fetch->easy = nullptr;
  }
  curl_multi_cleanup(_multi);
}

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

void HttpClient::Start(const std::shared_ptr<HttpFetch>& fetch) {
  if (std::string why = CheckUrl(fetch->url); !why.empty()) {
    fetch->error = why;
    _refused.push_back(fetch);
    return;
  }
  const AssetSettings& settings = AssetPackageManager::Settings();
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
  if (!settings.caBundle.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caBundle.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, settings.stallTimeoutSeconds);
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
  std::string line(data, size * count);
  // A new status line (after a redirect) starts a new set of headers.
  if (line.rfind("HTTP/", 0) == 0) fetch->contentRange.clear();
  if (line.size() > 14 && Lower(line.substr(0, 14)) == "content-range:") {
    fetch->contentRange = line.substr(14);
  }
  return size * count;
}

std::size_t HttpClient::WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* fetch = static_cast<HttpFetch*>(user);
  const std::size_t n = size * count;
  if (!fetch->sawBody) {
    fetch->sawBody = true;
    curl_easy_getinfo(fetch->easy, CURLINFO_RESPONSE_CODE, &fetch->status);
    if (fetch->status == 206 && fetch->resumeFrom > 0) {
      // "bytes N-M/T": only a part that starts where the local copy ends can be appended.
      auto pos = fetch->contentRange.find("bytes");
      std::uint64_t start = 0;
      bool parsed = false;
      if (pos != std::string::npos) {
        pos += 5;
        while (pos < fetch->contentRange.size() && fetch->contentRange[pos] == ' ') ++pos;
        std::size_t digits = 0;
        while (pos + digits < fetch->contentRange.size() && std::isdigit(static_cast<unsigned char>(fetch->contentRange[pos + digits]))) ++digits;
        if (digits > 0) {
          start = std::stoull(fetch->contentRange.substr(pos, digits));
          parsed = true;
        }
      }
      if (!parsed || start != fetch->resumeFrom) {
        fetch->error = "the server answered a different range than asked for";
        return 0;
      }
      fetch->partialContent = true;
    }
  }
  if (fetch->status < 200 || fetch->status >= 300) return n;  // an error page is not content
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
  curl_multi_remove_handle(_multi, easy);
  curl_easy_cleanup(easy);
  fetch->easy = nullptr;
  if (code == CURLE_FILESIZE_EXCEEDED) {
    fetch->cutOff = true;
    fetch->error = "the server announced more than the expected " + std::to_string(fetch->maxBodyBytes) + " bytes";
  }
  if (code != CURLE_OK) {
    if (fetch->error.empty()) {
      fetch->error = fetch->errorBuffer[0] ? std::string(fetch->errorBuffer) : std::string(curl_easy_strerror(code));
    }
    fetch->error += " (" + fetch->url + ")";
  } else if (fetch->status < 200 || fetch->status >= 300) {
    fetch->error = "HTTP " + std::to_string(fetch->status) + " for " + fetch->url;
  } else {
    fetch->ok = true;
  }
  fetch->done = true;
  if (fetch->onDone) fetch->onDone(*fetch);
}

void HttpClient::Poll() {
  if (!_refused.empty()) {
    auto refused = std::move(_refused);
    _refused.clear();
    for (auto& fetch : refused) {
      fetch->done = true;
      if (fetch->onDone) fetch->onDone(*fetch);
    }
  }
  if (_active.empty()) return;
  int running = 0;
  curl_multi_perform(_multi, &running);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(_multi, &queued)) {
    if (message->msg == CURLMSG_DONE) Finish(message->easy_handle, message->data.result);
  }
}

void HttpClient::Wait(int milliseconds) {
  if (_active.empty() || milliseconds <= 0) return;
  curl_multi_poll(_multi, nullptr, 0, milliseconds, nullptr);
}
