#include <gtest/gtest.h>

#include "AssetTestSupport.h"
#include "assets/EditorSimulation.h"
#include "engine/EngineLog.h"

using namespace assets_test;
namespace fs = std::filesystem;

namespace {

// The caller picks the module's text, so reading it back after a load shows which packed source
// the bytes came from.
ContentSource SmallSource(const fs::path& root, const std::string& dll) {
  ContentSource source(root);
  source.Add("HotUpdate.dll", "HotUpdate.dll", dll).Add("GameEntry", "GameEntry.json", R"({"name":"GameEntry"})", "template");
  return source;
}

// Registers the package before initialising it, so a second call would throw while the first
// package is still registered. On failure the caller gets null, yet the package stays in the
// registry and can be fetched by name for another attempt. The error text, if asked for, is copied
// out on success too.
std::shared_ptr<ResourcePackage> Initialised(AssetFixture& f, const InitializeParameters& params, std::string* error = nullptr) {
  auto package = AssetPackageManager::CreatePackage("VorpelAssetBundle");
  auto op = package->InitializeAsync(params);
  EXPECT_FALSE(op->IsDone()) << "initialisation finishes in a later frame";
  EXPECT_TRUE(f.Wait(op));
  if (error) *error = op->Error();
  return op->Succeeded() ? package : nullptr;
}

}  // namespace

TEST(OfflineMode, AnswersTheBuiltInVersionAndLoadsOnlyItsManifest) {
  AssetFixture f;
  f.Pack(SmallSource(f.dir / "src", "offline-dll"), "b7", f.settings.builtInRoot);
  auto package = Initialised(f, InitializeParameters::Offline(FileSystemParameters::BuiltIn()));
  ASSERT_TRUE(package);

  auto version = package->RequestPackageVersionAsync(true, 60);
  ASSERT_TRUE(f.Wait(version));
  ASSERT_TRUE(version->Succeeded()) << version->Error();
  EXPECT_EQ(version->PackageVersion(), "b7");

  // A version other than the packed one is refused through the operation, not by an exception, and
  // the refusal does no lasting harm: the update to b7 below still succeeds.
  auto other = package->UpdatePackageManifestAsync("b8", 60);
  ASSERT_TRUE(f.Wait(other));
  EXPECT_FALSE(other->Succeeded());
  EXPECT_NE(other->Error().find("only the built-in version \"b7\""), std::string::npos) << other->Error();

  auto update = package->UpdatePackageManifestAsync("b7", 60);
  ASSERT_TRUE(f.Wait(update));
  ASSERT_TRUE(update->Succeeded()) << update->Error();
  // Files in the built-in folder count as present, so there is nothing to fetch although nothing
  // was ever downloaded.
  EXPECT_EQ(package->CreateResourceDownloader(1, 3)->TotalDownloadCount(), 0);
  auto dll = package->LoadAssetSync("HotUpdate.dll", AssetType::RawBytes);
  ASSERT_TRUE(dll->Succeeded()) << dll->Error();
  EXPECT_EQ(dll->AssetObject()->Text(), "offline-dll");
  EXPECT_FALSE(fs::exists(f.settings.dataRoot / "PackageCache")) << "offline mode has no cache";
}

TEST(OfflineMode, BuiltInFolderSignedByAnotherKeyFailsInitialisation) {
  AssetFixture f;
  PackageKeys other = PackageKeys::Generate();
  // The extra key pair makes Pack sign with it instead of the fixture's own, so the files are
  // intact and only the signer is wrong.
  f.Pack(SmallSource(f.dir / "src", "x"), "b1", f.settings.builtInRoot, &other);
  std::string error;
  EXPECT_FALSE(Initialised(f, InitializeParameters::Offline(FileSystemParameters::BuiltIn()), &error));
  EXPECT_NE(error.find("signature does not verify"), std::string::npos) << error;
  // A failed initialisation may be tried again.
  auto package = AssetPackageManager::GetPackage("VorpelAssetBundle");
  EXPECT_FALSE(package->IsInitialized());
  // Only the acceptance of a second call is checked; its operation is not waited for. A call
  // during a running initialisation or after a successful one throws instead, as PackagesByName
  // shows.
  EXPECT_NO_THROW(package->InitializeAsync(InitializeParameters::Offline(FileSystemParameters::BuiltIn())));
}

