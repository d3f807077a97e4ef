#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AssetTestSupport.h"
#include "assets/CacheStore.h"
#include "assets/FileSink.h"
#include "assets/HttpClient.h"
#include "assets/MappedFile.h"
#include "assets/Sha256.h"
#include "engine/EngineLog.h"
#include "tests/support/CommandLine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace assets_test;
namespace fs = std::filesystem;
using Fault = TestServer::Fault;

namespace {

// A folder at every name this process's writer of `file` could take for its new copy: that file can
// then not be written (CreateTempBeside gives up after 100 tries). The folders, to be removed after.
std::vector<fs::path> TakeEveryTemporaryName(const fs::path& file) {
  std::vector<fs::path> taken;
  for (int attempt = 0; attempt <= 100; ++attempt) {
    taken.push_back(file.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
    fs::create_directory(taken.back());
  }
  return taken;
}

// New bytes of the same size, with the file's modification time put back: what a bit flipped on the
// disk looks like to anything that only looks at sizes and times.
void FlipKeepingTime(const fs::path& file, const std::string& bytes) {
  const auto mtime = fs::last_write_time(file);
  WriteFile(file, bytes);
  fs::last_write_time(file, mtime);
}

struct Download : ::testing::Test {
  ServedPackage s;
  PackageManifest manifest;
  std::shared_ptr<ResourcePackage> package;

  // The code module's package file: the largest, so transfers of it can be cut in half.
  const ManifestFile& Dll() const { return *manifest.FindFile(manifest.FindAsset("HotUpdate.dll")->file); }

  void Ready(const std::string& main, const std::string& fallback) {
    manifest = s.Pack(s.source, "v1", s.versionFolder);
    package = s.HostPackage(main, fallback);
    s.UpdateTo(*package, "v1");
  }
  void Ready() { Ready(s.base, s.base); }
  // A new run of the host over the same cache, brought up to date with v1.
  void Restart() {
    AssetPackageManager::Shutdown();
    s.Configure();
    AssetPackageManager::Initialize();
    package = s.HostPackage(s.base, s.base);
    s.UpdateTo(*package, "v1");
  }
};

}  // namespace

TEST_F(Download, MainAddressFailingFallsBackForVersionManifestAndFiles) {
  // The main base answers 404 for everything; the fallback is the real folder.
  Ready(s.server->BaseUrl() + "/missing", s.base);
  auto downloader = package->CreateResourceDownloader(10, 3);
  DownloadRecord record = s.Download(*downloader);
  EXPECT_TRUE(downloader->Succeeded()) << downloader->Error();
  EXPECT_TRUE(record.errors.empty());
  for (const auto& file : manifest.files) {
    auto requests = s.server->RequestsFor(file.name);
    ASSERT_EQ(requests.size(), 2u) << file.name;
    EXPECT_EQ(requests[0].path, "missing/" + file.name);
    EXPECT_EQ(requests[1].path, "PC/1.0.0/" + file.name);
  }
}

TEST_F(Download, VersionRequestFailsWithBothErrorsWhenNeitherAddressAnswers) {
  manifest = s.Pack(s.source, "v1", s.versionFolder);
  package = s.HostPackage(s.server->BaseUrl() + "/a", s.server->BaseUrl() + "/b");
  auto version = package->RequestPackageVersionAsync(false, 60);
  ASSERT_TRUE(s.Wait(version));
  EXPECT_FALSE(version->Succeeded());
  EXPECT_NE(version->Error().find("/a/VorpelAssetBundle.version"), std::string::npos) << version->Error();
  EXPECT_NE(version->Error().find("/b/VorpelAssetBundle.version"), std::string::npos) << version->Error();
  auto requests = s.server->RequestsFor("VorpelAssetBundle.version");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query, "") << "no cache-busting query when not asked for";
}

TEST_F(Download, KeepsToTheConcurrencyLimit) {
  for (int i = 0; i < 12; ++i) s.source.Add("extra/" + std::to_string(i), "extra/" + std::to_string(i), PatternBytes(1000, 100 + i));
  Ready();
  s.server->ClearRequests();
  s.server->SetDelayMs(40);
  for (int limit : {1, 4}) {
    ASSERT_TRUE(s.Wait(package->ClearCacheFilesAsync(ClearCacheMode::AllFiles)));
    s.server->ClearRequests();
    auto downloader = package->CreateResourceDownloader(limit, 0);
    ASSERT_EQ(downloader->TotalDownloadCount(), 15);
    s.Download(*downloader);
    EXPECT_TRUE(downloader->Succeeded()) << downloader->Error();
    EXPECT_EQ(s.server->MaxConcurrent(), limit);
  }
}

