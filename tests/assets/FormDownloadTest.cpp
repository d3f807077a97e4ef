// Which form of each file a device fetches, seen in the loopback server's request log: a patch when
// it holds the starting file verified, else the compressed file, else the plain one; a form whose
// bytes fail gives way to the next, and what lands in the cache is always the signed content.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "AssetTestSupport.h"
#include "assets/BinaryDiff.h"
#include "assets/PackageBuilder.h"
#include "assets/Sha256.h"
#include "engine/EngineLog.h"

using namespace assets_test;
namespace fs = std::filesystem;

namespace {

std::string Data(int step) { return CardsJson(3000, step); }

struct Forms : ServedPackage {
  std::map<std::string, PackageManifest> versions;

  // Step 1 and 2 differ in the module (a rebuild), the data (one edit) and the noise (all new).
  const PackageManifest& Publish(const std::string& version, int step, std::int64_t signedAt = 0) {
    ContentSource content(dir / ("src-" + version));
    content.Add("HotUpdate.dll", "code/HotUpdate.dll", ReadFile(step == 1 ? REBUILT_MODULE_1 : REBUILT_MODULE_2))
        .Add("Data", "data.json", Data(step))
        .Add("Noise", "noise.bin", PatternBytes(30000, 40 + step));
    return versions[version] = PackAt(content, version, versionFolder, signedAt != 0 ? signedAt : 1000 * step);
  }
  const ManifestFile& File(const std::string& version, const std::string& location) {
    const PackageManifest& m = versions.at(version);
    return *m.FindFile(m.FindAsset(location)->file);
  }
  // The names the server was asked for, without the version and manifest files, in the order of
  // their first request (files go side by side, so only a file's own forms keep an order).
  std::vector<std::string> Fetched() {
    std::vector<std::string> names;
    for (const auto& r : server->Requests()) {
      const std::string name = r.path.substr(r.path.rfind('/') + 1);
      if (name.ends_with(".version") || name.ends_with(".manifest")) continue;
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
  }
  std::shared_ptr<ResourcePackage> package;
  std::shared_ptr<ResourceDownloader> Take(const std::string& version, int tries = 3) {
    if (!package) package = HostPackage(base, base);
    server->ClearRequests();
    UpdateTo(*package, version);
    auto downloader = package->CreateResourceDownloader(10, tries);
    Download(*downloader);
    return downloader;
  }
  void ExpectContentOf(const std::string& version) {
    for (const auto& location : {"HotUpdate.dll", "Data", "Noise"}) {
      const ManifestFile& f = File(version, location);
      EXPECT_EQ(Sha256::OfFile(CacheRoot() / "files" / f.name).value_or("missing"), f.sha256) << location;
    }
    EXPECT_TRUE(fs::is_empty(CacheRoot() / "temp")) << "nothing half-built or half-fetched is left";
  }
};

std::string PatchName(const ManifestFile& file) { return file.patches.at(0).name; }

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(FormDownload, AHeldStartingFileGetsThePatchAndTheRestTheirCheapestForm) {
  Forms s;
  s.Publish("v1", 1);
  auto first = s.Take("v1");
  ASSERT_TRUE(first->Succeeded()) << first->Error();
  const ManifestFile& module1 = s.File("v1", "HotUpdate.dll");
  const ManifestFile& data1 = s.File("v1", "Data");
  ASSERT_TRUE(module1.compressed && data1.compressed);
  EXPECT_EQ(Sorted(s.Fetched()), Sorted({module1.compressed->name, data1.compressed->name, s.File("v1", "Noise").name}));
  EXPECT_EQ(first->TotalDownloadBytes(),
            static_cast<std::int64_t>(module1.compressed->size + data1.compressed->size + s.File("v1", "Noise").size));

  s.Publish("v2", 2);
  const ManifestFile& module2 = s.File("v2", "HotUpdate.dll");
  const ManifestFile& data2 = s.File("v2", "Data");
  const ManifestFile& noise2 = s.File("v2", "Noise");
  ASSERT_EQ(module2.patches.size(), 1u);
  ASSERT_EQ(data2.patches.size(), 1u);
  EXPECT_TRUE(noise2.patches.empty()) << "a patch of unrelated bytes is no cheaper than the file";
  auto second = s.Take("v2");
  ASSERT_TRUE(second->Succeeded()) << second->Error();
  EXPECT_EQ(Sorted(s.Fetched()), Sorted({PatchName(module2), PatchName(data2), noise2.name}));
  const std::int64_t transfer = static_cast<std::int64_t>(module2.patches[0].size + data2.patches[0].size + noise2.size);
  EXPECT_EQ(second->TotalDownloadBytes(), transfer);
  EXPECT_EQ(second->CurrentDownloadBytes(), transfer);
  const auto fetched = second->FetchedForms();
  EXPECT_EQ(fetched.patches, 2);
  EXPECT_EQ(fetched.compressed, 0);
  EXPECT_EQ(fetched.plain, 1);
  EXPECT_EQ(fetched.transferBytes, transfer);
  EXPECT_EQ(fetched.contentBytes, static_cast<std::int64_t>(module2.size + data2.size + noise2.size));
  s.ExpectContentOf("v2");
  auto dll = s.package->LoadAssetSync("HotUpdate.dll", AssetType::RawBytes);
  ASSERT_TRUE(dll->Succeeded()) << dll->Error();
  EXPECT_EQ(dll->AssetObject()->Bytes().size(), module2.size);
}

TEST(FormDownload, WithoutAGoodStartingFileTheCompressedFileIsFetched) {
  // A device that never held v1, and one whose copy of v1's module changed on disk.
  for (bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged starting file" : "no starting file");
    Forms s;
    s.Publish("v1", 1);
    if (damaged) {
      ASSERT_TRUE(s.Take("v1")->Succeeded());
      const fs::path held = s.CacheRoot() / "files" / s.File("v1", "HotUpdate.dll").name;
      std::string bytes = ReadFile(held);
      bytes[bytes.size() / 2] ^= 1;
      WriteFile(held, bytes);
    }
    s.Publish("v2", 2);
    auto downloader = s.Take("v2");
    ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
    EXPECT_EQ(Sorted(s.Fetched()), Sorted({s.File("v2", "HotUpdate.dll").compressed->name,
                                           damaged ? PatchName(s.File("v2", "Data")) : s.File("v2", "Data").compressed->name,
                                           s.File("v2", "Noise").name}));
    s.ExpectContentOf("v2");
  }
}

// A starting file damaged with its size and time kept passes the launch check, and its patch is
// fetched; once that patch, checked against its signed hash, rebuilds other bytes, the starting file is
// what is damaged: it is set aside, so that it is neither a starting file nor content again.
TEST(FormDownload, AStartingFileThatItsPatchShowsDamagedIsSetAside) {
  Forms s;
  s.Publish("v1", 1);
  ASSERT_TRUE(s.Take("v1")->Succeeded());
  const ManifestFile module1 = s.File("v1", "HotUpdate.dll");
  const fs::path held = s.CacheRoot() / "files" / module1.name;
  const auto written = fs::last_write_time(held);
  std::string bytes = ReadFile(held);
  bytes[bytes.size() / 2] ^= 1;
  WriteFile(held, bytes);
  fs::last_write_time(held, written);
  s.Publish("v2", 2);
  LogCapture log;
  auto second = s.Take("v2");
  ASSERT_TRUE(second->Succeeded()) << second->Error();
  const ManifestFile& module2 = s.File("v2", "HotUpdate.dll");
  const auto fetched = s.Fetched();
  EXPECT_NE(std::find(fetched.begin(), fetched.end(), PatchName(module2)), fetched.end());
  EXPECT_NE(std::find(fetched.begin(), fetched.end(), module2.compressed->name), fetched.end());
  s.ExpectContentOf("v2");
  EXPECT_TRUE(log.Contains(LogLevel::Warning, "the file " + module1.name + " is damaged"));
  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ(ReadFile(s.CacheRoot() / "verified.txt").find(module1.name), std::string::npos);
  // The older content published again (a roll-back): the file is fetched, not taken as held.
  s.Publish("v3", 1, 3000);
  auto third = s.Take("v3");
  ASSERT_TRUE(third->Succeeded()) << third->Error();
  EXPECT_GE(third->TotalDownloadCount(), 1);
  s.ExpectContentOf("v3");
}

// A patch that the publisher signed but made from other bytes rebuilds other content too: where the
// starting file's own bytes check out, the patch is to blame, not the file, which stays verified.
TEST(FormDownload, APatchMadeFromOtherBytesLeavesAGoodStartingFileInPlace) {
  Forms s;
  s.Publish("v1", 1);
  ASSERT_TRUE(s.Take("v1")->Succeeded());
  const ManifestFile module1 = s.File("v1", "HotUpdate.dll");
  s.Publish("v2", 2);
  const fs::path manifestPath = s.versionFolder / "VorpelAssetBundle_v2.manifest";
  PackageManifest m = PackageManifest::ParseUnsigned(ReadFile(manifestPath));
  ManifestFile& module2 = m.files.at(static_cast<std::size_t>(m.FindFile(s.File("v2", "HotUpdate.dll").name) - m.files.data()));
  ASSERT_EQ(module2.patches.size(), 1u);
  ManifestPatch& patch = module2.patches[0];
  ASSERT_EQ(patch.fromSha256, module1.sha256);
  // Bytes changed all through, so that what the patch rebuilds from the real file is other content
  // wherever its matches fall.
  std::string other = ReadFile(REBUILT_MODULE_1);
  for (std::size_t i = 0; i < other.size(); i += 64) other[i] ^= 0x55;
  const std::string bytes = BinaryDiff::MakeCompact(other, ReadFile(REBUILT_MODULE_2));
  patch.kind = PatchKind::Difference;
  patch.size = bytes.size();
  patch.sha256 = Sha256::OfBytes(bytes);
  WriteFile(s.versionFolder / patch.name, bytes);
  WriteFile(manifestPath, m.Sign(s.keys.secretKey));

  LogCapture log;
  auto second = s.Take("v2");
  ASSERT_TRUE(second->Succeeded()) << second->Error();
  const auto fetched = s.Fetched();
  EXPECT_NE(std::find(fetched.begin(), fetched.end(), patch.name), fetched.end());
  EXPECT_NE(std::find(fetched.begin(), fetched.end(), module2.compressed->name), fetched.end());
  s.ExpectContentOf("v2");
  EXPECT_FALSE(log.Contains(LogLevel::Warning, "is damaged"));
  const fs::path held = s.CacheRoot() / "files" / module1.name;
  EXPECT_EQ(Sha256::OfFile(held).value_or("missing"), module1.sha256);
  EXPECT_NE(ReadFile(s.CacheRoot() / "verified.txt").find(module1.name), std::string::npos);
}

// A starting file that the same download replaced with other content of its name (one file after
// the other here) is not the file the patch read: it stays, and so does the version's completeness.
TEST(FormDownload, AStartingFileReplacedByTheSameDownloadIsNotSetAside) {
  Forms s;
  const std::string a = ReadFile(REBUILT_MODULE_1), b = ReadFile(REBUILT_MODULE_2);
  ContentSource one(s.dir / "one");
  one.Add("HotUpdate.dll", "code/HotUpdate.dll", a);
  s.versions["v1"] = s.PackAt(one, "v1", s.versionFolder, 1000);
  ASSERT_TRUE(s.Take("v1")->Succeeded());
  const std::string x = s.File("v1", "HotUpdate.dll").name;
  // v2, made by hand: the name x now holds b, and "Copy" (listed after it) holds a's content rebuilt
  // by a patch from a, whose starting file the device holds at x.
  std::string c = a;
  c[c.size() / 2] ^= 1;
  const std::string patchBytes = BinaryDiff::MakeCompact(a, c);
  PackageManifest m;
  m.packageName = "VorpelAssetBundle";
  m.packageVersion = "v2";
  m.signedAt = 2000;
  ManifestFile fx{x, b.size(), Sha256::OfBytes(b)};
  ManifestFile fc{"copy.bin", c.size(), Sha256::OfBytes(c)};
  ManifestPatch p;
  p.name = "copy.bdiff";
  p.size = patchBytes.size();
  p.sha256 = Sha256::OfBytes(patchBytes);
  p.kind = PatchKind::Difference;
  p.fromSize = a.size();
  p.fromSha256 = Sha256::OfBytes(a);
  fc.patches.push_back(p);
  m.files = {fx, fc};
  m.assets = {{"HotUpdate.dll", x, AssetType::RawBytes}, {"Copy", "copy.bin", AssetType::RawBytes}};
  WriteFile(s.versionFolder / x, b);
  WriteFile(s.versionFolder / "copy.bin", c);
  WriteFile(s.versionFolder / "copy.bdiff", patchBytes);
  WriteFile(s.versionFolder / "VorpelAssetBundle_v2.manifest", PackageManifest::Parse(m.Serialize()).Sign(s.keys.secretKey));
  WriteFile(s.versionFolder / "VorpelAssetBundle.version", "v2\n");

  s.UpdateTo(*s.package, "v2");
  auto downloader = s.package->CreateResourceDownloader(1, 3);
  s.Download(*downloader);
  ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
  EXPECT_EQ(Sha256::OfFile(s.CacheRoot() / "files" / x).value_or("missing"), fx.sha256);
  EXPECT_EQ(Sha256::OfFile(s.CacheRoot() / "files" / "copy.bin").value_or("missing"), fc.sha256);
  EXPECT_FALSE(fs::exists(s.CacheRoot() / "damaged" / x));
}

// The damaged starting file is content of the new version too (another location keeps it): the
// download that set it aside does not call that version complete, and the next one fetches it.
TEST(FormDownload, AStartingFileSetAsideThatTheVersionStillUsesLeavesItIncomplete) {
  Forms s;
  const std::string x = ReadFile(REBUILT_MODULE_1);
  ContentSource one(s.dir / "one"), two(s.dir / "two");
  one.Add("HotUpdate.dll", "code/HotUpdate.dll", x).Add("Copy", "copy.bin", x);
  two.Add("HotUpdate.dll", "code/HotUpdate.dll", ReadFile(REBUILT_MODULE_2)).Add("Copy", "copy.bin", x);
  s.versions["v1"] = s.PackAt(one, "v1", s.versionFolder, 1000);
  ASSERT_TRUE(s.Take("v1")->Succeeded());
  const fs::path held = s.CacheRoot() / "files" / s.File("v1", "Copy").name;
  const auto written = fs::last_write_time(held);
  std::string bytes = ReadFile(held);
  bytes[bytes.size() / 2] ^= 1;
  WriteFile(held, bytes);
  fs::last_write_time(held, written);
  s.versions["v2"] = s.PackAt(two, "v2", s.versionFolder, 2000);
  ASSERT_FALSE(s.File("v2", "HotUpdate.dll").patches.empty());
  auto second = s.Take("v2");
  EXPECT_FALSE(second->Succeeded());
  EXPECT_NE(second->Error().find("found damaged during the download and set aside, so the version is not complete here: " +
                                 s.File("v2", "Copy").name),
            std::string::npos)
      << second->Error();
  auto third = s.Take("v2");
  ASSERT_TRUE(third->Succeeded()) << third->Error();
  for (const auto& location : {"HotUpdate.dll", "Copy"}) {
    const ManifestFile& f = s.File("v2", location);
    EXPECT_EQ(Sha256::OfFile(s.CacheRoot() / "files" / f.name).value_or("missing"), f.sha256) << location;
  }
}

// Each failing form is refused and the next one is fetched; the cache gets the signed content.
TEST(FormDownload, AFormThatFailsGivesWayToTheNext) {
  struct Case {
    const char* name;
    TestServer::Fault fault;
    bool onCompressed;  // the compressed form fails too, so the plain file is the one left
  };
  for (const Case& c : {Case{"tampered patch", TestServer::Fault::WrongBytes, false},
                        Case{"truncated patch", TestServer::Fault::Truncate, false},
                        Case{"oversized patch", TestServer::Fault::Oversize, false},
                        Case{"patch and compressed file tampered", TestServer::Fault::WrongBytes, true}}) {
    SCOPED_TRACE(c.name);
    Forms s;
    s.Publish("v1", 1);
    ASSERT_TRUE(s.Take("v1")->Succeeded());
    s.Publish("v2", 2);
    const ManifestFile& module = s.File("v2", "HotUpdate.dll");
    s.server->SetFault(PatchName(module), c.fault);
    if (c.onCompressed) s.server->SetFault(module.compressed->name, c.fault);
    LogCapture log;
    auto downloader = s.Take("v2", 1);
    ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
    const auto fetched = s.Fetched();
    auto position = [&](const std::string& name) { return std::find(fetched.begin(), fetched.end(), name) - fetched.begin(); };
    ASSERT_LT(position(PatchName(module)), static_cast<long>(fetched.size()));
    EXPECT_LT(position(PatchName(module)), position(module.compressed->name));
    EXPECT_EQ(position(module.name) < static_cast<long>(fetched.size()), c.onCompressed) << "the plain file only when needed";
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "could not be used")) << "the failed form is logged";
    EXPECT_EQ(downloader->FetchedForms().patches, 1) << "the data file's patch";
    s.ExpectContentOf("v2");
  }
}

