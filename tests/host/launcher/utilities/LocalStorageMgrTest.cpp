/*
 * Checks typed values, defaults and key existence in LocalStorageMgr against a real preferences
 * file. The static calls carry no store of their own, so the fixture makes one current before each
 * test body runs. Whatever a test writes lands in a folder named after the process and the test,
 * which is removed again at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/Preferences.h"
#include "host/launcher/LocalStorageMgr.h"

namespace {

class LocalStorageMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = std::filesystem::temp_directory_path() /
           ("vorpel-lsm-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an earlier run with the same process id would make missing keys look present.
    std::filesystem::remove_all(_dir);
    _store = std::make_unique<Preferences>(Preferences::FileIn(_dir));
    Preferences::SetCurrent(_store.get());
  }
  void TearDown() override {
    _store.reset();
    std::filesystem::remove_all(_dir);
  }
  void Reopen() {
    // The old store is gone before the new one is built on the same folder, so values read
    // afterwards must have come through the file and not from memory. The new object has its own
    // address and has to be made current again.
    _store.reset();
    _store = std::make_unique<Preferences>(Preferences::FileIn(_dir));
    Preferences::SetCurrent(_store.get());
  }

  std::filesystem::path _dir;
  std::unique_ptr<Preferences> _store;
};

TEST_F(LocalStorageMgrTest, ValuesRoundTripAndSurviveAReopen) {
  LocalStorageMgr::SetData_Int("i", -7);
  LocalStorageMgr::SetData_Float("f", 2.5f);
  LocalStorageMgr::SetData_String("s", "héllo");
  LocalStorageMgr::SetData_String("empty", "");
  Reopen();
  EXPECT_EQ(LocalStorageMgr::GetData_Int("i", 0), -7);
  // 2.5 has an exact binary form, so plain equality is enough here.
  EXPECT_EQ(LocalStorageMgr::GetData_Float("f", 0.0f), 2.5f);
  EXPECT_EQ(LocalStorageMgr::GetData_String("s", std::nullopt), std::optional<std::string>("héllo"));
  // A stored empty text is a value, not a missing key.
  EXPECT_EQ(LocalStorageMgr::GetData_String("empty", "default"), std::optional<std::string>(""));
  LocalStorageMgr::SetData_Int("i", 12);
  EXPECT_EQ(LocalStorageMgr::GetData_Int("i", 0), 12);
}

TEST_F(LocalStorageMgrTest, MissingKeysAnswerTheCallersDefault) {
  EXPECT_EQ(LocalStorageMgr::GetData_Int("missing", 42), 42);
  EXPECT_EQ(LocalStorageMgr::GetData_Float("missing", -1.25f), -1.25f);
  EXPECT_EQ(LocalStorageMgr::GetData_String("missing", "fallback"), std::optional<std::string>("fallback"));
  // An empty default comes back as an empty text, while no default comes back as no value: the
  // caller can tell the two apart.
  EXPECT_EQ(LocalStorageMgr::GetData_String("missing", ""), std::optional<std::string>(""));
  EXPECT_EQ(LocalStorageMgr::GetData_String("missing", std::nullopt), std::nullopt);
  // A key of another type reads as missing too.
  LocalStorageMgr::SetData_Int("number", 5);
  EXPECT_EQ(LocalStorageMgr::GetData_String("number", std::nullopt), std::nullopt);
  EXPECT_EQ(LocalStorageMgr::GetData_Float("number", 9.0f), 9.0f);
}

TEST_F(LocalStorageMgrTest, IsExistKeyAfterEachSetter) {
  struct Case {
    const char* key;
    std::function<void(const std::string&)> write;
  };
  // Zero and empty values are written on purpose: existence must depend on the key alone, not on
  // what is stored under it.
  const Case cases[] = {
      {"by_int", [](const std::string& k) { LocalStorageMgr::SetData_Int(k, 0); }},
      {"by_string", [](const std::string& k) { LocalStorageMgr::SetData_String(k, ""); }},
      {"by_float", [](const std::string& k) { LocalStorageMgr::SetData_Float(k, 0.0f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_FALSE(LocalStorageMgr::IsExistKey(c.key));
    c.write(c.key);
    EXPECT_TRUE(LocalStorageMgr::IsExistKey(c.key));
  }
  EXPECT_FALSE(LocalStorageMgr::IsExistKey("never_written"));
}

}  // namespace