TEST_F(Download, InterruptedFileResumesWithARangeRequestOnTheNextRun) {
  Ready();
  s.server->SetFault(Dll().name, Fault::ResetFirst);
  // No retries: the run ends failed with half the file kept aside, unused.
  auto first = package->CreateResourceDownloader(10, 0);
  DownloadRecord failed = s.Download(*first);
  EXPECT_FALSE(first->Succeeded());
  ASSERT_EQ(failed.errors.size(), 1u);
  EXPECT_EQ(failed.errors[0].fileName, Dll().name);
  const fs::path partial = s.CacheRoot() / "temp" / (Dll().name + ".part");
  ASSERT_TRUE(fs::exists(partial));
  const auto kept = fs::file_size(partial);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, Dll().size);
  EXPECT_FALSE(fs::exists(s.CacheRoot() / "files" / Dll().name));
  EXPECT_FALSE(package->LoadAssetSync("HotUpdate.dll")->Succeeded()) << "a partial file is never content";

  auto second = package->CreateResourceDownloader(10, 0);
  EXPECT_EQ(second->TotalDownloadCount(), 1);
  s.Download(*second);
  EXPECT_TRUE(second->Succeeded()) << second->Error();
  // What this run downloaded is the rest of the file, not the whole of it.
  EXPECT_EQ(second->FetchedForms().transferBytes, static_cast<std::int64_t>(Dll().size - kept));
  EXPECT_EQ(second->FetchedForms().contentBytes, static_cast<std::int64_t>(Dll().size));
  auto requests = s.server->RequestsFor(Dll().name);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(kept) + "-");
  auto dll = package->LoadAssetSync("HotUpdate.dll");
  ASSERT_TRUE(dll->Succeeded()) << dll->Error();
  EXPECT_EQ(dll->AssetObject()->Bytes().size(), Dll().size);
}

TEST_F(Download, ServerIgnoringTheRangeStillGivesTheRightFile) {
  Ready();
  const std::string bytes = ReadFile(s.versionFolder / Dll().name);
  WriteFile(s.CacheRoot() / "temp" / (Dll().name + ".part"), bytes.substr(0, 1000));
  s.server->SetFault(Dll().name, Fault::IgnoreRange);
  auto downloader = package->CreateResourceDownloader(10, 0);
  s.Download(*downloader);
  EXPECT_TRUE(downloader->Succeeded()) << downloader->Error();
  EXPECT_EQ(ReadFile(s.CacheRoot() / "files" / Dll().name), bytes);
}

// Each bad answer is tried again, reported once with its reason, and never lands in the cache.
TEST(DownloadFaults, BadFilesFailTheDownloadAndNeverCount) {
  struct Case {
    Fault fault;
    std::string reason;
  };
  for (const Case& c : {Case{Fault::WrongBytes, "hash"}, Case{Fault::Oversize, "announced more than"},
                        Case{Fault::OversizeChunked, "sent more than"},
                        Case{Fault::NotFound, "404"}}) {
    SCOPED_TRACE(c.reason);
    ServedPackage fresh;
    PackageManifest m = fresh.Pack(fresh.source, "v1", fresh.versionFolder);
    const std::string dll = m.FindAsset("HotUpdate.dll")->file;
    auto pkg = fresh.HostPackage(fresh.base, fresh.base);
    fresh.UpdateTo(*pkg, "v1");
    fresh.server->SetFault(dll, c.fault);
    auto downloader = pkg->CreateResourceDownloader(10, 2);
    DownloadRecord record = fresh.Download(*downloader);
    EXPECT_FALSE(downloader->Succeeded());
    EXPECT_EQ(record.finished, std::optional<bool>(false));
    ASSERT_EQ(record.errors.size(), 1u);
    EXPECT_EQ(record.errors[0].fileName, dll);
    EXPECT_NE(record.errors[0].errorInfo.find(c.reason), std::string::npos) << record.errors[0].errorInfo;
    EXPECT_EQ(fresh.server->RequestsFor(dll).size(), 3u) << "one try and two more";
    EXPECT_FALSE(fs::exists(fresh.CacheRoot() / "files" / dll));
    if (c.fault != Fault::NotFound) {
      EXPECT_FALSE(fs::exists(fresh.CacheRoot() / "temp" / (dll + ".part")));
    }
    // The other files did arrive; only the bad one is still missing.
    EXPECT_EQ(pkg->CreateResourceDownloader(10, 0)->TotalDownloadCount(), 1);
    EXPECT_FALSE(pkg->LoadAssetSync("HotUpdate.dll")->Succeeded());
    EXPECT_TRUE(pkg->LoadAssetSync("GameEntry")->Succeeded());
  }
}

