#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/JsonUtility.h"
#include "host/bridge/Serialization.h"

namespace {

using Wrapper = Serialization<std::string, JsonUtility::Json>;
using EventData = Wrapper::DictionaryType;

TEST(Serialization, WritesKeysAndValuesInInsertionOrderAndReadsThemBack) {
  EventData data;
  data["zeta"] = 1;
  data["alpha"] = "x";
  data["mid"] = JsonUtility::Json::array({1, 2.5, true, nullptr});
  data["obj"] = {{"z", 1}, {"k", "v"}};
  Wrapper wrapper(data);
  EXPECT_EQ(&wrapper.ToDictionary(), &data);  // refers, does not copy
  std::string json = JsonUtility::ToJson(wrapper);
  EXPECT_EQ(json,
            R"({"keys":["zeta","alpha","mid","obj"],"values":[1,"x",[1,2.5,true,null],{"z":1,"k":"v"}]})");

  EventData untouched;
  Wrapper reader(untouched);
  JsonUtility::FromJsonOverwrite(json, reader);
  EXPECT_NE(&reader.ToDictionary(), &untouched);  // a new dictionary, the old one left as it was
  EXPECT_TRUE(untouched.empty());
  EXPECT_EQ(reader.ToDictionary(), data);
}

TEST(Serialization, EachWriteTakesTheDictionaryAsItIsNow) {
  EventData data{{"a", 1}};
  Wrapper wrapper(data);
  std::string first = JsonUtility::ToJson(wrapper);
  EXPECT_EQ(JsonUtility::ToJson(wrapper), first);
  data["b"] = 2;
  data.erase("a");
  EXPECT_EQ(JsonUtility::ToJson(wrapper), R"({"keys":["b"],"values":[2]})");
}

TEST(Serialization, RebuildPairsUpToTheShorterListAndStopsAtARepeatedKey) {
  struct Case {
    const char* json;
    EventData expected;
    const char* error;  // fragment of the error, or null
  };
  const Case cases[] = {
      {R"({"keys":["a","b","c"],"values":[1,2]})", {{"a", 1}, {"b", 2}}, nullptr},
      {R"({"keys":["a"],"values":[1,2,3]})", {{"a", 1}}, nullptr},
      {R"({"keys":[],"values":[]})", {}, nullptr},
      {R"({"keys":["a","b","a","c"],"values":[1,2,3,4]})", {{"a", 1}, {"b", 2}}, "same key"},
      {R"({"keys":["a"]})", {}, "must both be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EventData original{{"old", 0}};
    Wrapper wrapper(original);
    try {
      JsonUtility::FromJsonOverwrite(c.json, wrapper);
      EXPECT_EQ(c.error, nullptr) << "no error";
    } catch (const std::exception& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    if (c.error && std::string(c.error) == "must both be read") {
      EXPECT_EQ(&wrapper.ToDictionary(), &original);
    } else {
      EXPECT_EQ(wrapper.ToDictionary(), c.expected);
    }
    EXPECT_EQ(original, (EventData{{"old", 0}}));
  }
}

TEST(Serialization, OtherKeyAndValueTypes) {
  Serialization<int, std::string>::DictionaryType names{{3, "three"}, {1, "one"}};
  Serialization<int, std::string> wrapper(names);
  std::string json = JsonUtility::ToJson(wrapper);
  EXPECT_EQ(json, R"({"keys":[3,1],"values":["three","one"]})");
  Serialization<int, std::string>::DictionaryType empty;
  Serialization<int, std::string> reader(empty);
  JsonUtility::FromJsonOverwrite(json, reader);
  EXPECT_EQ(reader.ToDictionary(), names);
  EXPECT_THROW(JsonUtility::FromJsonOverwrite(R"({"keys":["x"],"values":["y"]})", reader), JsonError);
}

}  // namespace
