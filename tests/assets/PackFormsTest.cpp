#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <set>
#include <vector>

#include "AssetTestSupport.h"
#include "assets/BinaryPatcher.h"
#include "assets/PackageBuilder.h"
#include "assets/PackageKeys.h"
#include "assets/Sha256.h"
#include "assets/ZstdCodec.h"
#include "tests/support/CommandLine.h"

using namespace assets_test;
namespace fs = std::filesystem;

namespace {

// A large JSON data file, edited in one place per step.
std::string Data(int step) { return CardsJson(4000, step); }

std::string Module(int step) { return ReadFile(step == 1 ? REBUILT_MODULE_1 : REBUILT_MODULE_2); }

struct Site : AssetFixture {
  fs::path out = dir / "site";

  PackageManifest PackStep(const std::string& version, int step, int patches = 3, std::int64_t signedAt = 0,
                           PackageBuilder::Report* report = nullptr) {
    ContentSource source(dir / ("src-" + version));
    source.Add("HotUpdate.dll", "code/HotUpdate.dll", Module(step))
        .Add("Data", "data/cards.json", Data(step))
        .Add("Noise", "noise.bin", PatternBytes(20000, 7));
    return PackAt(source, version, out, signedAt, patches, report);
  }

  const ManifestFile& FileAt(const PackageManifest& m, const std::string& location) {
    return *m.FindFile(m.FindAsset(location)->file);
  }

  // Every form the manifest names is in the folder as named, and decodes to the content.
  void ExpectFormsRebuild(const PackageManifest& m) {
    for (const auto& file : m.files) {
      SCOPED_TRACE(file.name);
      const std::string content = ReadFile(out / file.name);
      EXPECT_EQ(Sha256::OfBytes(content), file.sha256);
      auto check = [&](const ManifestForm& form) {
        const std::string bytes = ReadFile(out / form.name);
        EXPECT_EQ(bytes.size(), form.size);
        EXPECT_EQ(Sha256::OfBytes(bytes), form.sha256);
        return bytes;
      };
      if (file.compressed) {
        EXPECT_EQ(ZstdCodec::Decompress(check(*file.compressed), file.size), content);
      }
      for (const auto& patch : file.patches) {
        const std::string bytes = check(patch);
        const std::string base = ReadFile(out / (patch.fromSha256.substr(0, 32) + ".bundle"));
        ASSERT_EQ(Sha256::OfBytes(base), patch.fromSha256);
        std::string rebuilt;
        if (patch.kind == PatchKind::ZstdReference) {
          rebuilt = ZstdCodec::Decompress(bytes, file.size, base);
        } else {
          BinaryPatcher patcher(file.size, [&rebuilt](std::string_view b) { rebuilt.append(b); }, base);
          patcher.Feed(bytes);
          patcher.Finish();
        }
        EXPECT_EQ(rebuilt, content);
      }
    }
  }
};

// The server announces `version` and the package updates its manifest to it: "" when it did, else why
// not.
std::string Announced(ServedPackage& s, ResourcePackage& package, const std::string& version) {
  WriteFile(s.versionFolder / "VorpelAssetBundle.version", version + "\n");
  auto op = package.UpdatePackageManifestAsync(version, 60);
  EXPECT_TRUE(s.Wait(op));
  return op->Succeeded() ? std::string() : op->Error();
}

// The app started again (after an app update, or with another built-in folder): a new manager and
// package over the same cache.
std::shared_ptr<ResourcePackage> Restarted(ServedPackage& s) {
  AssetPackageManager::Shutdown();
  s.Configure();
  AssetPackageManager::Initialize();
  return s.HostPackage(s.base, s.base);
}

}  // namespace

