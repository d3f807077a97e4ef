#include "scripting/CodeModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/ComponentRegistry.h"
#include "scripting/MetadataImage.h"
#include "scripting/ModuleEntry.h"

namespace {

std::vector<std::shared_ptr<CodeModule>>& LoadedModules() {
  static std::vector<std::shared_ptr<CodeModule>> modules;
  return modules;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : _fd(fd) {}
  ~FileDescriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return _fd; }
  // Left open for good.
  void Release() { _fd = -1; }

 private:
  int _fd;
};

std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

void ModuleRegistrar::Add(std::string name, Factory factory, Configure configure) {
  _types.push_back({std::move(name), std::move(factory), std::move(configure)});
}

std::shared_ptr<CodeModule> CodeModule::LoadFromBytes(std::span<const std::uint8_t> bytes, const std::string& name) {
  const std::string prefix = "code module \"" + name + "\"";
  if (bytes.empty()) throw CodeModuleError(prefix + " failed to open: it is empty");
  // The loader maps the segments that the headers name without asking whether the file holds them, and
  // touching one past the end of the file is a bus error: bytes that are not a whole shared object for
  // this machine are refused first. A module need not record a library name.
  const MetadataResult form = MetadataRegistry::Check(bytes);
  if (form != MetadataResult::Ok && form != MetadataResult::NoLibraryName)
    throw CodeModuleError(prefix + " failed to open: not a whole shared object for this machine (" +
                          MetadataResultName(form) + ")");

  FileDescriptor file(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (file.Get() < 0) throw CodeModuleError(prefix + " failed to open: no memory file: " + ErrnoText());
  for (std::size_t written = 0; written < bytes.size();) {
    ssize_t n = ::write(file.Get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw CodeModuleError(prefix + " failed to open: writing the memory file: " + ErrnoText());
    written += static_cast<std::size_t>(n);
  }
  // The bytes were checked against the signed manifest: sealed, nothing can change them afterwards,
  // not even another process of the same user that opens the file through /proc (the loader maps the
  // code from this very file, and a write would reach it).
  if (::fcntl(file.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    throw CodeModuleError(prefix + " failed to open: the memory file cannot be sealed: " + ErrnoText());

  const std::string path = "/proc/self/fd/" + std::to_string(file.Get());
  // Local symbols: two modules never resolve into each other, only into the host's libraries.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    throw CodeModuleError(prefix + " failed to open: " + (why ? why : "unknown loader error"));
  }

  // The loader knows an object by the path it was opened under: while it stays mapped, a memory file
  // opened later under the same descriptor number would be handed this module's code. So the
  // descriptor stays taken as long as the module may be mapped.
  // Closed again unless the module registers cleanly: nothing made from it exists yet.
  struct Closer {
    void* handle;
    FileDescriptor& file;
    const std::string& path;
    ~Closer() {
      if (!handle) return;
      ::dlclose(handle);
      // An object with process-unique symbols is never unmapped: its descriptor is kept as well.
      if (void* still = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(still);
        file.Release();
      }
    }
  } closer{handle, file, path};
  std::shared_ptr<CodeModule> module(new CodeModule());
  module->_name = name;
  module->_handle = handle;

  auto entry = reinterpret_cast<ModuleEntryFunction>(::dlsym(handle, VORPEL_MODULE_ENTRY_SYMBOL));
  if (!entry)
    throw CodeModuleError(prefix + " has no registration entry point " VORPEL_MODULE_ENTRY_SYMBOL);

  ModuleRegistrar registrar;
  try {
    entry(registrar);
  } catch (const std::exception& e) {
    throw CodeModuleError(prefix + " failed to register its components: " + e.what());
  }
  if (registrar.Types().empty()) throw CodeModuleError(prefix + " registered no component type");
  // All or nothing: a clash found halfway must not leave half a module's types behind.
  for (const auto& type : registrar.Types()) {
    if (type.name.empty() || !type.factory)
      throw CodeModuleError(prefix + " failed to register its components: a type without a name or a factory");
    std::size_t sameName = 0;
    for (const auto& other : registrar.Types()) sameName += other.name == type.name ? 1 : 0;
    if (ComponentRegistry::Has(type.name) || sameName > 1)
      throw CodeModuleError(prefix + " failed to register its components: component type \"" + type.name +
                            "\" is already registered");
  }
  for (const auto& type : registrar.Types()) {
    ComponentRegistry::Register(type.name, type.factory, type.configure);
    module->_componentTypes.push_back(type.name);
  }
  closer.handle = nullptr;
  file.Release();  // for the life of the process, as the module
  LoadedModules().push_back(module);
  return module;
}

void* CodeModule::FindSymbol(const std::string& symbol) const { return ::dlsym(_handle, symbol.c_str()); }

const std::vector<std::shared_ptr<CodeModule>>& CodeModule::Loaded() { return LoadedModules(); }
