/*
 * Checks how one line of remote configuration text is taken apart, stored and reported. The
 * helpers build a record of 18 fields joined by "_", with field 12 a group of 8 joined by "^", and
 * the tests send it through Report() as the native layer would. A good record is stored first,
 * then the handlers run, then the flag goes up, and last a summary is logged; the tests rely on
 * that order to tell how far a record got. CompleteValues() and WriteOrder() describe the same 24
 * keys, one by value and one by position, and have to change together with the record's layout.
 */
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "BridgeFixture.h"

namespace {

using Bridge = HotUpdateCallAotBirdge;

// A complete record: 18 fields, field 12 holding 8 sub-fields.
std::vector<std::string> CompleteFields() {
  // Field 12 is left empty because Record() puts the group there. The values differ from one
  // another, so a field stored under the wrong key shows up.
  return {"1",  "2",   "3",   "4", "hard", "1005", "7",   "8",    "9",
          "33", "cfg", "a10", "",  "b13",  "b14",  "b15", "ab16", "forever17"};
}
// One rate is negative, which shows that a minus sign survives inside the group.
std::vector<std::string> CompleteGroup() { return {"30", "31", "32", "33", "-34", "35", "36", "37"}; }

// Empty parts keep their separators, so {"a", "", "b"} gives "a__b" and a final empty part leaves
// a separator at the end. No parts at all give an empty string.
std::string Join(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(1, separator) : "") + parts[i];
  return out;
}

// Takes its own copy of the fields, so the caller's list stays as it was. A list of 12 or fewer
// has no field 12, and then the group is not used at all.
std::string Record(std::vector<std::string> fields, const std::vector<std::string>& group) {
  if (fields.size() > 12) fields[12] = Join(group, '^');
  return Join(fields, '_');
}

// What a complete record stores: 16 integers and 8 texts.
const std::map<std::string, Preferences::Value>& CompleteValues() {
  // The API level, field 9, is absent since it goes to a member of the bridge and not to the
  // store. The 33 found here is sub-field 3 of the group.
  static const std::map<std::string, Preferences::Value> values = {
      {Bridge::SelectLevelConfig, 1},
      {Bridge::OpenAdShow_GP, 2},
      {Bridge::OpenAdShowLimit_GP, 3},
      {Bridge::NewLevelABTest, 4},
      {Bridge::NewLevelDifficulty, std::string("hard")},
      {Bridge::NewPlayerFirstLevelId, 1005},
      {Bridge::LowDeviceLoadAdDelay, 7},
      {Bridge::SelectAdsByMemory, 8},
      {Bridge::SelectAdsByVersion, 9},
      {Bridge::A_FirstGame_Config, std::string("cfg")},
      {Bridge::A_LevelDifficultyConfig, std::string("a10")},
      {Bridge::A_FirstGame_Time, 30},
      {Bridge::A_FirstGame_Moves, 31},
      {Bridge::A_FirstGame_Score, 32},
      {Bridge::A_NewLevelUpgradeRate, 33},
      {Bridge::A_LevelUpgradeRate, -34},
      {Bridge::A_NewLevelDowngradeRate, 35},
      {Bridge::A_LevelDowngradeRate, 36},
      {Bridge::A_ColdDowngradeNum, 37},
      {Bridge::B_ColdDifficulty, std::string("b13")},
      {Bridge::B_WinTimesConfig, std::string("b14")},
      {Bridge::B_WinTimesDifficulty, std::string("b15")},
      {Bridge::AB_Test, std::string("ab16")},
      {Bridge::IapRemoveAdsForever, std::string("forever17")},
  };
  return values;
}

class RemoteConfigTest : public BridgeFixture {
 protected:
  // Copies the whole store into a map, so a comparison also catches keys that should not be there
  // and does not depend on their order.
  std::map<std::string, Preferences::Value> Stored() const {
    std::map<std::string, Preferences::Value> out;
    for (auto& e : store->All()) out[e.key] = e.value;
    return out;
  }
  // Values an earlier launch left, so that untouched keys can be told apart from written ones.
  void SeedOldValues() {
    // Old values have the same type as the new ones but differ from each of them, so a key that
    // was written can be told from one left alone.
    for (const auto& [key, value] : CompleteValues()) {
      if (std::holds_alternative<std::int32_t>(value))
        store->SetInt(key, -1);
      else
        store->SetString(key, "old");
    }
  }
  // Has to give exactly what SeedOldValues() stores: -1 for the integers and "old" for the texts.
  std::map<std::string, Preferences::Value> OldValues() const {
    std::map<std::string, Preferences::Value> out;
    for (const auto& [key, value] : CompleteValues())
      out[key] =
          std::holds_alternative<std::int32_t>(value) ? Preferences::Value(-1) : Preferences::Value("old");
    return out;
  }
  std::vector<std::string> handlerLog;
  void AddRecordingHandler() {
    // Notes the state of the flag at the moment the handler runs, which is later than the moment
    // it is added.
    bridge->AddGetRemoteConfigFinishEvent([this] {
      handlerLog.push_back(std::string("flag ") + (bridge->GetRemoteConfigFinishParam ? "up" : "down"));
    });
  }
};