TEST(EditorSimulationMode, PacksTheContentSourceAndUsesTheFolderItReturns) {
  AssetFixture f;
  ContentSource source = SmallSource(f.dir / "content", "editor-dll");
  // Order matters: the files must be on disk, and the changed settings handed over by Configure,
  // before SimulateBuild packs the content root.
  source.Write();
  f.settings.contentSourceRoot = source.Root();
  f.Configure();
  const fs::path root = EditorSimulation::SimulateBuild("VorpelAssetBundle");
  EXPECT_TRUE(fs::exists(root / "VorpelAssetBundle.version"));
  auto package = Initialised(f, InitializeParameters::EditorSimulation(FileSystemParameters::Editor(root)));
  ASSERT_TRUE(package);
  auto version = package->RequestPackageVersionAsync(true, 60);
  ASSERT_TRUE(f.Wait(version));
  EXPECT_EQ(version->PackageVersion(), EditorSimulation::SimulatedVersion);
  auto update = package->UpdatePackageManifestAsync(version->PackageVersion(), 60);
  ASSERT_TRUE(f.Wait(update));
  ASSERT_TRUE(update->Succeeded()) << update->Error();
  auto dll = package->LoadAssetSync("HotUpdate.dll");
  ASSERT_TRUE(dll->Succeeded()) << dll->Error();
  EXPECT_EQ(dll->AssetObject()->Text(), "editor-dll");
}

TEST(HostModeBuiltIn, ShippedFilesAreNotDownloadedAndTheBuiltInManifestIsCopied) {
  ServedPackage s;
  // The app ships v1; the server has v2, which changes only the code module.
  s.Pack(s.source, "v1", s.settings.builtInRoot);
  ContentSource v2(s.dir / "src2");
  v2.Add("HotUpdate.dll", "HotUpdate.dll", "new code")
      .Add("GameEntry", "GameEntry.template", R"({"name":"GameEntry","children":[{"name":"Board"}]})", "template")
      .Add("Assets/CustomAssets/SpriteAtlas/Common", "Common.atlas", R"({"sprites":["a","b"]})", "atlas");
  s.Pack(v2, "v2", s.versionFolder);

  auto package = s.HostPackage(s.base, s.base);
  EXPECT_TRUE(fs::exists(s.CacheRoot() / "manifests" / "VorpelAssetBundle_v1.manifest"));
  s.UpdateTo(*package, "v2");
  auto downloader = package->CreateResourceDownloader(10, 3);
  EXPECT_EQ(downloader->TotalDownloadCount(), 1);
  EXPECT_EQ(downloader->TotalDownloadBytes(), 8);
  s.Download(*downloader);
  ASSERT_TRUE(downloader->Succeeded()) << downloader->Error();
  EXPECT_EQ(package->LoadAssetSync("HotUpdate.dll")->AssetObject()->Text(), "new code");
  EXPECT_TRUE(package->LoadAssetSync("GameEntry")->Succeeded()) << "read from the built-in folder";

  // The built-in version's manifest needs no server (named as the device's own: a server naming it
  // after v2, signed later, would be moving the device back).
  auto back = package->UpdatePackageManifestAsync("v1", 60, true);
  s.server.reset();
  ASSERT_TRUE(s.Wait(back));
  EXPECT_TRUE(back->Succeeded()) << back->Error();
  EXPECT_EQ(package->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 0);
}