TEST_F(Download, TooLittleFreeSpaceFailsAtOnceSayingHowMuchIsNeeded) {
  // A need past what 64 bits count (sizes of a hostile manifest) is the most there is, not a wrap.
  for (const std::uint64_t margin : {std::uint64_t{1} << 60, std::uint64_t{UINT64_MAX - 10}}) {
    SCOPED_TRACE(margin);
    s.settings.freeSpaceMargin = margin;
    if (package) Restart();
    else {
      s.Configure();
      Ready();
    }
    auto downloader = package->CreateResourceDownloader(10, 3);
    DownloadRecord record = s.Download(*downloader);
    EXPECT_FALSE(downloader->Succeeded());
    EXPECT_EQ(record.finished, std::optional<bool>(false));
    ASSERT_EQ(record.errors.size(), 1u);
    const std::uint64_t total = margin > UINT64_MAX - manifest.TotalBytes() ? UINT64_MAX : manifest.TotalBytes() + margin;
    const std::string needed = std::to_string(total) + " bytes needed";
    EXPECT_NE(record.errors[0].errorInfo.find(needed), std::string::npos) << record.errors[0].errorInfo;
    EXPECT_EQ(downloader->Error(), record.errors[0].errorInfo);
    for (const auto& file : manifest.files) EXPECT_TRUE(s.server->RequestsFor(file.name).empty());
  }
}

// A partial file that cannot be made says what stopped it (the folder gone, no descriptors left).
TEST_F(Download, APartialFileThatCannotBeMadeSaysWhy) {
  Ready();
  fs::remove_all(s.CacheRoot() / "temp");
  WriteFile(s.CacheRoot() / "temp", "not a folder");
  auto downloader = package->CreateResourceDownloader(10, 0);
  DownloadRecord record = s.Download(*downloader);
  EXPECT_FALSE(downloader->Succeeded());
  ASSERT_FALSE(record.errors.empty());
  EXPECT_NE(record.errors[0].errorInfo.find(".part: Not a directory"), std::string::npos) << record.errors[0].errorInfo;
}

TEST_F(Download, TruncatedAnswersAreResumedOnTheNextTry) {
  Ready();
  s.server->SetFault(Dll().name, Fault::ResetFirst);
  auto downloader = package->CreateResourceDownloader(10, 3);
  LogCapture log;
  DownloadRecord record = s.Download(*downloader);
  // The try that failed is no error of the file, but the log says why it was made again.
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "Fetching " + Dll().name + " again: "));
  EXPECT_TRUE(downloader->Succeeded()) << downloader->Error();
  for (const auto& e : record.errors) ADD_FAILURE() << e.fileName << ": " << e.errorInfo;
  auto requests = s.server->RequestsFor(Dll().name);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "");
  EXPECT_NE(requests[1].range, "");
}

// One bit flipped with the size and time kept: the launch check trusts its record (no rehashing), but
// the load checks the bytes, and the file that fails is set aside so that the next update fetches it.
TEST_F(Download, ADamagedCachedFileFailsItsLoadAndIsSetAsideAndFetchedAgain) {
  Ready();
  auto downloader = package->CreateResourceDownloader(10, 0);
  s.Download(*downloader);
  ASSERT_TRUE(downloader->Succeeded());
  const fs::path cached = s.CacheRoot() / "files" / Dll().name;
  const std::string original = ReadFile(cached);
  std::string bytes = original;
  bytes[10] ^= 1;
  FlipKeepingTime(cached, bytes);
  EXPECT_EQ(package->CreateResourceDownloader(10, 0)->TotalDownloadCount(), 0);

  auto dll = package->LoadAssetSync("HotUpdate.dll");
  EXPECT_FALSE(dll->Succeeded());
  EXPECT_NE(dll->Error().find("does not match the manifest's hash"), std::string::npos) << dll->Error();
  EXPECT_NE(dll->Error().find("fetches it again"), std::string::npos) << dll->Error();
  // Kept, not deleted, and no longer recorded or counted as present.
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_EQ(ReadFile(s.CacheRoot() / "damaged" / Dll().name), bytes);
  EXPECT_EQ(ReadFile(s.CacheRoot() / "verified.txt").find(Dll().name), std::string::npos);

  // The next update run fetches it again.
  const auto nextRun = [&] {
    Restart();
  };
  nextRun();
  s.server->ClearRequests();
  auto again = package->CreateResourceDownloader(10, 0);
  EXPECT_EQ(again->TotalDownloadCount(), 1);
  s.Download(*again);
  ASSERT_TRUE(again->Succeeded()) << again->Error();
  EXPECT_EQ(s.server->RequestsFor(Dll().name).size(), 1u);
  EXPECT_EQ(ReadFile(cached), original);
  EXPECT_TRUE(package->LoadAssetSync("HotUpdate.dll")->Succeeded());

  // With the record not writable (every name its new copy could take is taken), the load still fails
  // with its own reason and the file still leaves the place the record points to.
  FlipKeepingTime(cached, bytes);
  nextRun();  // this run holds the verified bytes in memory; the next one reads the file
  const fs::path record = s.CacheRoot() / "verified.txt";
  const std::vector<fs::path> taken = TakeEveryTemporaryName(record);
  LogCapture log;
  auto unrecorded = package->LoadAssetSync("HotUpdate.dll");
  EXPECT_NE(unrecorded->Error().find("does not match the manifest's hash"), std::string::npos) << unrecorded->Error();
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "cannot rewrite the record of verified files"));
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_EQ(package->CreateResourceDownloader(10, 0)->TotalDownloadCount(), 1);
  for (const fs::path& folder : taken) fs::remove(folder);

  // A file changed in a way the record can see is checked again and found wanting.
  WriteFile(cached, bytes);
  EXPECT_EQ(package->CreateResourceDownloader(10, 0)->TotalDownloadCount(), 1);
}

