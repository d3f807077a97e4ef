#include <gtest/gtest.h>

#include "AssetTestSupport.h"
#include "assets/PackageState.h"

using namespace assets_test;
namespace fs = std::filesystem;

namespace {

// An offline package from the built-in folder: two code locations naming the same bytes, and an atlas.
struct BuiltInPackage : AssetFixture {
  PackageManifest manifest;
  std::shared_ptr<ResourcePackage> package;

  BuiltInPackage() {
    ContentSource source(dir / "src");
    source.Add("First.dll", "First.dll", PatternBytes(300000, 3))
        .Add("Second.dll", "Second.dll", PatternBytes(300000, 3))
        .Add("Atlas", "Atlas.json", R"({"sprites":["a","b"]})", "atlas");
    manifest = Pack(source, "b1", settings.builtInRoot);
    package = AssetPackageManager::CreatePackage("VorpelAssetBundle");
    auto init = package->InitializeAsync(InitializeParameters::Offline(FileSystemParameters::BuiltIn()));
    EXPECT_TRUE(Wait(init) && init->Succeeded()) << init->Error();
    auto update = package->UpdatePackageManifestAsync("b1", 60);
    EXPECT_TRUE(Wait(update) && update->Succeeded()) << update->Error();
  }

  fs::path FileOf(const std::string& location) const {
    return settings.builtInRoot / manifest.FindAsset(location)->file;
  }
};

}  // namespace

TEST(AssetLoad, LocationsNamingTheSameFileShareOneVerifiedCopy) {
  BuiltInPackage p;
  ASSERT_EQ(p.FileOf("First.dll"), p.FileOf("Second.dll")) << "the packer stores equal bytes once";
  auto first = p.package->LoadAssetSync("First.dll", AssetType::RawBytes);
  auto second = p.package->LoadAssetSync("Second.dll", AssetType::RawBytes);
  ASSERT_TRUE(first->Succeeded() && second->Succeeded()) << first->Error() << second->Error();
  EXPECT_EQ(first->AssetObject()->Text(), PatternBytes(300000, 3));
  EXPECT_EQ(first->AssetObject()->Bytes().data(), second->AssetObject()->Bytes().data());
  EXPECT_EQ(second->AssetObject()->Location(), "Second.dll");
}

// Whatever a record or a size says, bytes that differ from the manifest's hash are never content, for
// code and for other assets alike; bytes loaded earlier stay the verified ones.
TEST(AssetLoad, AFileChangedAfterPackingIsRefused) {
  struct Case {
    const char* location;
    bool sameSize;
    const char* error;
  };
  const Case cases[] = {
      {"First.dll", true, "does not match the manifest's hash"},
      {"First.dll", false, "is not available locally"},
      {"Atlas", true, "does not match the manifest's hash"},
      {"Atlas", false, "is not available locally"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.location) + (c.sameSize ? " changed in place" : " grown"));
    BuiltInPackage p;
    auto held = p.package->LoadAssetSync(c.location);
    ASSERT_TRUE(held->Succeeded()) << held->Error();
    const std::string original = held->AssetObject()->Text();

    std::string changed = ReadFile(p.FileOf(c.location));
    if (c.sameSize)
      changed[changed.size() / 2] ^= 0x01;
    else
      changed += " ";
    WriteFile(p.FileOf(c.location), changed);

    EXPECT_EQ(held->AssetObject()->Text(), original) << "loaded bytes are a private copy, not the file";

    held->Release();
    held.reset();
    auto reread = p.package->LoadAssetSync(c.location);
    EXPECT_FALSE(reread->Succeeded());
    EXPECT_FALSE(reread->AssetObject());
    EXPECT_NE(reread->Error().find(c.error), std::string::npos) << reread->Error();
  }
}

// A loaded asset is the package's until every load of it is released or the package is destroyed:
// dropping the handle is not a release, and a later load finds it loaded rather than reading the file.
TEST(AssetLoad, ALoadedAssetStaysLoadedUntilReleasedOrThePackageIsDestroyed) {
  BuiltInPackage p;
  std::weak_ptr<const Asset> first;
  auto a = p.package->LoadAssetSync("Atlas");
  ASSERT_TRUE(a->Succeeded()) << a->Error();
  first = a->AssetObject();
  auto b = p.package->LoadAssetAsync("Atlas");
  ASSERT_TRUE(p.Wait(b));
  EXPECT_EQ(b->AssetObject(), first.lock()) << "found loaded";
  a.reset();
  b.reset();
  EXPECT_FALSE(first.expired());
  EXPECT_TRUE(p.package->State()->IsLoaded("Atlas"));

  // The file is no longer read: damage to it does not reach a load while the asset is kept.
  WriteFile(p.FileOf("Atlas"), std::string(ReadFile(p.FileOf("Atlas")).size(), 'x'));
  auto c = p.package->LoadAssetSync("Atlas");
  ASSERT_TRUE(c->Succeeded()) << c->Error();
  EXPECT_EQ(c->AssetObject(), first.lock());

  // The two dropped handles never release it; a second release of one handle counts for nothing.
  c->Release();
  c->Release();
  EXPECT_TRUE(p.package->State()->IsLoaded("Atlas"));
  auto d = p.package->LoadAssetSync("Atlas");
  d->Release();
  EXPECT_TRUE(p.package->State()->IsLoaded("Atlas")) << "the first two loads still hold it";
  auto e = p.package->LoadAssetSync("First.dll");
  ASSERT_TRUE(e->Succeeded()) << e->Error();
  e->Release();
  EXPECT_FALSE(p.package->State()->IsLoaded("First.dll")) << "released by its only load";

  c.reset();
  d.reset();
  ASSERT_TRUE(p.Wait(p.package->DestroyAsync()));
  EXPECT_FALSE(p.package->State()->IsLoaded("Atlas"));
  EXPECT_TRUE(first.expired()) << "destroying the package gives its assets up";
}
