#include "assets/PackageBuilder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "assets/Asset.h"
#include "assets/BinaryDiff.h"
#include "assets/BinaryPatcher.h"
#include "assets/PackageKeys.h"
#include "assets/Sha256.h"
#include "assets/ZstdCodec.h"
#include "engine/WholeRead.h"
#include "engine/WholeWrite.h"
#include "text/TextCodec.h"

namespace fs = std::filesystem;

namespace {

// What pack reads besides the assets is small: a content list, a version file, manifests. Past these
// sizes it is not one (an endless device behind a link, a file made huge), and reading it would only
// take the memory.
constexpr std::uint64_t ContentListLimit = std::uint64_t{64} << 20;
constexpr std::uint64_t ManifestLimit = PackageManifest::MaxSignedBytes;
constexpr std::uint64_t VersionFileLimit = 4096;

// Reads `bytes` as the device reads the asset, so that content it cannot load is refused here.
void CheckLoads(const ManifestAsset& asset, const std::string& bytes) {
  std::shared_ptr<std::uint8_t[]> storage(new std::uint8_t[std::max<std::size_t>(bytes.size(), 1)]);
  std::memcpy(storage.get(), bytes.data(), bytes.size());
  try {
    Asset(asset.location, asset.type, storage, bytes.size());
  } catch (const std::exception& e) {
    throw std::runtime_error("asset " + TextCodec::Excerpt(asset.location) + " does not load as " +
                             std::string(AssetTypeName(asset.type)) + ": " + e.what());
  }
}

// One pack at a time writes into a folder: another's check that its version is new, and the signing
// time it takes past every version there, would not see what this one writes.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) : _fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (_fd < 0) throw std::runtime_error("cannot open " + folder.string() + ": " + std::strerror(errno));
    if (::flock(_fd, LOCK_EX | LOCK_NB) == 0) return;
    const int why = errno;
    ::close(_fd);
    if (why == EWOULDBLOCK) throw std::runtime_error("another pack is writing into " + folder.string() + "; pack into one folder at a time");
    throw std::runtime_error("cannot lock " + folder.string() + ": " + std::strerror(why));
  }
  ~FolderLock() { ::close(_fd); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int _fd;
};

// A member given twice in one object of the content list (two "location"s in one asset) would be
// packed as the last one says, without a word: refused, naming it. A pass of the parser's events that
// builds nothing; the list is parsed as usual after it.
class RepeatedMembers {
 public:
  using Json = nlohmann::json;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    _open.emplace_back();
    return true;
  }
  bool key(Json::string_t& name) {
    if (!_open.back().insert(name).second)
      throw std::runtime_error(std::string(PackageBuilder::ContentFileName) + " gives the member \"" + TextCodec::Excerpt(name) +
                               "\" twice in one object");
    return true;
  }
  bool end_object() {
    _open.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;  // the parse that follows says what is wrong
  }

 private:
  std::vector<std::set<std::string>> _open;
};

// The source file of an asset, which must stay inside the source folder.
fs::path SourceFile(const fs::path& source, const std::string& relative) {
  // A NUL would end the name where the system reads it, and another file would be packed.
  if (relative.find('\0') != std::string::npos)
    throw std::runtime_error("asset path \"" + TextCodec::Excerpt(relative) + "\" holds a NUL character, which no file name can");
  fs::path rel(relative);
  if (relative.empty() || rel.is_absolute())
    throw std::runtime_error("asset path \"" + TextCodec::Excerpt(relative) + "\" must be relative to the source folder");
  fs::path full = fs::weakly_canonical(source / rel);
  fs::path root = fs::weakly_canonical(source);
  auto mismatch = std::mismatch(root.begin(), root.end(), full.begin(), full.end());
  if (mismatch.first != root.end()) throw std::runtime_error("asset path \"" + TextCodec::Excerpt(relative) + "\" leads outside the source folder");
  std::error_code ec;
  const auto type = fs::status(full, ec).type();
  // Escaped: the name comes from the content list and may hold what a terminal obeys.
  const std::string shown = TextCodec::Excerpt((source / rel).string(), 4096);
  if (type == fs::file_type::not_found) throw std::runtime_error("asset file " + shown + " is missing");
  if (type != fs::file_type::regular)
    throw std::runtime_error("asset file " + shown +
                             (type == fs::file_type::directory ? " is a folder" : " is not a regular file") +
                             (ec ? ": " + ec.message() : ""));
  return full;
}

