/*
 * Turns a template's JSON into a tree of nodes and stamps copies of that tree into a scene. Text
 * goes through the JSON parser into FromJson, whose recursive ParseNode checks the shape of the
 * data and fills the nodes; component type names are not looked up until a copy is made.
 * Instantiate then works in passes: check the types, build a detached tree, configure its
 * components, add it to the scene, wake the components. The passes must keep this order, since an
 * error thrown before the tree is added leaves the scene as it was.
 */
#include "engine/SceneTemplate.h"

#include <functional>
#include <utility>

#include "engine/ComponentFields.h"
#include "engine/ComponentRegistry.h"
#include "engine/Player.h"

namespace {
// Far deeper than any screen is built; the template is read, copied and torn down level by level, and
// a template nested thousands deep would run the stack out.
constexpr int MaxDepth = 256;

// An empty path leaves the object out of the message, for errors that concern the whole template
// or come before the root's name is known.
[[noreturn]] void Malformed(const std::string& sourceName, const std::string& path, const std::string& why) {
  throw TemplateError("Template \"" + sourceName + "\"" + (path.empty() ? "" : ", object \"" + path + "\"") +
                      ": " + why);
}
}  // namespace

// Reads one object and recurses into its children. The root comes in at depth 1, so 256 levels
// pass and the 257th throws.
SceneTemplate::Node SceneTemplate::ParseNode(const nlohmann::json& data, const std::string& parentPath,
                                             const std::string& sourceName, int depth) {
  if (depth > MaxDepth)
    Malformed(sourceName, "", "scene objects are nested more than " + std::to_string(MaxDepth) + " levels deep");
  if (!data.is_object()) Malformed(sourceName, parentPath, "an object is required for every scene object");
  Node node;
  auto name = data.find("name");
  // The object has no path of its own until its name is read, so errors up to here name the parent
  // instead.
  if (name == data.end() || !name->is_string() || name->get<std::string>().empty())
    Malformed(sourceName, parentPath, "every scene object needs a non-empty \"name\"");
  node.name = name->get<std::string>();
  std::string path = parentPath.empty() ? node.name : parentPath + "/" + node.name;

  if (auto shown = data.find("shown"); shown != data.end()) {
    if (!shown->is_boolean()) Malformed(sourceName, path, "\"shown\" must be true or false");
    node.shown = shown->get<bool>();
  }
  // The rectangle, the image and the text come first, so the object's other components find them when they wake.
  if (auto rect = data.find("rect"); rect != data.end()) {
    if (!rect->is_object()) Malformed(sourceName, path, "\"rect\" must be an object");
    node.components.push_back({"UiRect", *rect});
  }
  if (auto image = data.find("image"); image != data.end()) {
    if (!image->is_object()) Malformed(sourceName, path, "\"image\" must be an object");
    node.components.push_back({"UiImage", *image});
  }
  if (auto text = data.find("text"); text != data.end()) {
    // The short form is wrapped into the fields form: "0.00%" becomes {"text": "0.00%"}, so
    // configuring sees an object either way.
    if (text->is_string()) {
      node.components.push_back({"UiText", nlohmann::json{{"text", *text}}});
    } else if (text->is_object()) {
      node.components.push_back({"UiText", *text});
    } else {
      Malformed(sourceName, path, "\"text\" must be a string or an object");
    }
  }
  if (auto components = data.find("components"); components != data.end()) {
    if (!components->is_array()) Malformed(sourceName, path, "\"components\" must be a list");
    for (const auto& c : *components) {
      if (c.is_string()) {
        node.components.push_back({c.get<std::string>(), nlohmann::json::object()});
        continue;
      }
      auto type = c.is_object() ? c.find("type") : c.end();
      if (!c.is_object() || type == c.end() || !type->is_string())
        Malformed(sourceName, path, "a component is a type name or {\"type\": name, \"fields\": {...}}");
      // Fields may be left out and then become an empty object, the same as for a component given
      // by its name alone.
      auto fields = c.find("fields");
      if (fields != c.end() && !fields->is_object())
        Malformed(sourceName, path,
                  "\"fields\" of component \"" + type->get<std::string>() + "\" must be an object");
      node.components.push_back(
          {type->get<std::string>(), fields != c.end() ? *fields : nlohmann::json::object()});
    }
  }
  if (auto children = data.find("children"); children != data.end()) {
    if (!children->is_array()) Malformed(sourceName, path, "\"children\" must be a list");
    for (const auto& child : *children) node.children.push_back(ParseNode(child, path, sourceName, depth + 1));
  }
  return node;
}

