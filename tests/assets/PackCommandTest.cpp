/*
 * Tests packing from the publisher's side, mostly by running the real command and reading its exit
 * status, its output and the folder it leaves. Keys come from keygen or from the fixture,
 * ContentSource writes a source folder with its content list, and the packed folder is then
 * inspected or loaded by a package as the app would. The refusal tests look for the reason in the
 * output as well as a failing status, so a run that fails for another cause does not pass. The
 * last tests pack through the fixture to follow several versions in one output folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "AssetTestSupport.h"
#include "assets/PackageKeys.h"
#include "tests/support/CommandLine.h"

using namespace assets_test;
namespace fs = std::filesystem;

namespace {

// Strips newlines and spaces from the end only. The empty check has to come first, because back()
// on an empty string is undefined.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

TEST(PackCommand, KeygenThenPackMakesAFolderTheAppTrusts) {
  AssetFixture f;
  const fs::path key = f.dir / "publisher.key";
  std::string out;
  ASSERT_EQ(Vorpel("keygen --out " + key.string(), &out), 0) << out;
  // The mask keeps only the owner, group and other bits, which must be exactly read and write for
  // the owner.
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  PackageKeys keys = PackageKeys::ReadKeyFile(key);
  const std::string secretHex = ToHex(keys.secretKey.data(), keys.secretKey.size());
  // Looking for the first 32 hex digits, 16 bytes, also catches output that shows only the front
  // of the secret.
  EXPECT_EQ(out.find(secretHex.substr(0, 32)), std::string::npos) << "the secret is never printed";
  EXPECT_NE(out.find(keys.PublicKeyHex()), std::string::npos);
  std::string again;
  EXPECT_NE(Vorpel("keygen --out " + key.string(), &again), 0) << "an existing key is never overwritten";

  ContentSource source(f.dir / "src");
  source.Add("HotUpdate.dll", "code/HotUpdate.dll", "module bytes").Add("GameEntry", "GameEntry.json", R"({"name":"GameEntry"})", "template");
  source.Write();
  std::string packed;
  // The source holds two assets and lacks the other ones the boot needs, so without
  // --allow-incomplete this pack would be refused.
  ASSERT_EQ(Vorpel("pack " + source.Root().string() + " --version 2.0.1 --allow-incomplete --key " + key.string() +
                       " --out " + f.settings.builtInRoot.string(),
                   &packed),
            0)
      << packed;
  EXPECT_EQ(packed.find(secretHex.substr(0, 32)), std::string::npos);

  // The .pub file ends in a newline, so only its 64 hex digits are taken. The key is set before
  // Configure, and the package created afterwards checks the manifest against it.
  f.settings.manifestPublicKey = ReadFile(key.string() + ".pub").substr(0, 64);
  f.Configure();
  auto package = AssetPackageManager::CreatePackage("VorpelAssetBundle");
  auto init = package->InitializeAsync(InitializeParameters::Offline(FileSystemParameters::BuiltIn()));
  ASSERT_TRUE(f.Wait(init) && init->Succeeded()) << init->Error();
  ASSERT_TRUE(f.Wait(package->UpdatePackageManifestAsync("2.0.1")));
  auto dll = package->LoadAssetSync("HotUpdate.dll");
  ASSERT_TRUE(dll->Succeeded()) << dll->Error();
  EXPECT_EQ(dll->AssetObject()->Text(), "module bytes");
}

TEST(PackCommand, RefusesContentThatCannotBePacked) {
  AssetFixture f;
  const fs::path key = f.dir / "k";
  f.keys.WriteKeyFile(key);
  // Each source folder sits in the fixture's folder, beside a file it must not reach.
  WriteFile(f.dir / "outside.bin", "secret");
  // Gives each case a source folder of its own; in a shared one the second mkfifo would fail
  // because the pipe already exists.
  int index = 0;
  struct Case {
    std::string content;
    std::string version;
    std::string reason;
  };
  // The reason is both the trace label and the text expected in the output. The sources are
  // complete apart from the one fault named, and ok.bin, sub and pipe exist in each, so only
  // missing.bin is really absent.
  for (const Case& c : {
           Case{R"({"assets":[{"location":"a","path":"../outside.bin"}]})", "1", "outside the source folder"},
           Case{R"({"assets":[{"location":"a","path":"/etc/hostname"}]})", "1", "relative"},
           Case{R"({"assets":[{"location":"a","path":"missing.bin"}]})", "1", "missing"},
           Case{R"({"assets":[{"location":"a","path":"sub"}]})", "1", "sub is a folder"},
           Case{R"({"assets":[{"location":"a","path":"pipe"}]})", "1", "pipe is not a regular file"},
           Case{R"({"assets":[{"location":"a","path":"ok.bin","type":"sound"}]})", "1", "unknown type"},
           Case{R"({"assets":[{"location":"a","path":"ok.bin"},{"location":"a","path":"ok.bin"}]})", "1", "twice"},
           Case{R"({"assets":[{"location":"a","path":"ok.bin"}]})", "../1", "not a plain name"},
       }) {
    SCOPED_TRACE(c.reason);
    const fs::path src = f.dir / ("src" + std::to_string(index++));
    WriteFile(src / "ok.bin", "ok");
    fs::create_directories(src / "sub");
    // Opening a pipe for reading normally blocks until something writes to it, so pack has to look
    // at the file type before it opens the path, or this case would hang.
    ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
    WriteFile(src / "content.json", c.content);
    std::string out;
    EXPECT_NE(Vorpel("pack " + src.string() + " --version " + c.version + " --key " + key.string() +
                         " --package VorpelAssetBundle --out " + (f.dir / "out").string(),
                     &out),
              0);
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
  }
}

// Every device would stop at the first asset the boot cannot find, so such content is refused, naming
// all it lacks, and nothing is announced; on purpose it can still be packed.
// A key file whose two halves disagree signs manifests that no device holding its public half
// accepts: pack refuses it before writing anything.
TEST(PackCommand, RefusesAKeyFileWhoseHalvesDisagree) {
  AssetFixture f;
  const fs::path good = f.dir / "good.key";
  f.keys.WriteKeyFile(good);
  const std::string text = ReadFile(good);
  // The digits follow the colon: 64 for the seed half, then the public half. An offset of 64 + 5
  // from here is therefore the sixth digit of the public half.
  const std::size_t secretStart = text.find(':') + 1;
  ContentSource source(f.dir / "src");
  source.Add("HotUpdate.dll", "code/HotUpdate.dll", "module bytes");
  source.Write();
  // One hex digit changed in the seed half, then in the public half.
  for (std::size_t digit : {secretStart, secretStart + 64 + 5}) {
    SCOPED_TRACE(digit);
    std::string damaged = text;
    // A '0' becomes '1' and anything else becomes '0', so the digit always changes and the text
    // stays valid hex. What is left to detect is that the halves no longer belong together.
    damaged[digit] = damaged[digit] == '0' ? '1' : '0';
    const fs::path key = f.dir / ("damaged" + std::to_string(digit) + ".key");
    WriteFile(key, damaged);
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THROW(PackageKeys::ReadKeyFile(key), std::runtime_error);
    const fs::path out = f.dir / ("out" + std::to_string(digit));
    std::string printed;
    EXPECT_EQ(Vorpel("pack " + source.Root().string() + " --version 1 --allow-incomplete --key " + key.string() +
                         " --out " + out.string(),
                     &printed),
              1);
    EXPECT_NE(printed.find("damaged key file"), std::string::npos) << printed;
    // The refusal comes before the output folder is even created.
    EXPECT_FALSE(fs::exists(out));
  }
  // The undamaged file still reads back, which shows that the refusals come from the changed digit
  // and not from the file's form.
  EXPECT_EQ(PackageKeys::ReadKeyFile(good).PublicKeyHex(), f.keys.PublicKeyHex());
}

// Leaves different sets of boot assets out of the source and expects a refusal that lists exactly
// those, with neither version file nor manifest written. The first case leaves out nothing and the
// last allows the gap, so both of these are packed.
TEST(PackCommand, RefusesContentWithoutTheBootAssetsUnlessAllowed) {
  const std::vector<std::string> boot = {
      "HotUpdate.dll", "HostCore.dll", "HostSystem.dll", "HostSystem.Extensions.dll", "RecordEncoding.dll",
      "PlayerDataMeta.dll", "GameEntry",
      "Assets/CustomAssets/SpriteAtlas/Background", "Assets/CustomAssets/SpriteAtlas/CoinStore",
      "Assets/CustomAssets/SpriteAtlas/Common", "Assets/CustomAssets/SpriteAtlas/DailyChallengeUI",
      "Assets/CustomAssets/SpriteAtlas/RemoveAds", "Assets/CustomAssets/SpriteAtlas/Style",
      "Assets/CustomAssets/SpriteAtlas/SuccessUI", "Assets/CustomAssets/SpriteAtlas/DailyBonus",
      "Assets/CustomAssets/SpriteAtlas/JourneyUI"};
  struct Case {
    std::vector<std::string> left_out;
    bool allow;
    bool packed;
  };
  const Case cases[] = {
      {{}, false, true},
      {{"HotUpdate.dll"}, false, false},
      {{"PlayerDataMeta.dll", "GameEntry", "Assets/CustomAssets/SpriteAtlas/JourneyUI"}, false, false},
      {{"Assets/CustomAssets/SpriteAtlas/Background"}, false, false},
      {boot, false, false},
      {boot, true, true},
  };
  AssetFixture f;
  const fs::path key = f.dir / "k";
  f.keys.WriteKeyFile(key);
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.left_out) + (c.allow ? " allowed" : ""));
    const std::string name = "c" + std::to_string(index++);
    ContentSource source(f.dir / name);
    // The loop variable must stay a reference into boot, because its address gives the index used
    // in the file name: HotUpdate.dll becomes f0 and GameEntry f6. A copy would make the
    // subtraction meaningless.
    for (const auto& location : boot)
      if (std::find(c.left_out.begin(), c.left_out.end(), location) == c.left_out.end())
        source.Add(location, "f" + std::to_string(&location - boot.data()), "bytes of " + location);
    // Keeps the source from being empty when all the boot assets are left out.
    source.Add("Extra", "extra.bin", "not needed at boot");
    source.Write();
    const fs::path out = f.dir / (name + "-out");
    std::string printed;
    const int status = Vorpel("pack " + source.Root().string() + " --version 1" + (c.allow ? " --allow-incomplete" : "") +
                                  " --key " + key.string() + " --out " + out.string(),
                              &printed);
    EXPECT_EQ(status == 0, c.packed) << printed;
    EXPECT_EQ(fs::exists(out / "VorpelAssetBundle.version"), c.packed);
    EXPECT_EQ(fs::exists(out / "VorpelAssetBundle_1.manifest"), c.packed);
    if (c.packed) continue;
    EXPECT_NE(printed.find("lacks assets the app needs"), std::string::npos) << printed;
    EXPECT_NE(printed.find("--allow-incomplete"), std::string::npos) << printed;
    for (const auto& location : boot) {
      // Requiring a comma or a space after the location makes it match as a whole name and not as
      // the start of a longer one.
      const bool named = printed.find(location + ",") != std::string::npos || printed.find(location + " ") != std::string::npos;
      const bool lacking = std::find(c.left_out.begin(), c.left_out.end(), location) != c.left_out.end();
      // Checked both ways: with only HotUpdate.dll left out, it has to be named and the other boot
      // assets must not be.
      EXPECT_EQ(named, lacking) << location << " in: " << printed;
    }
  }
}

// A disk that fills while the folder is written: the failure names the cause, nothing half-written
// stays behind to keep the disk full, and no version is announced.
TEST(PackCommand, AFullDiskFailsWithItsCauseAndLeavesNoPartFile) {
  std::string why;
  auto disk = vorpel_test::SmallDisk::Mount(96 * 1024, &why);
  // Mounting a small disk is not possible everywhere, so the test is skipped with the cause
  // instead of failing.
  if (!disk) GTEST_SKIP() << "no small disk to fill here: " << why;
  AssetFixture f;
  const fs::path key = f.dir / "k";
  f.keys.WriteKeyFile(key);
  // Bytes that do not compress, more than the disk holds.
  std::string noise(256 * 1024, '\0');
  // A xorshift generator with a fixed start, so each run writes the same bytes. The start must not
  // be zero, since shifts and xors of zero stay zero and the noise would compress. It fills 262144
  // bytes for a disk of 98304.
  std::uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  ContentSource source(f.dir / "src");
  source.Add("HotUpdate.dll", "code/HotUpdate.dll", "module bytes").Add("Big", "big.bin", noise);
  source.Write();
  const fs::path out = disk->Path() / "site";
  std::string printed;
  EXPECT_EQ(Vorpel("pack " + source.Root().string() + " --version 1 --allow-incomplete --key " + key.string() +
                       " --out " + out.string(),
                   &printed),
            1);
  EXPECT_NE(printed.find("No space left on device"), std::string::npos) << printed;
  std::vector<std::string> left;
  // The iterator throws if the folder is missing, so this also relies on pack having created it
  // before the disk filled.
  for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename().string());
  for (const auto& name : left) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  EXPECT_FALSE(fs::exists(out / "VorpelAssetBundle.version"));
  EXPECT_FALSE(fs::exists(out / "VorpelAssetBundle_1.manifest"));
}

// The version file is written last; a run that stopped before it (a full disk) leaves its version
// published but unannounced, and packing it again must announce it, never an older version over a newer.
TEST(PackCommand, PackingAPublishedVersionAgainAnnouncesItWhenAnEarlierRunStoppedShortOfThat) {
  AssetFixture f;
  const fs::path out = f.dir / "site";
  const fs::path versionFile = out / "VorpelAssetBundle.version";
  ContentSource v1(f.dir / "v1"), v2(f.dir / "v2");
  v1.Add("HotUpdate.dll", "m.dll", "module one");
  v2.Add("HotUpdate.dll", "m.dll", "module two");
  f.PackAt(v1, "1", out, 1000);
  f.PackAt(v2, "2", out, 2000);
  struct Case {
    const char* what;
    std::function<void()> before;
    ContentSource* source;
    const char* version;
    bool announced;
    const char* after;
  };
  // The cases share one folder and run in this order, each starting from the version file the one
  // before left. The file goes from 2, set back to 1, to 2; stays 2; is removed and becomes 1;
  // goes to 2 again; and stays there. Moving a case changes what the later ones start from.
  const Case cases[] = {
      {"the last write of version 2 failed", [&] { WriteFile(versionFile, "1\n"); }, &v2, "2", true, "2\n"},
      {"version 1 packed again under the newer 2", [] {}, &v1, "1", false, "2\n"},
      {"no version file at all", [&] { fs::remove(versionFile); }, &v1, "1", true, "1\n"},
      {"version 2 packed again under the older 1", [] {}, &v2, "2", true, "2\n"},
      {"already announced", [] {}, &v2, "2", false, "2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    PackageBuilder::Report report;
    f.PackAt(*c.source, c.version, out, 9999, 3, &report);
    // Both versions were published before the loop, so repacking reports unchanged in each case;
    // whether the version file was rewritten is reported separately.
    EXPECT_TRUE(report.unchanged);
    EXPECT_EQ(report.announced, c.announced);
    EXPECT_EQ(ReadFile(versionFile), c.after);
  }
}

TEST(PackCommand, VersionsShareUnchangedFiles) {
  AssetFixture f;
  ContentSource source(f.dir / "src");
  source.Add("HotUpdate.dll", "a.dll", "one").Add("GameEntry", "e.json", R"({"name":"GameEntry"})", "template");
  PackageManifest v1 = f.Pack(source, "1", f.dir / "out");
  WriteFile(source.Root() / "a.dll", "two");
  PackageManifest v2 = f.Pack(source, "2", f.dir / "out");
  // Compares the stored file names: the template did not change, so both manifests point at one
  // file, while the changed module gets a new name and leaves the file of version 1 in place.
  EXPECT_EQ(v1.FindAsset("GameEntry")->file, v2.FindAsset("GameEntry")->file);
  EXPECT_NE(v1.FindAsset("HotUpdate.dll")->file, v2.FindAsset("HotUpdate.dll")->file);
  EXPECT_EQ(Trim(ReadFile(f.dir / "out" / "VorpelAssetBundle.version")), "2");
  EXPECT_TRUE(fs::exists(f.dir / "out" / "VorpelAssetBundle_1.manifest")) << "older versions stay servable";
}