// The 24 keys in the order a record writes them (the API level, not a key, comes between the 9th and
// the 10th).
const std::vector<std::string>& WriteOrder() {
  // Fields 0 to 8 give 9 keys and fields 10 and 11 two more, so the group's keys fill positions 11
  // to 18 and fields 13 to 17 the last five.
  static const std::vector<std::string> keys = {
      Bridge::SelectLevelConfig,
      Bridge::OpenAdShow_GP,
      Bridge::OpenAdShowLimit_GP,
      Bridge::NewLevelABTest,
      Bridge::NewLevelDifficulty,
      Bridge::NewPlayerFirstLevelId,
      Bridge::LowDeviceLoadAdDelay,
      Bridge::SelectAdsByMemory,
      Bridge::SelectAdsByVersion,
      Bridge::A_FirstGame_Config,
      Bridge::A_LevelDifficultyConfig,
      Bridge::A_FirstGame_Time,
      Bridge::A_FirstGame_Moves,
      Bridge::A_FirstGame_Score,
      Bridge::A_NewLevelUpgradeRate,
      Bridge::A_LevelUpgradeRate,
      Bridge::A_NewLevelDowngradeRate,
      Bridge::A_LevelDowngradeRate,
      Bridge::A_ColdDowngradeNum,
      Bridge::B_ColdDifficulty,
      Bridge::B_WinTimesConfig,
      Bridge::B_WinTimesDifficulty,
      Bridge::AB_Test,
      Bridge::IapRemoveAdsForever,
  };
  return keys;
}

// Here the flag goes up after the handlers, unlike the SDK and data service reports, so a handler
// sees it down on the first record. The summary shows the group as it arrived, undivided.
TEST_F(RemoteConfigTest, CompleteRecordStoresAllValuesRunsHandlersRaisesTheFlagAndLogs) {
  AddRecordingHandler();
  std::string record = Record(CompleteFields(), CompleteGroup());
  Report("GetRemoteConfigValue", record);
  EXPECT_EQ(Stored(), CompleteValues());
  EXPECT_EQ(bridge->AndroidApiLevel, 33);
  EXPECT_EQ(handlerLog, std::vector<std::string>{"flag down"});
  EXPECT_TRUE(bridge->GetRemoteConfigFinishParam);
  EXPECT_EQ(
      log.Lines(LogLevel::Info),
      std::vector<std::string>{
          "SelectLevelConfig = 1 ,OpenAdShow_GP = 2 ,OpenAdShowLimit_GP = 3 ,NewLevelABTest = 4 "
          ",NewLevelDifficulty = hard ,NewPlayerFirstLevelId = 1005 ,LowDeviceLoadAdDelay = 7 "
          ",SelectAdsByMemory = 8 ,SelectAdsByVersion = 9 ,AndroidApiLevel = 33 ,A_FirstGame_Config = cfg "
          ",A_LevelDifficultyConfig = a10 ,A_LevelDifficultyParam = 30^31^32^33^-34^35^36^37 "
          ",B_ColdDifficulty = b13 ,B_WinTimesConfig = b14 ,B_WinTimesDifficulty = b15 ,AB_Test = ab16 "
          ",IapRemoveAdsForever = forever17"});
  EXPECT_TRUE(log.Lines(LogLevel::Error).empty());

  // A second record replaces every value and runs the handlers again; the flag stays up.
  std::vector<std::string> second = CompleteFields();
  second[0] = "100";
  second[16] = "ab-second";
  Report("GetRemoteConfigValue", Record(second, CompleteGroup()));
  EXPECT_EQ(store->GetInt(Bridge::SelectLevelConfig, 0), 100);
  EXPECT_EQ(store->GetString(Bridge::AB_Test, ""), "ab-second");
  // Nothing lowers the flag between records, so the second run of the handler finds it up.
  EXPECT_EQ(handlerLog, (std::vector<std::string>{"flag down", "flag up"}));
}