SceneTemplate SceneTemplate::FromJson(const nlohmann::json& data, std::string sourceName) {
  SceneTemplate t;
  // Parsing needs sourceName for its messages, so the name is moved into the template only
  // afterwards.
  t._root = ParseNode(data, "", sourceName, 1);
  t._sourceName = std::move(sourceName);
  return t;
}

SceneTemplate SceneTemplate::FromText(std::string_view text, std::string sourceName) {
  // Values are copied level by level (a component's fields): the text's nesting is bounded as it is
  // read, two levels for each level of objects and room for the fields within.
  constexpr int MaxJsonDepth = 4 * MaxDepth;
  bool tooDeep = false;
  nlohmann::json data = nlohmann::json::parse(
      text,
      [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        // The flag stays set once raised, so everything parsed after that point is dropped too
        // instead of being built up in memory.
        if (depth > MaxJsonDepth) tooDeep = true;
        return !tooDeep;
      },
      false);
  // Tested before the syntax result: values dropped by the callback are not a syntax error, and
  // would otherwise be reported for the wrong reason. The parser is told not to throw, so bad
  // syntax arrives as a discarded value.
  if (tooDeep) Malformed(sourceName, "", "its JSON is nested more than " + std::to_string(MaxJsonDepth) + " levels deep");
  if (data.is_discarded()) Malformed(sourceName, "", "not valid JSON");
  return FromJson(data, std::move(sourceName));
}

const std::string& SceneTemplate::RootName() const { return _root.name; }

SceneObject& SceneTemplate::Instantiate(SceneObject* parent) const {
  return Instantiate(Player::Current().GetScene(), parent);
}

SceneObject& SceneTemplate::Instantiate(Scene& scene, SceneObject* parent) const {
  // One component of the copy. The entry points into this template's own nodes, and the shared
  // pointer keeps the component alive through the later passes.
  struct Made {
    SceneObject* object;
    std::string path;
    const ComponentSpec* entry;
    std::shared_ptr<Component> component;
  };
  std::vector<Made> made;

  // Types first: a module that is not open yet must fail the copy before any object is made.
  std::function<void(const Node&, const std::string&)> check = [&](const Node& node, const std::string& at) {
    std::string path = at.empty() ? node.name : at + "/" + node.name;
    for (const auto& c : node.components)
      if (!ComponentRegistry::Has(c.type))
        Malformed(_sourceName, path, "unknown component type \"" + c.type + "\"");
    for (const auto& child : node.children) check(child, path);
  };
  check(_root, "");

  auto root = std::make_unique<SceneObject>(_root.name);
  std::function<void(const Node&, SceneObject&, const std::string&)> build =
      [&](const Node& node, SceneObject& object, const std::string& path) {
        object.SetShown(node.shown);
        for (const auto& entry : node.components) {
          auto component = ComponentRegistry::Create(entry.type);
          // A throw here, or while configuring below, frees the half-built tree through root,
          // which the scene does not hold yet.
          if (!component)
            Malformed(_sourceName, path, "component type \"" + entry.type + "\" made no component");
          // Attached before the push_back, which moves the pointer away. An object's components
          // are recorded before its children are built, which gives the parents-first order used
          // below.
          object.AttachComponent(component, false);
          made.push_back({&object, path, &entry, std::move(component)});
        }
        for (const auto& child : node.children)
          build(child, object.AddChild(child.name), path + "/" + child.name);
      };
  build(_root, *root, _root.name);

  SceneObject* rootObject = root.get();
  // References are looked up from the copy's root, so "Bar" is a direct child of the root
  // whichever component names it, and copies do not refer to one another.
  auto resolve = [rootObject](std::string_view path) { return rootObject->FindChild(path); };
  // Runs after the whole tree is built, so a field may refer to an object listed later in the
  // template.
  for (auto& m : made) {
    ComponentFields fields(
        m.entry->fields, resolve,
        "Template \"" + _sourceName + "\", object \"" + m.path + "\", component \"" + m.entry->type + "\"");
    ComponentRegistry::Configure(m.entry->type, *m.component, fields);
  }

  SceneObject& placed = scene.Add(std::move(root), parent);
  for (auto& m : made) {
    // An Awake that ran earlier in this loop may have destroyed this component.
    if (m.component->IsDestroyed()) continue;
    Player::Guard("Awake", m.component.get(), [&] { m.component->Awake(); });
  }
  return placed;
}
