#include "assets/PackageBuilder.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "assets/Sha256.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Written through a temp name so that a server never serves half a file.
void WriteAll(const fs::path& file, const std::string& bytes) {
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  fs::rename(temp, file);
}

// The source file of an asset, which must stay inside the source folder.
fs::path SourceFile(const fs::path& source, const std::string& relative) {
  fs::path rel(relative);
  if (relative.empty() || rel.is_absolute()) throw std::runtime_error("asset path \"" + relative + "\" must be relative to the source folder");
  fs::path full = fs::weakly_canonical(source / rel);
  fs::path root = fs::weakly_canonical(source);
  auto mismatch = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
  if (mismatch.first != root.end()) throw std::runtime_error("asset path \"" + relative + "\" leads outside the source folder");
  if (!fs::is_regular_file(full)) throw std::runtime_error("asset file " + (source / rel).string() + " is missing");
  return full;
}

}  // namespace

PackageManifest PackageBuilder::Build(const Options& options) {
  if (!PackageManifest::IsPlainName(options.version)) throw std::runtime_error("version \"" + options.version + "\" is not a plain name");
  if (!fs::is_directory(options.source)) throw std::runtime_error("content source folder " + options.source.string() + " is missing");
  auto doc = nlohmann::json::parse(ReadAll(options.source / ContentFileName), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("assets") || !doc["assets"].is_array())
    throw std::runtime_error(std::string(ContentFileName) + " in " + options.source.string() + " is not a content list");

  PackageManifest manifest;
  manifest.packageName = options.packageName;
  if (doc.contains("package")) {
    std::string named = doc["package"].get<std::string>();
    if (!manifest.packageName.empty() && manifest.packageName != named)
      throw std::runtime_error("the content list is for package " + named + ", not " + manifest.packageName);
    manifest.packageName = named;
  }
  if (!PackageManifest::IsPlainName(manifest.packageName)) throw std::runtime_error("the package needs a plain name");
  manifest.packageVersion = options.version;

  fs::create_directories(options.out);
  std::map<fs::path, std::string> fileOfSource;
  std::set<std::string> locations;
  std::set<std::string> fileNames;
  for (const auto& entry : doc["assets"]) {
    if (!entry.is_object() || !entry.contains("location") || !entry.contains("path"))
      throw std::runtime_error("every asset needs a location and a path");
    ManifestAsset asset;
    asset.location = entry["location"].get<std::string>();
    std::string typeName = entry.value("type", "bytes");
    auto type = ParseAssetType(typeName);
    if (!type) throw std::runtime_error("asset " + asset.location + " has an unknown type \"" + typeName + "\"");
    asset.type = *type;
    if (!locations.insert(asset.location).second) throw std::runtime_error("asset location " + asset.location + " is listed twice");

    fs::path source = SourceFile(options.source, entry["path"].get<std::string>());
    auto known = fileOfSource.find(source);
    if (known == fileOfSource.end()) {
      std::string bytes = ReadAll(source);
      ManifestFile file;
      file.sha256 = Sha256::OfBytes(bytes);
      file.size = bytes.size();
      // Named after the content, so versions share every unchanged file.
      file.name = file.sha256.substr(0, 32) + ".bundle";
      if (fileNames.insert(file.name).second) {
        const fs::path target = options.out / file.name;
        if (!fs::exists(target) || fs::file_size(target) != file.size) WriteAll(target, bytes);
        manifest.files.push_back(file);
      }
      known = fileOfSource.emplace(source, file.name).first;
    }
    asset.file = known->second;
    manifest.assets.push_back(asset);
  }

  std::string missing;
  for (const auto& location : options.requiredLocations)
    if (!locations.count(location)) missing += (missing.empty() ? "" : ", ") + location;
  if (!missing.empty()) throw MissingAssets("the content lacks assets the app needs: " + missing);

  manifest = PackageManifest::Parse(manifest.Serialize());  // the same checks a reader makes
  const std::string signedText = manifest.Sign(options.secretKey);
  WriteAll(options.out / PackageManifest::ManifestFileName(manifest.packageName, manifest.packageVersion), signedText);
  // The version file goes last: a server never announces a version whose manifest is not there.
  WriteAll(options.out / PackageManifest::VersionFileName(manifest.packageName), manifest.packageVersion + "\n");
  return manifest;
}
