// The servers the content tests stand on: each fault must look to a real HTTP client the way the
// tests claim it does, or a passing content test proves nothing.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/host/content/FaultServer.h"
#include "tests/host/content/TestSupport.h"
#include "tests/host/content/TlsServer.h"

using namespace vorpel_test;

namespace {

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// curl treats a return value other than the number of bytes offered as a write error and aborts
// the transfer.
size_t Append(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Error statuses such as 404 still give CURLE_OK, because curl is not told to fail on them. The
// body keeps whatever arrived before a failure or timeout, which the stall test relies on.
Fetched Fetch(const std::string& url, const std::string& caFile = {}, const std::string& range = {},
              long timeoutMs = 5000) {
  Fetched f;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &f.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  if (!range.empty()) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  f.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &f.status);
  curl_easy_cleanup(curl);
  return f;
}

}  // namespace

// Runs one URL through a table of faults, comparing curl's result, the status and the body. The
// error bodies are the server's short texts: "not found" has 9 bytes and "internal error" has 14.
TEST(FaultServer, EachFaultReachesTheClientAsAdvertised) {
  TempDir root;
  const std::string content = PatternBytes(100000, 7);
  WriteFile(root / "v1/file.bin", content);
  FaultServer server(root.Path());
  const std::string url = server.BaseUrl() + "/v1/file.bin";

  struct Case {
    Fault fault;
    CURLcode code;
    long status;
    std::size_t bodySize;
    bool sameBytes;
  };
  const Case cases[] = {
      {Fault::None, CURLE_OK, 200, content.size(), true},
      {Fault::NotFound, CURLE_OK, 404, 9, false},
      {Fault::ServerError, CURLE_OK, 500, 14, false},
      {Fault::Reset, CURLE_PARTIAL_FILE, 200, 0, false},
      {Fault::Truncate, CURLE_OK, 200, content.size() / 2, false},
      {Fault::WrongBytes, CURLE_OK, 200, content.size(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    // The name is the same in each round, so this replaces the previous fault rather than adding a
    // second one.
    server.SetFault("file.bin", c.fault);
    auto got = Fetch(url);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body.size(), c.bodySize);
    EXPECT_EQ(got.body == content, c.sameBytes);
    if (c.fault == Fault::Truncate) {
      EXPECT_EQ(got.body, content.substr(0, content.size() / 2));
    }
  }
  server.ClearFaults();
  // With the faults cleared, a range from 60000 must return the last 40000 of the 100000 bytes.
  auto part = Fetch(url, {}, "60000-");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, content.substr(60000));
  EXPECT_EQ(server.RequestsFor("file.bin").back().range, "bytes=60000-");
}

TEST(FaultServer, StallsHoldTheAnswerUntilReleased) {
  TempDir root;
  const std::string content = PatternBytes(64 * 1024, 3);
  WriteFile(root / "file.bin", content);
  WriteFile(root / "version", "1");
  FaultServer server(root.Path());

  server.SetFault("version", Fault::Stall);
  // The client gives up after 300 ms, but the stall stays on record, so WaitStalled below still
  // finds it.
  auto timedOut = Fetch(server.BaseUrl() + "/version", {}, {}, 300);
  EXPECT_EQ(timedOut.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_TRUE(server.WaitStalled("version", 1));
  // Frees the worker that is still holding the abandoned answer.
  server.Release();

  server.SetFault("file.bin", Fault::StallMidBody);
  auto midBody = Fetch(server.BaseUrl() + "/file.bin", {}, {}, 500);
  EXPECT_EQ(midBody.code, CURLE_OPERATION_TIMEDOUT);
  // Half of 65536 is 32768, so exactly that many bytes must have arrived before the timeout.
  EXPECT_EQ(midBody.body, content.substr(0, content.size() / 2));
  EXPECT_TRUE(server.WaitStalled("file.bin", 1));
  server.Release();
  // After a release the next request stalls again at the same place; the rest follows its release.
  server.ClearRequests();
  std::string whole;
  // Fetch blocks this thread, so the release has to come from another one. Had the earlier stall
  // not been cleared, WaitStalled would return at once and Release() could run before the new
  // stall began, leaving Fetch to time out.
  std::thread releaser([&] {
    if (server.WaitStalled("file.bin", 5)) server.Release();
  });
  whole = Fetch(server.BaseUrl() + "/file.bin").body;
  // Joined before the comparison, so the thread has finished with server before the test ends.
  releaser.join();
  EXPECT_EQ(whole, content);
}

// The same file is fetched twice, first with the test CA and then with curl's default trust
// settings. The second attempt must fail while verifying the certificate, before any body arrives.
TEST(NginxServer, ServesOverHttpsOnlyToClientsThatTrustTheTestCa) {
  if (!NginxServer::Available()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs it)";
  TempDir root;
  const std::string content = PatternBytes(5000, 11);
  WriteFile(root / "PC/1.0.0/file.bin", content);
  TestCertificates certificates;
  NginxServer nginx(root.Path(), certificates);

  auto trusted = Fetch(nginx.BaseUrl() + "/PC/1.0.0/file.bin", certificates.CaFile().string());
  EXPECT_EQ(trusted.code, CURLE_OK);
  EXPECT_EQ(trusted.status, 200);
  EXPECT_EQ(trusted.body, content);

  auto untrusted = Fetch(nginx.BaseUrl() + "/PC/1.0.0/file.bin");
  EXPECT_EQ(untrusted.code, CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_TRUE(untrusted.body.empty());
}
