/*
 * Maps type names to a factory and a configure step, so templates can create components by name.
 * Creation and configuration are separate calls, which lets a caller build several components
 * before filling in fields that refer to one another. The engine's own types enter the table when
 * it is first used, and Register adds to or replaces them.
 */
#include "engine/ComponentRegistry.h"

#include <map>

#include "engine/Canvas.h"
#include "engine/CanvasScaler.h"
#include "engine/LocalNotificationManager.h"
#include "engine/UiEventSystem.h"
#include "engine/UiImage.h"
#include "engine/UiMask.h"
#include "engine/UiRect.h"
#include "engine/UiText.h"

namespace {
struct Entry {
  ComponentRegistry::Factory factory;
  ComponentRegistry::Configurer configure;
};

void RegisterEngineTypes(std::map<std::string, Entry>& table) {
  // Wraps a typed configure function in the untyped form the table stores. The static_cast has no
  // runtime check, so Configure must get a component made under the same name.
  auto add = [&table]<class T>(const char* name, std::function<void(T&, const ComponentFields&)> configure) {
    table[name] = {[] { return std::static_pointer_cast<Component>(std::make_shared<T>()); },
                   [configure](Component& c, const ComponentFields& f) { configure(static_cast<T&>(c), f); }};
  };
  // The type appears in no argument it could be deduced from, so it has to be given through
  // operator() explicitly.
  add.operator()<UiRect>("UiRect", &UiRect::Configure);
  add.operator()<UiText>("UiText", &UiText::Configure);
  add.operator()<UiImage>("UiImage", &UiImage::Configure);
  add.operator()<UiMask>("UiMask", [](UiMask&, const ComponentFields&) {});
  add.operator()<Canvas>("Canvas", [](Canvas&, const ComponentFields&) {});
  add.operator()<CanvasScaler>("CanvasScaler", &CanvasScaler::Configure);
  add.operator()<UiEventSystem>("UiEventSystem", [](UiEventSystem& e, const ComponentFields& f) {
    // The component's own initial value serves as the default when the field is absent.
    e.pixelDragThreshold = f.Int("pixelDragThreshold", e.pixelDragThreshold);
  });
  add.operator()<LocalNotificationManager>("LocalNotificationManager", &LocalNotificationManager::Configure);
}

// Built on first use, so a registration from another library's static initialiser finds it ready.
std::map<std::string, Entry>& Table() {
  static std::map<std::string, Entry> table = [] {
    std::map<std::string, Entry> t;
    // Fills the local map directly: calling Register here would re-enter Table while its static is
    // still being initialised.
    RegisterEngineTypes(t);
    return t;
  }();
  return table;
}
}  // namespace

void ComponentRegistry::Register(const std::string& name, Factory factory, Configurer configure) {
  if (name.empty()) throw std::invalid_argument("a component type needs a name");
  if (!factory) throw std::invalid_argument("component type \"" + name + "\" needs a factory");
  // An existing name is overwritten, engine types included.
  Table()[name] = {std::move(factory), std::move(configure)};
}

void ComponentRegistry::Unregister(const std::string& name) { Table().erase(name); }

bool ComponentRegistry::Has(const std::string& name) { return Table().count(name) != 0; }

std::shared_ptr<Component> ComponentRegistry::Create(const std::string& name) {
  auto it = Table().find(name);
  // An unknown name gives null here, whereas Configure throws for it.
  return it == Table().end() ? nullptr : it->second.factory();
}

void ComponentRegistry::Configure(const std::string& name, Component& component,
                                  const ComponentFields& fields) {
  auto it = Table().find(name);
  if (it == Table().end()) throw TemplateError("unknown component type \"" + name + "\"");
  // Register accepts an empty configurer, and calling an empty std::function would throw.
  if (it->second.configure) it->second.configure(component, fields);
}

std::vector<std::string> ComponentRegistry::Names() {
  std::vector<std::string> names;
  // The map is ordered, so the names come out sorted.
  for (const auto& [name, entry] : Table()) names.push_back(name);
  return names;
}