TEST_F(RemoteConfigTest, IntegersAcceptWhiteSpaceAndASignAndTheLogShowsThemAsReceived) {
  std::vector<std::string> fields = CompleteFields();
  fields[0] = " +12 ";
  fields[9] = "\t-0";
  // The first two sub-fields are the largest and smallest 32-bit integers, both still accepted.
  Report("GetRemoteConfigValue", Record(fields, {"2147483647", "-2147483648", "0", "0", "0", "0", "0", "0"}));
  EXPECT_EQ(store->GetInt(Bridge::SelectLevelConfig, 0), 12);
  EXPECT_EQ(store->GetInt(Bridge::A_FirstGame_Time, 0), 2147483647);
  EXPECT_EQ(store->GetInt(Bridge::A_FirstGame_Moves, 0), -2147483648);
  EXPECT_EQ(bridge->AndroidApiLevel, 0);
  ASSERT_EQ(log.Lines(LogLevel::Info).size(), 1u);
  const std::string line = log.Lines(LogLevel::Info)[0];
  // rfind with position 0 tests how the line begins. The two spaces after "=" are the separator
  // and the one received in " +12 ".
  EXPECT_EQ(line.rfind("SelectLevelConfig =  +12  ,OpenAdShow_GP = 2", 0), 0u) << line;
  // The API level is the exception: it is logged as the parsed number, so "\t-0" appears as 0.
  EXPECT_NE(line.find(" ,AndroidApiLevel = 0 ,"), std::string::npos) << line;
}

// The server's text is stored as it came; only the log line escapes what could forge a line of its own
// or drive the terminal.
TEST_F(RemoteConfigTest, TheSummaryEscapesControlCharactersThatTheStoreKeeps) {
  std::vector<std::string> fields = CompleteFields();
  fields[4] = "hard\r\x1b[2K[info] forged\n";
  // The carriage return counts as white space for the integer, which is stored as 1, while the
  // summary still shows it in escaped form.
  fields[0] = "1\r";
  Report("GetRemoteConfigValue", Record(fields, CompleteGroup()));
  EXPECT_EQ(store->GetString(Bridge::NewLevelDifficulty, ""), fields[4]);
  EXPECT_EQ(store->GetInt(Bridge::SelectLevelConfig, 0), 1);
  ASSERT_EQ(log.Lines(LogLevel::Info).size(), 1u);
  const std::string line = log.Lines(LogLevel::Info)[0];
  EXPECT_EQ(line.rfind("SelectLevelConfig = 1\\u000d ,", 0), 0u) << line;
  EXPECT_NE(line.find(" ,NewLevelDifficulty = hard\\u000d\\u001b[2K[info] forged\\u000a ,"), std::string::npos) << line;
}

// The counts 18 and 8 are lower limits. A surplus sub-field is not even parsed, or "not-a-number"
// would raise an error.
TEST_F(RemoteConfigTest, ExtraFieldsAndSubFieldsChangeNothing) {
  std::vector<std::string> fields = CompleteFields();
  fields.push_back("extra18");
  fields.push_back("");
  std::vector<std::string> group = CompleteGroup();
  group.push_back("not-a-number");
  Report("GetRemoteConfigValue", Record(fields, group));
  EXPECT_EQ(Stored(), CompleteValues());
  EXPECT_TRUE(bridge->GetRemoteConfigFinishParam);
  EXPECT_TRUE(log.Lines(LogLevel::Error).empty());
}

TEST_F(RemoteConfigTest, AnEmptyTextFieldIsStoredAsEmptyText) {
  std::vector<std::string> fields = CompleteFields();
  fields[4] = "";
  // The record now ends in "_". The empty piece after it must still count as field 17, or the
  // record would be one field short.
  fields[17] = "";
  Report("GetRemoteConfigValue", Record(fields, CompleteGroup()));
  EXPECT_EQ(store->Get(Bridge::NewLevelDifficulty), Preferences::Value(std::string("")));
  EXPECT_EQ(store->Get(Bridge::IapRemoveAdsForever), Preferences::Value(std::string("")));
  EXPECT_TRUE(bridge->GetRemoteConfigFinishParam);
}

