#include <gtest/gtest.h>

#include "engine/EngineLog.h"
#include "engine/Player.h"
#include "scripting/CodeModule.h"
#include "engine/ComponentRegistry.h"
#include "tests/scripting/TestBytes.h"

namespace {

std::string LoadError(const char* path, const std::string& name) {
  try {
    CodeModule::LoadFromBytes(ReadFileBytes(path), name);
  } catch (const CodeModuleError& e) {
    return e.what();
  }
  return "loaded";
}

TEST(CodeModule, OpensFromBytesRegistersItsTypesAndSharesTheHostsStatics) {
  Player player;
  LogCapture log;
  auto module = CodeModule::LoadFromBytes(ReadFileBytes(MODULE_probe_module), "Probe.dll");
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
  EXPECT_EQ(CodeModule::Loaded().size(), 1u);
}

TEST(CodeModule, EachFailureNamesTheModuleAndTheStep) {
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
  EXPECT_TRUE(CodeModule::Loaded().empty());
}

TEST(CodeModule, BytesThatAreNoModuleFailToOpen) {
  // Cut after the headers, or after the first page: the segments they name are missing, which must be
  // an error and never a crash of the loader touching what is not there.
  for (std::size_t cut : {512, 4096, 16384}) {
    SCOPED_TRACE(cut);
    auto bytes = ReadFileBytes(MODULE_probe_module);
    ASSERT_GT(bytes.size(), cut);
    bytes.resize(cut);
    std::string error;
    try {
      CodeModule::LoadFromBytes(bytes, "Cut.dll");
    } catch (const CodeModuleError& e) {
      error = e.what();
    }
    EXPECT_EQ(error.rfind("code module \"Cut.dll\" failed to open: ", 0), 0u) << error;
  }
  try {
    CodeModule::LoadFromBytes({}, "Empty.dll");
    ADD_FAILURE() << "an empty module opened";
  } catch (const CodeModuleError& e) {
    EXPECT_STREQ(e.what(), "code module \"Empty.dll\" failed to open: it is empty");
  }
}

TEST(CodeModule, AModuleCannotTakeANameAnotherAlreadyHas) {
  CodeModule::LoadFromBytes(ReadFileBytes(MODULE_probe_module), "First.dll");
  std::string error = LoadError(MODULE_probe_module, "Again.dll");
  EXPECT_NE(error.find("component type \"ProbeComponent\" is already registered"), std::string::npos) << error;
}

}  // namespace
