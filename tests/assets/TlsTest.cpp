/*
 * Starts an HTTPS server on a loopback port and asks it for a package version under five pairings
 * of host name and CA bundle. Only the address the certificate names, together with the CA that
 * signed it, may succeed; the other four must fail with an error that tells the cause. One server
 * serves the whole loop, while the package manager is shut down, configured and initialized again
 * for each pairing.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "AssetTestSupport.h"

using namespace assets_test;
namespace fs = std::filesystem;

namespace {

// A test CA and a server certificate for 127.0.0.1 only, made with the openssl tool.
bool MakeCertificates(const fs::path& dir) {
  // The address is a subject alternative name, which a client connecting by IP compares with its
  // host. "localhost" reaches the same server but does not match this entry.
  WriteFile(dir / "ext.cnf", "subjectAltName=IP:127.0.0.1\n");
  const std::string d = dir.string();
  const std::string quiet = " >/dev/null 2>&1";
  // The order matters: the third command signs server.csr from the second with ca.pem and ca.key
  // from the first. A command that does not return 0 ends the chain, so true means all three
  // worked.
  return std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=VorpelTestCA"
                      " -keyout " + d + "/ca.key -out " + d + "/ca.pem" + quiet).c_str()) == 0 &&
         std::system(("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=127.0.0.1"
                      " -keyout " + d + "/server.key -out " + d + "/server.csr" + quiet).c_str()) == 0 &&
         std::system(("openssl x509 -req -days 1 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                      "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + d + "/server.pem" + quiet).c_str()) == 0;
}

}  // namespace

TEST(Tls, CertificatesAreAlwaysVerified) {
  AssetFixture f;
  ASSERT_TRUE(MakeCertificates(f.dir.Path())) << "the openssl tool is needed";
  WriteFile(f.dir / "site" / "VorpelAssetBundle.version", "v9\n");
  httplib::SSLServer server((f.dir / "server.pem").c_str(), (f.dir / "server.key").c_str());
  ASSERT_TRUE(server.is_valid());
  server.set_mount_point("/", (f.dir / "site").string());
  // Binding comes before the thread starts, so the port is already known here for the URLs below.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // A pipe named as the CA bundle is refused, not opened: its open would wait for a writer for good.
  ASSERT_EQ(::mkfifo((f.dir / "ca.fifo").c_str(), 0600), 0);
  struct Case {
    std::string host;
    fs::path ca;  // none: the system's CAs
    std::string expect;  // the version, or a piece of the error
  };
  const fs::path ca = f.dir / "ca.pem";
  for (const Case& c : {Case{"127.0.0.1", ca, "v9"}, Case{"127.0.0.1", {}, "SSL certificate problem"},
                        Case{"localhost", ca, "subject name matches"}, Case{"127.0.0.1", f.dir / "ca.fifo", "ca.fifo is not a file"},
                        Case{"127.0.0.1", f.dir.Path(), "is not a file"}}) {
    SCOPED_TRACE(c.host + " with " + (c.ca.empty() ? "the system's CAs" : c.ca.string()));
    AssetPackageManager::Shutdown();
    f.settings.caBundle = c.ca;
    f.Configure();
    AssetPackageManager::Initialize();
    const std::string base = "https://" + c.host + ":" + std::to_string(port);
    auto package = f.HostPackage(base, base);
    auto version = package->RequestPackageVersionAsync(true, 60);
    ASSERT_TRUE(f.Wait(version));
    if (c.expect == "v9") {
      EXPECT_TRUE(version->Succeeded()) << version->Error();
      EXPECT_EQ(version->PackageVersion(), "v9");
    } else {
      EXPECT_FALSE(version->Succeeded());
      EXPECT_NE(version->Error().find(c.expect), std::string::npos) << version->Error();
    }
  }
  AssetPackageManager::Shutdown();
  // listen_after_bind returns only once the server is stopped, so the join has to come second.
  server.stop();
  thread.join();
}