// The same files under the same locations; forms and the signing time may differ.
bool SameContent(const PackageManifest& a, const PackageManifest& b) {
  if (a.packageName != b.packageName || a.files.size() != b.files.size() || a.assets.size() != b.assets.size()) return false;
  for (const auto& f : a.files) {
    const ManifestFile* g = b.FindFile(f.name);
    if (!g || g->size != f.size || g->sha256 != f.sha256) return false;
  }
  for (const auto& x : a.assets) {
    const ManifestAsset* y = b.FindAsset(x.location);
    if (!y || y->file != x.file || y->type != x.type) return false;
  }
  return true;
}

// A file already in the out folder counts only when its bytes are the ones named.
std::optional<std::string> ReadChecked(const fs::path& path, std::uint64_t size, const std::string& sha256) {
  auto bytes = ReadRegularFile(path, size);
  if (!bytes || bytes->size() != size || Sha256::OfBytes(*bytes) != sha256) return std::nullopt;
  return bytes;
}

bool HoldsExactly(const fs::path& path, const ManifestFile& file) {
  return ReadChecked(path, file.size, file.sha256).has_value();
}

ManifestForm FormOf(std::string name, const std::string& bytes) {
  return {std::move(name), bytes.size(), Sha256::OfBytes(bytes)};
}

// Decodes a form already in the out folder; it is reused only when it gives back the content.
std::optional<std::string> ReusableForm(const fs::path& path, const ManifestFile& file,
                                        const std::function<std::string(const std::string&)>& decode) {
  // A form is kept only when smaller than its content: a larger file is none of ours.
  auto form = ReadRegularFile(path, file.size);
  if (!form) return std::nullopt;
  try {
    if (Sha256::OfBytes(decode(*form)) == file.sha256) return form;
  } catch (const DecodeError&) {
  }
  return std::nullopt;
}

std::optional<ManifestForm> CompressedForm(const fs::path& out, const ManifestFile& file, const std::string& bytes) {
  const std::string name = file.sha256.substr(0, 32) + ".zst";
  auto form = ReusableForm(out / name, file, [&](const std::string& f) { return ZstdCodec::Decompress(f, file.size); });
  const bool reused = form.has_value();
  if (!reused) form = ZstdCodec::Compress(bytes);
  // Not worth a second file (and a second fetch path) for less than 5%.
  if (form->size() * 100 > bytes.size() * 95) return std::nullopt;
  if (!reused) ReplaceWhole(out / name, *form);
  return FormOf(name, *form);
}

