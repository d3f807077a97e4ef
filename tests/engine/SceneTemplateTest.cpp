/*
 * Reads scene templates from JSON text, creates objects from them and checks at which stage errors
 * appear. FromText refuses data of the wrong shape or nested too deep; Instantiate refuses unknown
 * component types and references that lead nowhere, and must then leave the scene empty. Two test
 * components, registered by name for each test, write to a shared log when they wake, and its
 * order shows that a copy is whole before Awake runs. The last fixture loads the same kind of
 * template by path from a temporary folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/BuiltinResources.h"
#include "engine/ComponentRegistry.h"
#include "engine/Player.h"
#include "engine/SceneTemplate.h"
#include "engine/UiRect.h"
#include "engine/UiText.h"

namespace {

// Shared by the components of a test in the order they woke; SetUp clears it.
std::vector<std::string> wakeLog;

// Reads its sibling references in Awake: they must already be there, configured.
class Panel : public Component {
 public:
  UiRect* bar = nullptr;
  SceneObject* effect = nullptr;
  // This and the next field start with values the template cannot give (it says 600 and hidden),
  // so an Awake that ran before its references were bound shows up in the test.
  float barWidthAtAwake = -1;
  bool effectShownAtAwake = true;
  int level = 0;
  void Awake() override {
    wakeLog.push_back("Panel");
    if (bar) barWidthAtAwake = bar->Size().x;
    if (effect) effectShownAtAwake = effect->IsShown();
  }
};

// Logs the object's name with each call, so one list shows the order across objects and tells
// Awake from Start.
class Marker : public Component {
 public:
  void Awake() override { wakeLog.push_back("Marker@" + GetSceneObject().Name()); }
  void Start() override { wakeLog.push_back("Marker.Start@" + GetSceneObject().Name()); }
};

class SceneTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wakeLog.clear();
    // The function moves a template's fields into the component: Get finds a component on the
    // object referred to, Object the object itself. "level" falls back to 1 when it is not given,
    // so the 4 in kPanel proves that it was read.
    ComponentRegistry::Register<Panel>("TestPanel", [](Panel& p, const ComponentFields& f) {
      p.bar = f.Get<UiRect>("bar");
      p.effect = f.Object("effect");
      p.level = f.Int("level", 1);
    });
    ComponentRegistry::Register<Marker>("TestMarker");
  }
  void TearDown() override {
    // The registry is shared by the whole process, so a type left in it would be visible to later
    // tests.
    ComponentRegistry::Unregister("TestPanel");
    ComponentRegistry::Unregister("TestMarker");
  }
};

// The root's component refers to objects that come later in the text, so its references can be
// bound only once the children exist. "Bar/Fill" is a path below the root, and a component given
// as a bare string has no fields. "rect" and "text" lead to a UiRect and a UiText on the object.
const char* kPanel = R"({
  "name": "Panel",
  "rect": {"size": [1080, 1920], "anchoredPosition": [12, -7]},
  "components": [{"type": "TestPanel", "fields": {"bar": {"ref": "Bar/Fill"}, "effect": {"ref": "Effect"},
                                                  "level": 4}},
                 "TestMarker"],
  "children": [
    {"name": "Bar", "children": [{"name": "Fill", "rect": {"size": [600, 40]}, "text": "0.00%",
                                  "components": ["TestMarker"]}]},
    {"name": "Effect", "shown": false}
  ]
})";

TEST_F(SceneTemplateTest, CopyIsCompleteBeforeAnyComponentWakes) {
  Player player;
  auto& parent = player.GetScene().CreateObject("Root");
  auto t = SceneTemplate::FromText(kPanel, "Test/Panel");
  SceneObject& copy = t.Instantiate(&parent);

  EXPECT_EQ(copy.Parent(), &parent);
  auto* panel = copy.GetComponent<Panel>();
  ASSERT_NE(panel, nullptr);
  // The component on the root woke after the whole copy was built and its fields were bound.
  EXPECT_EQ(panel->barWidthAtAwake, 600);
  EXPECT_FALSE(panel->effectShownAtAwake);
  EXPECT_EQ(panel->level, 4);
  EXPECT_EQ(panel->bar, copy.FindChild("Bar/Fill")->GetComponent<UiRect>());
  EXPECT_EQ(copy.FindChild("Bar/Fill")->GetComponent<UiText>()->text, "0.00%");
  // Local placement kept as the template gives it.
  EXPECT_EQ(copy.GetComponent<UiRect>()->anchoredPosition, (Vector2{12, -7}));
  // The root's components wake in the order listed, then the one further down. No Start is logged
  // yet.
  EXPECT_EQ(wakeLog, (std::vector<std::string>{"Panel", "Marker@Panel", "Marker@Fill"}));

  player.Step();  // Start comes with the next frame, as for any new component
  EXPECT_EQ(wakeLog.back(), "Marker.Start@Fill");
  EXPECT_EQ(player.GetScene().Find("Root/Panel/Bar/Fill"), copy.FindChild("Bar/Fill"));
}

TEST_F(SceneTemplateTest, EachInstantiationIsAnIndependentCopy) {
  Player player;
  auto t = SceneTemplate::FromText(kPanel, "Test/Panel");
  auto& a = t.Instantiate(nullptr);
  auto& b = t.Instantiate(nullptr);
  EXPECT_NE(&a, &b);
  // Fill's parent is Bar and Bar's parent is the root of the copy, so two steps up must reach this
  // copy and not the other one.
  EXPECT_EQ(a.GetComponent<Panel>()->bar->GetSceneObject().Parent()->Parent(), &a);
  EXPECT_EQ(b.GetComponent<Panel>()->bar->GetSceneObject().Parent()->Parent(), &b);
  EXPECT_EQ(player.GetScene().Roots().size(), 2u);
}

TEST_F(SceneTemplateTest, BadTemplatesFailWithAClearErrorAndLeaveTheSceneAlone) {
  struct Case {
    const char* text;
    const char* expected;  // a fragment of the error
  };
  // In the first case the fault lies in a child, so the error must carry the path "A/B" and the
  // parent must not remain in the scene either.
  const Case cases[] = {
      {R"({"name": "A", "children": [{"name": "B", "components": ["NoSuchType"]}]})",
       "object \"A/B\": unknown component type \"NoSuchType\""},
      {R"({"name": "A", "components": [{"type": "TestPanel", "fields": {"bar": {"ref": "Missing"}}}]})",
       "field \"bar\": no object \"Missing\" in this template"},
      {R"({"name": "A", "children": [{"name": "B"}],
           "components": [{"type": "TestPanel", "fields": {"bar": {"ref": "B"}}}]})",
       "field \"bar\": the object it names has no component of the required type"},
      {R"({"name": "A", "components": [{"type": "TestPanel", "fields": {"level": "high"}}]})",
       "field \"level\": an integer is required"},
      {R"({"name": "A", "rect": {"size": [1]}})", "field \"size\": a pair of numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new player for each case, so that an object left over from one cannot show up in the next.
    Player player;
    wakeLog.clear();
    // Outside the try block: these texts must be read without complaint, and the error has to come
    // from Instantiate.
    auto t = SceneTemplate::FromText(c.text, "Test/Bad");
    try {
      t.Instantiate(nullptr);
      ADD_FAILURE() << "no error";
    } catch (const TemplateError& e) {
      EXPECT_NE(std::string(e.what()).find("Template \"Test/Bad\""), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
    EXPECT_TRUE(player.GetScene().Roots().empty());
    EXPECT_TRUE(wakeLog.empty());
  }
}

TEST_F(SceneTemplateTest, MalformedDataIsRefusedWhenRead) {
  // Apart from the first, these are valid JSON of the wrong shape, which can be told without the
  // registry or a scene, so FromText itself must throw.
  const char* cases[] = {
      "not json",
      R"([1, 2])",
      R"({"shown": true})",
      R"({"name": "A", "shown": "yes"})",
      R"({"name": "A", "children": {"name": "B"}})",
      R"({"name": "A", "components": [{"fields": {}}]})",
      R"({"name": "A", "text": 5})",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(SceneTemplate::FromText(text, "Test/Malformed"), TemplateError);
  }
}

// Objects nested level within level, or a component's fields so nested, up to a bound: a template
// thousands of levels deep ran the stack out when it was read.
TEST_F(SceneTemplateTest, NestingIsBoundedWhenRead) {
  // levels - 1 objects named "a" around one named "b": objects(2) gives
  // {"name":"a","children":[{"name":"b"}]}.
  const auto objects = [](int levels) {
    std::string text;
    for (int i = 0; i < levels - 1; ++i) text += R"({"name":"a","children":[)";
    text += R"({"name":"b"})";
    for (int i = 0; i < levels - 1; ++i) text += "]}";
    return text;
  };
  const auto deepRect = [](int levels) {
    return R"({"name":"a","rect":)" + std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']') + "}";
  };
  struct Case {
    std::string text;
    const char* error;  // null: read
  };
  // Two bounds are at work. 257 objects take 257 braces and 256 brackets, 513 levels of JSON, so
  // below 1024 only the bound on objects can refuse them. 1000 arrays within one object make 1001
  // levels, which pass the JSON bound and reach the check of "rect".
  const Case cases[] = {
      {objects(256), nullptr},
      {objects(257), "scene objects are nested more than 256 levels deep"},
      {objects(100000), "its JSON is nested more than 1024 levels deep"},
      {deepRect(1000), "\"rect\" must be an object"},
      {deepRect(100000), "its JSON is nested more than 1024 levels deep"},
  };
  for (const Case& c : cases) {
    // The texts run to more than a million characters, so the trace shows only their beginning.
    SCOPED_TRACE(c.text.substr(0, 40));
    try {
      const SceneTemplate t = SceneTemplate::FromText(c.text, "Test/Deep");
      // Reached when the text was read, which is a failure if the case expects an error.
      EXPECT_EQ(c.error, nullptr) << "read";
      EXPECT_EQ(t.RootName(), "a");
    } catch (const TemplateError& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST_F(SceneTemplateTest, ModuleTypesRegisteredLaterAreFound) {
  Player player;
  auto t = SceneTemplate::FromText(R"({"name": "Entry", "components": ["LateType"]})", "GameEntry");
  // The same template fails here and works after the registration, so type names are looked up at
  // each Instantiate and not when the text is read.
  EXPECT_THROW(t.Instantiate(nullptr), TemplateError);
  ComponentRegistry::Register<Marker>("LateType");
  EXPECT_EQ(t.Instantiate(nullptr).Name(), "Entry");
  EXPECT_EQ(wakeLog, (std::vector<std::string>{"Marker@Entry"}));
  // TearDown does not know this name, so the test removes it itself.
  ComponentRegistry::Unregister("LateType");
}

// Builds on the other fixture because the panel template needs its two registered components.
class BuiltinResourcesTest : public SceneTemplateTest {
 protected:
  void SetUp() override {
    SceneTemplateTest::SetUp();
    _folder = std::filesystem::temp_directory_path() / ("vorpel-resources-" + std::to_string(::getpid()));
    std::filesystem::create_directories(_folder / "Prefabs/UI");
    std::ofstream(_folder / "Prefabs/UI/Panel.json") << kPanel;
    std::ofstream(_folder / "Prefabs/UI/Broken.json") << "{";
    // A valid template just outside the folder: "../outside" would load if paths could lead out,
    // so its failure below is not that of a missing file.
    std::ofstream(_folder.parent_path() / "outside.json") << R"({"name": "Outside"})";
    BuiltinResources::SetFolder(_folder);
  }
  void TearDown() override {
    // The folder setting is shared by the process, so it is reset before the folder goes away.
    BuiltinResources::SetFolder({});
    std::filesystem::remove_all(_folder);
    std::filesystem::remove(_folder.parent_path() / "outside.json");
    SceneTemplateTest::TearDown();
  }
  std::filesystem::path _folder;
};

TEST_F(BuiltinResourcesTest, LoadsATemplateByPathAndCreatesItUnderAParent) {
  Player player;
  auto& root = player.GetScene().CreateObject("UiCanvas");
  auto& copy = BuiltinResources::Instantiate("Prefabs/UI/Panel", &root);
  EXPECT_EQ(copy.Parent(), &root);
  EXPECT_NE(copy.GetComponent<Panel>(), nullptr);
  EXPECT_EQ(BuiltinResources::Load("Prefabs/UI/Panel"), BuiltinResources::Load("Prefabs/UI/Panel"));
}

TEST_F(BuiltinResourcesTest, MissingBrokenOrEscapingPathsFailNamingThePath) {
  // "Prefabs/./UI/Panel" would lead to a file that exists, but a path with a "." step is refused
  // all the same.
  const char* paths[] = {"Prefabs/UI/Missing", "Prefabs/UI/Broken",  "../outside",
                         "/etc/passwd",        "Prefabs/./UI/Panel", ""};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    try {
      BuiltinResources::Load(path);
      ADD_FAILURE() << "loaded";
    } catch (const TemplateError& e) {
      // The path is looked for with its quotes, so even the empty one must appear in the error, as
      // "".
      EXPECT_NE(std::string(e.what()).find("\"" + std::string(path) + "\""), std::string::npos) << e.what();
    }
  }
}

}  // namespace