// A shipped file cannot be moved (the app's folder is not ours to change): it is remembered as
// damaged, and the update fetches it from the server into the cache, in this run and the next.
TEST(HostModeBuiltIn, ADamagedShippedFileIsFetchedFromTheServerInItsPlace) {
  ServedPackage s;
  const PackageManifest manifest = s.Pack(s.source, "v1", s.settings.builtInRoot);
  s.Pack(s.source, "v1", s.versionFolder);
  const std::string name = manifest.FindAsset("HotUpdate.dll")->file;
  const fs::path shipped = s.settings.builtInRoot / name;
  const std::string original = ReadFile(shipped);
  std::string bytes = original;
  bytes[100] ^= 0x08;
  FlipKeepingTime(shipped, bytes);

  auto package = s.HostPackage(s.base, s.base);
  s.UpdateTo(*package, "v1");
  EXPECT_EQ(package->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 0) << "the shipped copy has its size";
  auto dll = package->LoadAssetSync("HotUpdate.dll");
  EXPECT_FALSE(dll->Succeeded());
  EXPECT_NE(dll->Error().find("content server"), std::string::npos) << dll->Error();
  EXPECT_EQ(ReadFile(shipped), bytes) << "the shipped folder is left as it is";

  // Remembered across runs until the cache has a good copy.
  AssetPackageManager::Shutdown();
  s.Configure();
  AssetPackageManager::Initialize();
  package = s.HostPackage(s.base, s.base);
  s.UpdateTo(*package, "v1");
  auto downloader = package->CreateResourceDownloader(10, 3);
  EXPECT_EQ(downloader->TotalDownloadCount(), 1);
  s.Download(*downloader);
  ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
  auto loaded = package->LoadAssetSync("HotUpdate.dll");
  ASSERT_TRUE(loaded->Succeeded()) << loaded->Error();
  EXPECT_EQ(loaded->AssetObject()->Text(), original);
  EXPECT_EQ(package->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 0);

  // A new install brings a new shipped copy (a new time): that one is trusted again.
  fs::remove_all(s.CacheRoot() / "files");
  fs::create_directories(s.CacheRoot() / "files");
  WriteFile(shipped, original);
  fs::last_write_time(shipped, fs::last_write_time(shipped) + std::chrono::seconds(5));
  AssetPackageManager::Shutdown();
  s.Configure();
  AssetPackageManager::Initialize();
  package = s.HostPackage(s.base, s.base);
  s.UpdateTo(*package, "v1");
  EXPECT_EQ(package->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 0);
  EXPECT_TRUE(package->LoadAssetSync("HotUpdate.dll")->Succeeded());
}

TEST(HttpAddresses, PlainHttpOnlyToThisMachine) {
  struct Case {
    std::string url;
    bool allowed;
  };
  for (const Case& c : {Case{"https://cdn.example.com/a", true}, Case{"http://127.0.0.1:8080/a", true},
                        Case{"http://127.1.2.3/a", true}, Case{"http://localhost/a", true}, Case{"http://[::1]/a", true},
                        Case{"http://cdn.example.com/a", false}, Case{"http://127.0.0.1.evil.com/a", false},
                        Case{"http://10.0.0.1/a", false}, Case{"ftp://127.0.0.1/a", false}, Case{"file:///etc/passwd", false}}) {
    EXPECT_EQ(HttpClient::CheckUrl(c.url).empty(), c.allowed) << c.url;
  }
}

