/*
 * Checks which manifests and key files a package accepts. Most tests start from a correctly signed
 * manifest in the served folder, replace it with one that is wrong in a single respect, and let
 * ExpectRefused run the update and look for anything left behind. The remaining tests call the
 * name check, the signed-text parser and the key file functions directly, without a server.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "AssetTestSupport.h"

using namespace assets_test;
namespace fs = std::filesystem;

TEST(ManifestNames, OnlyPlainNamesAreFileNames) {
  struct Case {
    std::string name;
    bool plain;
  };
  // The explicit length 3 keeps the NUL in the name; from the bare literal the string would be
  // "a", which is plain. "a..b" passes while ".." fails, since dots within a longer name are no
  // step up a path.
  for (const Case& c : {Case{"5891b5b522d5df08.bundle", true}, Case{"HotUpdate.dll", true}, Case{"a..b", true},
                        Case{"", false}, Case{".", false}, Case{"..", false}, Case{"../x", false}, Case{"a/b", false},
                        Case{"/etc/passwd", false}, Case{"a\\b", false}, Case{"C:x", false},
                        Case{std::string("a\0b", 3), false}, Case{"a\nb", false}, Case{"a?b", false}, Case{"a%2e", false}, Case{"a b", false}, Case{"a#b", false},
                        Case{"1.0.0+build-7_x", true}, Case{std::string(256, 'a'), false}}) {
    EXPECT_EQ(PackageManifest::IsPlainName(c.name), c.plain) << c.name;
  }
}

namespace {

// A manifest on the server that is wrong in one way; the update must fail, saying why, and leave
// the package without an active manifest and the cache without a copy.
struct BadManifest : ::testing::Test {
  ServedPackage s;
  // The valid manifest for v1. Tests change a copy of it, so that the one altered part is the only
  // reason to refuse.
  PackageManifest good;
  std::string manifestFile = PackageManifest::ManifestFileName("VorpelAssetBundle", "v1");

  void SetUp() override { good = s.Pack(s.source, "v1", s.versionFolder); }

  // The update has to finish, fail and give `reason` within its error. After that the package must
  // report no version, have nothing to download, hold no v1 manifest in the cache and load no
  // asset.
  void ExpectRefused(const std::string& reason) {
    auto package = s.HostPackage(s.base, s.base);
    auto update = package->UpdatePackageManifestAsync("v1", 60);
    ASSERT_TRUE(s.Wait(update));
    EXPECT_FALSE(update->Succeeded());
    EXPECT_NE(update->Error().find(reason), std::string::npos) << update->Error();
    EXPECT_EQ(package->GetPackageVersion(), "");
    EXPECT_EQ(package->CreateResourceDownloader(10, 3)->TotalDownloadCount(), 0);
    EXPECT_FALSE(fs::exists(s.CacheRoot() / "manifests" / manifestFile));
    EXPECT_FALSE(package->LoadAssetSync("HotUpdate.dll")->Succeeded());
  }
};

}  // namespace

TEST_F(BadManifest, TamperedBody) {
  std::string text = ReadFile(s.versionFolder / manifestFile);
  auto at = text.find("\"size\": ");
  ASSERT_NE(at, std::string::npos);
  // The searched text is 8 characters long, so at + 8 is the first digit of a size. A 9 becomes 8
  // and any other digit becomes 9: the byte always changes, yet the text keeps its length and
  // stays well formed, which leaves the signature to catch it.
  text[at + 8] = text[at + 8] == '9' ? '8' : '9';
  WriteFile(s.versionFolder / manifestFile, text);
  ExpectRefused("signature does not verify");
}

TEST_F(BadManifest, SignedByAnotherKey) {
  PackageKeys other = PackageKeys::Generate();
  WriteFile(s.versionFolder / manifestFile, good.Sign(other.secretKey));
  ExpectRefused("signature does not verify");
}

TEST_F(BadManifest, AnotherVersionUnderThisName) {
  PackageManifest old = good;
  // The signature is made with the right key and holds, so only the comparison of the version
  // inside with the one asked for can refuse this.
  old.packageVersion = "v0";
  WriteFile(s.versionFolder / manifestFile, old.Sign(s.keys.secretKey));
  ExpectRefused("for version \"v0\", not \"v1\"");
}

TEST_F(BadManifest, AnotherPackage) {
  PackageManifest other = good;
  other.packageName = "OtherBundle";
  WriteFile(s.versionFolder / manifestFile, other.Sign(s.keys.secretKey));
  ExpectRefused("for package \"OtherBundle\"");
}

TEST_F(BadManifest, PathEscapingFileNameEvenWhenSigned) {
  PackageManifest escaping = good;
  escaping.files[0].name = "../../escape.bundle";
  // Assets must follow the renamed file; otherwise the manifest would also be wrong for naming a
  // file it does not list.
  for (auto& a : escaping.assets)
    if (a.file == good.files[0].name) a.file = escaping.files[0].name;
  WriteFile(s.versionFolder / manifestFile, escaping.Sign(s.keys.secretKey));
  ExpectRefused("not a plain file name");
  EXPECT_FALSE(fs::exists(s.settings.dataRoot / "escape.bundle"));
}

// A name too long for the cache's partial transfer (NAME.part) was refused only by each download,
// on every run; the manifest is refused instead, for a file and for a form. 250 bytes still serve.
TEST_F(BadManifest, FileAndFormNamesTooLongForThePartialTransfer) {
  const auto named = [](std::size_t length) { return std::string(length - 4, 'a') + ".bin"; };
  // The first file served under a name of `length` bytes, the manifest signed with it.
  const auto renamed = [&](std::size_t length) {
    PackageManifest m = good;
    const std::string was = m.files[0].name;
    fs::copy_file(s.versionFolder / was, s.versionFolder / named(length));
    for (auto& a : m.assets)
      if (a.file == was) a.file = named(length);
    m.files[0].name = named(length);
    return m;
  };
  {
    // 250 bytes plus the 5 of ".part" make 255, the usual limit for a file name on Linux file
    // systems; 251 would make 256.
    WriteFile(s.versionFolder / manifestFile, renamed(250).Sign(s.keys.secretKey));
    auto package = s.HostPackage(s.base, s.base);
    s.UpdateTo(*package, "v1");
    auto downloader = package->CreateResourceDownloader(10, 0);
    s.Download(*downloader);
    EXPECT_TRUE(downloader->Succeeded()) << downloader->Error();
    EXPECT_TRUE(fs::exists(s.CacheRoot() / "files" / named(250)));
  }
  PackageManifest withForm = good;
  // The file's own name stays short here, so the limit has to be applied to the form's name as
  // well.
  withForm.files[0].compressed = ManifestForm{named(251), 10, std::string(64, 'a')};
  for (const PackageManifest& m : {renamed(251), withForm}) {
    SCOPED_TRACE(m.files[0].name);
    AssetPackageManager::Shutdown();
    // The 250-byte case has updated to v1 in this data root, and ExpectRefused demands a cache
    // without a v1 manifest.
    fs::remove_all(s.settings.dataRoot);
    s.Configure();
    AssetPackageManager::Initialize();
    WriteFile(s.versionFolder / manifestFile, m.Sign(s.keys.secretKey));
    ExpectRefused("at most 250 bytes");
  }
}

TEST_F(BadManifest, NoPublicKeySet) {
  // The served manifest is still the good one, so the absent key alone must stop the update.
  s.settings.manifestPublicKey.clear();
  s.Configure();
  ExpectRefused("no valid manifest public key");
}

TEST(ManifestSigning, ParseSignedAcceptsOnlyTheExactSignedText) {
  PackageKeys keys = PackageKeys::Generate();
  PackageManifest m;
  m.packageName = "P";
  m.packageVersion = "1";
  m.files.push_back({"f.bundle", 3, std::string(64, 'a')});
  m.assets.push_back({"loc", "f.bundle", AssetType::RawBytes});
  const std::string text = m.Sign(keys.secretKey);
  PackageManifest back = PackageManifest::ParseSigned(text, keys.PublicKeyHex(), "P", "1");
  EXPECT_EQ(back.FindAsset("loc")->file, "f.bundle");
  EXPECT_EQ(back.FindFile("f.bundle")->size, 3u);
  // One byte too many, one byte missing, and then a text that never went through Sign.
  EXPECT_THROW(PackageManifest::ParseSigned(text + " ", keys.PublicKeyHex(), "P", "1"), ManifestError);
  EXPECT_THROW(PackageManifest::ParseSigned(text.substr(1), keys.PublicKeyHex(), "P", "1"), ManifestError);
  EXPECT_THROW(PackageManifest::ParseSigned(m.Serialize(), keys.PublicKeyHex(), "P", "1"), ManifestError);
  // An asset in a file the manifest does not list is refused even when signed.
  m.assets.push_back({"ghost", "nowhere.bundle", AssetType::RawBytes});
  EXPECT_THROW(PackageManifest::ParseSigned(m.Sign(keys.secretKey), keys.PublicKeyHex(), "P", "1"), ManifestError);
}

TEST(PackageKeyFile, SecretStaysWithItsOwnerAndIsNeverOverwritten) {
  TempDir dir;
  PackageKeys keys = PackageKeys::Generate();
  const fs::path file = dir / "publisher.key";
  keys.WriteKeyFile(file);
  // Exactly mode 0600: the mask leaves the nine permission bits, and those of group and others
  // must be clear.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THROW(PackageKeys::Generate().WriteKeyFile(file), std::runtime_error);
  // Reading back the first key shows that the refused second write left the file as it was.
  PackageKeys back = PackageKeys::ReadKeyFile(file);
  EXPECT_EQ(back.secretKey, keys.secretKey);
  EXPECT_EQ(back.PublicKeyHex(), keys.PublicKeyHex());
  WriteFile(dir / "junk.key", "not a key\n");
  EXPECT_THROW(PackageKeys::ReadKeyFile(dir / "junk.key"), std::runtime_error);
}
