#include "tests/host/content/FaultServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vorpel_test {
namespace {
// Long enough for any test, short enough that a forgotten stall cannot hang a run.
constexpr auto kMaxStall = std::chrono::seconds(30);
constexpr std::size_t kChunk = 16 * 1024;
}  // namespace

FaultServer::FaultServer(std::filesystem::path root)
    : _root(std::filesystem::weakly_canonical(root)), _server(std::make_unique<httplib::Server>()) {
  _server->new_task_queue = [] { return new httplib::ThreadPool(16); };
  _server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::string query;
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    Fault fault = FaultFor(req.path);
    {
      std::lock_guard lock(_mutex);
      _requests.push_back({req.path, query, req.get_header_value("Range"), fault});
    }
    std::filesystem::path file = _root / std::filesystem::path(req.path).relative_path();
    auto normal = file.lexically_normal();
    bool inside = std::mismatch(_root.begin(), _root.end(), normal.begin(), normal.end()).first == _root.end();
    if (fault == Fault::NotFound || !inside || !std::filesystem::is_regular_file(normal)) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (fault == Fault::EndlessErrorPage) {
      res.status = 404;
      res.set_chunked_content_provider("text/html", [this](std::size_t, httplib::DataSink& sink) {
        static const std::string page(kChunk, 'e');
        if (Stopping()) return false;
        return sink.write(page.data(), page.size());
      });
      return;
    }
    if (fault == Fault::EndlessBody) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        static const std::string body(kChunk, '1');
        if (Stopping()) return false;
        return sink.write(body.data(), body.size());
      });
      return;
    }
    if (fault == Fault::LongErrorPage) {
      res.status = 404;
      res.set_content(std::string(static_cast<std::size_t>(std::filesystem::file_size(normal)) + 1000, 'e'), "text/html");
      return;
    }
    if (fault == Fault::ServerError) {
      res.status = 500;
      res.set_content("internal error", "text/plain");
      return;
    }
    if (fault == Fault::Stall && !StallHere(req.path)) {
      res.status = 503;
      return;
    }
    auto size = static_cast<std::size_t>(std::filesystem::file_size(normal));
    if (fault == Fault::RangeFromStart && req.has_header("Range")) {
      // Answered as a partial response, but holding everything: the library must not cut it.
      const_cast<httplib::Request&>(req).ranges.clear();
      res.status = 206;
      res.set_header("Content-Range", "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size));
      std::string bytes(size, '\0');
      std::ifstream(normal, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
      res.set_content(bytes, "application/octet-stream");
      std::lock_guard lock(_mutex);
      _bytesSent[req.path] += size;
      return;
    }
    std::size_t length = fault == Fault::Truncate ? size / 2 : size;
    std::string path = req.path;
    if (length == 0) {
      // The library's content provider never ends an empty body.
      res.set_content("", "application/octet-stream");
      return;
    }
    auto stream = std::make_shared<std::ifstream>(normal, std::ios::binary);
    res.set_content_provider(
        length, "application/octet-stream",
        [this, stream, fault, size, path](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
          if (fault == Fault::Reset) return false;
          std::size_t n = std::min(want, kChunk);
          if (fault == Fault::Trickle) {
            n = 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (Stopping()) return false;
          }
          if (fault == Fault::StallMidBody) {
            std::size_t half = size / 2;
            if (offset < half) {
              n = std::min(n, half - offset);
            } else if (offset == half) {
              if (!StallHere(path)) return false;
            }
          }
          std::string buffer(n, '\0');
          stream->clear();
          stream->seekg(static_cast<std::streamoff>(offset));
          stream->read(buffer.data(), static_cast<std::streamsize>(n));
          if (stream->gcount() != static_cast<std::streamsize>(n)) return false;
          if (fault == Fault::WrongBytes)
            for (auto& b : buffer) b = static_cast<char>(b ^ 0x5A);
          if (!sink.write(buffer.data(), buffer.size())) return false;
          std::lock_guard lock(_mutex);
          _bytesSent[path] += n;
          return true;
        });
  });
  _port = _server->bind_to_any_port("127.0.0.1");
  if (_port <= 0) throw std::runtime_error("fault server: cannot bind 127.0.0.1");
  _thread = std::thread([this] { _server->listen_after_bind(); });
}

// _stopping is set and announced before stop() and join(), because stalled, trickling and endless
// answers end early only once they see it.
FaultServer::~FaultServer() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  _changed.notify_all();
  _server->stop();
  if (_thread.joinable()) _thread.join();
}

std::string FaultServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(_port); }

// The character before the suffix must be a slash: "file.bin" matches "/v1/file.bin" but not
// "/v1/myfile.bin".
bool FaultServer::Matches(const std::string& path, const std::string& name) {
  if (path == name) return true;
  return path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
         path[path.size() - name.size() - 1] == '/';
}

void FaultServer::SetFault(const std::string& name, Fault fault) {
  std::lock_guard lock(_mutex);
  _faults[name] = fault;
}

void FaultServer::ClearFaults() {
  std::lock_guard lock(_mutex);
  _faults.clear();
}

// Names are tried in map order, so if both "file.bin" and "v1/file.bin" match a path, the first
// one wins.
Fault FaultServer::FaultFor(const std::string& path) const {
  std::lock_guard lock(_mutex);
  for (const auto& [name, fault] : _faults)
    if (Matches(path, name)) return fault;
  return Fault::None;
}

bool FaultServer::Stopping() const {
  std::lock_guard lock(_mutex);
  return _stopping;
}

bool FaultServer::StallHere(const std::string& path) {
  std::unique_lock lock(_mutex);
  // Remembering the current generation makes this stall wait for a later Release(): one that
  // starts at 1 goes on when the counter reaches 2.
  auto generation = _releaseGeneration;
  _stalled.push_back(path);
  _changed.notify_all();
  bool released = _changed.wait_for(lock, kMaxStall, [&] { return _stopping || _releaseGeneration != generation; });
  return released && !_stopping;
}

void FaultServer::Release() {
  {
    std::lock_guard lock(_mutex);
    ++_releaseGeneration;
  }
  _changed.notify_all();
}

// Entries stay in _stalled after a release, so an earlier stall also satisfies this until
// ClearRequests() is called. Zero seconds just checks the present state.
bool FaultServer::WaitStalled(const std::string& name, double seconds) {
  std::unique_lock lock(_mutex);
  return _changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
    return std::any_of(_stalled.begin(), _stalled.end(), [&](const std::string& p) { return Matches(p, name); });
  });
}

std::uint64_t FaultServer::BytesSent(const std::string& name) const {
  std::lock_guard lock(_mutex);
  std::uint64_t total = 0;
  for (const auto& [path, n] : _bytesSent)
    if (Matches(path, name)) total += n;
  return total;
}

std::vector<FaultServer::Request> FaultServer::Requests() const {
  std::lock_guard lock(_mutex);
  return _requests;
}

std::vector<FaultServer::Request> FaultServer::RequestsFor(const std::string& name) const {
  std::lock_guard lock(_mutex);
  std::vector<Request> out;
  for (const auto& r : _requests)
    if (Matches(r.path, name)) out.push_back(r);
  return out;
}

// Faults, byte totals and answers now waiting are left alone; only the history is dropped.
void FaultServer::ClearRequests() {
  std::lock_guard lock(_mutex);
  _requests.clear();
  _stalled.clear();
}

}  // namespace vorpel_test
