/*
 * Checks how the launcher loads the game's code and entry, judged by its log lines, its boot state
 * and the data it keeps. Cases that need broken content change a copy of the stage, pack it and
 * boot from that. A refused metadata image does not stop the boot, while a failure in the game
 * module or the entry leaves it in LoadingGame with an error. One case opens the module directly,
 * to show that host and module share their statics.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "scripting/CodeModule.h"
#include "tests/host/launcher/BootHarness.h"

namespace {

using State = GameLauncher::BootState;

// The launcher's own lines, in the order written.
std::vector<std::string> LoadLines(const LogCapture& log) {
  std::vector<std::string> lines;
  // Searching backwards from position 0 can match only at the start of a line, so this is a prefix
  // test. Other Info lines are dropped and cannot upset the exact comparison.
  for (const auto& line : log.Lines(LogLevel::Info))
    if (line.rfind("dll:", 0) == 0 || line.rfind("SupplementMetadata:", 0) == 0 || line.rfind("GameEntry", 0) == 0)
      lines.push_back(line);
  return lines;
}

// Measured on the staged file, not the packed one, so a match shows that packing and loading kept
// the length.
std::string Size(const std::string& file) {
  return std::to_string(std::filesystem::file_size(std::filesystem::path(VORPEL_GAME_STAGE) / "code" / file));
}

TEST(GameLoad, WithDebugTheLogShowsReadsThenSupplementsThenTheEntry) {
  Boot boot(With([](BootOptions& o) { o.openDebug = true; }));
  ASSERT_TRUE(boot.RunUntil(State::HandedOver));
  // Six files are read but five are supplemented: HotUpdate.dll is the game module itself. The
  // whole list is compared, so an extra, missing or reordered line fails.
  const std::vector<std::string> expected = {
      "dll:HotUpdate.dll size:" + Size("HotUpdate.dll"),
      "dll:HostCore.dll size:" + Size("HostCore.dll"),
      "dll:HostSystem.dll size:" + Size("HostSystem.dll"),
      "dll:HostSystem.Extensions.dll size:" + Size("HostSystem.Extensions.dll"),
      "dll:RecordEncoding.dll size:" + Size("RecordEncoding.dll"),
      "dll:PlayerDataMeta.dll size:" + Size("PlayerDataMeta.dll"),
      "SupplementMetadata:HostCore.dll mode:SuperSet result:Ok",
      "SupplementMetadata:HostSystem.dll mode:SuperSet result:Ok",
      "SupplementMetadata:HostSystem.Extensions.dll mode:SuperSet result:Ok",
      "SupplementMetadata:RecordEncoding.dll mode:SuperSet result:Ok",
      "SupplementMetadata:PlayerDataMeta.dll mode:SuperSet result:Ok",
      "GameEntry 加载成功!",
  };
  EXPECT_EQ(LoadLines(boot.log()), expected);
  const auto& datas = boot.launcher().AssetDatas();
  ASSERT_EQ(datas.size(), 6u);
  EXPECT_EQ(datas.at("HotUpdate.dll")->size(), std::stoull(Size("HotUpdate.dll")));
}

TEST(GameLoad, WithoutDebugLoadingIsSilent) {
  Boot boot;
  // Reaching the hand-over first shows that the loading did happen and was merely not logged.
  ASSERT_TRUE(boot.RunUntil(State::HandedOver));
  EXPECT_TRUE(LoadLines(boot.log()).empty());
}

TEST(GameLoad, ARejectedMetadataImageIsLoggedAndTheGameStillStarts) {
  // Declared before the boot and so destroyed after it, which keeps the built-in folder on disk
  // while the boot reads from it.
  ContentFolder content;
  // Written before packing, so the package itself is sound and the bad bytes are noticed only when
  // the image is used.
  content.Write("code/HostSystem.dll", "these bytes are no image at all");
  Boot boot(With([&](BootOptions& o) {
    o.builtInFolder = content.MakeBuiltInFolder();
    o.openDebug = true;
  }));
  ASSERT_TRUE(boot.RunUntil(State::HandedOver));
  EXPECT_TRUE(boot.log().Has(LogLevel::Info, "SupplementMetadata:HostSystem.dll mode:SuperSet result:NotAnImage"));
  // PlayerDataMeta.dll comes last in the supplement order, so its Ok shows that the loop went on
  // after the refusal.
  EXPECT_TRUE(boot.log().Has(LogLevel::Info, "SupplementMetadata:PlayerDataMeta.dll mode:SuperSet result:Ok"));
  EXPECT_NE(boot.launcher().GameEntryObject(), nullptr);
}

TEST(GameLoad, TheGameModuleSeesTheHostsOwnStatics) {
  Boot boot(With([](BootOptions& o) {
    // With the content update off, the boot does not open the module before the test does.
    o.runContent = false;
    o.openDebug = true;
  }));
  std::ifstream in(VORPEL_GAME_MODULE, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto module = CodeModule::LoadFromBytes(bytes, "HotUpdate.dll");
  EXPECT_EQ(module->ComponentTypes(), (std::vector<std::string>{"GameMain"}));
  // The symbol is looked up by name alone, so this cast must match the function's real signature;
  // the compiler cannot check it.
  auto seesOpenDebug = reinterpret_cast<bool (*)()>(module->FindSymbol("SampleGameSeesOpenDebug"));
  ASSERT_NE(seesOpenDebug, nullptr);
  EXPECT_TRUE(seesOpenDebug());
  // Changed after the module was loaded: a module with its own copy of the static would still
  // answer true.
  boot.launcher().OpenDebug = false;
  EXPECT_FALSE(seesOpenDebug());
}

struct LoadFailure {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits or
  // underscores.
  const char* what;
  std::function<void(ContentFolder&)> change;
  // A piece of the expected error line, not the whole of it.
  const char* error;
};

// Found by GoogleTest through the argument's type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const LoadFailure& failure, std::ostream* os) { *os << failure.what; }

class GameLoadFailure : public ::testing::TestWithParam<LoadFailure> {};

TEST_P(GameLoadFailure, StopsTheBootWithAnErrorNamingWhatFailed) {
  ContentFolder content;
  GetParam().change(content);
  Boot boot(With([&](BootOptions& o) { o.builtInFolder = content.MakeBuiltInFolder(); }));
  ASSERT_TRUE(boot.RunUntil(State::LoadingGame));
  // A load that works passes through LoadingGame too, so reaching it proves nothing yet. The extra
  // frames show that the boot stays there.
  boot.player().RunFrames(2);
  EXPECT_EQ(boot.launcher().GetBootState(), State::LoadingGame);
  EXPECT_EQ(boot.launcher().GameEntryObject(), nullptr);
  EXPECT_TRUE(boot.log().Contains(LogLevel::Error, GetParam().error))
      << testing::PrintToString(boot.log().Lines(LogLevel::Error));
}

INSTANTIATE_TEST_SUITE_P(
    GameLoad, GameLoadFailure,
    ::testing::Values(
        LoadFailure{"UnknownComponentType",
                    [](ContentFolder& c) {
                      // The module still opens here; it is creating the entry that fails, on a
                      // type that is not registered.
                      c.Write("GameEntry.json", R"({"name": "GameEntry", "components": ["NoSuchComponent"]})");
                    },
                    "NoSuchComponent"},
        LoadFailure{"ModuleThatDoesNotOpen", [](ContentFolder& c) { c.Write("code/HotUpdate.dll", "not a shared object"); },
                    "code module \"HotUpdate.dll\" failed to open"},
        LoadFailure{"MissingModule",
                    [](ContentFolder& c) {
                      auto json = ReadText(c.Path() / "content.json");
                      // The 15 characters are the 13 of HotUpdate.dll plus its two quotes.
                      // Searching with the quotes skips a longer path that merely ends in that
                      // name.
                      json.replace(json.find("\"HotUpdate.dll\""), 15, "\"Elsewhere.dll\"");
                      c.Write("content.json", json);
                    },
                    "dll:HotUpdate.dll cannot be read"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
