#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "engine/ComponentFields.h"

// The process-wide table of component types by name. Templates create their components from it; the
// engine registers its own UI types, the host its components, and an opened code module the types it
// brings. Registering a name again replaces the type (a module opened anew).
class ComponentRegistry {
 public:
  using Factory = std::function<std::shared_ptr<Component>()>;
  // Applies a template's field values to a new component, before any component of the copy wakes.
  using Configurer = std::function<void(Component&, const ComponentFields&)>;

  ComponentRegistry() = delete;

  static void Register(const std::string& name, Factory factory, Configurer configure = {});
  template <class T>
  static void Register(const std::string& name) {
    static_assert(std::is_base_of_v<Component, T> && std::is_default_constructible_v<T>);
    Register(name, [] { return std::static_pointer_cast<Component>(std::make_shared<T>()); });
  }
  template <class T>
  static void Register(const std::string& name, std::function<void(T&, const ComponentFields&)> configure) {
    static_assert(std::is_base_of_v<Component, T> && std::is_default_constructible_v<T>);
    Register(
        name, [] { return std::static_pointer_cast<Component>(std::make_shared<T>()); },
        [configure = std::move(configure)](Component& c, const ComponentFields& f) {
          configure(static_cast<T&>(c), f);
        });
  }
  static void Unregister(const std::string& name);

  static bool Has(const std::string& name);
  // A new component of the named type, or null when no such type is registered.
  static std::shared_ptr<Component> Create(const std::string& name);
  // Applies template fields to a component of the named type (nothing for a type without fields);
  // TemplateError for an unknown type.
  static void Configure(const std::string& name, Component& component, const ComponentFields& fields);
  static std::vector<std::string> Names();
};