TEST_F(Download, DamagedOrLostRecordCostsOneCheckOfTheBytesNotADownload) {
  Ready();
  auto downloader = package->CreateResourceDownloader(10, 0);
  s.Download(*downloader);
  ASSERT_TRUE(downloader->Succeeded());
  const fs::path record = s.CacheRoot() / "verified.txt";
  for (const std::string& damage : {std::string("torn"), std::string("lost")}) {
    SCOPED_TRACE(damage);
    if (damage == "torn") {
      std::ofstream(record, std::ios::app) << Dll().name << "\t12";  // a crash in the middle of a line
      // Touched since: checked again, and recorded after the torn line.
      fs::last_write_time(s.CacheRoot() / "files" / Dll().name, fs::file_time_type::clock::now());
    } else {
      fs::remove(record);
    }
    AssetPackageManager::Shutdown();
    s.Configure();
    AssetPackageManager::Initialize();
    auto again = s.HostPackage(s.base, s.base);
    s.UpdateTo(*again, "v1");
    s.server->ClearRequests();
    EXPECT_EQ(again->CreateResourceDownloader(10, 0)->TotalDownloadCount(), 0);
    EXPECT_TRUE(again->LoadAssetSync("HotUpdate.dll")->Succeeded());
    for (const auto& file : manifest.files) EXPECT_TRUE(s.server->RequestsFor(file.name).empty());
    // The checks were recorded, each on a line of its own.
    const std::string text = ReadFile(record);
    for (const auto& file : manifest.files) EXPECT_NE(text.find(file.name + "\t"), std::string::npos);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
  }
}

// Links planted in the cache lead outside the data folder: whatever the cache writes under such a name
// goes into a file of its own in the link's place, and the link's target keeps its bytes.
namespace {

struct PlantedLinks {
  fs::path outside;
  std::map<fs::path, std::string> victims;  // each link's target, and the bytes it must keep ("": none)

  void Plant(const fs::path& at, bool dangling = false, const std::string& bytes = "") {
    const fs::path target = outside / ("victim" + std::to_string(victims.size()));
    if (!dangling) WriteFile(target, bytes.empty() ? "IMPORTANT SAVE DATA " + target.filename().string() : bytes);
    victims[target] = dangling ? "" : ReadFile(target);
    fs::create_directories(at.parent_path());
    fs::remove(at);
    fs::create_symlink(target, at);
  }
  void ExpectUntouched() const {
    for (const auto& [target, bytes] : victims) {
      if (bytes.empty()) EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << target << " was created through a link";
      else EXPECT_EQ(ReadFile(target), bytes) << target;
    }
  }
};

bool IsRegular(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }

}  // namespace

// A partial file of a download that leads elsewhere (to a file, or to nothing a create would make) is
// replaced: the download goes on, and what lands in files/ is the downloaded file itself.
TEST_F(Download, LinksAtPartialFileNamesAreReplacedNeverWrittenThrough) {
  Ready();
  PlantedLinks links{s.dir / "outside", {}};
  bool dangling = false;
  for (const auto& file : manifest.files) {
    links.Plant(s.CacheRoot() / "temp" / (file.name + ".part"), dangling);
    dangling = !dangling;
  }
  // A second name of a file outside is no partial file of the cache's either.
  const fs::path hardVictim = s.dir / "outside-hard";
  WriteFile(hardVictim, "x");
  const fs::path firstPart = s.CacheRoot() / "temp" / (manifest.files.front().name + ".part");
  fs::remove(firstPart);
  fs::create_hard_link(hardVictim, firstPart);
  auto downloader = package->CreateResourceDownloader(10, 3);
  s.Download(*downloader);
  links.ExpectUntouched();
  EXPECT_EQ(ReadFile(hardVictim), "x");
  ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
  for (const auto& file : manifest.files) {
    const fs::path cached = s.CacheRoot() / "files" / file.name;
    EXPECT_TRUE(IsRegular(cached)) << file.name;
    EXPECT_EQ(Sha256::OfFile(cached).value_or("missing"), file.sha256) << file.name;
  }
  EXPECT_TRUE(package->LoadAssetSync("HotUpdate.dll")->Succeeded());
}

