/*
 * Describes a file system by its kind, its root folder and a set of named parameters. The static
 * functions choose the kind, and only Cache also takes remote addresses. The typed getters convert
 * between bool and int, and answer the caller's fallback for a missing name or a value of another
 * type.
 */
#include "assets/FileSystemParameters.h"

FileSystemParameters FileSystemParameters::BuiltIn(std::filesystem::path root) {
  return FileSystemParameters(Kind::BuiltIn, std::move(root));
}

FileSystemParameters FileSystemParameters::Cache(std::shared_ptr<const RemoteAddresses> remote, std::filesystem::path root) {
  FileSystemParameters p(Kind::Cache, std::move(root));
  p._remote = std::move(remote);
  return p;
}

FileSystemParameters FileSystemParameters::Editor(std::filesystem::path packageRoot) {
  return FileSystemParameters(Kind::Editor, std::move(packageRoot));
}

// A repeated name replaces the earlier value; returning the object lets calls be chained.
FileSystemParameters& FileSystemParameters::AddParameter(const std::string& name, Value value) {
  _parameters[name] = std::move(value);
  return *this;
}

bool FileSystemParameters::BoolParameter(const std::string& name, bool fallback) const {
  auto it = _parameters.find(name);
  if (it == _parameters.end()) return fallback;
  if (auto* b = std::get_if<bool>(&it->second)) return *b;
  // An int of 2 reads as true, 0 as false.
  if (auto* i = std::get_if<int>(&it->second)) return *i != 0;
  return fallback;
}

int FileSystemParameters::IntParameter(const std::string& name, int fallback) const {
  auto it = _parameters.find(name);
  if (it == _parameters.end()) return fallback;
  if (auto* i = std::get_if<int>(&it->second)) return *i;
  if (auto* b = std::get_if<bool>(&it->second)) return *b ? 1 : 0;
  return fallback;
}
