#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/EngineLog.h"
#include "engine/Player.h"
#include "scripting/CodeModule.h"
#include "engine/ComponentRegistry.h"
#include "tests/scripting/TestBytes.h"

namespace {

// A module stays open and its types registered for the rest of the process (components made from it
// may outlive any test), so each test forgets only the registrations it added and counts the modules
// it opened itself: the tests then pass in any order and in one process.
class CodeModule : public ::testing::Test {
 protected:
  void SetUp() override {
    _namesBefore = ComponentRegistry::Names();
    _loadedBefore = ::CodeModule::Loaded().size();
  }
  void TearDown() override {
    for (const auto& name : ComponentRegistry::Names())
      if (std::find(_namesBefore.begin(), _namesBefore.end(), name) == _namesBefore.end())
        ComponentRegistry::Unregister(name);
  }
  std::size_t OpenedHere() const { return ::CodeModule::Loaded().size() - _loadedBefore; }

 private:
  std::vector<std::string> _namesBefore;
  std::size_t _loadedBefore = 0;
};

std::string LoadError(const char* path, const std::string& name) {
  try {
    ::CodeModule::LoadFromBytes(ReadFileBytes(path), name);
  } catch (const CodeModuleError& e) {
    return e.what();
  }
  return "loaded";
}

TEST_F(CodeModule, OpensFromBytesRegistersItsTypesAndSharesTheHostsStatics) {
  Player player;
  LogCapture log;
  auto module = ::CodeModule::LoadFromBytes(ReadFileBytes(MODULE_probe_module), "Probe.dll");
  EXPECT_EQ(module->ComponentTypes(), (std::vector<std::string>{"ProbeComponent", "SecondProbe"}));
  EXPECT_TRUE(ComponentRegistry::Has("ProbeComponent"));

  using Probe = Player* (*)();
  auto probe = reinterpret_cast<Probe>(module->FindSymbol("ProbeSeesPlayer"));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe(), &player);

  player.Step();
  auto component = ComponentRegistry::Create("ProbeComponent");
  ASSERT_NE(component, nullptr);
  player.GetScene().CreateObject("Holder").AttachComponent(component);
  EXPECT_TRUE(log.Has(LogLevel::Info, "ProbeComponent awake in frame 1"));
  EXPECT_EQ(ComponentRegistry::Create("NoSuchType"), nullptr);
  EXPECT_EQ(OpenedHere(), 1u);
}

// The memory file the module is mapped from holds the bytes that were checked: another process of
// the same user that opens it through /proc can neither write it nor change its size.
TEST_F(CodeModule, TheMemoryFileOfALoadedModuleCannotBeChanged) {
  auto module = ::CodeModule::LoadFromBytes(ReadFileBytes(MODULE_probe_module), "Sealed.dll");
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind("/memfd:Sealed.dll", 0) == 0) found = entry.path().string();
  }
  ASSERT_FALSE(found.empty()) << "no memory file for the module";
  // Opened anew, as another process would through /proc/PID/fd.
  const int fd = ::open(found.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(::pwrite(fd, "EVIL", 4, 0x100), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_NE(::ftruncate(fd, 10), 0);
  void* writable = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  EXPECT_EQ(writable, MAP_FAILED);
  if (writable != MAP_FAILED) ::munmap(writable, 4096);
  ::close(fd);
  EXPECT_EQ(OpenedHere(), 1u);
}

TEST_F(CodeModule, EachFailureNamesTheModuleAndTheStep) {
  struct Case {
    const char* path;
    const char* name;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {MODULE_unresolved_module, "Unresolved.dll",
       "code module \"Unresolved.dll\" failed to open: "},
      {MODULE_entryless_module, "Entryless.dll",
       "code module \"Entryless.dll\" has no registration entry point VorpelModuleRegister"},
      {MODULE_throwing_module, "Throwing.dll",
       "code module \"Throwing.dll\" failed to register its components: the module's tables are missing"},
      {MODULE_twice_module, "Twice.dll",
       "code module \"Twice.dll\" failed to register its components: component type \"Twice\" is already "
       "registered"},
  };
  for (const auto& c : cases) {
    std::string error = LoadError(c.path, c.name);
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
  }
  // Nothing of a failed module stays registered, not even the types before the clash.
  EXPECT_FALSE(ComponentRegistry::Has("Never"));
  EXPECT_FALSE(ComponentRegistry::Has("Unique"));
  EXPECT_EQ(OpenedHere(), 0u);
}

TEST_F(CodeModule, BytesThatAreNoModuleFailToOpen) {
  // Cut after the headers, or after the first page: the segments they name are missing, which must be
  // an error and never a crash of the loader touching what is not there.
  for (std::size_t cut : {512, 4096, 16384}) {
    SCOPED_TRACE(cut);
    auto bytes = ReadFileBytes(MODULE_probe_module);
    ASSERT_GT(bytes.size(), cut);
    bytes.resize(cut);
    std::string error;
    try {
      ::CodeModule::LoadFromBytes(bytes, "Cut.dll");
    } catch (const CodeModuleError& e) {
      error = e.what();
    }
    EXPECT_EQ(error.rfind("code module \"Cut.dll\" failed to open: ", 0), 0u) << error;
  }
  try {
    ::CodeModule::LoadFromBytes({}, "Empty.dll");
    ADD_FAILURE() << "an empty module opened";
  } catch (const CodeModuleError& e) {
    EXPECT_STREQ(e.what(), "code module \"Empty.dll\" failed to open: it is empty");
  }
}

TEST_F(CodeModule, EachOfTwoModulesOpenedInTurnRunsItsOwnCode) {
  // Each is opened from a memory file of its own; the second must never be handed the first's code,
  // whatever the loader remembers of the first.
  auto first = ::CodeModule::LoadFromBytes(ReadFileBytes(MODULE_probe_module), "First.dll");
  auto second = ::CodeModule::LoadFromBytes(ReadFileBytes(MODULE_other_module), "Second.dll");
  EXPECT_EQ(second->ComponentTypes(), (std::vector<std::string>{"OtherComponent"}));
  EXPECT_NE(second->FindSymbol("OtherModuleMark"), nullptr);
  EXPECT_EQ(second->FindSymbol("ProbeSeesPlayer"), nullptr);
  EXPECT_EQ(first->FindSymbol("OtherModuleMark"), nullptr);
  EXPECT_EQ(OpenedHere(), 2u);
  // Nor is a module that failed to register and could not be unmapped.
  EXPECT_EQ(LoadError(MODULE_lingering_module, "Lingering.dll"),
            "code module \"Lingering.dll\" failed to register its components: the module gave up");
  const std::string error = LoadError(MODULE_twice_module, "Twice.dll");
  EXPECT_NE(error.find("component type \"Twice\" is already registered"), std::string::npos) << error;
}

TEST_F(CodeModule, AModuleCannotTakeANameAnotherAlreadyHas) {
  ::CodeModule::LoadFromBytes(ReadFileBytes(MODULE_probe_module), "First.dll");
  std::string error = LoadError(MODULE_probe_module, "Again.dll");
  EXPECT_NE(error.find("component type \"ProbeComponent\" is already registered"), std::string::npos) << error;
}

}  // namespace