TEST(PackForms, ChangedFilesGetPatchesFromTheNewestVersionsAndCompressibleOnesACompressedForm) {
  Site s;
  PackageBuilder::Report report;
  PackageManifest v1 = s.PackStep("v1", 1, 3, 1000, &report);
  EXPECT_EQ(report.patches, 0);
  PackageManifest v2 = s.PackStep("v2", 2, 3, 2000, &report);
  PackageManifest v3 = s.PackStep("v3", 3, 3, 3000);
  EXPECT_EQ(v3.signedAt, 3000);

  // The JSON compresses and changed every step; the noise neither compresses nor changes.
  const ManifestFile& data3 = s.FileAt(v3, "Data");
  ASSERT_TRUE(data3.compressed.has_value());
  EXPECT_LT(data3.compressed->size, data3.size / 5);
  ASSERT_EQ(data3.patches.size(), 2u) << "from v2's and v1's JSON";
  for (const auto& p : data3.patches) EXPECT_LT(p.size, data3.compressed->size / 10);
  EXPECT_EQ(data3.patches[0].fromSha256, s.FileAt(v2, "Data").sha256);
  EXPECT_EQ(data3.patches[1].fromSha256, s.FileAt(v1, "Data").sha256);
  const ManifestFile& noise = s.FileAt(v3, "Noise");
  EXPECT_FALSE(noise.compressed.has_value());
  EXPECT_TRUE(noise.patches.empty());
  // The module changed between v1 and v2 only: v3's is v2's file, patched from v1's alone.
  const ManifestFile& module2 = s.FileAt(v2, "HotUpdate.dll");
  ASSERT_EQ(module2.patches.size(), 1u);
  EXPECT_EQ(module2.patches[0].fromSha256, s.FileAt(v1, "HotUpdate.dll").sha256);
  EXPECT_EQ(s.FileAt(v3, "HotUpdate.dll").sha256, module2.sha256);
  ASSERT_EQ(s.FileAt(v3, "HotUpdate.dll").patches.size(), 1u);
  s.ExpectFormsRebuild(v2);
  s.ExpectFormsRebuild(v3);

  // Fewer versions back, or none.
  PackageManifest v4one = s.PackStep("v4", 1, 1, 4000);
  ASSERT_EQ(s.FileAt(v4one, "Data").patches.size(), 1u);
  EXPECT_EQ(s.FileAt(v4one, "Data").patches[0].fromSha256, data3.sha256);
  PackageManifest v5none = s.PackStep("v5", 2, 0, 5000);
  for (const auto& f : v5none.files) EXPECT_TRUE(f.patches.empty());
}

// A patch no cheaper than the file's other forms is not offered, and not left in the folder either:
// every file there is one that a manifest names.
TEST(PackForms, NoFileIsWrittenThatNoManifestNames) {
  Site s;
  std::vector<PackageManifest> versions;
  for (int step = 1; step <= 2; ++step) {
    ContentSource source(s.dir / ("noise-" + std::to_string(step)));
    source.Add("Noise", "noise.bin", PatternBytes(20000, 70 + step)).Add("Data", "data.json", Data(step));
    versions.push_back(s.PackAt(source, "n" + std::to_string(step), s.out, 1000 * step));
  }
  ASSERT_TRUE(s.FileAt(versions[1], "Noise").patches.empty()) << "unrelated bytes patch no cheaper than the file";
  std::set<std::string> named;
  for (const auto& m : versions)
    for (const auto& f : m.files) {
      named.insert(f.name);
      if (f.compressed) named.insert(f.compressed->name);
      for (const auto& p : f.patches) named.insert(p.name);
    }
  for (const auto& entry : fs::directory_iterator(s.out)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".manifest") || name.ends_with(".version")) continue;
    EXPECT_TRUE(named.contains(name)) << name << " is named by no manifest";
  }
}

TEST(PackForms, FilesAlreadyInTheFolderAreUsedOnlyWhenTheirBytesCheckOut) {
  Site s;
  s.PackStep("v1", 1, 3, 1000);
  // Damaged leftovers under the very names v2 will use, the plain file at its right size.
  Site probe;
  PackageManifest expected = probe.PackStep("v2", 2, 0, 2000);
  const ManifestFile& data = probe.FileAt(expected, "Data");
  WriteFile(s.out / data.name, std::string(data.size, 'x'));
  WriteFile(s.out / data.compressed->name, "not a zstd frame");
  const std::string moduleSha = expected.FindFile(expected.FindAsset("HotUpdate.dll")->file)->sha256;
  PackageManifest v1 = PackageManifest::ParseUnsigned(ReadFile(s.out / "VorpelAssetBundle_v1.manifest"));
  const std::string stem = moduleSha.substr(0, 32) + "-" + s.FileAt(v1, "HotUpdate.dll").sha256.substr(0, 32);
  WriteFile(s.out / (stem + ".bdiff"), "VBD1 damaged");
  WriteFile(s.out / (stem + ".bdiff3"), "VBD4 damaged");
  WriteFile(s.out / (stem + ".zpatch"), "damaged");

  PackageManifest v2 = s.PackStep("v2", 2, 3, 2000);
  EXPECT_EQ(ReadFile(s.out / data.name), Data(2));
  EXPECT_FALSE(s.FileAt(v2, "HotUpdate.dll").patches.empty());
  s.ExpectFormsRebuild(v2);

  // A base whose bytes are damaged gives no patch rather than a patch from the wrong bytes.
  const ManifestFile& v2data = s.FileAt(v2, "Data");
  std::string bytes = ReadFile(s.out / v2data.name);
  bytes[100] ^= 1;
  WriteFile(s.out / v2data.name, bytes);
  PackageManifest v3 = s.PackStep("v3", 3, 1, 3000);
  EXPECT_TRUE(s.FileAt(v3, "Data").patches.empty());
}