// The record of verified files and the files written whole (the manifest, the app version): a link at
// the record when the cache loads it counts as no record, one planted since is replaced by the whole
// record when lines are added, and nothing is written through a link at any name beside them.
TEST_F(Download, LinksAtTheRecordAndBesideTheCacheFilesAreNeverWrittenThrough) {
  PlantedLinks links{s.dir / "outside", {}};
  const fs::path record = s.CacheRoot() / "verified.txt";
  const std::string manifestName = PackageManifest::ManifestFileName("VorpelAssetBundle", "v1");
  for (const fs::path& at : {s.CacheRoot() / "manifests" / (manifestName + ".tmp"), s.CacheRoot() / "app-version.txt.tmp",
                             s.CacheRoot() / "verified.txt.tmp"})
    links.Plant(at);
  links.Plant(record);
  Ready();
  EXPECT_TRUE(IsRegular(record)) << "a link is no record";
  EXPECT_TRUE(IsRegular(s.CacheRoot() / "manifests" / manifestName));
  EXPECT_TRUE(IsRegular(s.CacheRoot() / "app-version.txt"));

  links.Plant(record);
  auto downloader = package->CreateResourceDownloader(10, 0);
  s.Download(*downloader);
  ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
  links.ExpectUntouched();
  ASSERT_TRUE(IsRegular(record));
  for (const auto& file : manifest.files) EXPECT_NE(ReadFile(record).find(file.name + "\t"), std::string::npos) << file.name;

  // The next run, a link at the record again, to lines that would pass for a record: none of them is
  // believed (a wrong hash for the module here), each file is checked once, nothing is fetched.
  const fs::path dll = s.CacheRoot() / "files" / Dll().name;
  std::uint64_t size = 0;
  const std::int64_t mtime = CacheStore::ModifiedTime(dll, &size);
  links.Plant(record, false, Dll().name + "\t" + std::to_string(size) + "\t" + std::to_string(mtime) + "\t" + std::string(64, '0') + "\n");
  Restart();
  s.server->ClearRequests();
  EXPECT_EQ(package->CreateResourceDownloader(10, 0)->TotalDownloadCount(), 0);
  for (const auto& file : manifest.files) EXPECT_TRUE(s.server->RequestsFor(file.name).empty());
  links.ExpectUntouched();
  ASSERT_TRUE(IsRegular(record));
  EXPECT_NE(ReadFile(record).find(Dll().name + "\t"), std::string::npos);
}

