// `vorpel run` end to end: the real binary, a real data folder, a content server on loopback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <httplib.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <fstream>
#include <thread>

#include "host/content/HotUpdateManager.h"
#include "tests/host/launcher/BootHarness.h"
#include "tests/support/CommandLine.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs vorpel with the arguments, collecting both streams; killed after limitSeconds. watch, when given,
// sees what has come so far after each read.
// withoutFileRights: the run obeys files' access rights even as root (it loses the capabilities that
// override them), as a player's own run does; another user could not always reach the build folder.
Outcome RunVorpel(const std::vector<std::string>& args, double limitSeconds = 60,
                  const std::function<void(const Outcome&)>& watch = {}, bool withoutFileRights = false) {
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    // Not root: the rights hold already, and dropping is refused.
    if (withoutFileRights && ::geteuid() == 0 &&
        (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE) != 0 || ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH) != 0))
      ::_exit(126);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    std::vector<char*> argv{const_cast<char*>(VORPEL_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VORPEL_BIN, argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  Outcome outcome;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  int open = 2;
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
        if (watch) watch(outcome);
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Runs vorpel on a pseudo-terminal, as a player's shell would; returns everything it showed.
Outcome RunVorpelOnTerminal(const std::vector<std::string>& args, double limitSeconds = 60) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty");
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(VORPEL_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VORPEL_BIN, argv.data());
    ::_exit(127);
  }
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  pollfd fd{master, POLLIN, 0};
  while (std::chrono::steady_clock::now() < deadline) {
    if (::poll(&fd, 1, 200) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // the terminal closes when the child is gone
    outcome.err.append(buffer, static_cast<std::size_t>(n));
  }
  ::kill(pid, SIGKILL);
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

class TempDir {
 public:
  TempDir() : _path(fs::temp_directory_path() / ("vorpel-run-" + std::to_string(::getpid()) + "-" + std::to_string(++count))) {
    fs::remove_all(_path);
    fs::create_directories(_path);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(_path, ignored);
  }
  const fs::path& Path() const { return _path; }
  std::string String() const { return _path.string(); }

 private:
  static inline int count = 0;
  fs::path _path;
};

// A static content server on loopback, serving the root folder as the platform folder expects.
class ContentServer {
 public:
  explicit ContentServer(const fs::path& root) {
    _server.set_mount_point("/", root.string());
    _port = _server.bind_to_any_port("127.0.0.1");
    _thread = std::thread([this] { _server.listen_after_bind(); });
    while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ContentServer() { Stop(); }
  void Stop() {
    if (_thread.joinable()) {
      _server.stop();
      _thread.join();
    }
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(_port) + "/vorpel"; }

 private:
  httplib::Server _server;
  int _port = 0;
  std::thread _thread;
};

TEST(RunCommand, TheEmbeddedDefaultReachesTheGameAndKeepsTheSave) {
  TempDir data;
  auto first = RunVorpel({"run", "--data", data.String(), "--rotate-at", "3.6:3"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("vorpel run: booting offline"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("vorpel run: the game is running"), std::string::npos) << first.err;
  EXPECT_NE(first.out.find("edition: 1"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("login 1, level 1"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("The game lays itself out for landscape (orientation 3)."), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("please quit"), std::string::npos);

  const std::string opening = "LogEvent(String) \"newbie_open_game\"";
  EXPECT_NE(first.err.find(opening), std::string::npos) << first.err;

  auto second = RunVorpel({"run", "--data", data.String(), "--device", "tablet"});
  EXPECT_EQ(second.status, 0) << second.err;
  // A returning player: the once-only opening event is not sent again.
  EXPECT_EQ(second.err.find(opening), std::string::npos) << second.err;
  EXPECT_NE(second.out.find("login 2, level 2"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("a tablet"), std::string::npos) << second.out;
}

// A link left under the save's temporary name is not written through: what it points to stays as it
// was, and the save is a file of its own.
TEST(RunCommand, TheSaveIsNeverWrittenThroughALinkLeftUnderItsTemporaryName) {
  TempDir data, elsewhere;
  const fs::path victim = elsewhere.Path() / "victim.txt";
  std::ofstream(victim) << "not the game's";
  fs::create_symlink(victim, data.Path() / "PlayerData.sav.writing");
  auto run = RunVorpel({"run", "--data", data.String()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("login 1, level 1"), std::string::npos) << run.out;
  EXPECT_EQ(ReadText(victim), "not the game's");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data.Path() / "PlayerData.sav")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data.Path() / "PlayerData.sav.writing")));
  auto again = RunVorpel({"run", "--data", data.String()});
  EXPECT_NE(again.out.find("login 2, level 2"), std::string::npos) << again.out;
  // Nor into a pipe left there, whose open would wait for a reader and hold the game past its limits.
  ASSERT_EQ(::mkfifo((data.Path() / "PlayerData.sav.writing").c_str(), 0600), 0);
  auto piped = RunVorpel({"run", "--data", data.String(), "--game-timeout", "30"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(piped.out.find("login 3, level 3"), std::string::npos) << piped.out;
  EXPECT_FALSE(fs::exists(fs::symlink_status(data.Path() / "PlayerData.sav.writing")));
}

// Reports the desktop activity is told to send as it starts reach the bridge before the game asks.
TEST(RunCommand, ReportsSentAsTheActivityStartsReachTheGame) {
  TempDir data;
  ::setenv("VORPEL_NATIVE_REPORTS", "InitSdkFinish", 1);
  auto run = RunVorpel({"run", "--data", data.String()});
  ::unsetenv("VORPEL_NATIVE_REPORTS");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("sdk ready: yes"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.err.find("NoClassDefFoundError"), std::string::npos) << run.err;
}

TEST(RunCommand, ASaveTheGameCannotReadIsKeptAsideAndNeverWrittenOver) {
  // A record header with one member and bytes after it; a null record; a record cut short.
  for (const std::string& unreadable : {std::string("\x01\x02 not a record"), std::string("\xff"), std::string("\x05\x01")}) {
    SCOPED_TRACE(testing::PrintToString(unreadable));
    TempDir data;
    std::ofstream(data.Path() / "PlayerData.sav", std::ios::binary) << unreadable;
    auto outcome = RunVorpel({"run", "--data", data.String()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("save: left untouched"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("cannot be read"), std::string::npos) << outcome.err;
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(data.Path()))
      if (entry.path().filename().string().rfind("PlayerData.sav.unreadable-", 0) == 0) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadText(kept[0]), unreadable);
    EXPECT_FALSE(fs::exists(data.Path() / "PlayerData.sav"));
  }
}

// Saves set aside in the same second take names of their own: none replaces one kept earlier. Where
// every name is taken the save stays where it is, and the message says so.
TEST(RunCommand, ASaveSetAsideNeverReplacesOneKeptEarlier) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto keptEarlier = [&](const fs::path& folder, int names) {
    for (auto second = now - 1; second <= now + 5; ++second)
      for (int n = 1; n <= names; ++n) {
        const std::string name = "PlayerData.sav.unreadable-" + std::to_string(second) + (n > 1 ? "-" + std::to_string(n) : "");
        std::ofstream(folder / name) << "kept earlier " << name;
      }
  };
  const auto earlierIntact = [&](const fs::path& folder, int names) {
    for (auto second = now - 1; second <= now + 5; ++second)
      for (int n = 1; n <= names; ++n) {
        const std::string name = "PlayerData.sav.unreadable-" + std::to_string(second) + (n > 1 ? "-" + std::to_string(n) : "");
        EXPECT_EQ(ReadText(folder / name), "kept earlier " + name);
      }
  };
  {
    TempDir data;
    keptEarlier(data.Path(), 2);
    std::ofstream(data.Path() / "PlayerData.sav", std::ios::binary) << "\xff";
    auto outcome = RunVorpel({"run", "--data", data.String()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    earlierIntact(data.Path(), 2);
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(data.Path()))
      if (ReadText(entry.path()) == "\xff") kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u) << outcome.err;
    EXPECT_NE(outcome.err.find("it was kept as " + kept[0].string()), std::string::npos) << outcome.err;
    EXPECT_FALSE(fs::exists(data.Path() / "PlayerData.sav"));
  }
  {
    TempDir data;
    keptEarlier(data.Path(), 9);
    std::ofstream(data.Path() / "PlayerData.sav", std::ios::binary) << "\xff";
    auto outcome = RunVorpel({"run", "--data", data.String()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("save: left untouched"), std::string::npos) << outcome.out;
    earlierIntact(data.Path(), 9);
    EXPECT_EQ(ReadText(data.Path() / "PlayerData.sav"), "\xff");
    EXPECT_NE(outcome.err.find("it was left as it is (it could not be set aside"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("it was kept as"), std::string::npos) << outcome.err;
  }
}

// A save that is there but cannot be opened or read is the player's all the same: it is not taken for
// a new player, and the round does not write a fresh save over it.
TEST(RunCommand, ASaveTheGameCannotOpenIsLeftAsItIsAndNeverWrittenOver) {
  TempDir first;
  ASSERT_EQ(RunVorpel({"run", "--data", first.String()}).status, 0);
  const std::string saved = ReadText(first.Path() / "PlayerData.sav");
  ASSERT_FALSE(saved.empty());
  struct Case {
    const char* what;
    std::function<void(const fs::path& save)> make;
    const char* reason;
    std::function<void(const fs::path& save)> kept;
  };
  const std::vector<Case> cases = {
      {"a save without read rights",
       [&](const fs::path& save) {
         vorpel_test::WriteFile(save, saved);
         fs::permissions(save, fs::perms::none);
       },
       "Permission denied",
       [&](const fs::path& save) {
         EXPECT_EQ(fs::status(save).permissions(), fs::perms::none);
         fs::permissions(save, fs::perms::owner_read);
         EXPECT_EQ(ReadText(save), saved);
       }},
      {"a link that loops", [](const fs::path& save) { fs::create_symlink(save.filename(), save); },
       "Too many levels of symbolic links",
       [](const fs::path& save) {
         ASSERT_TRUE(fs::is_symlink(save));
         EXPECT_EQ(fs::read_symlink(save), save.filename());
       }},
      // Opened, but every read fails.
      {"a folder", [](const fs::path& save) { fs::create_directories(save / "inside"); }, "Is a directory",
       [](const fs::path& save) { EXPECT_TRUE(fs::is_directory(save / "inside")); }},
      // A pipe with no writer: an open that waits for one would hold the game for good.
      {"a pipe", [](const fs::path& save) { ASSERT_EQ(::mkfifo(save.c_str(), 0600), 0); }, "it is not a file",
       [](const fs::path& save) { EXPECT_TRUE(fs::is_fifo(save)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir data;
    const fs::path save = data.Path() / "PlayerData.sav";
    c.make(save);
    // Root opens a save of any rights; the player's own run does not.
    auto outcome = RunVorpel({"run", "--data", data.String()}, 60, {}, true);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("save: left untouched"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("the save " + save.string() + " cannot be read (" + c.reason + "); it was left as it is"),
              std::string::npos)
        << outcome.err;
    c.kept(save);
    for (const auto& entry : fs::directory_iterator(data.Path()))
      EXPECT_EQ(entry.path().filename().string().rfind("PlayerData.sav.", 0), std::string::npos) << entry.path();
  }
}

TEST(RunCommand, HostModeRunsTheNewModuleAndBootsOfflineWhenTheServerIsGone) {
  TempDir site, data;
  ContentFolder edition2(VORPEL_GAME_STAGE_2);
  edition2.Pack("2.0.0", site.Path() / "vorpel" / "PC" / HotUpdateManager::ApplicationVersion);
  {
    ContentServer server(site.Path());
    auto online = RunVorpel({"run", "--data", data.String(), "--server", server.Base(), "--timeout", "60"});
    EXPECT_EQ(online.status, 0) << online.err;
    EXPECT_NE(online.out.find("edition: 2"), std::string::npos) << online.out << online.err;
    server.Stop();
    // The update of the first run is complete: with the server down the cached version boots.
    auto offline = RunVorpel({"run", "--data", data.String(), "--server", server.Base(), "--timeout", "60"});
    EXPECT_EQ(offline.status, 0) << offline.err;
    EXPECT_NE(offline.out.find("edition: 2"), std::string::npos) << offline.out << offline.err;
    EXPECT_NE(offline.out.find("login 2"), std::string::npos) << offline.out;
  }
}

TEST(RunCommand, OnATerminalTheDownloadIsOneProgressLine) {
  TempDir site, data;
  ContentFolder edition2(VORPEL_GAME_STAGE_2);
  edition2.Pack("2.0.0", site.Path() / "vorpel" / "PC" / HotUpdateManager::ApplicationVersion);
  ContentServer server(site.Path());
  auto shown = RunVorpelOnTerminal({"run", "--data", data.String(), "--server", server.Base()});
  EXPECT_EQ(shown.status, 0) << shown.err;
  // Redrawn in place: a carriage return and an erased line before each new state of the bar.
  // Percent, bytes so far and in all, rate.
  EXPECT_TRUE(std::regex_search(shown.err, std::regex("\r\x1b\\[KDownloading 100\\.0%  ([0-9.]+ [KM]?B) / \\1  [0-9.]+ [KM]?B/s")))
      << testing::PrintToString(shown.err);
  // No rate beyond what the whole download in half a second would be: the first report comes with
  // bytes already fetched and almost no time gone, and a rate from those is absurd.
  const auto bytes = [](const std::string& number, const std::string& unit) {
    return std::stod(number) * (unit == "MB" ? 1e6 : unit == "KB" ? 1e3 : 1.0);
  };
  const std::regex line("Downloading +[0-9.]+%  [0-9.]+ [KM]?B / ([0-9.]+) ([KM]?B)  ([0-9.]+) ([KM]?B)/s");
  int lines = 0;
  for (std::sregex_iterator it(shown.err.begin(), shown.err.end(), line), end; it != end; ++it, ++lines)
    EXPECT_LE(bytes((*it)[3], (*it)[4]), 2 * bytes((*it)[1], (*it)[2]) * 1.05) << it->str();
  EXPECT_GT(lines, 0);
  EXPECT_NE(shown.err.find("edition: 2"), std::string::npos) << shown.err;
}

TEST(RunCommand, BadContentStopsTheBootWithAClearErrorAndStatus) {
  // A change to the content before it is packed, or to the packed built-in folder after.
  struct Case {
    const char* what;
    std::function<void(ContentFolder&)> beforePack;
    std::function<void(const ContentFolder&, const fs::path& builtIn)> afterPack;
    const char* expected;
  };
  // The package file holding the module has the module's bytes.
  auto moduleFile = [](const ContentFolder& c, const fs::path& builtIn) {
    const std::string module = ReadText(c.Path() / "code" / "HotUpdate.dll");
    for (const auto& entry : fs::directory_iterator(builtIn))
      if (entry.is_regular_file() && ReadText(entry.path()) == module) return entry.path();
    throw std::runtime_error("no package file in " + builtIn.string() + " holds the module");
  };
  auto tamperModule = [&](const ContentFolder& c, const fs::path& builtIn) {
    const fs::path file = moduleFile(c, builtIn);
    std::string bytes = ReadText(file);
    bytes[bytes.size() / 2] ^= 0x20;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  const std::vector<Case> cases = {
      {"no built-in package", {},
       [](const ContentFolder&, const fs::path& builtIn) {
         // Settings and resources stay: only the package is missing.
         for (const auto& entry : fs::directory_iterator(builtIn))
           if (entry.is_regular_file() && entry.path().filename() != "LaunchSettings.json") fs::remove(entry.path());
       },
       "the boot stopped"},
      {"corrupt built-in manifest", {},
       [](const ContentFolder&, const fs::path& builtIn) {
         for (const auto& entry : fs::directory_iterator(builtIn))
           if (entry.path().extension() == ".manifest") std::ofstream(entry.path(), std::ios::trunc) << "{broken";
       },
       "the boot stopped"},
      {"module whose hash does not match", {},
       tamperModule, "HotUpdate.dll"},
      // Offline nothing is downloaded: the stop names the shipped file and what is wrong with it.
      {"module file cut short", {},
       [&](const ContentFolder& c, const fs::path& builtIn) { fs::resize_file(moduleFile(c, builtIn), 100); },
       "the built-in package is not complete, and offline nothing can be downloaded: HotUpdate.dll (file "},
      {"module file missing", {},
       [&](const ContentFolder& c, const fs::path& builtIn) { fs::remove(moduleFile(c, builtIn)); },
       "is missing from the built-in folder"},
      {"module file a folder", {},
       [&](const ContentFolder& c, const fs::path& builtIn) {
         const fs::path file = moduleFile(c, builtIn);
         fs::remove(file);
         fs::create_directory(file);
       },
       "is a folder, not a file, in the built-in folder"},
      {"unknown component type",
       [](ContentFolder& c) { c.Write("GameEntry.json", R"({"name": "GameEntry", "components": ["NoSuchComponent"]})"); },
       {}, "NoSuchComponent"},
      {"module that does not open", [](ContentFolder& c) { c.Write("code/HotUpdate.dll", "MZ nonsense"); }, {},
       "failed to open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ContentFolder content;
    TempDir data;
    if (c.beforePack) c.beforePack(content);
    fs::path builtIn = content.MakeBuiltInFolder();
    if (c.afterPack) c.afterPack(content, builtIn);
    auto outcome = RunVorpel({"run", "--data", data.String(), "--builtin", builtIn.string(), "--timeout", "30"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("vorpel run: the boot stopped"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("[error]"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(c.expected), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out.find("Summary"), std::string::npos);
  }
}

// Launch settings that are a pipe are refused at once, not waited on before any limit of the boot runs.
// A pipe at a built-in file's name would hold the boot before any of its limits, and past SIGTERM.
TEST(RunCommand, BuiltInFilesThatAreNoFileStopTheBootAtOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"LaunchSettings.json", "LaunchSettings.json cannot be read: it is not a file"},
      {"VorpelAssetBundle.version", "the built-in version file of VorpelAssetBundle is not a file"},
      {"VorpelAssetBundle_1.0.0.manifest", "the built-in manifest VorpelAssetBundle_1.0.0.manifest is not a file"},
      {"Resources/Prefabs/UI/LoadingUI.json", "Built-in resource \"Prefabs/UI/LoadingUI\" is not a file"},
  };
  for (const auto& [name, says] : cases) {
    SCOPED_TRACE(name);
    ContentFolder content;
    TempDir data;
    const fs::path builtIn = content.MakeBuiltInFolder();
    ASSERT_TRUE(fs::remove(builtIn / name));
    ASSERT_EQ(::mkfifo((builtIn / name).c_str(), 0600), 0);
    auto outcome = RunVorpel({"run", "--data", data.String(), "--builtin", builtIn.string(), "--timeout", "30"}, 20);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_NE(outcome.err.find(says), std::string::npos) << outcome.err;
  }
}

// The launcher fails in its first frame: the boot stops at once, not at the time-out.
TEST(RunCommand, ALauncherThatFailsInItsFirstFrameStopsTheBootAtOnce) {
  const std::vector<std::pair<std::function<void(const fs::path&)>, std::string>> cases = {
      {[](const fs::path& builtIn) { fs::remove(builtIn / "Resources/Prefabs/UI/LoadingUI.json"); },
       "the launcher could not start; last error: Exception in Start: Built-in resource \"Prefabs/UI/LoadingUI\" not found"},
      {[](const fs::path& builtIn) { std::ofstream(builtIn / "Resources/Prefabs/UI/LoadingUI.json", std::ios::trunc) << "not json"; },
       "the launcher could not start"},
  };
  for (const auto& [damage, expected] : cases) {
    SCOPED_TRACE(expected);
    ContentFolder content;
    TempDir data;
    const fs::path builtIn = content.MakeBuiltInFolder();
    damage(builtIn);
    auto outcome = RunVorpel({"run", "--data", data.String(), "--builtin", builtIn.string(), "--timeout", "30"});
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("vorpel run: the boot stopped: " + expected), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out.find("Summary"), std::string::npos);
  }
}

TEST(RunCommand, ABootThatCannotReachTheGameEndsAtItsTimeout) {
  TempDir data;
  // A server that is not there and no version recorded: the host keeps asking, the run gives up.
  auto outcome = RunVorpel({"run", "--data", data.String(), "--server", "http://127.0.0.1:9/vorpel", "--timeout", "2"});
  EXPECT_EQ(outcome.status, 3) << outcome.err;
  EXPECT_NE(outcome.err.find("the boot did not reach the game within 2 s"), std::string::npos) << outcome.err;
}

TEST(RunCommand, BadArgumentsAreRefused) {
  TempDir data;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"run", "--data", data.String(), "--device", "watch"},
           {"run", "--data", data.String(), "--rotate-at", "2:9"},
           {"run", "--data", data.String(), "--rotate-at", "soon:3"},
           // An unset variable in a script: not offline and a success.
           {"run", "--data", data.String(), "--server", ""}}) {
    auto outcome = RunVorpel(args, 20);
    EXPECT_EQ(outcome.status, 64) << outcome.err;  // the usage status
    EXPECT_NE(outcome.err.find(args[3]), std::string::npos) << outcome.err;
  }
  // An empty data folder is a mistake, not the default folder (another player's). Should it ever be
  // taken for the default, the default is a scratch folder here.
  const char* before = std::getenv("XDG_DATA_HOME");
  const std::string kept = before ? before : "";
  ::setenv("XDG_DATA_HOME", data.String().c_str(), 1);
  auto empty = RunVorpel({"run", "--data", ""}, 20);
  if (before) ::setenv("XDG_DATA_HOME", kept.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(empty.status, 64) << empty.err;
  EXPECT_FALSE(fs::exists(data.Path() / "vorpel"));
  EXPECT_NE(empty.err.find("--data: an empty path names no folder"), std::string::npos) << empty.err;
}

// Started with its output closed, the run must not print into a file it opens (the lock, the save):
// the output fails as output, with the status that says so.
TEST(RunCommand, AClosedOutputFailsAndNothingIsPrintedIntoTheDataFolder) {
  TempDir dir;
  const fs::path data = dir.Path() / "data";
  for (const char* closing : {">&- 2>/dev/null", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closing);
    const auto run =
        vorpel_test::RunShell(std::string(VORPEL_BIN) + " run --data " + data.string() + " " + closing, dir.Path());
    EXPECT_EQ(run.status, 74);
    const std::string holder = vorpel_test::ReadFile(data / "vorpel.lock");
    EXPECT_EQ(holder.rfind("vorpel run (process ", 0), 0u) << holder;
    EXPECT_EQ(holder.find('\n'), holder.size() - 1) << holder;
    EXPECT_EQ(vorpel_test::ReadFile(data / "PlayerData.sav").find("Summary"), std::string::npos);
  }
}

// The line the run ends with, from "vorpel run: " + start to the end of that line.
std::string EndLine(const Outcome& outcome, const std::string& start) {
  auto at = outcome.err.find("vorpel run: " + start);
  if (at == std::string::npos) return "";
  return outcome.err.substr(at, outcome.err.find('\n', at) - at);
}

// After the hand-over the engine logs an error that escapes the game and runs on; the run notices that
// the game can no longer finish and ends with a status of its own, repeating the error.
TEST(RunCommand, AGameThatCanNoLongerFinishEndsTheRunWithItsError) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& data)> prepare;
    const char* variable;
    const char* value;
    std::function<void(ContentFolder&)> content;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"the save's temporary name is a folder",
       [](const fs::path& data) { fs::create_directories(data / "PlayerData.sav.writing"); }, nullptr, nullptr, {},
       "an error escaped it (in routine: cannot write "},
      {"a JVM option the JVM does not know", {}, "VORPEL_JVM_OPTIONS", "-Xbogus", {},
       "an error escaped it (in Start: Java bridge: the JVM did not start"},
      {"a class path that does not exist", {}, "VORPEL_JAVA_CLASSPATH", "/nonexistent", {},
       "an error escaped it (in Start: java.lang.NoClassDefFoundError"},
      {"an entry with nothing in it", {}, nullptr, nullptr,
       [](ContentFolder& c) { c.Write("GameEntry.json", R"({"name": "GameEntry", "components": []})"); },
       "nothing of it is left running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir data;
    if (c.prepare) c.prepare(data.Path());
    std::vector<std::string> args{"run", "--data", data.String()};
    std::optional<ContentFolder> content;
    if (c.content) {
      content.emplace();
      c.content(*content);
      args.insert(args.end(), {"--builtin", content->MakeBuiltInFolder().string()});
    }
    if (c.variable) ::setenv(c.variable, c.value, 1);
    auto outcome = RunVorpel(args, 60);
    if (c.variable) ::unsetenv(c.variable);
    EXPECT_EQ(outcome.status, 4) << outcome.err;
    EXPECT_NE(outcome.err.find("vorpel run: the game is running"), std::string::npos) << outcome.err;
    EXPECT_NE(EndLine(outcome, "the game stopped: ").find(c.expected), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out.find("Summary"), std::string::npos) << outcome.out;
  }
}

TEST(RunCommand, TheGamesOwnRunIsBoundedToo) {
  TempDir data;
  // The sample game waits for the loading bar's glide (3.27 s) before its round.
  auto outcome = RunVorpel({"run", "--data", data.String(), "--game-timeout", "1"});
  EXPECT_EQ(outcome.status, 5) << outcome.err;
  EXPECT_NE(EndLine(outcome, "the game did not finish within 1 s"), "") << outcome.err;
  EXPECT_EQ(outcome.out.find("Summary"), std::string::npos) << outcome.out;
}

// The disk fills between the game's start and its save: the run ends with the write's error, and the
// save from before is still there, whole.
TEST(RunCommand, ADiskThatFillsBeforeTheSaveEndsTheRunAndKeepsTheLastSave) {
  std::string why;
  auto disk = vorpel_test::SmallDisk::Mount(1024 * 1024, &why);
  if (!disk) GTEST_SKIP() << "no small disk for the data folder here: " << why;
  const fs::path data = disk->Path() / "data";
  auto first = RunVorpel({"run", "--data", data.string()});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string saved = ReadText(data / "PlayerData.sav");
  ASSERT_FALSE(saved.empty());

  bool filled = false;
  auto full = RunVorpel({"run", "--data", data.string()}, 60, [&](const Outcome& sofar) {
    if (!filled && sofar.out.find("has started") != std::string::npos) {
      disk->Fill();
      filled = true;
    }
  });
  ASSERT_TRUE(filled) << full.out << full.err;
  EXPECT_EQ(full.status, 4) << full.err;
  EXPECT_NE(EndLine(full, "the game stopped: ").find("cannot write " + (data / "PlayerData.sav.writing").string()),
            std::string::npos)
      << full.err;
  EXPECT_EQ(ReadText(data / "PlayerData.sav"), saved);
}

// A bit flipped in the cached module, its size and time kept: that boot stops on the hash, and the
// next one fetches the file again and plays.
TEST(RunCommand, ADamagedCachedModuleStopsOneBootAndIsFetchedAgainForTheNext) {
  TempDir site, data;
  ContentFolder edition2(VORPEL_GAME_STAGE_2);
  edition2.Pack("2.0.0", site.Path() / "vorpel" / "PC" / HotUpdateManager::ApplicationVersion);
  ContentServer server(site.Path());
  const std::vector<std::string> args{"run", "--data", data.String(), "--server", server.Base(), "--timeout", "60"};
  auto first = RunVorpel(args);
  ASSERT_EQ(first.status, 0) << first.err;

  const std::string module = ReadText(edition2.Path() / "code" / "HotUpdate.dll");
  fs::path cached;
  for (const auto& entry : fs::recursive_directory_iterator(data.Path() / "PackageCache"))
    if (entry.is_regular_file() && entry.path().parent_path().filename() == "files" && ReadText(entry.path()) == module)
      cached = entry.path();
  ASSERT_FALSE(cached.empty());
  const auto mtime = fs::last_write_time(cached);
  std::string bytes = module;
  bytes[bytes.size() / 3] ^= 0x01;
  std::ofstream(cached, std::ios::binary | std::ios::trunc) << bytes;
  fs::last_write_time(cached, mtime);

  auto damaged = RunVorpel(args);
  EXPECT_EQ(damaged.status, 1) << damaged.err;
  EXPECT_NE(damaged.err.find("does not match the manifest's hash"), std::string::npos) << damaged.err;
  EXPECT_NE(damaged.err.find("fetches it again"), std::string::npos) << damaged.err;

  auto repaired = RunVorpel(args);
  EXPECT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_NE(repaired.out.find("edition: 2"), std::string::npos) << repaired.out;
  EXPECT_NE(repaired.out.find("login 2"), std::string::npos) << repaired.out;
  EXPECT_EQ(ReadText(cached), module);
}

// The files' own errors are the host's debug log: without --debug the stop line still says why.
TEST(RunCommand, AFailedDownloadSaysWhyWithoutTheDebugLog) {
  TempDir site, data;
  ContentFolder edition2(VORPEL_GAME_STAGE_2);
  const fs::path folder = site.Path() / "vorpel" / "PC" / HotUpdateManager::ApplicationVersion;
  edition2.Pack("2.0.0", folder);
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() != ".version" && entry.path().extension() != ".manifest") fs::remove(entry.path());
  ContentServer server(site.Path());
  auto outcome = RunVorpel({"run", "--data", data.String(), "--server", server.Base(), "--timeout", "60"});
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_NE(outcome.err.find("vorpel run: the boot stopped: the download failed: some files of VorpelAssetBundle could not be "
                             "downloaded (the first, "),
            std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("404"), std::string::npos) << outcome.err;
}

// What the lock file says of its holder once the holder has it.
std::string WaitForHolder(const fs::path& data) {
  for (int i = 0; i < 1000; ++i) {
    std::string text = fs::exists(data / "vorpel.lock") ? ReadText(data / "vorpel.lock") : "";
    if (text.find("(process ") != std::string::npos) return text.substr(0, text.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

// The holder's process from the line that names it; 0 when none is named.
pid_t HolderPid(const std::string& holding) {
  const auto at = holding.find("(process ");
  return at == std::string::npos ? 0 : std::stoi(holding.substr(at + 9));
}

TEST(RunCommand, OneHostUsesADataFolderAtATime) {
  TempDir data;
  Outcome first;
  std::thread holder([&] { first = RunVorpel({"run", "--data", data.String()}); });
  const std::string holding = WaitForHolder(data.Path());
  auto second = RunVorpel({"run", "--data", data.String()}, 30);
  auto update = RunVorpel({"update", "--data", data.String(), "--server", "http://127.0.0.1:9/vorpel"}, 30);
  holder.join();
  ASSERT_NE(holding, "");
  EXPECT_EQ(holding.rfind("vorpel run (process ", 0), 0u) << holding;

  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("login 1, level 1"), std::string::npos) << first.out;
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_NE(second.err.find("vorpel run: the data folder " + data.String() + " is in use by " + holding), std::string::npos)
      << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(update.status, 3) << update.out << update.err;
  EXPECT_NE(update.out.find("update: cannot start: the data folder " + data.String() + " is in use by " + holding),
            std::string::npos)
      << update.out;

  // Free again once the holder has ended: the refused run changed nothing.
  auto after = RunVorpel({"run", "--data", data.String()});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_NE(after.out.find("login 2, level 2"), std::string::npos) << after.out;
}

// An interrupt, a request to end and a hang-up all end the run in order, with the status of an
// interrupt: here a boot that keeps asking a server that is not there.
TEST(RunCommand, ARunAskedToEndEndsAsInterrupted) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir data;
    Outcome ended;
    std::thread holder([&] {
      ended = RunVorpel({"run", "--data", data.String(), "--server", "http://127.0.0.1:9/vorpel", "--timeout", "60"}, 90);
    });
    const std::string holding = WaitForHolder(data.Path());
    const pid_t pid = HolderPid(holding);
    if (pid > 0) ::kill(pid, signal);
    holder.join();
    ASSERT_GT(pid, 0) << holding;
    EXPECT_EQ(ended.status, 130) << ended.out << ended.err;
    EXPECT_NE((ended.out + ended.err).find("interrupted"), std::string::npos) << ended.out << ended.err;
  }
}

TEST(RunCommand, AHolderKilledOutrightLeavesTheFolderFree) {
  TempDir data;
  Outcome killed;
  std::thread holder([&] { killed = RunVorpel({"run", "--data", data.String()}); });
  const std::string holding = WaitForHolder(data.Path());
  const pid_t pid = HolderPid(holding);
  if (pid > 0) ::kill(pid, SIGKILL);
  holder.join();
  ASSERT_GT(pid, 0) << holding;
  EXPECT_EQ(killed.status, -1);
  auto next = RunVorpel({"run", "--data", data.String()});
  EXPECT_EQ(next.status, 0) << next.err;
}

}  // namespace
