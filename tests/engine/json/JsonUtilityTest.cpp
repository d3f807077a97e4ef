/*
 * Checks how objects are written to JSON and read back through the field lists they declare. A
 * type's SerializedFields pairs JSON names with members, and JsonUtility walks that list in both
 * directions. Notifications run from the outside in before a write, and from the inside out after
 * a read. Part and Whole record them through a log pointer that the tests aim at a shared list.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/JsonUtility.h"

namespace {

// Records the notifications it receives, in a log shared by nested objects.
struct Part {
  std::string name;
  int count = 0;
  // Not serialized: computed on read, stamped on write.
  int doubled = 0;
  std::vector<std::string>* log = nullptr;

  // Part has no base class: its notifications are found by their method names, while Whole
  // overrides those of an interface.
  void OnBeforeSerialize() {
    if (log) log->push_back("before " + name);
    count += 1;  // the write must show this change
  }
  void OnAfterDeserialize() {
    // Derived from count, so it is right only when the fields have been read before this call.
    doubled = count * 2;
    if (log) log->push_back("after " + name);
  }
  static auto SerializedFields() {
    // Order here is the order in the output. Members left out, such as doubled and log, are
    // neither written nor touched by a read.
    return std::make_tuple(JsonField{"name", &Part::name}, JsonField{"count", &Part::count});
  }
};

class Whole : public ISerializationCallbackReceiver {
 public:
  std::string title = "t";
  Part main;
  std::vector<Part> parts;
  std::optional<std::vector<int>> numbers;
  std::vector<std::string>* log = nullptr;

  void OnBeforeSerialize() override {
    if (log) log->push_back("before whole");
  }
  void OnAfterDeserialize() override {
    if (log) log->push_back("after whole");
  }
  static auto SerializedFields() {
    return std::make_tuple(JsonField{"title", &Whole::title}, JsonField{"main", &Whole::main},
                           JsonField{"parts", &Whole::parts}, JsonField{"numbers", &Whole::numbers});
  }
};

TEST(JsonUtility, WritesFieldsInDeclarationOrderAfterNotifyingEachObject) {
  std::vector<std::string> log;
  Whole whole;
  whole.log = &log;
  whole.main = {"m", 1, 0, &log};
  whole.parts = {{"p0", 10, 0, &log}, {"p1", 20, 0, &log}};
  // Each Part adds one to its count before it is written: 1 becomes 2, 10 becomes 11. An absent
  // optional is written as null.
  EXPECT_EQ(JsonUtility::ToJson(whole),
            R"({"title":"t","main":{"name":"m","count":2},"parts":[{"name":"p0","count":11},)"
            R"({"name":"p1","count":21}],"numbers":null})");
  // The outer object hears first: it may still change what its members hold.
  EXPECT_EQ(log, (std::vector<std::string>{"before whole", "before m", "before p0", "before p1"}));

  whole.numbers = std::vector<int>{3, 4};
  whole.parts.clear();
  whole.log = nullptr;
  whole.main.log = nullptr;
  // The count is now 3 because the first write left 2 in the object. Indented output keeps an
  // empty array on one line.
  EXPECT_EQ(
      JsonUtility::ToJson(whole, true),
      "{\n    \"title\": \"t\",\n    \"main\": {\n        \"name\": \"m\",\n        \"count\": 3\n    },\n"
      "    \"parts\": [],\n    \"numbers\": [\n        3,\n        4\n    ]\n}");
}

TEST(JsonUtility, ReadsPresentFieldsThenNotifiesInnerObjectsBeforeOuterOnes) {
  std::vector<std::string> log;
  Whole whole;
  whole.title = "kept";
  whole.numbers = std::vector<int>{9};
  whole.log = &log;
  whole.main.log = &log;
  JsonUtility::FromJsonOverwrite(
      R"({"main":{"name":"m","count":4},"parts":[{"name":"p","count":5}],"unknown":1})", whole);
  // Fields missing from the text keep their values, and unknown names are skipped.
  EXPECT_EQ(whole.title, "kept");
  EXPECT_EQ(whole.numbers, std::vector<int>{9});
  EXPECT_EQ(whole.main.name, "m");
  EXPECT_EQ(whole.main.doubled, 8);
  ASSERT_EQ(whole.parts.size(), 1u);
  EXPECT_EQ(whole.parts[0].doubled, 10);
  // The nested main is filled in place, so its log pointer survives and "after m" is recorded. The
  // list element is built anew without a log; only its doubled value shows that it was notified.
  EXPECT_EQ(log, (std::vector<std::string>{"after m", "after whole"}));

  // An explicit null clears the optional, unlike a missing field.
  JsonUtility::FromJsonOverwrite(R"({"numbers":null})", whole);
  EXPECT_EQ(whole.numbers, std::nullopt);

  Part fresh = JsonUtility::FromJson<Part>(R"({"name":"n","count":7})");
  EXPECT_EQ(fresh.name, "n");
  EXPECT_EQ(fresh.doubled, 14);
}

TEST(JsonUtility, BadTextIsAClearError) {
  struct Case {
    const char* json;
    const char* fragment;
  };
  // Errors give the path to the bad value, with an index for list elements, as in parts[0].name.
  const Case cases[] = {
      {R"({"title":)", "cannot be parsed"},
      {R"([1,2])", "JSON text is array, an object was expected"},
      {R"({"main":{"count":"four"}})", "field \"main.count\""},
      {R"({"parts":{}})", "field \"parts\" is object, an array was expected"},
      {R"({"parts":[{"name":1}]})", "field \"parts[0].name\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Whole whole;
    try {
      JsonUtility::FromJsonOverwrite(c.json, whole);
      ADD_FAILURE() << "no error";
    } catch (const JsonError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
}

}  // namespace
