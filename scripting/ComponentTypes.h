#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"

// Stand-in until the engine's component registry lands: the process-wide table of component types by
// name that opened code modules fill and templates create from.
class ComponentTypes {
 public:
  using Factory = std::function<std::shared_ptr<Component>()>;

  ComponentTypes() = delete;
  static void Register(const std::string& name, Factory factory);
  static bool Has(const std::string& name);
  // A new component of the named type, or null when no module registered it.
  static std::shared_ptr<Component> Create(const std::string& name);
  static std::vector<std::string> Names();
};