// The name a sink wrote swapped for a link before the move: the link never becomes the cached file.
TEST_F(Download, ATemporaryFileSwappedForALinkIsNeverMovedIntoPlace) {
  Ready();
  const std::string bytes = ReadFile(s.versionFolder / Dll().name);
  const fs::path temp = s.dir / "work" / "file.part";
  const fs::path target = s.dir / "work" / "file";
  const fs::path victim = s.dir / "victim";
  fs::create_directories(temp.parent_path());
  WriteFile(victim, bytes);  // even with the right bytes behind it
  FileSink sink(Dll(), temp, target);
  std::uint64_t from = 1;
  std::string error;
  ASSERT_TRUE(sink.Open(from, error)) << error;
  EXPECT_EQ(from, 0u);
  ASSERT_TRUE(sink.Write(bytes.data(), bytes.size(), error)) << error;
  fs::rename(temp, s.dir / "work" / "written");
  fs::create_symlink(victim, temp);
  EXPECT_FALSE(sink.Complete(error));
  EXPECT_NE(error.find("was replaced while it was written"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_EQ(ReadFile(victim), bytes);
}

TEST_F(Download, ABodyTheMainAddressServesThatIsRefusedFallsBackAndBothReasonsAreKept) {
  manifest = s.Pack(s.source, "v1", s.versionFolder);
  const fs::path bad = s.serverRoot / "bad";
  const std::string manifestName = PackageManifest::ManifestFileName("VorpelAssetBundle", "v1");
  WriteFile(bad / PackageManifest::VersionFileName("VorpelAssetBundle"), "not a version/..");
  std::string tampered = ReadFile(s.versionFolder / manifestName);
  tampered[tampered.size() / 2] ^= 0x01;
  WriteFile(bad / manifestName, tampered);

  package = s.HostPackage(s.server->BaseUrl() + "/bad", s.base);
  auto version = package->RequestPackageVersionAsync(false, 60);
  ASSERT_TRUE(s.Wait(version));
  ASSERT_TRUE(version->Succeeded()) << version->Error();
  EXPECT_EQ(version->PackageVersion(), "v1");
  auto update = package->UpdatePackageManifestAsync("v1", 60);
  ASSERT_TRUE(s.Wait(update));
  ASSERT_TRUE(update->Succeeded()) << update->Error();
  EXPECT_EQ(package->GetPackageVersion(), "v1");
  EXPECT_EQ(s.server->RequestsFor(manifestName).size(), 2u);

  // Refused at the main address, missing at the fallback: the failure names both.
  AssetPackageManager::Shutdown();
  s.Configure();
  AssetPackageManager::Initialize();
  fs::remove_all(s.CacheRoot());
  package = s.HostPackage(s.server->BaseUrl() + "/bad", s.server->BaseUrl() + "/missing");
  update = package->UpdatePackageManifestAsync("v1", 60);
  ASSERT_TRUE(s.Wait(update));
  EXPECT_FALSE(update->Succeeded());
  const std::string& error = update->Error();
  EXPECT_EQ(error.rfind("Failed to update the manifest of VorpelAssetBundle to version \"v1\": ", 0), 0u) << error;
  EXPECT_NE(error.find("; fallback: "), std::string::npos) << error;
  EXPECT_NE(error.find("/missing/" + manifestName), std::string::npos) << error;
  EXPECT_EQ(package->GetPackageVersion(), "");
}

// Anything but a file at a cached file's name (a folder, left by a tool or an old build) is set aside
// as a damaged file is, so that the file can be fetched, instead of failing every update for good.
TEST_F(Download, AFolderAtACachedFilesNameIsSetAsideAndTheFileFetched) {
  Ready();
  const fs::path at = s.CacheRoot() / "files" / Dll().name;
  fs::create_directories(at / "inside");
  WriteFile(at / "inside" / "kept", "a file of its own");
  for (int run = 0; run < 2; ++run) {
    auto downloader = package->CreateResourceDownloader(10, 0);
    s.Download(*downloader);
    ASSERT_TRUE(downloader->Succeeded()) << "run " << run << ": " << downloader->Error();
  }
  ASSERT_TRUE(IsRegular(at));
  EXPECT_EQ(Sha256::OfFile(at).value_or("missing"), Dll().sha256);
  auto dll = package->LoadAssetSync("HotUpdate.dll");
  ASSERT_TRUE(dll->Succeeded()) << dll->Error();
  // What the folder held is kept aside, not deleted.
  bool kept = false;
  for (const auto& entry : fs::recursive_directory_iterator(s.CacheRoot() / "damaged"))
    kept = kept || (entry.path().filename() == "kept" && ReadFile(entry.path()) == "a file of its own");
  EXPECT_TRUE(kept);
}

// A run killed in the middle of a whole-file write leaves its temporary file; the next one to open the
// cache removes it, and only it.
TEST_F(Download, TemporaryFilesOfARunThatDiedAreRemovedWhenTheCacheOpens) {
  Ready();
  auto first = package->CreateResourceDownloader(10, 0);
  s.Download(*first);
  ASSERT_TRUE(first->Succeeded()) << first->Error();
  const std::string gone = std::to_string(vorpel_test::GonePid());
  const fs::path left[] = {s.CacheRoot() / ("verified.txt.tmp-" + gone + "-0"),
                           s.CacheRoot() / "manifests" / ("VorpelAssetBundle_v1.json.tmp-" + gone + "-3")};
  const fs::path mine = s.CacheRoot() / ("verified.txt.tmp-" + std::to_string(::getpid()) + "-0");
  for (const fs::path& file : {left[0], left[1], mine}) {
    WriteFile(file, "half a record");
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  Restart();
  for (const fs::path& file : left) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(mine)) << "a live writer's file is its own";
  EXPECT_EQ(package->CreateResourceDownloader(10, 0)->TotalDownloadCount(), 0);
}

// Content that came in but whose acceptance cannot be recorded (a full disk) fails the download with
// that reason, not silently; the next run, with nothing to fetch, records it.
TEST_F(Download, AVersionWhoseAcceptanceCannotBeRecordedFailsTheDownloadSayingWhy) {
  Ready();
  const std::vector<fs::path> taken = TakeEveryTemporaryName(s.CacheRoot() / "accepted-signing-time.txt");
  LogCapture log;
  auto downloader = package->CreateResourceDownloader(10, 0);
  s.Download(*downloader);
  EXPECT_FALSE(downloader->Succeeded());
  EXPECT_NE(downloader->Error().find("the downloaded version could not be recorded as accepted: cannot write"), std::string::npos)
      << downloader->Error();
  EXPECT_TRUE(log.Contains(LogLevel::Error, "the downloaded version could not be recorded as accepted"));
  for (const fs::path& folder : taken) fs::remove(folder);
  Restart();
  auto again = package->CreateResourceDownloader(10, 0);
  EXPECT_EQ(again->TotalDownloadCount(), 0);
  s.Download(*again);
  EXPECT_TRUE(again->Succeeded()) << again->Error();
  EXPECT_TRUE(IsRegular(s.CacheRoot() / "accepted-signing-time.txt"));
}

// A pipe or a folder at one of the cache's own files, or a file at one of its folders (left by a tool,
// or planted), is taken for none and replaced: opening a pipe to read would wait for good for a writer,
// and a folder the cache cannot write over stopped every run.
// A pipe put at a package file's name between a reader's check of the name and its open (a tool or a
// hand in the cache folder) holds no reader: each opens without waiting and takes only a regular file.
// A reader held in its open is let go after a while (the pipe opened at both ends), so that a fault
// shows as a slow read, not as a test that never ends.
TEST_F(Download, APipeSwappedInAfterAFilesCheckHoldsNoReader) {
  Ready();
  auto downloader = package->CreateResourceDownloader(10, 0);
  s.Download(*downloader);
  ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
  const fs::path cached = s.CacheRoot() / "files" / Dll().name, pipe = s.dir / "swap.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto letGo = [&] {
    for (const fs::path& at : {cached, pipe}) {
      struct stat st {};
      if (::stat(at.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
      const int fd = ::open(at.c_str(), O_RDWR | O_NONBLOCK);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (fd >= 0) ::close(fd);
    }
  };
  const auto seconds = [](auto&& read) {
    const auto start = std::chrono::steady_clock::now();
    read();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  {
    // The rehash of a recorded file and the mapping of a patch's older file, given the pipe itself.
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      letGo();
    });
    MappedFile mapped;
    EXPECT_LT(seconds([&] { EXPECT_FALSE(Sha256::OfFile(pipe)); }), 1.0);
    EXPECT_LT(seconds([&] { EXPECT_FALSE(mapped.Open(pipe)); }), 1.0);
    later.join();
  }
  // A load from a fresh start (nothing held in memory), while the file and the pipe trade names as fast
  // as they can for two seconds.
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) ::renameat2(AT_FDCWD, cached.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE);
    done = true;
    letGo();
  });
  double slowest = 0;
  int loads = 0;
  while (!done) {
    Restart();
    slowest = std::max(slowest, seconds([&] { package->LoadAssetSync("HotUpdate.dll"); }));
    ++loads;
  }
  swapper.join();
  EXPECT_LT(slowest, 1.0) << "a load waited on the pipe (" << loads << " loads)";
}