TEST(HostModeInstall, ClearModeDecidesWhatAnOverwriteInstallKeeps) {
  struct Case {
    int mode;
    bool filesKept;
    bool manifestsKept;
  };
  // The three modes give three different outcomes: everything kept, everything gone, or the files
  // kept while the manifests go. Dropping only the manifests saves downloading the files again.
  for (const Case& c : {Case{FileSystemParameters::InstallClearNone, true, true},
                        Case{FileSystemParameters::InstallClearAll, false, false},
                        Case{FileSystemParameters::InstallClearManifestsOnly, true, false}}) {
    SCOPED_TRACE(c.mode);
    ServedPackage s;
    s.Pack(s.source, "v1", s.versionFolder);
    auto remote = std::make_shared<Addresses>(s.base, s.base);
    // Runs once for each installed build. CreatePackage throws on a name already in use, so the
    // second run depends on the Shutdown between them.
    auto init = [&] {
      auto package = AssetPackageManager::CreatePackage("VorpelAssetBundle");
      auto op = package->InitializeAsync(InitializeParameters::Host(
          FileSystemParameters::BuiltIn(),
          FileSystemParameters::Cache(remote).AddParameter(FileSystemParameters::InstallClearModeKey, c.mode)));
      EXPECT_TRUE(s.Wait(op) && op->Succeeded()) << op->Error();
      return package;
    };
    auto package = init();
    s.UpdateTo(*package, "v1");
    auto downloader = package->CreateResourceDownloader(10, 0);
    s.Download(*downloader);
    ASSERT_TRUE(downloader->Succeeded());

    AssetPackageManager::Shutdown();
    s.settings.appVersion = "1.1.0";  // a newer build installed over the old one
    // The new version has to be configured before the manager and the package start again, since
    // the clearing takes place while the package initialises; nothing else happens between init()
    // and the checks.
    s.Configure();
    AssetPackageManager::Initialize();
    init();
    EXPECT_EQ(fs::exists(s.CacheRoot() / "manifests" / "VorpelAssetBundle_v1.manifest"), c.manifestsKept);
    // is_empty throws for a path that does not exist, so this line also needs the files folder to
    // be there after a full clear.
    EXPECT_EQ(!fs::is_empty(s.CacheRoot() / "files"), c.filesKept);
  }
}

TEST(PackageRegistry, PackagesByName) {
  AssetFixture f;
  // The two lookups differ on an unknown name: FindPackage answers null, GetPackage throws.
  EXPECT_EQ(AssetPackageManager::FindPackage("VorpelAssetBundle"), nullptr);
  EXPECT_THROW(AssetPackageManager::GetPackage("VorpelAssetBundle"), std::logic_error);
  {
    // The fixture has already initialised the manager, so this call is the repeated one. The
    // braces end the capture here, and later warnings do not count.
    LogCapture log;
    AssetPackageManager::Initialize();
    EXPECT_EQ(log.Lines(LogLevel::Warning).size(), 1u) << "a repeated initialisation only warns";
  }
  auto package = AssetPackageManager::CreatePackage("VorpelAssetBundle");
  EXPECT_THROW(AssetPackageManager::CreatePackage("VorpelAssetBundle"), std::logic_error);
  EXPECT_EQ(AssetPackageManager::FindPackage("VorpelAssetBundle"), package);
  EXPECT_EQ(AssetPackageManager::DefaultPackage(), nullptr);
  AssetPackageManager::SetDefaultPackage(package);
  EXPECT_EQ(AssetPackageManager::DefaultPackage(), package);

  f.Pack(SmallSource(f.dir / "src", "x"), "b1", f.settings.builtInRoot);
  auto params = InitializeParameters::Offline(FileSystemParameters::BuiltIn());
  auto init = package->InitializeAsync(params);
  EXPECT_THROW(package->InitializeAsync(params), std::logic_error) << "not twice, even while the first runs";
  ASSERT_TRUE(f.Wait(init) && init->Succeeded()) << init->Error();
  EXPECT_THROW(package->InitializeAsync(params), std::logic_error);
  // The version is already known, so the manifest is activated without a version request first.
  ASSERT_TRUE(f.Wait(package->UpdatePackageManifestAsync("b1")));
  EXPECT_TRUE(AssetPackageManager::LoadAssetSync("HotUpdate.dll")->Succeeded()) << "the default package's load";

  EXPECT_FALSE(AssetPackageManager::RemovePackage("VorpelAssetBundle")) << "still in use";
  // The load is deliberately left unfinished. DestroyAsync has to end it, or whoever waits for it
  // would wait forever; whether it ends in success or failure is left open.
  auto pending = package->LoadAssetAsync("HotUpdate.dll");
  auto destroy = package->DestroyAsync();
  ASSERT_TRUE(f.Wait(destroy));
  EXPECT_TRUE(destroy->Succeeded());
  EXPECT_TRUE(pending->IsDone());
  EXPECT_TRUE(package->IsDestroyed());
  // Loading from a destroyed package gives a failed operation, not an exception.
  EXPECT_FALSE(package->LoadAssetSync("HotUpdate.dll")->Succeeded());
  EXPECT_TRUE(AssetPackageManager::RemovePackage("VorpelAssetBundle"));
  // The first removal took the name out of the registry, so the second finds nothing. The default
  // package was this one, and it is cleared as well.
  EXPECT_FALSE(AssetPackageManager::RemovePackage("VorpelAssetBundle"));
  EXPECT_EQ(AssetPackageManager::DefaultPackage(), nullptr);

  // A fresh package under the same name starts over.
  auto fresh = AssetPackageManager::CreatePackage("VorpelAssetBundle");
  auto again = fresh->InitializeAsync(params);
  ASSERT_TRUE(f.Wait(again));
  EXPECT_TRUE(again->Succeeded()) << again->Error();
}

