/*
 * Checks a wrapper that writes a dictionary as two parallel JSON arrays, keys and values, and
 * rebuilds one from them. The wrapper refers to the dictionary it is given, which therefore has to
 * stay alive while the wrapper uses it. Each write takes the entries afresh, and a read that
 * brings both arrays builds a new dictionary and leaves the given one alone. Insertion order
 * survives both directions.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <memory>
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
  EXPECT_EQ(wrapper.ToDictionary().get(), &data);  // refers, does not copy
  std::string json = JsonUtility::ToJson(wrapper);
  EXPECT_EQ(json,
            R"({"keys":["zeta","alpha","mid","obj"],"values":[1,"x",[1,2.5,true,null],{"z":1,"k":"v"}]})");

  EventData untouched;
  Wrapper reader(untouched);
  JsonUtility::FromJsonOverwrite(json, reader);
  EXPECT_NE(reader.ToDictionary().get(), &untouched);  // a new dictionary, the old one left as it was
  EXPECT_TRUE(untouched.empty());
  // Equal contents in a different object, which is why this compares through the pointer.
  EXPECT_EQ(*reader.ToDictionary(), data);
}

TEST(Serialization, EachWriteTakesTheDictionaryAsItIsNow) {
  EventData data{{"a", 1}};
  Wrapper wrapper(data);
  std::string first = JsonUtility::ToJson(wrapper);
  // A second write gives the same text, so the key and value lists are refilled and not appended
  // to.
  EXPECT_EQ(JsonUtility::ToJson(wrapper), first);
  data["b"] = 2;
  data.erase("a");
  EXPECT_EQ(JsonUtility::ToJson(wrapper), R"({"keys":["b"],"values":[2]})");
}

TEST(Serialization, RebuildPairsUpToTheShorterListAndStopsAtARepeatedOrNullKey) {
  struct Case {
    const char* json;
    EventData expected;
    const char* error;  // fragment of the error, or null
  };
  // Pairs are added in order until one fails, and those before it stay. With keys a, b, a, c the
  // third repeats a key, so a and b remain and c is not reached.
  const Case cases[] = {
      {R"({"keys":["a","b","c"],"values":[1,2]})", {{"a", 1}, {"b", 2}}, nullptr},
      {R"({"keys":["a"],"values":[1,2,3]})", {{"a", 1}}, nullptr},
      {R"({"keys":[],"values":[]})", {}, nullptr},
      {R"({"keys":["a","b","a","c"],"values":[1,2,3,4]})", {{"a", 1}, {"b", 2}}, "same key"},
      {R"({"keys":["a","b",null,"c"],"values":[1,2,3,4]})", {{"a", 1}, {"b", 2}}, "null"},
      {R"({"keys":[null],"values":[1]})", {}, "null"},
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
    // Without a values array nothing is rebuilt, so the wrapper still refers to the dictionary it
    // was given. In the other failing rows it already holds the new, partly filled one.
    if (c.error && std::string(c.error) == "must both be read") {
      EXPECT_EQ(wrapper.ToDictionary().get(), &original);
    } else {
      EXPECT_EQ(*wrapper.ToDictionary(), c.expected);
    }
    EXPECT_EQ(original, (EventData{{"old", 0}}));
  }
}

// A dictionary taken from the wrapper stays whole whatever the wrapper reads next, and after it is gone.
TEST(Serialization, ADictionaryTakenFromTheWrapperOutlivesLaterReads) {
  EventData original;
  std::shared_ptr<EventData> first, second;
  {
    Wrapper wrapper(original);
    JsonUtility::FromJsonOverwrite(R"({"keys":["a","b"],"values":[1,2]})", wrapper);
    // The shared pointer keeps this dictionary alive; the next read must make another one and not
    // clear this one.
    first = wrapper.ToDictionary();
    JsonUtility::FromJsonOverwrite(R"({"keys":["c"],"values":[3]})", wrapper);
    second = wrapper.ToDictionary();
    JsonUtility::FromJsonOverwrite(R"({"keys":["d"],"values":[4]})", wrapper);
    EXPECT_EQ(*wrapper.ToDictionary(), (EventData{{"d", 4}}));
  }
  EXPECT_EQ(*first, (EventData{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(*second, (EventData{{"c", 3}}));
  // The wrapper is gone by now, so this insert works only if the dictionary needs nothing from it.
  first->insert("e", 5);  // still a working dictionary of its holder's
  EXPECT_EQ(first->at("e"), 5);
}

// Many entries keep their order through a write and a read, and each finds its value.
TEST(Serialization, ALargeDictionaryRoundTripsInOrder) {
  Serialization<int, std::string>::DictionaryType many;
  // 20011 is prime and larger than the number of entries, so no key repeats. The keys run 0, 7919,
  // 15838, 3746, which is not sorted order, so a dictionary that sorted them would fail.
  for (int i = 0; i < 20000; ++i) many.insert((i * 7919) % 20011, std::to_string(i));
  Serialization<int, std::string> writer(many);
  const std::string json = JsonUtility::ToJson(writer);
  Serialization<int, std::string>::DictionaryType empty;
  Serialization<int, std::string> reader(empty);
  JsonUtility::FromJsonOverwrite(json, reader);
  auto rebuilt = reader.ToDictionary();
  EXPECT_EQ(*rebuilt, many);
  // find returns a pointer that is null when the key is absent, hence the check before it is
  // followed. Key 7919 comes from i = 1.
  ASSERT_NE(rebuilt->find(7919), nullptr);
  EXPECT_EQ(*rebuilt->find(7919), "1");
}

// Text that is not valid UTF-8 goes out with U+FFFD, in keys and values alike, rather than failing.
TEST(Serialization, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  EventData data;
  // 0xff cannot occur in UTF-8, and 0xc3 opens a two-byte sequence that is cut short here. The
  // complete pair c3 a9 in the next entry has to pass unchanged.
  data["ok\xff"] = "v\xc3";
  data["fine"] = "caf\xc3\xa9";
  Wrapper wrapper(data);
  EXPECT_EQ(JsonUtility::ToJson(wrapper), "{\"keys\":[\"ok\xef\xbf\xbd\",\"fine\"],\"values\":[\"v\xef\xbf\xbd\",\"caf\xc3\xa9\"]}");
}

TEST(Serialization, OtherKeyAndValueTypes) {
  Serialization<int, std::string>::DictionaryType names{{3, "three"}, {1, "one"}};
  Serialization<int, std::string> wrapper(names);
  std::string json = JsonUtility::ToJson(wrapper);
  // Keys in an array keep their own type, so integers are written as numbers, where names in a
  // JSON object would have to be strings.
  EXPECT_EQ(json, R"({"keys":[3,1],"values":["three","one"]})");
  Serialization<int, std::string>::DictionaryType empty;
  Serialization<int, std::string> reader(empty);
  JsonUtility::FromJsonOverwrite(json, reader);
  EXPECT_EQ(*reader.ToDictionary(), names);
  // A string where an int key is expected fails as a field error while the lists are read, before
  // anything is paired.
  EXPECT_THROW(JsonUtility::FromJsonOverwrite(R"({"keys":["x"],"values":["y"]})", reader), JsonError);
}

}  // namespace
