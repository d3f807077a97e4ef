// `vorpel save` end to end: the built binary, real files, stdin and stdout.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/records/RecordJson.h"
#include "tests/host/records/RecordTestUtil.h"
#include "tests/support/CommandLine.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// exit is -1 unless the shell that ran the command exited normally, so a run ended by a signal
// cannot pass for a success. out and err hold the raw bytes of the two streams.
struct Result {
  int exit = -1;
  std::string out, err;
};

// Each test works in a folder of its own, named from the process id and the test name, so test
// processes running side by side do not touch each other's files. Run covers the plain cases and
// splits stdout from stderr; tests that need their own pipes, redirections or limits use RunShell
// with a line from Save.
class SaveCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vorpel-save-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left if it ended before TearDown.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The stream is a temporary, so it is flushed and closed at the end of its statement and the
  // content is on disk before the path is returned. A second call with the same name replaces the
  // file, which the loops over cases rely on.
  fs::path File(const std::string& name, const std::string& content) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // The length is passed explicitly because record bytes contain zeros; a plain C string would
  // stop at the first one.
  fs::path File(const std::string& name, const RecordBuffer& bytes) {
    return File(name, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // A file that cannot be opened reads as an empty string, so a test that cares whether a file
  // exists has to ask the file system.
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Runs `vorpel save ARGS`, with stdin from `input` when given.
  Result Run(const std::string& args, const fs::path& input = {}) {
    // Both names are reused by each call and the shell truncates them. A Result therefore copies
    // their content before the next Run can overwrite it.
    const fs::path out = dir / "stdout", err = dir / "stderr";
    std::string command = std::string(VORPEL_BIN) + " save " + args + " >" + out.string() + " 2>" + err.string();
    // Without an input the command sees an empty stdin at once instead of waiting on the terminal
    // of whoever runs the tests. The paths and args go into the shell line unquoted, so a space in
    // them would split the argument.
    command += input.empty() ? " </dev/null" : " <" + input.string();
    const int status = std::system(command.c_str());
    Result r;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }
  static std::string Bytes(const RecordBuffer& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

  fs::path dir;
};

}  // namespace

// Members missing from the JSON take the values of a newly constructed PlayerData, so {} must give
// the same bytes as PlayerData(). The UTF-8 run names the file as an argument and the UTF-16 run
// feeds it on stdin, which covers both ways in.
TEST_F(SaveCommand, EncodesANewPlayerDataFromAnEmptyObject) {
  const auto json = File("empty.json", "{}");
  const Result utf8 = Run("encode " + json.string());
  EXPECT_EQ(utf8.exit, 0) << utf8.err;
  EXPECT_EQ(utf8.out, Bytes(RecordSerializer::Serialize(PlayerData())));
  // The fixed sizes, 426 here and 429 for UTF-16, pin the stored layout. Comparing with Serialize
  // alone would still pass if the serializer and the command changed together.
  EXPECT_EQ(utf8.out.size(), 426u);
  const Result utf16 = Run("encode --utf16", json);
  EXPECT_EQ(utf16.exit, 0) << utf16.err;
  EXPECT_EQ(utf16.out.size(), 429u);
  EXPECT_EQ(utf16.out, Bytes(RecordSerializer::Serialize(PlayerData(), StringEncoding::Utf16)));
}

// The rich record goes save, JSON, save in both string encodings and must come back byte for byte,
// including nulls beside empties and dictionaries in unsorted order.
TEST_F(SaveCommand, DecodeThenEncodeGivesBackTheSameBytes) {
  for (StringEncoding encoding : {StringEncoding::Utf8, StringEncoding::Utf16}) {
    const auto stored = RecordSerializer::Serialize(RichPlayerData(), encoding);
    const auto save = File("save.bin", stored);
    // decode gets no encoding flag in either round: it has to tell from the bytes how the strings
    // were stored. encode cannot know, so it is given --utf16 below.
    const Result decoded = Run("decode " + save.string());
    ASSERT_EQ(decoded.exit, 0) << decoded.err;
    // An empty stderr also shows that the whole save was read, since unread bytes would bring a
    // note.
    EXPECT_EQ(decoded.err, "");
    const auto json = RecordJson::Json::parse(decoded.out);
    EXPECT_EQ(json, RecordJson::ToJson<PlayerData>(RichPlayerData()));
    const auto jsonFile = File("save.json", decoded.out);
    const fs::path out = dir / "again.bin";
    const std::string flag = encoding == StringEncoding::Utf16 ? " --utf16" : "";
    // In the second round again.bin is still there from the first, so -o creates a file once and
    // replaces one once.
    const Result encoded = Run("encode " + jsonFile.string() + flag + " -o " + out.string());
    ASSERT_EQ(encoded.exit, 0) << encoded.err;
    EXPECT_EQ(encoded.out, "");
    EXPECT_EQ(Slurp(out), Bytes(stored));
  }
}

// Runs no command: it checks the JSON mapping in process, one member kind at a time, so a failure
// here points at RecordJson and not at the command line.
TEST_F(SaveCommand, JsonFormOfEveryKind) {
  const auto p = RecordJson::ToJson<PlayerData>(RichPlayerData());
  // The object keeps the record's member order. With sorted keys BestUsedTime_Normal would come
  // before OnlineTime, and this would fail.
  EXPECT_EQ(p.begin().key(), "OnlineTime");
  EXPECT_EQ(p["OnlineTime"].get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(p["OfflineTime"].get<std::int64_t>(), INT64_MAX);
  // A dictionary becomes a list of [key, value] pairs, which allows integer keys and keeps
  // insertion order: 9, -4, 2 as RichPlayerData inserts them. A null value and an empty list stay
  // distinct, as null and [].
  EXPECT_EQ(p["PassLevelIdDic"].dump(), "[[9,[1,2,3]],[-4,null],[2,[]]]");
  EXPECT_EQ(p["UsingThemeData"]["CurFrontId"], nullptr);
  EXPECT_EQ(p["PlayerAssetData"], nullptr);
  // The indexes read: first pair of the dictionary (key 2), its value, the second card in that
  // list, which was built as {5, 6, 7, -1}.
  EXPECT_EQ(p["LevelCardMapData"]["CardAreaList"][0][1][1].dump(),
            R"({"CardId":5,"AreaType":6,"AreaOrder":7,"HasFlipped":-1})");
  EXPECT_EQ(p["LevelCardMapData"]["OperationStepList"][1], nullptr);
  EXPECT_EQ(RecordJson::FromJson<PlayerData>(p), RichPlayerData());
  // null at the root is a valid form and means no record at all, as opposed to {} for a new one.
  EXPECT_EQ(RecordJson::FromJson<PlayerData>(nullptr), std::nullopt);
}

TEST_F(SaveCommand, OtherRecordTypes) {
  SettingData setting;
  setting.ScreenOrientation = 3;
  const Result decoded = Run("decode --type SettingData -", File("s.bin", RecordSerializer::Serialize(setting)));
  ASSERT_EQ(decoded.exit, 0) << decoded.err;
  EXPECT_EQ(RecordJson::Json::parse(decoded.out)["ScreenOrientation"], 3);

  // Bytes after the root value are not read; the command says so without failing.
  RecordBuffer trailing = RecordSerializer::Serialize(setting);
  const Result extra = Run("decode --type SettingData", File("t.bin", Bytes(trailing) + "xyz"));
  EXPECT_EQ(extra.exit, 0);
  EXPECT_EQ(RecordJson::Json::parse(extra.out)["ScreenOrientation"], 3);
  EXPECT_EQ(extra.err, "note: 3 bytes after the record were not read\n");

  const Result card = Run("encode --type MapCardData", File("c.json", R"({"CardId": 1, "HasFlipped": -1})"));
  ASSERT_EQ(card.exit, 0) << card.err;
  EXPECT_EQ(ToHex(std::vector<std::uint8_t>(card.out.begin(), card.out.end())),
            "01 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF");

  const Result null = Run("encode --type ThemeData", File("n.json", "null"));
  EXPECT_EQ(null.out, "\xFF");

  // A wrong command line, as for any option's value: status 64, and the message names the option.
  for (const char* command : {"decode --type Nope -", "encode --type Nope -"}) {
    const Result unknown = Run(command, File("x.bin", std::string("\xFF")));
    EXPECT_EQ(unknown.exit, 64) << command;
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("--type: unknown record type 'Nope'; one of: PlayerData,"), std::string::npos) << unknown.err;
  }
}

// The message is compared whole, with just a newline added, so it must reach stderr without a
// prefix and with its wording kept letter for letter, "maked" included.
TEST_F(SaveCommand, DecodeErrorsPrintTheExactMessage) {
  auto truncated = RecordSerializer::Serialize(RichPlayerData()).ToVector();
  // Cuts the save in the middle of its members, after a valid header, so the reader runs out of
  // bytes part-way through.
  truncated.resize(100);
  auto newer = RecordSerializer::Serialize(PlayerData()).ToVector();
  // Byte 0 is the member count header. PlayerData has 46 members, so 47 looks like a save from a
  // build that added one.
  newer[0] = 47;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  const Case cases[] = {
      {"empty", {}, "Sequence reached end, reader can not provide more buffer."},
      {"truncated", truncated, "Sequence reached end, reader can not provide more buffer."},
      {"newer build",
       newer, "PlayerData property count is 46 but binary's header maked as 47, can't deserialize about versioning."},
  };
  for (const auto& c : cases) {
    const auto file = File("bad.bin", std::string(c.bytes.begin(), c.bytes.end()));
    const Result r = Run("decode " + file.string());
    EXPECT_EQ(r.exit, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.message + "\n") << c.name;
  }
  // Here the failure comes from opening the file, before any record is read, so just the start of
  // the message is checked.
  const Result missing = Run("decode " + (dir / "none.bin").string());
  EXPECT_EQ(missing.exit, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

TEST_F(SaveCommand, EncodeErrorsNameTheMemberAndWriteNothing) {
  struct Case {
    const char* json;
    const char* mentions;
  };
  const Case cases[] = {
      {"{\"OnlineTime\": ", "not valid JSON"},
      {R"({"OnlineTime": "soon"})", "PlayerData.OnlineTime: expected a 64-bit integer, got a string"},
      {R"({"CurLevelId": 2147483648})", "PlayerData.CurLevelId: number 2147483648 is out of range"},
      {R"({"CurLevelId": -2147483649})", "PlayerData.CurLevelId: number -2147483649 is out of range"},
      {R"({"OnlineTime": 9223372036854775808})", "PlayerData.OnlineTime: number 9223372036854775808 is out of range"},
      {R"({"OnlineTime": 1.5})", "PlayerData.OnlineTime: expected a 64-bit integer"},
      {R"({"HasRate": 1})", "PlayerData.HasRate: expected true or false"},
      {R"({"Nope": 1})", "PlayerData.Nope: unknown member of PlayerData"},
      {R"({"UsingThemeData": {"CurFrontId": 5}})", "PlayerData.UsingThemeData.CurFrontId: expected a string or null"},
      {R"({"PassLevelIdDic": [[1, [2]], [1, []]]})", "PlayerData.PassLevelIdDic[1]: duplicate key 1"},
      {R"({"PassLevelIdDic": [[1, 2, 3]]})", "PlayerData.PassLevelIdDic[0]: expected a [key, value] pair"},
      {R"({"PlayerAssetData": {"OwnedItem": [[null, 1]]}})", "PlayerData.PlayerAssetData.OwnedItem[0][0]: expected a string"},
      {R"({"LevelCardMapData": {"CardAreaList": [[0, [{"CardId": 1, "Flip": 1}]]]}})",
       "PlayerData.LevelCardMapData.CardAreaList[0][1][0].Flip: unknown member of MapCardData"},
      {"[]", "PlayerData: expected an object or null, got an array"},
      // One member given twice is two answers to one question, not the last of them.
      {R"({"CurLevelId": 1, "CurLevelId": 2})", "the member \"CurLevelId\" is given twice in one object"},
      {R"({"UsingThemeData": {"CurFrontId": "a", "CurFrontId": "a"}})", "the member \"CurFrontId\" is given twice"},
  };
  const fs::path out = dir / "out.bin";
  for (const auto& c : cases) {
    for (bool existing : {false, true}) {
      if (existing) {
        File("out.bin", "keep");
      } else {
        fs::remove(out);
      }
      const Result r = Run("encode -o " + out.string(), File("in.json", c.json));
      EXPECT_EQ(r.exit, 1) << c.json;
      EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.json << " gave: " << r.err;
      EXPECT_EQ(r.out, "");
      if (existing) {
        EXPECT_EQ(Slurp(out), "keep") << c.json;
      } else {
        EXPECT_FALSE(fs::exists(out)) << c.json;
      }
    }
  }
  // Nothing on stdout either when writing there.
  const Result r = Run("encode", File("in.json", R"({"HasRate": "yes"})"));
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
}

// Covers both ends of the 64-bit range, which a reader going through floating point would round,
// and the difference between a member that is missing, which keeps its constructed value, and one
// that is null.
TEST_F(SaveCommand, Full64BitRangeAndMissingMembers) {
  const Result r = Run("encode", File("in.json", R"({"OnlineTime": -9223372036854775808,
      "OfflineTime": 9223372036854775807, "SettingData": {"IsLeftHand": true}, "MagicFragmentPosList": null})"));
  ASSERT_EQ(r.exit, 0) << r.err;
  const std::vector<std::uint8_t> bytes(r.out.begin(), r.out.end());
  // encode writes the full member count, so nothing is filled in on this read and the result shows
  // exactly what the command stored.
  const auto p = RecordSerializer::DeserializeNew<PlayerData>(bytes);
  PlayerData expected;
  expected.OnlineTime = INT64_MIN;
  expected.OfflineTime = INT64_MAX;
  expected.SettingData->IsLeftHand = true;  // IsOpenSound keeps the new record's true
  // A new PlayerData has an empty list here. The explicit null in the JSON must replace it, where
  // leaving the member out would keep it.
  expected.MagicFragmentPosList.reset();
  EXPECT_EQ(*p, expected);
}

namespace {

using vorpel_test::RunShell;

// Gives just the command text, so that a test can put a limit or another program in front and
// redirections behind.
std::string Save(const std::string& args) { return std::string(VORPEL_BIN) + " save " + args; }

}  // namespace

TEST_F(SaveCommand, OutputGoesOnlyToARegularFileOrANewPath) {
  const auto json = File("in.json", "{}");
  const std::string expected = Bytes(RecordSerializer::Serialize(PlayerData()));

  // A regular file is replaced whole and keeps its access rights; a new path is made.
  const auto existing = File("existing.bin", "old bytes");
  // This is mode 0640. A file created under the common umask 022 would get 0644, so the check
  // below fails if the new file's rights are not set from the old one's.
  fs::permissions(existing, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(RunShell(Save("encode " + json.string() + " -o " + existing.string()), dir).status, 0);
  EXPECT_EQ(Slurp(existing), expected);
  EXPECT_EQ(fs::status(existing).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(RunShell(Save("encode " + json.string() + " -o " + (dir / "new.bin").string()), dir).status, 0);
  EXPECT_EQ(Slurp(dir / "new.bin"), expected);

  // Anything else is refused and left as it was: a link (and what it points to), a folder, a device.
  const auto target = File("target.bin", "pointed at");
  fs::create_symlink(target, dir / "link.bin");
  fs::create_directories(dir / "folder.bin");
  const fs::path special = dir / "special";
  // Making a device node takes privileges that a test run may lack; a FIFO then stands for the
  // special file. It is also a strict case, because opening a FIFO for writing with no reader
  // blocks, so the command has to refuse it before opening it.
  const bool device = std::system(("mknod " + special.string() + " c 1 3 2>/dev/null").c_str()) == 0;
  if (!device) {
    ASSERT_EQ(std::system(("mkfifo " + special.string()).c_str()), 0);
  }
  for (const auto& [path, kind] : std::vector<std::pair<fs::path, std::string>>{
           {dir / "link.bin", "a symbolic link"},
           {dir / "folder.bin", "a folder"},
           {special, "a device or other special file"}}) {
    const auto r = RunShell(Save("encode " + json.string() + " -o " + path.string()), dir);
    EXPECT_EQ(r.status, 1) << kind;
    EXPECT_NE(r.err.find(path.string() + " is " + kind + "; -o writes only a regular file"), std::string::npos)
        << r.err;
  }
  // The message alone does not show that nothing was touched, so each path must still be of its
  // old kind, and the link's target must keep its content.
  EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
  EXPECT_EQ(Slurp(target), "pointed at");
  EXPECT_TRUE(fs::is_directory(dir / "folder.bin"));
  EXPECT_TRUE(device ? fs::is_character_file(special) : fs::is_fifo(special));
  // New content goes through a file with .tmp- in its name. None may remain, neither after the
  // writes that worked nor after those refused.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();

  // A name as long as a folder takes is written like any other, through a temporary name that fits.
  const fs::path longest = dir / std::string(255, 'a');
  // 255 bytes is the usual limit for one name on Linux, so a temporary name made by adding a
  // suffix to this one could not be created.
  ASSERT_EQ(RunShell(Save("encode " + json.string() + " -o " + longest.string()), dir).status, 0);
  EXPECT_EQ(Slurp(longest), expected);
  // An empty name is a wrong command line, not stdout: a script's unset variable must not print the bytes.
  const auto empty = RunShell(Save("encode " + json.string() + " -o ''"), dir);
  // Status 64 is the conventional code for wrong usage, kept apart from the 1 that bad input or a
  // refused output gives.
  EXPECT_EQ(empty.status, 64);
  EXPECT_EQ(empty.out, "");
  EXPECT_NE(empty.err.find("--output: wants a file name, or - for stdout"), std::string::npos) << empty.err;
}

// What a killed earlier write of the same file left beside it goes; another file's does not. Names
// in messages show escaped.
TEST_F(SaveCommand, AKilledWritesLeftoverIsRemovedAndNamesShowEscaped) {
  const auto json = File("in.json", "{}");
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string tail = ".tmp-" + std::to_string(gone) + "-0";
  const auto ours = File("save.bin" + tail, "half a save"), other = File("other.bin" + tail, "another's");
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  fs::last_write_time(ours, old);
  fs::last_write_time(other, old);
  ASSERT_EQ(RunShell(Save("encode " + json.string() + " -o " + (dir / "save.bin").string()), dir).status, 0);
  EXPECT_FALSE(fs::exists(ours));
  EXPECT_TRUE(fs::exists(other));

  const fs::path folder = dir / "a\x1b[2Jfolder";
  fs::create_directories(folder);
  const auto refused = RunShell(Save("encode " + json.string() + " -o '" + folder.string() + "'"), dir);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("a\\u001b[2Jfolder is a folder"), std::string::npos) << refused.err;
  const auto missing = RunShell(Save("decode '" + (dir / "no\x1b[31mfile").string() + "'"), dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no\\u001b[31mfile"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;
}

// The record's bytes are not written to a terminal, which would take them for its commands, unless
// asked for with -o -.
TEST_F(SaveCommand, BytesGoToATerminalOnlyWhenAskedFor) {
  const auto json = File("in.json", R"({"UsingThemeData":{"CurFrontId":"\u001b[2J"}})");
  const auto onTerminal = [&](std::vector<std::string> args) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      std::vector<char*> argv{const_cast<char*>(VORPEL_BIN), const_cast<char*>("save")};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(VORPEL_BIN, argv.data());
      ::_exit(127);
    }
    Result r;
    pollfd fd{master, POLLIN, 0};
    while (::poll(&fd, 1, 10000) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      r.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  };
  const Result refused = onTerminal({"encode", json.string()});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.out.find("not written to a terminal; give -o FILE, or -o - "), std::string::npos) << refused.out;
  EXPECT_EQ(refused.out.find("\x1b[2J"), std::string::npos);
  const Result asked = onTerminal({"encode", json.string(), "-o", "-"});
  EXPECT_EQ(asked.exit, 0);
  EXPECT_NE(asked.out.find("\x1b[2J"), std::string::npos);
}

// Support replaces a player's save as root: the save stays the player's, or the player's game could no
// longer open it. Whoever cannot give the new file the old owner leaves the old file as it was.
TEST_F(SaveCommand, AReplacedFileKeepsItsOwnerOrIsNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another owner";
  const auto json = File("in.json", "{}");
  const std::string expected = Bytes(RecordSerializer::Serialize(PlayerData()));
  const auto save = File("player.sav", "the player's save");
  ASSERT_EQ(::chown(save.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(save.c_str(), 0640), 0);
  // The command runs as root here, so a new file would belong to root unless it is handed to the
  // old owner before it takes the save's place.
  ASSERT_EQ(RunShell(Save("encode " + json.string() + " -o " + save.string()), dir).status, 0);
  EXPECT_EQ(Slurp(save), expected);
  struct stat after;
  ASSERT_EQ(::stat(save.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
  // The mask drops the file type bits from st_mode and leaves the permission bits with
  // set-user-id, set-group-id and sticky.
  EXPECT_EQ(after.st_mode & 07777, 0640u);

  // Another user who may write the folder but not give away a file.
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  // Everyone may write in this folder, so folder rights are not what stops the replacement below;
  // the ownership is.
  fs::permissions(shared, fs::perms::all);
  const fs::path theirs = shared / "player.sav";
  vorpel_test::WriteFile(theirs, "the player's save");
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  // Root without the right to give a file away, as any other user is (another user could not always
  // reach the build folder).
  const auto r = RunShell("setpriv --bounding-set=-chown -- " +
                              Save("encode " + json.string() + " -o " + theirs.string()),
                          dir);
  // setpriv takes the chown capability out of the bounding set, so the command still has user id 0
  // but cannot change a file's owner. Status 1 must come with the message below, which also rules
  // out a failure of setpriv itself.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot replace " + theirs.string() + ": its owner and group (65534:65534) cannot be kept"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Slurp(theirs), "the player's save");
  ASSERT_EQ(::stat(theirs.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
  // The save is the one entry left in the folder, so the refused attempt removed its temporary
  // file.
  for (const auto& entry : fs::directory_iterator(shared)) EXPECT_EQ(entry.path(), theirs);
}

TEST_F(SaveCommand, InputThatIsNoFileSaysWhatIsWrong) {
  fs::create_directories(dir / "folder");
  struct Case {
    std::string line;
    std::string says;
  };
  // A folder can be opened for reading and fails at the first read, so it needs a message of its
  // own. <&- starts the command with stdin closed, which differs from an empty stdin and must not
  // be reported as a truncated save.
  const std::vector<Case> cases = {
      {Save("decode " + (dir / "folder").string()), (dir / "folder").string() + " is a folder, not a save"},
      {Save("encode " + (dir / "folder").string()), (dir / "folder").string() + " is a folder, not a JSON form"},
      {Save("decode - <" + (dir / "folder").string()), "stdin is a folder, not a save"},
      {Save("decode <&-"), "stdin is closed: give a FILE, or the save on stdin"},
      {Save("encode - <&-"), "stdin is closed"},
      {Save("decode " + (dir / "none").string()), "cannot open " + (dir / "none").string() + ": No such file"},
  };
  for (const auto& c : cases) {
    const auto r = RunShell(c.line, dir);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.line << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.line;
  }
}

TEST_F(SaveCommand, HostileJsonGetsAShortErrorAndWritesNothing) {
  const std::string deep(100000, '[');
  const std::string longText(100000, 'x');
  struct Case {
    std::string json;
    std::string says;
  };
  const std::vector<Case> cases = {
      {R"({"PassLevelIdDic": )" + deep, "nests deeper than 64 levels"},
      {R"({"PassLevelIdDic": [[1, [2]], )" + std::string(50000, '[') + std::string(50000, ']') + "]}",
       "nests deeper than 64 levels"},
      {R"({"PassLevelIdDic": [[1, 2, ")" + longText + R"("]]})", "expected a [key, value] pair, got [1,2,\"xxx"},
      {R"({"PlayerAssetData": {"OwnedItem": [[")" + longText + R"(", 1], [")" + longText + R"(", 2]]}})",
       "duplicate key \"xxx"},
      {R"({"OnlineTime": )" + longText, "not valid JSON"},
      {R"({"OnlineTime": 1)" + std::string(100000, '0') + "}", "not valid JSON"},  // past any double
      {R"({")" + longText + R"(": 1})", "PlayerData.xxx"},  // an unknown member's name
      {R"({"\u001b]0;x\u0007\nFAKE": 1})", "PlayerData.\\u001b]0;x\\u0007\\u000aFAKE: unknown member"},
      {R"({"PlayerAssetData": {"OwnedItem": [["\u009b2J\u007f", 1], ["\u009b2J\u007f", 2]]}})", "duplicate key \"\\u009b2J\\u007f\""},
      {"{\"OnlineTime\": t\x9b" "2J}", "last read: '\"OnlineTime\": t\\x9b"},
      {[] {  // a member given twice among many
         std::string many = "{";
         for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\": 0, ";
         return many + "\"k3\": 1}";
       }(),
       "the member \"k3\" is given twice in one object"},
      {[] {  // an object wider than any record, which the tree would take quadratic time to build
         std::string wide = "[{";
         for (int i = 0; i < 50000; ++i) wide += (i > 0 ? ", \"k" : "\"k") + std::to_string(i) + "\": 0";
         return wide + "}, {}]";
       }(),
       "members, more than any record has (the member \"k46\")"},
  };
  for (const auto& c : cases) {
    const auto r = RunShell(Save("encode -o " + (dir / "out.bin").string()) + " " + File("in.json", c.json).string(), dir);
    EXPECT_EQ(r.status, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err.substr(0, 300);
    EXPECT_LT(r.err.size(), 400u) << c.says;
    EXPECT_EQ(r.err.find_first_of("\x1b\x07\x7f\x9b"), std::string::npos) << c.says;  // no terminal control gets through
    EXPECT_FALSE(fs::exists(dir / "out.bin"));
  }
}

// Many steps of one byte each: the text is far larger than the save, the memory is not.
TEST_F(SaveCommand, DecodeMemoryStaysAtTheSizeOfTheSave) {
  const std::size_t steps = 2 * 1024 * 1024;
  std::string save = Bytes(RecordSerializer::Serialize(LevelMapData()));
  save.resize(5);  // the header and an empty CardAreaList
  const std::int32_t count = static_cast<std::int32_t>(steps);
  save.append(reinterpret_cast<const char*>(&count), 4);
  // A zero byte is a member count of 0, a complete OperationData. The save is thus 5 + 4 + 2097152
  // bytes, about 2 MB, yet describes two million records.
  save.append(steps, '\0');  // each step an OperationData stored with no members
  const auto big = File("big.bin", save);
  const auto small = File("small.bin", RecordSerializer::Serialize(LevelMapData()));
  const auto baseline = RunShell(Save("decode --type LevelMapData " + small.string() + " >/dev/null"), dir);
  // This run just measures the length of the text. A pipeline's status is that of its last
  // command, wc, so the success of the decode is checked on the next run instead.
  const auto r = RunShell(Save("decode --type LevelMapData " + big.string() + " | wc -c"), dir);
  const auto rss = RunShell("exec " + Save("decode --type LevelMapData " + big.string() + " >/dev/null"), dir);
  ASSERT_EQ(baseline.status, 0);
  ASSERT_EQ(rss.status, 0) << rss.err;
  EXPECT_GT(std::stoull(r.out), 50 * steps);
  const long growthKb = rss.maxRssKb - baseline.maxRssKb;
  // The bound is four times the save, 8192 KB, while the text is over 100 MB. Building all the
  // records or the whole text in memory before printing would exceed it; the baseline takes out
  // what the program needs anyway.
  EXPECT_LT(growthKb, static_cast<long>(4 * save.size() / 1024))
      << "peak " << rss.maxRssKb << " KB against " << baseline.maxRssKb << " KB for a new record";
}

TEST_F(SaveCommand, OutputThatCannotBeWrittenIsAFailure) {
  const auto save = File("save.bin", RecordSerializer::Serialize(RichPlayerData()));
  const auto json = File("in.json", "{}");
  for (const std::string& args : {"decode " + save.string(), "encode " + json.string()}) {
    const auto r = RunShell(Save(args) + " >/dev/full", dir);
    EXPECT_EQ(r.status, 74) << args;
    EXPECT_NE(r.err.find("the output could not be written"), std::string::npos) << r.err;
  }
  std::string why;
  auto disk = vorpel_test::SmallDisk::Mount(64 * 1024, &why);
  if (!disk) GTEST_SKIP() << "no small disk to fill here: " << why;
  // A decode larger than the disk, cut off part-way.
  std::string steps = Bytes(RecordSerializer::Serialize(LevelMapData()));
  steps.resize(5);
  const std::int32_t count = 10000;
  steps.append(reinterpret_cast<const char*>(&count), 4);
  steps.append(10000, '\0');
  const auto r = RunShell(Save("decode --type LevelMapData " + File("steps.bin", steps).string() + " >" +
                               (disk->Path() / "out.json").string()),
                          dir);
  EXPECT_EQ(r.status, 74) << r.err;

  // A reader that stops early (`| head`), and the file-size limit: write errors like any other, not
  // the end of the process with no word.
  std::string many = R"({"OwnedItem":[)";
  for (int i = 0; i < 100000; ++i) many += (i ? ",[\"" : "[\"") + std::to_string(i) + "\"," + std::to_string(i) + "]";
  many += "]}";
  const auto manyJson = File("many.json", many);
  const auto manySave = File("many.bin", std::string());
  ASSERT_EQ(RunShell(Save("encode --type PlayerAssetData " + manyJson.string() + " -o " + manySave.string()), dir).status, 0);
  for (const std::string& args : {"decode --type PlayerAssetData " + manySave.string(), "encode --type PlayerAssetData " + manyJson.string()}) {
    const auto cut = RunShell("{ " + Save(args) + " 2>" + (dir / "cut.err").string() + "; echo $? >" + (dir / "cut.status").string() +
                                  "; } | head -c 10 >/dev/null",
                              dir);
    EXPECT_EQ(Slurp(dir / "cut.status"), "74\n") << args << ": " << Slurp(dir / "cut.err");
  }
  vorpel_test::WriteFile(dir / "limited.bin", "the player's save");
  const auto limited = RunShell("ulimit -f 64; " + Save("encode --type PlayerAssetData " + manyJson.string() + " -o " + (dir / "limited.bin").string()), dir);
  EXPECT_EQ(limited.status, 1);
  EXPECT_NE(limited.err.find("File too large"), std::string::npos) << limited.err;
  EXPECT_EQ(Slurp(dir / "limited.bin"), "the player's save");
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();

  // An encode onto a full disk leaves the save it would replace as it was, and no half-written file.
  fs::remove(disk->Path() / "out.json");
  vorpel_test::WriteFile(disk->Path() / "save.bin", "the player's save");
  disk->Fill();
  const auto full = RunShell(Save("encode " + json.string() + " -o " + (disk->Path() / "save.bin").string()), dir);
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_EQ(Slurp(disk->Path() / "save.bin"), "the player's save");
  for (const auto& entry : fs::directory_iterator(disk->Path()))
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
}

// An encode ended by Ctrl-C, SIGTERM or a hang-up while it writes its output leaves the save it would
// have replaced as it was, and no half-written file beside it. The writer is stopped while its
// temporary file is there, then sent the signal.
TEST_F(SaveCommand, AnEncodeEndedWhileItWritesLeavesTheSaveAndNoTemporaryFile) {
  std::string json = R"({"OwnedItem":[)";
  for (int i = 0; i < 400000; ++i) json += (i ? ",[\"" : "[\"") + std::to_string(i) + "\"," + std::to_string(i) + "]";
  json += "]}";
  const auto input = File("big.json", json);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const auto temporary = [&] {
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
  };
  // A hang-up the caller ignores (nohup) stays ignored while the output is written: that encode ends
  // as it would have.
  struct Case {
    int signal;
    bool ignored;
  };
  for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGHUP, true}}) {
    SCOPED_TRACE(c.ignored ? "ignored" : "caught");
    vorpel_test::WriteFile(out / "save.bin", "the player's save");
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
      const auto started = vorpel_test::StartShell(std::string(c.ignored ? "trap '' HUP; " : "") + "exec " +
                                                       Save("encode --type PlayerAssetData " + input.string() + " -o " + (out / "save.bin").string()),
                                                   dir);
      const auto running = [&] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
      };
      while (running() && !temporary()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      ::kill(started.pid, SIGSTOP);
      if (temporary()) {
        ::kill(started.pid, c.signal);
        caught = true;
      }
      ::kill(started.pid, SIGCONT);
      const auto r = vorpel_test::Finish(started);
      if (!caught || c.ignored) {
        EXPECT_EQ(r.status, 0) << r.err;  // done before it could be stopped, or not stopped by the signal
      }
      if (!caught) vorpel_test::WriteFile(out / "save.bin", "the player's save");
    }
    ASSERT_TRUE(caught) << "the writer never stopped while its temporary file was there";
    if (c.ignored) {
      EXPECT_NE(Slurp(out / "save.bin"), "the player's save");
    } else {
      EXPECT_EQ(Slurp(out / "save.bin"), "the player's save") << c.signal;
    }
    EXPECT_FALSE(temporary()) << c.signal;
  }
}

// An input that cannot be held in memory is refused with a message instead of an abort. A sparse file
// of 100 GB fails its first allocation; an endless stream fails once it outgrows the limit.
TEST_F(SaveCommand, InputTooLargeForMemoryIsNamedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit in the small address space this needs";
#endif
  const fs::path huge = dir / "huge.bin";
  std::ofstream(huge).close();
  fs::resize_file(huge, 100ull << 30);
  // A small address space keeps every case cheap, whatever the machine's overcommit.
  const std::string limited = "ulimit -v 262144; exec ";
  // The emulator that runs the arm64 build's tests, or the loader inside it, may fail to map the program
  // or a library in that space, on one start and not the next (where they lay it out varies): such a
  // start never reached the program, so it is tried again, and where it never succeeds the test is
  // skipped.
  const auto didNotStart = [](const vorpel_test::CommandOutcome& r) {
    return r.err.rfind("qemu-", 0) == 0 || r.err.find("error while loading shared libraries") != std::string::npos;
  };
  const auto run = [&](const std::string& line) {
    auto r = RunShell(limited + line, dir);
    for (int again = 0; again < 8 && didNotStart(r); ++again) r = RunShell(limited + line, dir);
    return r;
  };
  const auto small = File("small.json", "{}");
  if (run(Save("encode " + small.string())).status != 0)
    GTEST_SKIP() << "the command does not start in a 256 MB address space here";
  struct Case {
    std::string line;
    std::string says;
  };
  const std::vector<Case> cases = {
      {Save("decode " + huge.string()), "vorpel save decode: " + huge.string()},
      {Save("encode " + huge.string()), "vorpel save encode: " + huge.string()},
      {Save("decode --type MapCardData /dev/zero"), "vorpel save decode: /dev/zero"},
      {Save("encode - </dev/zero"), "vorpel save encode: stdin"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.line);
    if (didNotStart(r)) GTEST_SKIP() << "the command could not be started " << c.line << ": " << r.err;
    EXPECT_EQ(r.status, 1) << c.line << ": " << r.err;
    EXPECT_EQ(r.err, c.says + " is too large for the memory available\n") << c.line;
    EXPECT_EQ(r.out, "") << c.line;
  }
  // Not where the arm64 build's tests run in an emulator, whose own memory shares the limit and runs
  // out beside the program's, in ways of its own.
#if !defined(__aarch64__)
  // A text that fits whose tree does not: the library's own freeing of the half-built tree would take
  // as much memory again, and end the process.
  std::string zeros = R"({"MagicFragmentPosList": [0)";
  for (int i = 0; i < 12000000; ++i) zeros += ",0";
  const auto wide = File("wide.json", zeros + "]}");
  zeros = {};
  // Many small objects, a large member before a later one (whose arrival grew the root's members):
  // the library's own tree copied the earlier members whole to grow, and freed a copy cut short in a way
  // that took memory again.
  std::string steps = R"({"LevelCardMapData": {"OperationStepList": [)";
  for (int i = 0; i < 300000; ++i)
    steps += std::string(i ? "," : "") + R"({"MainCardId": )" + std::to_string(i) +
             R"(, "LastDataList": [{"CardId": 1, "AreaType": 2, "AreaOrder": 3, "HasFlipped": 1}], "NowDataList": []})";
  const auto objects = File("objects.json", steps + R"(]}, "OnlineTime": 1, "OfflineTime": 2})");
  // Lists of records and of numbers side by side: a container finished just as its parent cannot grow.
  steps = R"({"LevelCardMapData": {"CardAreaList": [)";
  for (int i = 0; i < 100000; ++i)
    steps += std::string(i ? ", " : "") + "[" + std::to_string(i) + R"(, [{"CardId": )" + std::to_string(i) +
             R"(, "AreaType": 1, "AreaOrder": 2, "HasFlipped": 0}, {"CardId": )" + std::to_string(i) + R"(, "AreaType": 1, "AreaOrder": 2, "HasFlipped": 0}]])";
  steps += R"(], "OperationStepList": [)";
  for (int i = 0; i < 20000; ++i) steps += std::string(i ? ", " : "") + R"({"MainCardId": 1, "LastDataList": [], "NowDataList": []})";
  steps += R"(]}, "MagicFragmentPosList": [0)";
  for (int i = 1; i < 200000; ++i) steps += ", " + std::to_string(i);
  const auto mixed = File("mixed.json", steps + "]}");
  steps = {};
  // Each at several limits: where it runs out of memory (in the parse, or as the tree is freed) it
  // says so, never ending the process.
  for (const auto& [input, limits] : std::vector<std::pair<fs::path, std::vector<std::string>>>{
           {wide, {"150000", "200000", "300000"}},
           {objects, {"300000", "400000"}},
           // Where such a container ends falls at one limit in a few: every 1.5 MB over a stretch.
           {mixed, [] {
              std::vector<std::string> limits;
              for (int kb = 115000; kb <= 145000; kb += 1500) limits.push_back(std::to_string(kb));
              return limits;
            }()}}) {
    for (const auto& limit : limits) {
      const std::string line = "ulimit -v " + limit + "; exec " + Save("encode " + input.string() + " -o " + (dir / "out.bin").string());
      auto r = RunShell(line, dir);
      for (int again = 0; again < 8 && didNotStart(r); ++again) r = RunShell(line, dir);
      if (didNotStart(r)) continue;
      EXPECT_TRUE(r.status == 0 || r.err == "vorpel save encode: " + input.string() + " is too large for the memory available\n")
          << input.filename() << " " << limit << ": " << r.status << " " << r.err;
    }
  }
#endif
}
