/*
 * Keeps one process-wide map from type name to factory; registering a name again replaces its
 * factory, and names come back sorted because the map orders them.
 */
#include "scripting/ComponentTypes.h"

#include <map>

namespace {
// Built on first use, so a registration made during static initialization finds it ready.
std::map<std::string, ComponentTypes::Factory>& Table() {
  static std::map<std::string, ComponentTypes::Factory> table;
  return table;
}
}  // namespace

void ComponentTypes::Register(const std::string& name, Factory factory) { Table()[name] = std::move(factory); }

bool ComponentTypes::Has(const std::string& name) { return Table().count(name) != 0; }

std::shared_ptr<Component> ComponentTypes::Create(const std::string& name) {
  auto it = Table().find(name);
  return it == Table().end() ? nullptr : it->second();
}

std::vector<std::string> ComponentTypes::Names() {
  std::vector<std::string> names;
  for (const auto& [name, factory] : Table()) names.push_back(name);
  return names;
}