// A disk that refuses the transfer's bytes (full, or past the size a process may write) is no fault of
// the form: the patch is tried again as often as any form, not given up for a file many times its size
// at the first failed write.
TEST(FormDownload, AFullDiskDoesNotCountAgainstAPatch) {
  Forms s;
  s.Publish("v1", 1);
  ASSERT_TRUE(s.Take("v1")->Succeeded());
  s.Publish("v2", 2);
  const ManifestFile& module = s.File("v2", "HotUpdate.dll");
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = was;
  small.rlim_cur = 64;  // every file write past its first 64 bytes fails, as on a full disk
  s.server->ClearRequests();
  s.UpdateTo(*s.package, "v2");
  auto downloader = s.package->CreateResourceDownloader(10, 2);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  s.Download(*downloader);
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::signal(SIGXFSZ, previous);
  EXPECT_FALSE(downloader->Succeeded());
  EXPECT_NE(downloader->Error().find("disk full?"), std::string::npos) << downloader->Error();
  std::size_t patchTries = 0;
  for (const auto& r : s.server->Requests())
    if (r.path.ends_with("/" + PatchName(module))) ++patchTries;
  EXPECT_EQ(patchTries, 3u) << "one try and two more";
}

// A starting file damaged in a way its record cannot see (same size and time) gives the patch
// other bytes: the content check refuses them before anything is renamed, and the compressed file
// follows. A patch cut off mid-transfer resumes, and the rebuilt file is still checked whole.
TEST(FormDownload, ContentIsCheckedAfterDecodingAndAResumedPatchIsRebuiltWhole) {
  {
    Forms s;
    s.Publish("v1", 1);
    ASSERT_TRUE(s.Take("v1")->Succeeded());
    const fs::path held = s.CacheRoot() / "files" / s.File("v1", "Data").name;
    struct stat before;
    ASSERT_EQ(::stat(held.c_str(), &before), 0);
    std::string bytes = ReadFile(held);
    bytes[25000] = bytes[25000] == 'h' ? 'H' : 'h';
    WriteFile(held, bytes);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, held.c_str(), times, 0), 0);
    s.Publish("v2", 2);
    LogCapture log;
    auto downloader = s.Take("v2", 0);
    ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
    const ManifestFile& data = s.File("v2", "Data");
    const auto fetched = s.Fetched();
    EXPECT_NE(std::find(fetched.begin(), fetched.end(), PatchName(data)), fetched.end());
    EXPECT_NE(std::find(fetched.begin(), fetched.end(), data.compressed->name), fetched.end());
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "do not match the hash of " + data.name));
    s.ExpectContentOf("v2");
  }
  {
    Forms s;
    s.Publish("v1", 1);
    ASSERT_TRUE(s.Take("v1")->Succeeded());
    s.Publish("v2", 2);
    const ManifestFile& module = s.File("v2", "HotUpdate.dll");
    s.server->SetFault(PatchName(module), TestServer::Fault::ResetFirst);
    auto downloader = s.Take("v2", 1);
    ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
    const auto requests = s.server->RequestsFor(PatchName(module));
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].range.empty()) << "the second try asks for the rest";
    EXPECT_EQ(downloader->FetchedForms().patches, 2);
    s.ExpectContentOf("v2");
  }
}