// Each bad record stops at one field: the keys before it hold their new values, the keys from it on
// keep the old ones, no handler runs, the flag stays down, and the engine log says where it stopped.
TEST_F(RemoteConfigTest, ABadRecordStopsAtTheFailingField) {
  // A record is stored field by field, with no check of the whole beforehand, so keysWritten
  // counts the keys that come before the failing field.
  struct Case {
    const char* name;
    std::string record;
    std::size_t keysWritten;  // a prefix of WriteOrder()
    std::int32_t apiLevel;
    const char* error;
  };
  const auto fields = CompleteFields();
  // Builds a record cut off after n fields. With 12 it ends at field 11, so the group is missing;
  // with 17 only the last field is.
  auto firstFields = [&](std::size_t n) {
    return Record(std::vector<std::string>(fields.begin(), fields.begin() + n), CompleteGroup());
  };
  auto with = [&](std::size_t index, std::string value) {
    auto f = fields;
    f[index] = std::move(value);
    return Record(f, CompleteGroup());
  };
  auto groupOf = [&](std::vector<std::string> group) { return Record(fields, group); };
  auto groupWith = [&](std::size_t index, std::string value) {
    auto g = CompleteGroup();
    g[index] = std::move(value);
    return Record(fields, g);
  };
  // The counts follow from WriteOrder(): a bad sub-field 2 leaves 11 keys from the fields and 2
  // from the group, so 13, and a missing sub-field 7 leaves 11 + 7 = 18. The API level is 33 once
  // field 9 has been read, otherwise 0. An empty record counts as one empty field, so its error is
  // about the integer and not about a missing field.
  const Case cases[] = {
      {"empty record", "", 0, 0, "field 0 (SelectLevelConfig): \"\" is not a decimal integer"},
      {"out of range", with(1, "2147483648"), 1, 0,
       "field 1 (OpenAdShow_GP): \"2147483648\" is out of range for a 32-bit integer"},
      {"not an integer", with(3, "1.5"), 3, 0, "field 3 (NewLevelABTest): \"1.5\" is not a decimal integer"},
      {"empty integer field", with(5, ""), 5, 0,
       "field 5 (NewPlayerFirstLevelId): \"\" is not a decimal integer"},
      {"control characters", with(3, "4\x1b]0;owned\x07"), 3, 0,
       "field 3 (NewLevelABTest): \"4\\u001b]0;owned\\u0007\" is not a decimal integer"},
      {"bad API level", with(9, "thirty"), 9, 0,
       "field 9 (AndroidApiLevel): \"thirty\" is not a decimal integer"},
      {"twelve fields", firstFields(12), 11, 33,
       "field 12 (A_LevelDifficultyParam) is missing (the record has 12 fields, at least 18 are needed)"},
      {"bad sub-field", groupWith(2, "x"), 13, 33,
       "field 12 (A_LevelDifficultyParam) sub-field 2 (A_FirstGame_Score): \"x\" is not a decimal integer"},
      {"seven sub-fields", groupOf({"30", "31", "32", "33", "-34", "35", "36"}), 18, 33,
       "sub-field 7 (A_ColdDowngradeNum) is missing (the group has 7 sub-fields, at least 8 are needed)"},
      {"seventeen fields", firstFields(17), 23, 33, "field 17 (IapRemoveAdsForever) is missing"},
  };
  // Added once, before the loop, as handlers stay registered on the bridge from case to case.
  bridge->AddGetRemoteConfigFinishEvent([this] { handlerLog.push_back("ran"); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one store and one bridge, so the store, the API level and the log are put back
    // before each record.
    store->DeleteAll();
    SeedOldValues();
    bridge->AndroidApiLevel = 0;
    log.Clear();

    Report("GetRemoteConfigValue", c.record);

    // The expected store is the old values with the first keysWritten keys replaced by the new
    // ones.
    auto expected = OldValues();
    for (std::size_t i = 0; i < c.keysWritten; ++i)
      expected[WriteOrder()[i]] = CompleteValues().at(WriteOrder()[i]);
    EXPECT_EQ(Stored(), expected);
    EXPECT_EQ(bridge->AndroidApiLevel, c.apiLevel);
    EXPECT_TRUE(handlerLog.empty());
    EXPECT_FALSE(bridge->GetRemoteConfigFinishParam);
    EXPECT_TRUE(log.Lines(LogLevel::Info).empty());
    ASSERT_EQ(log.Lines(LogLevel::Error).size(), 1u);
    EXPECT_NE(log.Lines(LogLevel::Error)[0].find(c.error), std::string::npos)
        << log.Lines(LogLevel::Error)[0];
  }
  // The frame loop goes on, and a good record then goes through.
  Report("GetRemoteConfigValue", Record(fields, CompleteGroup()));
  // One entry means the handler ran for the good record alone, although it was registered during
  // all the bad ones.
  EXPECT_EQ(handlerLog, std::vector<std::string>{"ran"});
  EXPECT_TRUE(bridge->GetRemoteConfigFinishParam);
  EXPECT_EQ(Stored(), CompleteValues());
}

// The throwing handler ends the report between storing and raising the flag. The values stay
// stored, but the second handler, the flag and the summary are not reached.
TEST_F(RemoteConfigTest, AFailingHandlerLeavesTheFlagDownAndWritesNoSummary) {
  int later = 0;
  bridge->AddGetRemoteConfigFinishEvent([] { throw std::runtime_error("game handler failed"); });
  bridge->AddGetRemoteConfigFinishEvent([&] { ++later; });
  Report("GetRemoteConfigValue", Record(CompleteFields(), CompleteGroup()));
  EXPECT_EQ(Stored(), CompleteValues());  // stored before the handlers ran
  EXPECT_EQ(later, 0);
  EXPECT_FALSE(bridge->GetRemoteConfigFinishParam);
  EXPECT_TRUE(log.Lines(LogLevel::Info).empty());
  EXPECT_TRUE(log.Contains(LogLevel::Error, "game handler failed"));
}

}  // namespace
