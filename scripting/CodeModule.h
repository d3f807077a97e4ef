#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A code module that failed to open or to register its types; the message names the module and the step.
class CodeModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A game code module: a shared object opened from bytes that were verified before they got here. The
// bytes go to an anonymous memory file and are opened from there, so nothing unverified on disk is ever
// mapped. Opening registers the module's component types with the engine by name.
//
// A module stays open for the rest of the process: components made from it may live as long.
class CodeModule {
 public:
  // Throws CodeModuleError naming the module and what failed (open, entry point, registration).
  static std::shared_ptr<CodeModule> LoadFromBytes(std::span<const std::uint8_t> bytes, const std::string& name);

  const std::string& Name() const { return _name; }
  // The component type names the module registered, in its order.
  const std::vector<std::string>& ComponentTypes() const { return _componentTypes; }
  // An exported symbol of the module, or null.
  void* FindSymbol(const std::string& symbol) const;

  // Modules opened so far in this process, in order.
  static const std::vector<std::shared_ptr<CodeModule>>& Loaded();

  CodeModule(const CodeModule&) = delete;
  CodeModule& operator=(const CodeModule&) = delete;

 private:
  CodeModule() = default;
  std::string _name;
  void* _handle = nullptr;
  std::vector<std::string> _componentTypes;
};