// Links planted at the names a decoded file is built under (the transfer of its compressed form and
// the rebuilt content) lead outside the data folder: both are replaced by files of the cache's own,
// the targets keep their bytes, and the cache holds the signed content as regular files.
TEST(FormDownload, LinksAtTheTemporaryNamesAreReplacedNeverWrittenThrough) {
  Forms s;
  s.Publish("v1", 1);
  std::vector<std::pair<fs::path, std::string>> victims;
  const auto plant = [&](const std::string& name) {
    const fs::path target = s.dir / ("victim-" + name);
    WriteFile(target, "OTHER IMPORTANT DATA " + name);
    victims.emplace_back(target, ReadFile(target));
    fs::create_directories(s.CacheRoot() / "temp");
    fs::create_symlink(target, s.CacheRoot() / "temp" / (name + ".part"));
  };
  for (const auto& location : {"HotUpdate.dll", "Data"}) {
    const ManifestFile& f = s.File("v1", location);
    ASSERT_TRUE(f.compressed) << location;
    plant(f.name);
    plant(f.compressed->name);
  }
  auto downloader = s.Take("v1");
  for (const auto& [target, bytes] : victims) EXPECT_EQ(ReadFile(target), bytes) << target;
  ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
  EXPECT_EQ(downloader->FetchedForms().compressed, 2) << "the decoded forms were the ones fetched";
  for (const auto& location : {"HotUpdate.dll", "Data", "Noise"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.CacheRoot() / "files" / s.File("v1", location).name))) << location;
  s.ExpectContentOf("v1");
}