// Each file is written through a new temporary name of the run's own: a link planted under the name
// it would take first is never written through, and nothing temporary is left.
TEST(PackForms, FilesAreWrittenThroughNewTemporaryNamesOnly) {
  Site s;
  const PackageManifest v1 = s.PackStep("v1", 1, 3, 1000);
  const fs::path victim = s.dir / "victim.txt";
  WriteFile(victim, "keep me");
  const fs::path version = s.out / PackageManifest::VersionFileName(v1.packageName);
  const fs::path planted = version.string() + ".tmp-" + std::to_string(::getpid()) + "-0";
  fs::create_symlink(victim, planted);
  // And one that a pack killed in the middle of a file left: the next pack removes it.
  const fs::path left = s.out / ("m.dll.tmp-" + std::to_string(vorpel_test::GonePid()) + "-0");
  WriteFile(left, "half a file");
  fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Pack holds the folder while it writes, so a leftover there is no live writer's, however new.
  const fs::path fresh = s.out / ("m.zst.tmp-" + std::to_string(vorpel_test::GonePid()) + "-1");
  WriteFile(fresh, "a moment ago");
  s.PackStep("v2", 2, 3, 2000);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(version)));
  EXPECT_EQ(ReadFile(version), "v2\n");
  fs::remove(planted);
  for (const auto& entry : fs::directory_iterator(s.out)) EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST(PackForms, APublishedVersionIsNeverChanged) {
  Site s;
  const fs::path key = s.dir / "k";
  s.keys.WriteKeyFile(key);
  auto pack = [&](const std::string& source, const std::string& version, std::string* output) {
    return Vorpel("pack " + source + " --allow-incomplete --version " + version + " --key " + key.string() + " --out " + s.out.string(), output);
  };
  ContentSource a(s.dir / "a"), b(s.dir / "b");
  a.Add("HotUpdate.dll", "m.dll", Module(1)).Write();
  b.Add("HotUpdate.dll", "m.dll", Module(2)).Write();
  std::string out;
  ASSERT_EQ(pack(a.Root().string(), "v1", &out), 0) << out;
  ASSERT_EQ(pack(b.Root().string(), "v2", &out), 0) << out;
  EXPECT_NE(out.find("1 patches"), std::string::npos) << out;
  const std::string manifest1 = ReadFile(s.out / "VorpelAssetBundle_v1.manifest");

  std::string same;
  EXPECT_EQ(pack(a.Root().string(), "v1", &same), 0) << same;
  EXPECT_NE(same.find("nothing was written"), std::string::npos) << same;

  // Packing it again checks what the folder serves for it: a missing or damaged file is written again
  // from the source; a damaged form, or a signature that this key did not make, is refused.
  const PackageManifest v1 = PackageManifest::ParseUnsigned(manifest1);
  const ManifestFile& module = v1.files.front();
  ASSERT_TRUE(module.compressed);
  fs::remove(s.out / module.name);
  std::string repaired;
  EXPECT_EQ(pack(a.Root().string(), "v1", &repaired), 0) << repaired;
  EXPECT_NE(repaired.find("1 of its files, missing or damaged, are written again"), std::string::npos) << repaired;
  EXPECT_EQ(ReadFile(s.out / module.name), Module(1));
  const std::string form = ReadFile(s.out / module.compressed->name);
  WriteFile(s.out / module.compressed->name, form.substr(0, form.size() / 2));
  std::string damaged;
  EXPECT_EQ(pack(a.Root().string(), "v1", &damaged), 1) << damaged;
  EXPECT_NE(damaged.find("names forms the folder lacks or holds damaged (" + module.compressed->name + ")"), std::string::npos) << damaged;
  WriteFile(s.out / module.compressed->name, form);
  const fs::path otherKey = s.dir / "k2";
  PackageKeys::Generate().WriteKeyFile(otherKey);
  std::string unsigned_;
  EXPECT_EQ(Vorpel("pack " + a.Root().string() + " --allow-incomplete --version v1 --key " + otherKey.string() + " --out " + s.out.string(), &unsigned_), 1)
      << unsigned_;
  EXPECT_NE(unsigned_.find("does not verify against this key"), std::string::npos) << unsigned_;
  std::string other;
  EXPECT_EQ(pack(b.Root().string(), "v1", &other), 1) << other;
  EXPECT_NE(other.find("already published"), std::string::npos) << other;
  EXPECT_NE(other.find("new version"), std::string::npos) << other;
  EXPECT_EQ(ReadFile(s.out / "VorpelAssetBundle_v1.manifest"), manifest1);
  EXPECT_EQ(ReadFile(s.out / "VorpelAssetBundle.version"), "v2\n") << "neither run announced the old version again";

  std::string none;
  ASSERT_EQ(Vorpel("pack " + a.Root().string() + " --allow-incomplete --version v3 --patches 0 --key " + key.string() + " --out " + s.out.string(), &none), 0)
      << none;
  EXPECT_NE(none.find("0 patches"), std::string::npos) << none;
}

