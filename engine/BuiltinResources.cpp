#include "engine/BuiltinResources.h"

#include <cerrno>
#include <map>
#include <string>

#include "engine/WholeRead.h"

namespace {
// A template is a scene description of a few KB; far more is no template.
constexpr std::uint64_t MaxTemplateBytes = 16u << 20;

std::filesystem::path folder;
std::map<std::string, std::shared_ptr<const SceneTemplate>, std::less<>> loaded;

// A resource path names a file below the folder: relative, with no "." or ".." steps.
bool Confined(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Checks one step per pass: "UI/../x" accepts "UI", then fails at "..". An empty step, as in
  // "a//b", fails too.
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto step = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (step.empty() || step == "." || step == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}
}  // namespace

void BuiltinResources::SetFolder(std::filesystem::path newFolder) {
  folder = std::move(newFolder);
  // Entries are keyed by path alone, so old ones would answer for the new folder.
  loaded.clear();
}

const std::filesystem::path& BuiltinResources::Folder() { return folder; }

std::filesystem::path BuiltinResources::File(std::string_view path) {
  std::string name(path);
  if (!Confined(path))
    throw TemplateError("Built-in resource \"" + name + "\": not a path inside the resource folder");
  if (folder.empty()) throw TemplateError("Built-in resource \"" + name + "\": no resource folder is set");
  return folder / name;
}

std::shared_ptr<const SceneTemplate> BuiltinResources::Load(std::string_view path) {
  if (auto it = loaded.find(path); it != loaded.end()) return it->second;
  std::string name(path);
  auto file = File(path);
  file += ".json";
  // Read only as a regular file of a bounded size: a pipe at the name would hold the boot for good.
  std::string text;
  const int error = ReadWholeRegularFile(file, text, MaxTemplateBytes);
  if (error == ENOENT) throw TemplateError("Built-in resource \"" + name + "\" not found (" + file.string() + ")");
  if (error == EINVAL) throw TemplateError("Built-in resource \"" + name + "\" is not a file (" + file.string() + ")");
  if (error == EFBIG)
    throw TemplateError("Built-in resource \"" + name + "\" is larger than a template can be (" + file.string() + ")");
  if (error) throw TemplateError("Built-in resource \"" + name + "\" cannot be read (" + file.string() + ")");
  auto loadedTemplate = std::make_shared<const SceneTemplate>(SceneTemplate::FromText(text, name));
  loaded.emplace(name, loadedTemplate);
  return loadedTemplate;
}

SceneObject& BuiltinResources::Instantiate(std::string_view path, SceneObject* parent) {
  return Load(path)->Instantiate(parent);
}
