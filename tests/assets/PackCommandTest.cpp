#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "AssetTestSupport.h"
#include "assets/PackageKeys.h"
#include "assets/PackageManifest.h"
#include "engine/WholeRead.h"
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
  int index = 0;
  struct Case {
    std::string content;
    std::string version;
    std::string reason;
  };
  for (const Case& c : {
           Case{R"({"assets":[{"location":"a","path":"../outside.bin"}]})", "1", "outside the source folder"},
           Case{R"({"assets":[{"location":"a","path":"/etc/hostname"}]})", "1", "relative"},
           Case{R"({"assets":[{"location":"a","path":"missing.bin"}]})", "1", "missing"},
           Case{R"({"assets":[{"location":"a","path":"no\u001b[2Jpe"}]})", "1", "no\\u001b[2Jpe is missing"},
           Case{R"({"assets":[{"location":"a","path":"sub"}]})", "1", "sub is a folder"},
           Case{R"({"assets":[{"location":"a","path":"pipe"}]})", "1", "pipe is not a regular file"},
           Case{R"({"assets":[{"location":"a","path":"ok.bin","type":"sound"}]})", "1", "unknown type"},
           Case{R"({"assets":[{"location":"a","path":"ok.bin"},{"location":"a","path":"ok.bin"}]})", "1", "twice"},
           Case{R"({"assets":[{"location":"a\u001b[31m","path":"ok.bin","type":"sound"}]})", "1", "asset a\\u001b[31m has an unknown"},
           Case{R"({"assets":[{"location":"a","path":"ok.bin"},{"location":7,"path":"ok.bin"}]})", "1",
                "asset 2 of the content list: \"location\" must be text, not number"},
           Case{R"({"assets":[{"location":"a","path":["ok.bin"]}]})", "1", "asset 1 of the content list: \"path\" must be text, not array"},
           Case{R"({"package":null,"assets":[{"location":"a","path":"ok.bin"}]})", "1", "the content list: \"package\" must be text, not null"},
           Case{R"({"assets":[{"location":"a","path":"ok.bin"}]})", "../1", "--version: a version is a plain name"},
           Case{R"({"assets":[{"location":"a","path":"ok.bin\u0000/../../outside.bin"}]})", "1", "holds a NUL character"},
           Case{R"({"assets":[{"location":"a","path":"ok.bin"}]})", std::string(240, 'v'), "is too long"},
           Case{R"({"assets":[{"location":"a","location":"b","path":"ok.bin"}]})", "1", "gives the member \"location\" twice"},
           Case{R"({"package":"P","package":"Q","assets":[{"location":"a","path":"ok.bin"}]})", "1", "gives the member \"package\" twice"},
       }) {
    SCOPED_TRACE(c.reason);
    const fs::path src = f.dir / ("src" + std::to_string(index++));
    WriteFile(src / "ok.bin", "ok");
    fs::create_directories(src / "sub");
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

// An empty path (an unset variable in a script), a version that no address or file name can carry and
// a mistyped command are wrong command lines, each named, before anything is made.
TEST(PackCommand, WrongCommandLinesNameWhatIsWrong) {
  AssetFixture f;
  const fs::path key = f.dir / "k";
  f.keys.WriteKeyFile(key);
  ContentSource source(f.dir / "src");
  source.Add("a", "a.bin", "a");
  source.Write();
  const std::string pack = "pack " + source.Root().string() + " --key " + key.string();
  struct Case {
    std::string arguments, message;
  };
  for (const Case& c : {
           Case{"keygen --out ''", "--out: an empty path names no file"},
           Case{pack + " --version 1 --out ''", "--out: an empty path names no folder"},
           Case{pack + " --version 'a b' --out " + (f.dir / "out").string(), "--version: a version is a plain name"},
           Case{pack + " --version '' --out " + (f.dir / "out").string(), "--version: a version is a plain name"},
           Case{"update --server http://127.0.0.1:1 --data ''", "--data: an empty path names no folder"},
           Case{"pakc " + source.Root().string(), "unknown command \"pakc\" (the commands: keygen, pack, prefs, run, save, update)"},
       }) {
    SCOPED_TRACE(c.arguments);
    std::string out;
    EXPECT_EQ(Vorpel(c.arguments, &out), 64) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  EXPECT_FALSE(fs::exists(f.dir / "out"));
}

// What pack reads besides the assets is a small regular file: a pipe, an endless device or a huge file
// at a content list's or a key's name is refused at once, and one among an out folder's manifests is
// no version of it; none is waited on or read whole.
TEST(PackCommand, AContentListKeyOrManifestThatIsNoSmallFileIsNeitherWaitedOnNorReadWhole) {
  AssetFixture f;
  const fs::path key = f.dir / "k";
  f.keys.WriteKeyFile(key);
  const auto pipe = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
  const auto endless = [](const fs::path& at) { fs::create_symlink("/dev/zero", at); };
  const auto huge = [](const fs::path& at) {
    { std::ofstream(at) << "{"; }
    fs::resize_file(at, std::uintmax_t{100} << 20);
  };
  const auto pack = [&](const fs::path& src, const fs::path& keyFile, const fs::path& out) {
    return vorpel_test::RunShell("timeout 20 " + std::string(VORPEL_BIN) + " pack " + src.string() + " --version 2 --allow-incomplete --key " +
                                     keyFile.string() + " --out " + out.string(),
                                 f.dir.Path());
  };
  const std::string content = R"({"package": "P", "assets": [{"location": "a", "path": "ok.bin"}]})";
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool atKey;
    const char* says;
  };
  const Case cases[] = {
      {"a pipe as the content list", pipe, false, "content.json is not a regular file"},
      {"an endless device as the content list", endless, false, "content.json is not a regular file"},
      {"a huge content list", huge, false, "content.json is larger than"},
      {"a pipe as the key", pipe, true, "not a package key file"},
      {"an endless device as the key", endless, true, "not a package key file"},
      {"a huge key", huge, true, "not a package key file"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path src = f.dir / ("src" + std::to_string(index++));
    WriteFile(src / "ok.bin", "ok");
    const fs::path keyFile = c.atKey ? src / "key" : key;
    c.make(c.atKey ? keyFile : src / "content.json");
    if (c.atKey) WriteFile(src / "content.json", content);
    const auto r = pack(src, keyFile, f.dir / ("out" + std::to_string(index)));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Among the out folder's manifests: not a version the folder holds.
  const fs::path src = f.dir / "src";
  WriteFile(src / "ok.bin", "ok");
  WriteFile(src / "content.json", content);
  for (const auto& make : {std::function<void(const fs::path&)>(pipe), std::function<void(const fs::path&)>(huge)}) {
    const fs::path out = f.dir / ("held" + std::to_string(index++));
    fs::create_directories(out);
    make(out / "P_1.manifest");
    const auto r = pack(src, key, out);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(out / "P_2.manifest"));
  }
}

// Two packs into one folder at once would each find their version new and sign it as the newest: the
// second is refused while the first holds the folder.
TEST(PackCommand, ASecondPackIntoAFolderInUseIsRefused) {
  AssetFixture f;
  const fs::path key = f.dir / "k";
  f.keys.WriteKeyFile(key);
  const fs::path src = f.dir / "src", out = f.dir / "out";
  WriteFile(src / "ok.bin", "ok");
  WriteFile(src / "content.json", R"({"package": "P", "assets": [{"location": "a", "path": "ok.bin"}]})");
  fs::create_directories(out);
  const std::string command = "pack " + src.string() + " --version 1 --allow-incomplete --key " + key.string() + " --out " + out.string();
  {
    // The folder as a pack in progress holds it.
    const int held = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::string printed;
    EXPECT_EQ(Vorpel(command, &printed), 1);
    EXPECT_NE(printed.find("another pack is writing into " + out.string()), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists(out / "P_1.manifest"));
    ::close(held);
  }
  std::string printed;
  EXPECT_EQ(Vorpel(command, &printed), 0) << printed;
  EXPECT_TRUE(fs::exists(out / "P_1.manifest"));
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

TEST(PackCommand, RefusesContentWithoutTheBootAssetsUnlessAllowed) {
  const std::vector<std::string> boot = {
      "HotUpdate.dll", "HostCore.dll", "HostSystem.dll", "HostSystem.Extensions.dll", "RecordEncoding.dll",
      "PlayerDataMeta.dll", "GameEntry",
      "Assets/CustomAssets/SpriteAtlas/Background", "Assets/CustomAssets/SpriteAtlas/CoinStore",
      "Assets/CustomAssets/SpriteAtlas/Common", "Assets/CustomAssets/SpriteAtlas/DailyChallengeUI",
      "Assets/CustomAssets/SpriteAtlas/RemoveAds", "Assets/CustomAssets/SpriteAtlas/Style",
      "Assets/CustomAssets/SpriteAtlas/SuccessUI", "Assets/CustomAssets/SpriteAtlas/DailyBonus",
      "Assets/CustomAssets/SpriteAtlas/JourneyUI"};
  // The entry template and the atlases as the boot loads them; the rest are bytes.
  const auto typeOf = [](const std::string& location) -> std::string {
    return location == "GameEntry" ? "template" : location.find("SpriteAtlas/") != std::string::npos ? "atlas" : "bytes";
  };
  const auto bytesOf = [](const std::string& type) -> std::string {
    return type == "template" ? R"({"name": "GameEntry"})" : type == "atlas" ? R"({"sprites": ["a"]})" : "code";
  };
  struct Case {
    std::vector<std::string> left_out;
    bool allow;
    bool packed;
    std::map<std::string, std::pair<std::string, std::string>> given = {};  // location: type and bytes in place of its own
  };
  const Case cases[] = {
      {{}, false, true},
      {{"HotUpdate.dll"}, false, false},
      {{"PlayerDataMeta.dll", "GameEntry", "Assets/CustomAssets/SpriteAtlas/JourneyUI"}, false, false},
      {{"Assets/CustomAssets/SpriteAtlas/Background"}, false, false},
      {boot, false, false},
      {boot, true, true},
      // There, but not as the boot loads it: another type, or bytes that do not load as its type.
      {{}, false, false, {{"GameEntry", {"bytes", R"({"name": "GameEntry"})"}}}},
      {{}, false, false, {{"Assets/CustomAssets/SpriteAtlas/Common", {"template", R"({"name": "Common"})"}}}},
      {{}, false, false, {{"GameEntry", {"template", "not json"}}}},
      {{}, false, false, {{"Assets/CustomAssets/SpriteAtlas/Style", {"atlas", R"({"frames": []})"}}}},
      {{}, true, true, {{"GameEntry", {"bytes", "not json"}}}},
  };
  AssetFixture f;
  const fs::path key = f.dir / "k";
  f.keys.WriteKeyFile(key);
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.left_out) + (c.allow ? " allowed" : ""));
    const std::string name = "c" + std::to_string(index++);
    ContentSource source(f.dir / name);
    for (const auto& location : boot) {
      if (std::find(c.left_out.begin(), c.left_out.end(), location) != c.left_out.end()) continue;
      const auto given = c.given.find(location);
      const std::string type = given != c.given.end() ? given->second.first : typeOf(location);
      const std::string bytes = given != c.given.end() ? given->second.second : bytesOf(type);
      source.Add(location, "f" + std::to_string(&location - boot.data()), bytes + std::string(&location - boot.data(), ' '), type);
    }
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
    if (!c.given.empty()) {
      // Named, with what is wrong with it.
      const auto& [location, typeAndBytes] = *c.given.begin();
      EXPECT_NE(printed.find(location), std::string::npos) << printed;
      EXPECT_TRUE(printed.find("(it is " + typeAndBytes.first + ")") != std::string::npos ||
                  printed.find("does not load as " + typeAndBytes.first) != std::string::npos)
          << printed;
      continue;
    }
    EXPECT_NE(printed.find("lacks assets the app needs"), std::string::npos) << printed;
    EXPECT_NE(printed.find("--allow-incomplete"), std::string::npos) << printed;
    for (const auto& location : boot) {
      const bool named = printed.find(location + ",") != std::string::npos || printed.find(location + " ") != std::string::npos;
      const bool lacking = std::find(c.left_out.begin(), c.left_out.end(), location) != c.left_out.end();
      EXPECT_EQ(named, lacking) << location << " in: " << printed;
    }
  }
}

// Short of memory, pack fails: an asset is never read as shorter than it is and published so, signed
// with the hash of the bytes that fit. Each run is given less address space than the one before, down
// to too little to start.
TEST(PackCommand, ShortOfMemoryItFailsAndNeverPublishesAnAssetCutShort) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit in a limited address space";
#endif
#if !defined(__x86_64__)
  GTEST_SKIP() << "the limits below are for the publisher's desktop, not the emulator's address space";
#endif
  AssetFixture f;
  const fs::path key = f.dir / "k";
  f.keys.WriteKeyFile(key);
  const fs::path source = f.dir / "source";
  fs::create_directories(source);
  // Past a power of two, so that a buffer that doubles as it reads needs twice the asset at the end.
  const std::uintmax_t size = std::uintmax_t{300} << 20;
  { std::ofstream(source / "big"); }
  fs::resize_file(source / "big", size);
  vorpel_test::WriteFile(source / "content.json", R"({"package": "P", "assets": [{"location": "A", "path": "big", "type": "bytes"}]})");
  int failed = 0;
  for (int megabytes = 1300; megabytes >= 500; megabytes -= 100) {
    const fs::path out = f.dir / ("out" + std::to_string(megabytes));
    const auto r = vorpel_test::RunShell("ulimit -v " + std::to_string(megabytes * 1024) + "; exec " + VORPEL_BIN + " pack " +
                                             source.string() + " --version 1 --allow-incomplete --key " + key.string() + " --out " + out.string(),
                                         f.dir.Path());
    if (r.status != 0) {
      ++failed;
      EXPECT_FALSE(fs::exists(out / "P_1.manifest")) << megabytes << " MB";
      continue;
    }
    std::string text;
    ASSERT_EQ(ReadWholeRegularFile(out / "P_1.manifest", text), 0);
    const PackageManifest manifest = PackageManifest::ParseUnsigned(text);
    ASSERT_EQ(manifest.files.size(), 1u);
    EXPECT_EQ(manifest.files[0].size, size) << "published at " << megabytes << " MB: " << r.out;
    fs::remove_all(out);
  }
  EXPECT_GT(failed, 0) << "no limit was low enough to run short";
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
  const Case cases[] = {
      {"the last write of version 2 failed", [&] { WriteFile(versionFile, "1\n"); }, &v2, "2", true, "2\n"},
      {"version 1 packed again under the newer 2", [] {}, &v1, "1", false, "2\n"},
      // With no version file either, the older one is not announced: the newer 2 is in the folder.
      {"no version file, version 1 packed again", [&] { fs::remove(versionFile); }, &v1, "1", false, nullptr},
      {"no version file, version 2 packed again", [] {}, &v2, "2", true, "2\n"},
      {"a damaged version file, version 1 packed again", [&] { WriteFile(versionFile, "\n\n"); }, &v1, "1", false, "\n\n"},
      {"a damaged version file, version 2 packed again", [] {}, &v2, "2", true, "2\n"},
      {"already announced", [] {}, &v2, "2", false, "2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    PackageBuilder::Report report;
    f.PackAt(*c.source, c.version, out, 9999, 3, &report);
    EXPECT_TRUE(report.unchanged);
    EXPECT_EQ(report.announced, c.announced);
    if (c.after) EXPECT_EQ(ReadFile(versionFile), c.after);
    else EXPECT_FALSE(fs::exists(versionFile));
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