// The smallest of the patch kinds from `base` (when the out folder holds its checked bytes), where it
// is smaller than `cheapest`, the file's cheapest other form.
std::optional<ManifestPatch> PatchForm(const fs::path& out, const ManifestFile& file, const std::string& bytes,
                                       const ManifestFile& base, std::uint64_t cheapest) {
  auto older = ReadChecked(out / base.name, base.size, base.sha256);
  if (!older) return std::nullopt;
  const std::string stem = file.sha256.substr(0, 32) + "-" + base.sha256.substr(0, 32);
  struct Kind {
    PatchKind kind;
    std::string name;
    std::function<std::string(const std::string&)> decode;
    std::function<std::string()> make;
  };
  // A difference patch of either kind pack makes; a file of another kind under this kind's name is
  // not reused.
  const auto rebuild = [&](PatchKind kind, const std::string& f) {
    const std::string magic = f.substr(0, 4);
    const bool compact = magic == BinaryDiff::CompactMagic, first = magic == BinaryDiff::Magic || magic == BinaryDiff::RunCodedMagic;
    if (kind == PatchKind::Compact ? !compact : !first) throw DecodeError("a difference patch of another kind");
    std::string content;
    BinaryPatcher patcher(file.size, [&content](std::string_view b) { content.append(b); }, *older);
    patcher.Feed(f);
    patcher.Finish();
    return content;
  };
  // Both difference kinds from one matching, made only when one of them is not in the folder yet.
  // The runs-apart streams go into the compact container, which is smaller and rebuilds alike.
  std::optional<BinaryDiff::Patches> diffs;
  const auto differences = [&]() -> BinaryDiff::Patches& {
    if (!diffs) diffs = older->size() <= BinaryDiff::MaxOldSize ? BinaryDiff::MakeAll(*older, bytes) : BinaryDiff::Patches{};
    return *diffs;
  };
  const Kind kinds[] = {
      {PatchKind::Difference, stem + ".bdiff", [&](const std::string& f) { return rebuild(PatchKind::Difference, f); },
       [&] { return differences().first; }},
      {PatchKind::Compact, stem + ".bdiff3", [&](const std::string& f) { return rebuild(PatchKind::Compact, f); },
       [&] { return differences().compact; }},
      {PatchKind::ZstdReference, stem + ".zpatch", [&](const std::string& f) { return ZstdCodec::Decompress(f, file.size, *older); },
       [&] { return ZstdCodec::CompressWithReference(bytes, *older); }},
  };
  std::optional<ManifestPatch> best;
  std::string bestBytes;
  bool bestReused = false;
  for (const auto& kind : kinds) {
    auto form = ReusableForm(out / kind.name, file, kind.decode);
    const bool reused = form.has_value();
    if (!reused) form = kind.make();
    if (form->empty() || (best && form->size() >= best->size)) continue;
    ManifestPatch patch;
    static_cast<ManifestForm&>(patch) = FormOf(kind.name, *form);
    patch.kind = kind.kind;
    patch.fromSize = base.size;
    patch.fromSha256 = base.sha256;
    best = patch;
    bestBytes = std::move(*form);
    bestReused = reused;
  }
  // One no cheaper than the file's other forms is never offered, so never written: the folder would keep
  // a patch that no manifest names.
  if (!best || best->size >= cheapest) return std::nullopt;
  if (!bestReused) ReplaceWhole(out / best->name, bestBytes);
  return best;
}

// The versions of the package in the out folder that this key signed, newest first by signing time
// (older manifests, which have none, by file time): the newest's time, and the `keep` newest whole for
// their patches. A manifest nobody signed, or another key did, is no version of this publisher's: it
// must not set the next signing time (a far-future one would have devices refuse every later version)
// nor give patches. Only a few are held whole: a publisher's folder keeps every version it published.
struct Held {
  std::int64_t newestSignedAt = 0;
  bool any = false;
  std::vector<PackageManifest> newest;
};
Held HeldVersions(const fs::path& out, const std::string& package, const std::string& publicKeyHex, std::size_t keep) {
  struct Found {
    std::int64_t signedAt;
    fs::file_time_type written;
    fs::path path;
    std::string version;
  };
  std::vector<Found> found;
  std::error_code ec;
  if (!fs::is_directory(out, ec)) return {};
  const std::string prefix = package + "_", suffix = ".manifest";
  const auto read = [&](const fs::path& path, const std::string& version) -> std::optional<PackageManifest> {
    const auto text = ReadRegularFile(path, ManifestLimit);
    if (!text) return std::nullopt;  // not one of ours; it gives no patches
    try {
      return PackageManifest::ParseSigned(*text, publicKeyHex, package, version);
    } catch (const ManifestError&) {
      return std::nullopt;
    }
  };
  for (const auto& entry : fs::directory_iterator(out, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
      continue;
    const std::string version = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (auto m = read(entry.path(), version)) found.push_back({m->signedAt, entry.last_write_time(), entry.path(), version});
  }
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return std::tie(a.signedAt, a.written) > std::tie(b.signedAt, b.written); });
  Held held;
  held.any = !found.empty();
  if (held.any) held.newestSignedAt = found.front().signedAt;
  for (const Found& f : found) {
    if (held.newest.size() == keep) break;
    if (auto m = read(f.path, f.version)) held.newest.push_back(std::move(*m));
  }
  return held;
}