// A manifest larger than the devices read would stop every device told of it: the pack is refused
// before the manifest or the version file is written.
TEST(PackForms, AManifestLargerThanTheDevicesReadIsNeitherWrittenNorAnnounced) {
  Site s;
  const PackageManifest v1 = s.PackStep("v1", 1);
  const std::uint64_t v1Bytes = fs::file_size(s.out / "VorpelAssetBundle_v1.manifest");
  ContentSource many(s.dir / "many");
  for (int i = 0; i < 50; ++i) many.Add("Asset" + std::to_string(i), "a" + std::to_string(i) + ".txt", "content " + std::to_string(i));
  many.Write();
  PackageBuilder::Options options;
  options.source = many.Root();
  options.version = "v2";
  options.out = s.out;
  options.secretKey = s.keys.secretKey;
  options.manifestLimit = v1Bytes;
  try {
    PackageBuilder::Build(options);
    ADD_FAILURE() << "packed";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("more than the " + std::to_string(v1Bytes) + " a device reads"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(s.out / "VorpelAssetBundle_v2.manifest"));
  EXPECT_EQ(ReadFile(s.out / "VorpelAssetBundle.version"), "v1\n");
  options.manifestLimit = PackageManifest::MaxSignedBytes;
  EXPECT_EQ(PackageBuilder::Build(options).assets.size(), 50u);
}

// Only versions this key signed count: a manifest planted in the folder, signed by another key or by
// none, with a far-future time, must not set the next version's signing time (devices that took that
// version would then refuse every later one). A manifest under a version's name that is another
// version's is refused, not taken for the version.
TEST(PackForms, OnlyVersionsThisKeySignedSetTheSigningTime) {
  Site s;
  const PackageManifest v1 = s.PackStep("v1", 1, 3, 1000);
  PackageManifest forged = PackageManifest::ParseUnsigned(ReadFile(s.out / "VorpelAssetBundle_v1.manifest"));
  forged.packageVersion = "v9";
  forged.signedAt = 4102444800;  // 2100
  const std::string otherKeys = forged.Sign(PackageKeys::Generate().secretKey);
  WriteFile(s.out / "VorpelAssetBundle_v9.manifest", otherKeys);
  forged.packageVersion = "v8";
  std::string unsignedText = forged.Sign(s.keys.secretKey);
  unsignedText[10] = unsignedText[10] == '0' ? '1' : '0';  // the signature no longer holds
  WriteFile(s.out / "VorpelAssetBundle_v8.manifest", unsignedText);
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  const PackageManifest v2 = s.PackStep("v2", 2);
  EXPECT_GE(v2.signedAt, before);
  EXPECT_LE(v2.signedAt, static_cast<std::int64_t>(std::time(nullptr)) + 1);
  EXPECT_FALSE(v2.files.empty());

  fs::copy_file(s.out / "VorpelAssetBundle_v1.manifest", s.out / "VorpelAssetBundle_v3.manifest");
  try {
    s.PackStep("v3", 1);
    ADD_FAILURE() << "another version's manifest was taken for v3";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("is the manifest of VorpelAssetBundle version v1, not of version v3"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(ReadFile(s.out / "VorpelAssetBundle.version"), "v2\n");
  (void)v1;
}

// The device takes no manifest signed earlier than content it holds complete, whether the server
// sends it again or a copy is still in the cache; republishing the old content as a new version
// works, and a download that never completed does not count.
// Signing times are whole seconds: a version packed within the second of the last one (or after a
// clock that ran ahead) is still signed later than every version the folder holds, so that a server
// cannot hand a device the one it took before instead.
TEST(ReplayedVersions, AVersionIsSignedAfterEveryVersionTheFolderHolds) {
  Site s;
  const std::int64_t ahead = static_cast<std::int64_t>(std::time(nullptr)) + 1000;
  const PackageManifest v1 = s.PackStep("v1", 1, 3, ahead);
  const PackageManifest v2 = s.PackStep("v2", 2);
  EXPECT_EQ(v2.signedAt, ahead + 1);
  const PackageManifest v3 = s.PackStep("v3", 1);
  EXPECT_EQ(v3.signedAt, ahead + 2);
}

// The app's package is signed when the app is built, which may be after versions the server has yet
// to hand out: taking it sets no floor. A server naming it is checked like any other version, so that
// it cannot take a device back to the app's first code either.
TEST(ReplayedVersions, TheShippedVersionIsCheckedLikeAnyOtherAndSetsNoFloor) {
  struct Case {
    const char* name;
    std::int64_t shippedAt, serverAt;
  };
  for (const Case c : {Case{"shipped after the server's", 5000, 3000}, Case{"shipped first", 1000, 2000}}) {
    SCOPED_TRACE(c.name);
    ServedPackage s;
    ContentSource v2(s.dir / "src2");
    v2.Add("HotUpdate.dll", "m.dll", Module(2));
    s.PackAt(s.source, "v1", s.settings.builtInRoot, c.shippedAt);
    s.PackAt(v2, "v2", s.versionFolder, c.serverAt);
    auto package = s.HostPackage(s.base, s.base);
    const auto update = [&](const std::string& version) { return Announced(s, *package, version); };
    EXPECT_EQ(update("v1"), "");
    EXPECT_FALSE(fs::exists(s.CacheRoot() / "accepted-signing-time.txt"));
    ASSERT_EQ(update("v2"), "") << "v2 is newer content than the device ever held";
    auto downloader = package->CreateResourceDownloader(10, 0);
    s.Download(*downloader);
    ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
    // With the cache's copy of the shipped manifest, and with the shipped one itself.
    for (const bool copy : {true, false}) {
      if (!copy) fs::remove(s.CacheRoot() / "manifests" / "VorpelAssetBundle_v1.manifest");
      const std::string back = update("v1");
      if (c.shippedAt < c.serverAt) {
        EXPECT_NE(back.find("earlier than content this device already holds"), std::string::npos) << back;
        EXPECT_EQ(package->GetPackageVersion(), "v2");
      } else {
        EXPECT_EQ(back, "") << "signed after v2";
      }
    }
  }
}

// An app update ships a package of its own under the same version name, signed when that build was
// made, which may be before content the earlier build took: its manifest replaces the copy the
// earlier build put in the cache, and it is taken when a server names it, until this build takes
// content signed after it. Versions from the server are held to the whole floor throughout.
TEST(ReplayedVersions, AnAppUpdateShipsItsOwnPackageUnderTheSameVersion) {
  ServedPackage s;
  ContentSource v2(s.dir / "src2"), old(s.dir / "src0"), shippedAgain(s.dir / "src4");
  v2.Add("HotUpdate.dll", "m.dll", Module(2));
  old.Add("HotUpdate.dll", "m.dll", Module(1));
  shippedAgain.Add("HotUpdate.dll", "m.dll", Module(1)).Add("Extra", "extra.txt", "new in the app update");
  s.PackAt(old, "v0", s.versionFolder, 1000);
  s.PackAt(v2, "v2", s.versionFolder, 3000);
  s.PackAt(s.source, "v1", s.settings.builtInRoot, 2000);
  auto package = s.HostPackage(s.base, s.base);
  const auto update = [&](const std::string& version) { return Announced(s, *package, version); };
  ASSERT_EQ(update("v1"), "");
  ASSERT_EQ(update("v2"), "");
  auto downloader = package->CreateResourceDownloader(10, 0);
  s.Download(*downloader);
  ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
  EXPECT_NE(update("v1").find("earlier than content this device already holds"), std::string::npos);

  // The app update, its package signed before v2.
  s.settings.builtInRoot = s.dir / "builtin-2";
  s.settings.appVersion = "2.0";
  s.PackAt(shippedAgain, "v1", s.settings.builtInRoot, 2500);
  package = Restarted(s);
  const std::string copy = "VorpelAssetBundle_v1.manifest";
  EXPECT_EQ(ReadFile(s.CacheRoot() / "manifests" / copy), ReadFile(s.settings.builtInRoot / copy));
  EXPECT_EQ(update("v1"), "") << "this build's own package";
  EXPECT_EQ(package->CreateResourceDownloader(10, 0)->TotalDownloadCount(), 0) << "the new app's package is all there";
  EXPECT_TRUE(package->LoadAssetSync("Extra")->Succeeded());
  EXPECT_NE(update("v0").find("earlier than content this device already holds"), std::string::npos);
  EXPECT_EQ(update("v2"), "") << "the device's own version, the newest it took from a server";
  // Content this build has taken is a floor for its package too.
  EXPECT_NE(update("v1").find("earlier than content this device already holds"), std::string::npos);
  EXPECT_EQ(package->GetPackageVersion(), "v2");
}

// The copy an earlier app build made of its own package stays in the cache after an app update, under
// a version name the new build does not ship; signed when that build was made, it is no content a
// server handed out, and it sets no floor for the server's versions.
TEST(ReplayedVersions, AnEarlierAppsPackageSetsNoFloorAfterAnAppUpdate) {
  ServedPackage s;
  ContentSource v2(s.dir / "src2"), v3(s.dir / "src3");
  v2.Add("HotUpdate.dll", "m.dll", Module(2));
  v3.Add("HotUpdate.dll", "m.dll", PatternBytes(5000, 3));
  s.PackAt(s.source, "v1", s.settings.builtInRoot, 5000);
  s.PackAt(s.source, "v15", s.versionFolder, 2000);
  s.PackAt(v2, "v2", s.versionFolder, 3000);
  s.PackAt(v3, "v3", s.versionFolder, 4000);
  {
    auto package = s.HostPackage(s.base, s.base);
    ASSERT_EQ(Announced(s, *package, "v1"), "");
    ASSERT_EQ(Announced(s, *package, "v2"), "");
    auto downloader = package->CreateResourceDownloader(10, 0);
    s.Download(*downloader);
    ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
  }
  // The app update ships the same content as "v9", signed later still.
  s.settings.builtInRoot = s.dir / "builtin-2";
  s.settings.appVersion = "2.0";
  s.PackAt(s.source, "v9", s.settings.builtInRoot, 6000);
  auto package = Restarted(s);
  ASSERT_TRUE(fs::exists(s.CacheRoot() / "manifests" / "VorpelAssetBundle_v1.manifest"));
  EXPECT_EQ(Announced(s, *package, "v3"), "") << "newer than anything a server handed this device";
  EXPECT_NE(Announced(s, *package, "v15").find("earlier than content this device already holds"), std::string::npos);
}

// Content taken under another key (a publisher checking a test key against a player's folder) says
// nothing of the publisher's own versions: back under the publisher's key, its newer versions are
// taken, and the floor of what the device holds under that key still stands.
TEST(ReplayedVersions, ContentTakenUnderAnotherKeySetsNoFloorForThisKey) {
  ServedPackage s;
  ContentSource v2(s.dir / "src2"), v3(s.dir / "src3"), other(s.dir / "src9");
  v2.Add("HotUpdate.dll", "m.dll", Module(2));
  v3.Add("HotUpdate.dll", "m.dll", PatternBytes(5000, 3));
  other.Add("HotUpdate.dll", "m.dll", PatternBytes(5000, 9));
  s.PackAt(s.source, "v15", s.versionFolder, 2000);
  s.PackAt(v2, "v2", s.versionFolder, 3000);
  s.PackAt(v3, "v3", s.versionFolder, 4000);
  const auto take = [&](ResourcePackage& package, const std::string& version) {
    WriteFile(s.versionFolder / "VorpelAssetBundle.version", version + "\n");
    s.UpdateTo(package, version);
    auto downloader = package.CreateResourceDownloader(10, 0);
    s.Download(*downloader);
    return downloader->Succeeded();
  };
  {
    auto package = s.HostPackage(s.base, s.base);
    ASSERT_TRUE(take(*package, "v2"));
  }
  // The other key's versions: one later than everything, and one under the name of the publisher's v2,
  // signed before it, whose manifest then stands in the cache in place of the publisher's.
  const PackageKeys publisher = s.keys;
  s.keys = PackageKeys::Generate();
  s.settings.manifestPublicKey = s.keys.PublicKeyHex();
  s.PackAt(other, "v9", s.versionFolder, 9000);
  s.PackAt(other, "v2", s.dir / "other-site", 1500);
  {
    auto package = Restarted(s);
    for (const auto& entry : fs::directory_iterator(s.dir / "other-site"))
      if (entry.path().filename() != "VorpelAssetBundle.version")
        fs::copy_file(entry.path(), s.versionFolder / entry.path().filename(), fs::copy_options::overwrite_existing);
    ASSERT_TRUE(take(*package, "v2"));
    ASSERT_TRUE(take(*package, "v9"));
  }
  s.keys = publisher;
  s.settings.manifestPublicKey = publisher.PublicKeyHex();
  auto package = Restarted(s);
  EXPECT_EQ(Announced(s, *package, "v3"), "") << "the other key's content is no floor for this key";
  EXPECT_NE(Announced(s, *package, "v15").find("earlier than content this device already holds (signed at 1970-01-01 00:50:00 UTC)"),
            std::string::npos)
      << "nor does it lower this key's floor";
  // A record's key is the same key in either case.
  const fs::path record = s.CacheRoot() / "accepted-signing-time.txt";
  std::string upper = ReadFile(record);
  const std::string lower = publisher.PublicKeyHex();
  for (std::size_t at = upper.find(lower); at != std::string::npos; at = upper.find(lower, at + 1))
    for (std::size_t i = 0; i < lower.size(); ++i) upper[at + i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[at + i])));
  ASSERT_NE(upper, ReadFile(record)) << "the record names the publisher's key";
  WriteFile(record, upper);
  EXPECT_NE(Announced(s, *package, "v15").find("earlier than content this device already holds (signed at 1970-01-01 00:50:00 UTC)"),
            std::string::npos);
}

// The device's recorded version is its own, even where a later version was taken and never recorded
// (a run killed between the two): its cached manifest is taken. A server's copy under that name is
// checked like any other: it may be another signing of the name, older than what the device holds.
TEST(ReplayedVersions, TheRecordedVersionIsTakenFromTheCacheAndAServersCopyIsChecked) {
  ServedPackage s;
  ContentSource v2(s.dir / "src2");
  v2.Add("HotUpdate.dll", "m.dll", Module(2));
  s.PackAt(s.source, "v1", s.versionFolder, 1000);
  s.PackAt(v2, "v2", s.versionFolder, 2000);
  auto package = s.HostPackage(s.base, s.base);
  for (const char* version : {"v1", "v2"}) {
    ASSERT_EQ(Announced(s, *package, version), "");
    auto downloader = package->CreateResourceDownloader(10, 0);
    s.Download(*downloader);
    ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
  }
  const auto recorded = [&] {
    auto op = package->UpdatePackageManifestAsync("v1", 60, true);
    EXPECT_TRUE(s.Wait(op));
    return op->Succeeded() ? std::string() : op->Error();
  };
  EXPECT_EQ(recorded(), "");
  EXPECT_EQ(package->GetPackageVersion(), "v1");
  const fs::path copy = s.CacheRoot() / "manifests" / "VorpelAssetBundle_v1.manifest";
  const std::string cached = ReadFile(copy);
  WriteFile(copy, cached + "damage");
  const std::string fetched = recorded();
  EXPECT_NE(fetched.find("the cached copy was passed over ("), std::string::npos) << fetched;
  EXPECT_NE(fetched.find("); from the server: the manifest of version \"v1\" was signed at"), std::string::npos) << fetched;
  EXPECT_NE(fetched.find("earlier than content this device already holds"), std::string::npos) << fetched;
  EXPECT_EQ(ReadFile(copy), cached + "damage") << "a refused copy replaces nothing";
}

// A shipped folder of the version the device took from the server (a publisher checking a new
// built-in folder with the same app build, or an app update that ships it), signed again maybe before
// the server's copy, or copied as it was served: named by the server it is no way back. The floor the
// server's version set stays, though the files were served from the older folder and never fetched
// and the shipped manifest, which may be the very same, replaces the server's copy: a server naming an
// older version is still refused.
TEST(ReplayedVersions, TheShippedVersionUnderTheNameTheDeviceTookIsNoWayBack) {
  for (const bool asServed : {false, true}) {
    SCOPED_TRACE(asServed ? "copied as served" : "signed again");
    ServedPackage s;
    s.PackAt(s.source, "v0", s.settings.builtInRoot, 1000);
    s.PackAt(s.source, "v05", s.versionFolder, 2000);
    s.PackAt(s.source, "v1", s.versionFolder, 3000);
    {
      auto package = s.HostPackage(s.base, s.base);
      s.UpdateTo(*package, "v1");
      auto downloader = package->CreateResourceDownloader(10, 0);
      EXPECT_EQ(downloader->TotalDownloadCount(), 0) << "all of it is in the older app's folder";
      s.Download(*downloader);
      ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
    }
    s.settings.builtInRoot = s.dir / "builtin-2";
    if (asServed) {
      fs::create_directories(s.settings.builtInRoot);
      for (const auto& entry : fs::directory_iterator(s.versionFolder)) fs::copy(entry.path(), s.settings.builtInRoot / entry.path().filename());
      WriteFile(s.settings.builtInRoot / "VorpelAssetBundle.version", "v1\n");
    } else {
      s.PackAt(s.source, "v1", s.settings.builtInRoot, 2500);
    }
    auto package = Restarted(s);
    const auto update = [&](const std::string& version) { return Announced(s, *package, version); };
    EXPECT_EQ(update("v1"), "");
    EXPECT_EQ(ReadFile(s.CacheRoot() / "accepted-signing-time.txt"), "key " + s.keys.PublicKeyHex() + " 3000\n");
    EXPECT_NE(update("v05").find("earlier than content this device already holds"), std::string::npos);
  }
}

TEST(ReplayedVersions, AnOlderManifestIsRefusedAndTheSameContentRepublishedIsTaken) {
  ServedPackage s;
  auto pack = [&](const std::string& version, const std::string& module, std::int64_t signedAt) {
    ContentSource source(s.dir / ("src-" + version));
    source.Add("HotUpdate.dll", "m.dll", module);
    return s.PackAt(source, version, s.versionFolder, signedAt);
  };
  auto announce = [&](const std::string& version) { WriteFile(s.versionFolder / "VorpelAssetBundle.version", version + "\n"); };
  auto package = s.HostPackage(s.base, s.base);
  auto take = [&](const std::string& version) {
    s.UpdateTo(*package, version);
    auto downloader = package->CreateResourceDownloader(10, 0);
    s.Download(*downloader);
    return downloader->Succeeded();
  };
  auto update = [&](const std::string& version) {
    announce(version);
    auto op = package->UpdatePackageManifestAsync(version, 60);
    EXPECT_TRUE(s.Wait(op));
    return op->Succeeded() ? std::string() : op->Error();
  };

  pack("v1", Module(1), 1000);
  ASSERT_TRUE(take("v1"));
  pack("v2", Module(2), 2000);
  ASSERT_TRUE(take("v2"));

  // Back to v1, whose manifest the cache still holds, then the same with the cache's copy gone.
  std::string refused = update("v1");
  EXPECT_NE(refused.find("earlier than content this device already holds"), std::string::npos) << refused;
  EXPECT_NE(refused.find("1970-01-01 00:16:40 UTC"), std::string::npos) << refused;
  fs::remove(s.CacheRoot() / "manifests" / "VorpelAssetBundle_v1.manifest");
  s.server->ClearRequests();
  refused = update("v1");
  EXPECT_NE(refused.find("earlier than content"), std::string::npos) << refused;
  EXPECT_FALSE(s.server->RequestsFor("VorpelAssetBundle_v1.manifest").empty()) << "this time it came from the server";
  EXPECT_FALSE(fs::exists(s.CacheRoot() / "manifests" / "VorpelAssetBundle_v1.manifest")) << "a refused manifest is not kept";
  EXPECT_EQ(package->GetPackageVersion(), "v2");

  // The old content as a new version is an ordinary update.
  pack("v3", Module(1), 3000);
  EXPECT_EQ(update("v3"), "");

  // A newer version whose download fails is not content the device holds: v3 stays usable.
  pack("v4", PatternBytes(5000, 11), 4000);
  const std::string v4file = PackageManifest::ParseUnsigned(ReadFile(s.versionFolder / "VorpelAssetBundle_v4.manifest")).files[0].name;
  s.server->SetFault(v4file, TestServer::Fault::NotFound);
  EXPECT_FALSE(take("v4"));
  EXPECT_EQ(update("v3"), "");

  // A damaged or lost record of the newest content held takes no floor away: the manifests the cache
  // holds with their content complete stand in for it (v3's here, not v4's, whose download failed).
  // Whatever the damage, a number too large to read must not stand for "newer than anything", which no
  // manifest could ever pass.
  // An entry of this key damaged beside an older build's entry of no key is damage too: the older
  // entry is not taken for the whole floor.
  const std::string key = s.keys.PublicKeyHex();
  for (const std::string& damaged : {std::string("abc\n"), std::string("99999999999999999999999\n"), std::string("-99999999999999999999999\n"),
                                     std::string("12abc\n"), std::string(), "1000\nkey " + key + " 3000x\n", std::string("1000\nkey\n"),
                                     "1000\nkey " + key + " 3000 v3 more\n"}) {
    SCOPED_TRACE(damaged);
    if (!damaged.empty()) WriteFile(s.CacheRoot() / "accepted-signing-time.txt", damaged);
    else fs::remove(s.CacheRoot() / "accepted-signing-time.txt");
    refused = update("v2");
    EXPECT_NE(refused.find("earlier than content this device already holds (signed at 1970-01-01 00:50:00 UTC)"), std::string::npos) << refused;
    EXPECT_EQ(update("v3"), "");
  }
  // Taking content where the record is damaged writes it again without the damage, and lowers none of
  // its intact entries.
  WriteFile(s.CacheRoot() / "accepted-signing-time.txt", "key " + key + " 9000\njunk\n");
  EXPECT_EQ(update("v3"), "");
  EXPECT_EQ(ReadFile(s.CacheRoot() / "accepted-signing-time.txt"), "key " + key + " 9000\n");
}