TEST(PackageRegistry, OperationsFollowTheRunningPlayer) {
  AssetFixture f;
  EXPECT_THROW(AssetPackageManager::CreatePackage("../x"), std::logic_error);
  f.Pack(SmallSource(f.dir / "src", "x"), "b1", f.settings.builtInRoot);
  auto package = AssetPackageManager::CreatePackage("VorpelAssetBundle");
  auto init = package->InitializeAsync(InitializeParameters::Offline(FileSystemParameters::BuiltIn()));
  // The player that was running when the operation started is gone; the next one drives it from
  // the manager's next call on.
  f.player.reset();
  f.player = std::make_unique<Player>();
  // This repeated Initialize, which otherwise only warns, is the manager call that moves the
  // running operation to the new player.
  AssetPackageManager::Initialize();
  ASSERT_TRUE(f.Wait(init, 5));
  EXPECT_TRUE(init->Succeeded()) << init->Error();
}

TEST(PackageRegistry, UnsupportedPlayModesFailTheirInitialisation) {
  AssetFixture f;
  for (PlayMode mode : {PlayMode::Web, PlayMode::Custom}) {
    InitializeParameters params;
    params.mode = mode;
    // Each mode gets its own package name, because a failed package stays registered and a shared
    // name would throw on the second pass.
    auto package = AssetPackageManager::CreatePackage("P" + std::to_string(static_cast<int>(mode)));
    auto op = package->InitializeAsync(params);
    ASSERT_TRUE(f.Wait(op));
    EXPECT_FALSE(op->Succeeded());
    EXPECT_NE(op->Error().find("not supported"), std::string::npos);
  }
}

TEST(CacheClearing, UnusedModeKeepsTheActiveVersionAllModeEmptiesTheCache) {
  ServedPackage s;
  s.Pack(s.source, "v1", s.versionFolder);
  auto package = s.HostPackage(s.base, s.base);
  s.UpdateTo(*package, "v1");
  auto downloader = package->CreateResourceDownloader(10, 0);
  s.Download(*downloader);
  ASSERT_TRUE(downloader->Succeeded());
  // Written straight into the cache and listed in no manifest, so the cache now holds three
  // downloaded files and this one.
  WriteFile(s.CacheRoot() / "files" / "stale.bundle", "old version's file");

  auto unused = package->ClearCacheFilesAsync(ClearCacheMode::UnusedFiles);
  ASSERT_TRUE(s.Wait(unused));
  ASSERT_TRUE(unused->Succeeded()) << unused->Error();
  // Only the unlisted file goes. The three that v1 lists stay, which is why the downloader below
  // finds nothing to fetch.
  EXPECT_EQ(unused->RemovedCount(), 1);
  EXPECT_FALSE(fs::exists(s.CacheRoot() / "files" / "stale.bundle"));
  EXPECT_EQ(package->CreateResourceDownloader(10, 0)->TotalDownloadCount(), 0);

  auto all = package->ClearCacheFilesAsync(ClearCacheMode::AllFiles);
  ASSERT_TRUE(s.Wait(all));
  ASSERT_TRUE(all->Succeeded()) << all->Error();
  // The package keeps v1 active after its files are gone, so it can still work out that all three
  // are missing.
  EXPECT_EQ(package->CreateResourceDownloader(10, 0)->TotalDownloadCount(), 3);
  EXPECT_TRUE(fs::exists(s.CacheRoot() / "manifests" / "VorpelAssetBundle_v1.manifest")) << "manifests stay";
}