TEST_F(Download, APipeOrAFolderAtOneOfTheCachesOwnFilesIsTakenForNoneAndReplaced) {
  Ready();
  auto first = package->CreateResourceDownloader(10, 0);
  s.Download(*first);
  ASSERT_TRUE(first->Succeeded()) << first->Error();
  const std::string manifestName = PackageManifest::ManifestFileName("VorpelAssetBundle", "v1");
  const auto pipe = [](const fs::path& at) { return ::mkfifo(at.c_str(), 0600) == 0; };
  const auto folder = [](const fs::path& at) {
    WriteFile(at / "inside", "left here");
    return fs::is_directory(at);
  };
  const std::pair<std::string, std::function<bool(const fs::path&)>> cases[] = {
      {"app-version.txt", pipe},       {"accepted-signing-time.txt", pipe},   {"verified.txt", pipe},
      {"manifests/" + manifestName, pipe}, {"app-version.txt", folder},     {"accepted-signing-time.txt", folder},
      {"verified.txt", folder},        {"manifests/" + manifestName, folder},
  };
  for (const auto& [name, plant] : cases) {
    SCOPED_TRACE(name);
    const fs::path at = s.CacheRoot() / name;
    ASSERT_TRUE(IsRegular(at));
    fs::remove(at);
    ASSERT_TRUE(plant(at));
    Restart();
    auto downloader = package->CreateResourceDownloader(10, 0);
    s.Download(*downloader);
    EXPECT_TRUE(downloader->Succeeded()) << downloader->Error();
    EXPECT_TRUE(IsRegular(at));
    EXPECT_TRUE(package->LoadAssetSync("HotUpdate.dll")->Succeeded());
  }
  // A file where the cache keeps its files or partial transfers, where the package's cache is, or
  // where the caches of all packages are: the folder is made again.
  for (const fs::path& at : {s.CacheRoot() / "files", s.CacheRoot() / "temp", s.CacheRoot(), s.CacheRoot().parent_path()}) {
    SCOPED_TRACE(at.string());
    fs::remove_all(at);
    WriteFile(at, "not a folder");
    Restart();
    auto downloader = package->CreateResourceDownloader(10, 0);
    s.Download(*downloader);
    EXPECT_TRUE(downloader->Succeeded()) << downloader->Error();
    EXPECT_TRUE(fs::is_directory(at));
    EXPECT_TRUE(package->LoadAssetSync("HotUpdate.dll")->Succeeded());
  }
  // A link at the files' folder is the user's setup (a cache moved to another disk): it stays, and so
  // does its target's content, whether that target is there or not.
  const fs::path elsewhere = s.dir / "elsewhere";
  fs::rename(s.CacheRoot() / "files", elsewhere);
  fs::create_directory_symlink(elsewhere, s.CacheRoot() / "files");
  Restart();
  EXPECT_EQ(package->CreateResourceDownloader(10, 0)->TotalDownloadCount(), 0);
  fs::rename(elsewhere, s.dir / "unplugged");
  try {
    Restart();
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(fs::is_symlink(s.CacheRoot() / "files"));
  fs::rename(s.dir / "unplugged", elsewhere);
  Restart();
  EXPECT_EQ(package->CreateResourceDownloader(10, 0)->TotalDownloadCount(), 0);
}