// The version file is written last, so a run that stopped before it (a full disk) left its version
// published but not announced. True when the file does not name `published` and no version this key
// signed later is in the folder: an older version packed again is not announced over a newer one,
// whatever the version file holds or lacks.
bool Unannounced(const fs::path& out, const PackageManifest& published, const std::string& publicKeyHex) {
  const Held held = HeldVersions(out, published.packageName, publicKeyHex, 0);
  if (held.any && held.newestSignedAt > published.signedAt) return false;
  std::error_code ec;
  const fs::path versionFile = out / PackageManifest::VersionFileName(published.packageName);
  if (!fs::exists(versionFile, ec)) return true;
  const auto text = ReadRegularFile(versionFile, VersionFileLimit);
  const auto announced = text ? PackageManifest::ParseVersionFile(*text) : std::nullopt;
  return !announced || *announced != published.packageVersion;
}

}  // namespace

namespace {
// A member of the content list that must be text, named where it is not.
std::string TextMember(const nlohmann::json& object, const char* member, const std::string& of) {
  const auto& value = object[member];
  if (!value.is_string()) throw std::runtime_error(of + ": \"" + member + "\" must be text, not " + value.type_name());
  return value.get<std::string>();
}
}  // namespace

PackageManifest PackageBuilder::Build(const Options& options, Report* report) {
  Report ignored;
  if (!report) report = &ignored;
  *report = {};
  if (!PackageManifest::IsPlainName(options.version))
    throw std::runtime_error("version \"" + TextCodec::Excerpt(options.version) + "\" is not a plain name");
  if (!fs::is_directory(options.source)) throw std::runtime_error("content source folder " + options.source.string() + " is missing");
  const std::string list = ReadRegularFileOrThrow(options.source / ContentFileName, ContentListLimit);
  RepeatedMembers repeated;
  nlohmann::json::sax_parse(list, &repeated);
  auto doc = nlohmann::json::parse(list, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("assets") || !doc["assets"].is_array())
    throw std::runtime_error(std::string(ContentFileName) + " in " + options.source.string() + " is not a content list");

  PackageManifest manifest;
  manifest.packageName = options.packageName;
  if (doc.contains("package")) {
    std::string named = TextMember(doc, "package", "the content list");
    if (!manifest.packageName.empty() && manifest.packageName != named)
      throw std::runtime_error("the content list is for package " + TextCodec::Excerpt(named) + ", not " + manifest.packageName);
    manifest.packageName = named;
  }
  if (!PackageManifest::IsPlainName(manifest.packageName)) throw std::runtime_error("the package needs a plain name");
  if (PackageManifest::ManifestFileName(manifest.packageName, options.version).size() > 255)
    throw std::runtime_error("version \"" + TextCodec::Excerpt(options.version) + "\" is too long: its manifest's file name would pass 255 bytes");
  manifest.packageVersion = options.version;

  std::map<fs::path, std::string> fileOfSource;
  std::map<std::string, std::string> contents;  // by file name
  std::set<std::string> locations;
  std::set<std::string> fileNames;
  std::size_t index = 0;
  for (const auto& entry : doc["assets"]) {
    const std::string of = "asset " + std::to_string(++index) + " of the content list";
    if (!entry.is_object() || !entry.contains("location") || !entry.contains("path"))
      throw std::runtime_error("every asset needs a location and a path");
    ManifestAsset asset;
    asset.location = TextMember(entry, "location", of);
    // Shown escaped: a location is the content list's text, and may hold what a terminal obeys.
    const std::string shown = TextCodec::Excerpt(asset.location);
    std::string typeName = entry.contains("type") ? TextMember(entry, "type", of) : std::string("bytes");
    auto type = ParseAssetType(typeName);
    if (!type) throw std::runtime_error("asset " + shown + " has an unknown type \"" + TextCodec::Excerpt(typeName) + "\"");
    asset.type = *type;
    if (!locations.insert(asset.location).second) throw std::runtime_error("asset location " + shown + " is listed twice");

    fs::path source = SourceFile(options.source, TextMember(entry, "path", of));
    auto known = fileOfSource.find(source);
    if (known == fileOfSource.end()) {
      std::string bytes = ReadRegularFileOrThrow(source);
      ManifestFile file;
      file.sha256 = Sha256::OfBytes(bytes);
      file.size = bytes.size();
      // Named after the content, so versions share every unchanged file.
      file.name = file.sha256.substr(0, 32) + ".bundle";
      if (fileNames.insert(file.name).second) {
        contents.emplace(file.name, std::move(bytes));
        manifest.files.push_back(file);
      }
      known = fileOfSource.emplace(source, file.name).first;
    }
    asset.file = known->second;
    manifest.assets.push_back(asset);
  }

  std::string missing;
  for (const auto& [location, type] : options.requiredAssets) {
    const auto held = std::find_if(manifest.assets.begin(), manifest.assets.end(), [&](const ManifestAsset& a) { return a.location == location; });
    if (held == manifest.assets.end())
      missing += (missing.empty() ? "" : ", ") + location;
    else if (held->type != type)
      missing += (missing.empty() ? "" : ", ") + location + " as " + std::string(AssetTypeName(type)) + " (it is " +
                 std::string(AssetTypeName(held->type)) + ")";
    else if (type != AssetType::RawBytes)
      CheckLoads(*held, contents.at(held->file));  // a template or an atlas the boot could not load stops it
  }
  if (!missing.empty()) throw MissingAssets("the content lacks assets the app needs: " + missing);

  manifest = PackageManifest::Parse(manifest.Serialize());  // the same checks a reader makes

  fs::create_directories(options.out);
  const FolderLock lock(options.out);
  const std::vector<std::uint8_t> publicKey = PackageKeys::PublicKeyOf(options.secretKey);
  const std::string publicKeyHex = ToHex(publicKey.data(), publicKey.size());
  // Left by a pack that was killed in the middle of a file: with the folder locked, no other pack's.
  RemoveStaleTemps(options.out, true);

  // A published version is never changed: devices that took it keep it for good.
  const fs::path manifestPath = options.out / PackageManifest::ManifestFileName(manifest.packageName, manifest.packageVersion);
  if (fs::exists(manifestPath)) {
    const std::string publishedText = ReadRegularFileOrThrow(manifestPath, ManifestLimit);
    PackageManifest published = PackageManifest::ParseUnsigned(publishedText);
    // What stands at the version's name must be that version, not a copy of (or a link to) another's.
    if (published.packageName != manifest.packageName || published.packageVersion != manifest.packageVersion)
      throw std::runtime_error(manifestPath.string() + " is the manifest of " + published.packageName + " version " +
                               TextCodec::Excerpt(published.packageVersion) + ", not of version " + manifest.packageVersion +
                               "; remove it, or publish the content as a new version");
    if (!SameContent(published, manifest))
      throw std::runtime_error("version " + manifest.packageVersion + " is already published in " + options.out.string() +
                               " with other content; publish the change as a new version");
    // Packing a version again is how a publisher checks a folder: what devices will be served must hold.
    try {
      PackageManifest::ParseSigned(publishedText, publicKeyHex, manifest.packageName, manifest.packageVersion);
    } catch (const ManifestError& e) {
      throw std::runtime_error("version " + manifest.packageVersion + " in " + options.out.string() +
                               " does not verify against this key (" + e.what() + "); publish the content as a new version");
    }
    std::string damagedForms;
    for (const auto& file : published.files) {
      if (!HoldsExactly(options.out / file.name, file)) {
        ReplaceWhole(options.out / file.name, contents.at(file.name));
        ++report->repaired;
      }
      std::vector<const ManifestForm*> forms;
      if (file.compressed) forms.push_back(&*file.compressed);
      for (const auto& patch : file.patches) forms.push_back(&patch);
      for (const ManifestForm* form : forms)
        if (!ReadChecked(options.out / form->name, form->size, form->sha256))
          damagedForms += (damagedForms.empty() ? "" : ", ") + form->name;
    }
    // A form's bytes are those it was signed with; made again they may differ.
    if (!damagedForms.empty())
      throw std::runtime_error("version " + manifest.packageVersion + " in " + options.out.string() +
                               " names forms the folder lacks or holds damaged (" + damagedForms +
                               "); publish the content as a new version");
    report->unchanged = true;
    if (Unannounced(options.out, published, publicKeyHex)) {
      ReplaceWhole(options.out / PackageManifest::VersionFileName(published.packageName), published.packageVersion + "\n");
      report->announced = true;
    }
    return published;
  }

  const Held held = HeldVersions(options.out, manifest.packageName, publicKeyHex, static_cast<std::size_t>(std::max(options.patchVersions, 0)));
  const std::vector<PackageManifest>& older = held.newest;
  std::unordered_map<std::string_view, std::vector<std::string_view>> locationsOf;  // by file name
  for (const auto& asset : manifest.assets) locationsOf[asset.file].push_back(asset.location);
  for (auto& file : manifest.files) {
    const std::string& bytes = contents.at(file.name);
    const fs::path target = options.out / file.name;
    if (!HoldsExactly(target, file)) ReplaceWhole(target, bytes);
    file.compressed = CompressedForm(options.out, file, bytes);
    if (file.compressed) ++report->compressedForms;
    const std::uint64_t cheapest = file.compressed ? file.compressed->size : file.size;
    std::set<std::string> bases;
    for (const auto& version : older) {
      for (const std::string_view location : locationsOf[file.name]) {
        const ManifestAsset* was = version.FindAsset(location);
        const ManifestFile* base = was ? version.FindFile(was->file) : nullptr;
        if (!base || base->sha256 == file.sha256 || !bases.insert(base->sha256).second) continue;
        auto patch = PatchForm(options.out, file, bytes, *base, cheapest);
        if (patch && patch->size < cheapest) {
          file.patches.push_back(*patch);
          ++report->patches;
        }
      }
    }
  }

  manifest.signedAt = options.signedAt != 0 ? options.signedAt : static_cast<std::int64_t>(std::time(nullptr));
  // Later than every version the folder holds: a device refuses only a manifest signed earlier than
  // one it took, and two packs can fall within one second.
  if (options.signedAt == 0 && held.any && held.newestSignedAt < std::numeric_limits<std::int64_t>::max())
    manifest.signedAt = std::max(manifest.signedAt, held.newestSignedAt + 1);
  manifest = PackageManifest::Parse(manifest.Serialize());
  const std::string signedText = manifest.Sign(options.secretKey);
  // No device would read it: the version would stop every one that was told of it.
  if (signedText.size() > options.manifestLimit)
    throw std::runtime_error("the manifest of version " + manifest.packageVersion + " would take " + std::to_string(signedText.size()) +
                             " bytes, more than the " + std::to_string(options.manifestLimit) +
                             " a device reads; pack fewer assets in it");
  ReplaceWhole(manifestPath, signedText);
  // The version file goes last: a server never announces a version whose manifest is not there.
  ReplaceWhole(options.out / PackageManifest::VersionFileName(manifest.packageName), manifest.packageVersion + "\n");
  return manifest;
}
