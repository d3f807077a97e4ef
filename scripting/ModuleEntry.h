#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/ComponentRegistry.h"

// What a code module hands the host when it is opened: its component types, each with the name that
// templates use for it. The loader registers them with the engine only once all of them are known to
// be sound, so a module that fails halfway leaves no type behind.
class ModuleRegistrar {
 public:
  using Factory = ComponentRegistry::Factory;
  using Configure = std::function<void(Component&, const ComponentFields&)>;
  struct Type {
    std::string name;
    Factory factory;
    Configure configure;
  };

  template <class T>
  void Register(std::string name) {
    static_assert(std::is_base_of_v<Component, T> && std::is_default_constructible_v<T>);
    Add(std::move(name), [] { return std::static_pointer_cast<Component>(std::make_shared<T>()); });
  }
  // With the step that applies a template's field values to a new component of the type.
  template <class T>
  void Register(std::string name, std::function<void(T&, const ComponentFields&)> configure) {
    static_assert(std::is_base_of_v<Component, T> && std::is_default_constructible_v<T>);
    Add(
        std::move(name), [] { return std::static_pointer_cast<Component>(std::make_shared<T>()); },
        [configure = std::move(configure)](Component& c, const ComponentFields& f) { configure(static_cast<T&>(c), f); });
  }
  void Add(std::string name, Factory factory, Configure configure = {});

  const std::vector<Type>& Types() const { return _types; }

 private:
  std::vector<Type> _types;
};

// The symbol every code module exports; the loader calls it once, right after opening the module.
#define VORPEL_MODULE_ENTRY_SYMBOL "VorpelModuleRegister"
using ModuleEntryFunction = void (*)(ModuleRegistrar&);

// Defines a module's registration entry point:
//   VORPEL_MODULE_ENTRY(registrar) { registrar.Register<GameMain>("GameMain"); }
#define VORPEL_MODULE_ENTRY(registrar) \
  extern "C" __attribute__((visibility("default"))) void VorpelModuleRegister(ModuleRegistrar& registrar)
