/*
 * Turns a package manifest between its signed text and an object that can be searched by file name
 * and asset location. On the way out, Sign serialises the fields to JSON and puts a signature line
 * above the exact bytes. On the way in, ParseSigned splits off that line, verifies the body, and
 * only then hands it to Parse, which checks the fields, builds the two lookup maps and rejects
 * clashing names. Bad manifest content is reported as ManifestError, with JSON access errors
 * translated inside Parse. The static name helpers are shared with the code that reads package
 * folders and fetches from servers.
 */
#include "assets/PackageManifest.h"

#include <ctime>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "assets/PackageKeys.h"
#include "text/TextCodec.h"

namespace {

// Written by Sign and demanded by SplitSigned, so changing it makes manifests that are already
// signed unreadable.
constexpr std::string_view SignaturePrefix = "ed25519:";

// Upper-case digits are refused although FromHex would take them. Each digest therefore has one
// spelling, and equal hashes are equal strings.
bool IsHexDigest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Splits "ed25519:<hex>\n<body>" into signature and body.
std::pair<std::vector<std::uint8_t>, std::string_view> SplitSigned(std::string_view text) {
  // substr clamps its length, so an empty or short text simply compares unequal here.
  if (text.substr(0, SignaturePrefix.size()) != SignaturePrefix) throw ManifestError("the manifest is not signed");
  auto newline = text.find('\n');
  if (newline == std::string_view::npos) throw ManifestError("the manifest has no body");
  // The prefix contains no newline, so the newline lies at index 8 or later and the subtraction
  // cannot wrap. A good line leaves 128 hex digits, which is 64 bytes. FromHex gives an empty
  // result for an odd count or a stray character such as a carriage return, so the size check
  // below catches those too.
  auto signature = FromHex(text.substr(SignaturePrefix.size(), newline - SignaturePrefix.size()));
  if (signature.size() != 64) throw ManifestError("the manifest's signature line is damaged");
  // The signature is a copy, but the body is a view into the caller's text, which must outlive it.
  return {signature, text.substr(newline + 1)};
}

// A file or form is fetched into the cache as NAME.part, which must fit one path component too.
bool IsFileName(std::string_view name) { return PackageManifest::IsPlainName(name) && name.size() <= 250; }

// The name is checked first because the message about the hash quotes it in full.
void CheckForm(const ManifestForm& form, const std::string& of) {
  if (!IsFileName(form.name))
    throw ManifestError("the manifest names a form of " + of + " that is not a plain file name of at most 250 bytes: \"" + TextCodec::Excerpt(form.name) + "\"");
  if (!IsHexDigest(form.sha256)) throw ManifestError("the manifest's hash of " + form.name + " is damaged");
}

// The JSON library reads 12.0, and integers too large for 64 bits, as floating point, so both are
// refused here along with -1.
std::uint64_t ByteCount(const nlohmann::json& value, const std::string& of) {
  // A whole byte count only: a negative or fractional size would otherwise be converted to a wrong
  // (or, past the range, undefined) count.
  if (!value.is_number_unsigned()) throw ManifestError("the manifest's size of " + of + " is not a byte count");
  return value.get<std::uint64_t>();
}

// Patches go through this as well, since their entries carry the same three keys. A missing key or
// a wrong type throws a JSON exception, which Parse turns into a ManifestError.
ManifestForm ReadForm(const nlohmann::json& f, const std::string& of) {
  ManifestForm form{f.at("name").get<std::string>(), 0, f.at("sha256").get<std::string>()};
  CheckForm(form, of);
  form.size = ByteCount(f.at("size"), form.name);
  return form;
}

// The inverse of PatchKindName; the two must change together, or a manifest will not read back as
// it was written.
std::optional<PatchKind> ParsePatchKind(const std::string& name) {
  if (name == "bdiff") return PatchKind::Difference;
  if (name == "zstd") return PatchKind::ZstdReference;
  if (name == "bdiff2") return PatchKind::RunsApart;
  if (name == "bdiff3") return PatchKind::Compact;
  return std::nullopt;
}

}  // namespace

// ZstdReference is served by the default branch. A new kind without its own case would also be
// written as "zstd" and read back as the wrong kind.
std::string_view PackageManifest::PatchKindName(PatchKind kind) {
  switch (kind) {
    case PatchKind::Difference: return "bdiff";
    case PatchKind::RunsApart: return "bdiff2";
    case PatchKind::Compact: return "bdiff3";
    default: return "zstd";
  }
}

std::string PackageManifest::SigningTimeText(std::int64_t signedAt) {
  std::time_t t = static_cast<std::time_t>(signedAt);
  std::tm utc{};
  // The question mark remains when gmtime_r cannot represent the time. With a four-digit year the
  // text takes 23 characters and its terminator.
  char text[32] = "?";
  if (::gmtime_r(&t, &utc)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

bool PackageManifest::IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  // Names also go into addresses unescaped, so nothing that means something in a URL or a path.
  for (unsigned char c : name) {
    // Explicit ranges keep the answer independent of the locale. Bytes of 128 and above match none
    // of them, so a name with non-ASCII letters is refused.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                 c == '-' || c == '+';
    if (!plain) return false;
  }
  return true;
}

std::string PackageManifest::VersionFileName(std::string_view packageName) {
  return std::string(packageName) + ".version";
}

// For " 1.2.0\r\n", begin is 1 and end is 5, so five characters are kept: "1.2.0". White space
// inside the text stays and then fails IsPlainName, so "1.2 beta" gives nothing.
std::optional<std::string> PackageManifest::ParseVersionFile(std::string_view text) {
  constexpr std::string_view space = " \t\r\n";
  const auto begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return std::nullopt;
  const auto end = text.find_last_not_of(space);
  std::string version(text.substr(begin, end - begin + 1));
  if (!IsPlainName(version)) return std::nullopt;
  return version;
}

// For example, "base" and "1.2" give "base_1.2.manifest".
std::string PackageManifest::ManifestFileName(std::string_view packageName, std::string_view version) {
  return std::string(packageName) + "_" + std::string(version) + ".manifest";
}

// The maps hold positions rather than pointers, so they stay right when the manifest is copied or
// moved, but not when files or assets change afterwards. emplace keeps the first of two equal
// keys, and Parse detects duplicates by the smaller map that results.
void PackageManifest::Index() {
  _fileIndex.clear();
  _assetIndex.clear();
  for (std::size_t i = 0; i < files.size(); ++i) _fileIndex.emplace(files[i].name, i);
  for (std::size_t i = 0; i < assets.size(); ++i) _assetIndex.emplace(assets[i].location, i);
}

// Null when the name is not indexed. Only Parse builds the index, so a manifest filled in by hand
// finds nothing. The pointer leads into files and lasts only as long as that vector is unchanged.
const ManifestFile* PackageManifest::FindFile(std::string_view name) const {
  auto it = _fileIndex.find(std::string(name));
  return it == _fileIndex.end() ? nullptr : &files[it->second];
}

const ManifestAsset* PackageManifest::FindAsset(std::string_view location) const {
  auto it = _assetIndex.find(std::string(location));
  return it == _assetIndex.end() ? nullptr : &assets[it->second];
}

// Counts the plain files, not their compressed forms or patches. The sum cannot wrap for a
// manifest that came from Parse, which refuses such sizes.
std::uint64_t PackageManifest::TotalBytes() const {
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  return total;
}

std::string PackageManifest::Serialize() const {
  nlohmann::json doc;
  doc["package"] = packageName;
  doc["version"] = packageVersion;
  doc["signedAt"] = signedAt;
  doc["files"] = nlohmann::json::array();
  for (const auto& f : files) {
    nlohmann::json file = {{"name", f.name}, {"size", f.size}, {"sha256", f.sha256}};
    if (f.compressed) file["compressed"] = {{"name", f.compressed->name}, {"size", f.compressed->size}, {"sha256", f.compressed->sha256}};
    // The "patches" key comes into being with the first push_back, so a file without patches has
    // no such key. Parse treats it as optional for that reason.
    for (const auto& p : f.patches)
      file["patches"].push_back({{"kind", std::string(PatchKindName(p.kind))},
                                 {"from", p.fromSha256},
                                 {"fromSize", p.fromSize},
                                 {"name", p.name},
                                 {"size", p.size},
                                 {"sha256", p.sha256}});
    doc["files"].push_back(std::move(file));
  }
  doc["assets"] = nlohmann::json::array();
  for (const auto& a : assets)
    doc["assets"].push_back({{"location", a.location}, {"file", a.file}, {"type", std::string(AssetTypeName(a.type))}});
  return doc.dump(1);
}

PackageManifest PackageManifest::Parse(std::string_view body) {
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line tests.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) throw ManifestError("the manifest is not valid JSON");
  PackageManifest m;
  try {
    m.packageName = doc.at("package").get<std::string>();
    m.packageVersion = doc.at("version").get<std::string>();
    if (doc.contains("signedAt")) {
      const auto& at = doc.at("signedAt");
      // is_number_integer also holds for unsigned values, and one above INT64_MAX, such as
      // 9223372036854775808, would turn negative in the conversion below. Without the key,
      // signedAt stays 0.
      if (!at.is_number_integer() || (at.is_number_unsigned() && at.get<std::uint64_t>() > INT64_MAX)) throw ManifestError("the manifest's signing time is not a whole number of seconds");
      m.signedAt = at.get<std::int64_t>();
    }
    // Serves only the overflow check. With total at UINT64_MAX - 10, a file of 11 bytes is refused
    // and one of 10 still passes.
    std::uint64_t total = 0;
    for (const auto& f : doc.at("files")) {
      ManifestFile file;
      file.name = f.at("name").get<std::string>();
      file.sha256 = f.at("sha256").get<std::string>();
      if (!IsFileName(file.name))
        throw ManifestError("the manifest names a file that is not a plain file name of at most 250 bytes: \"" + TextCodec::Excerpt(file.name) + "\"");
      if (!IsHexDigest(file.sha256)) throw ManifestError("the manifest's hash of " + file.name + " is damaged");
      file.size = ByteCount(f.at("size"), file.name);
      if (f.contains("compressed")) file.compressed = ReadForm(f.at("compressed"), file.name);
      if (f.contains("patches")) {
        for (const auto& p : f.at("patches")) {
          // A kind this build does not know is a form it cannot use; the others still serve.
          auto kind = ParsePatchKind(p.at("kind").get<std::string>());
          // Skipping comes before the other fields are read, so an unknown kind may have a layout
          // of its own without failing the manifest.
          if (!kind) continue;
          ManifestPatch patch;
          // Assigns only the base part; the kind and the starting hash and size follow separately.
          static_cast<ManifestForm&>(patch) = ReadForm(p, file.name);
          patch.kind = *kind;
          patch.fromSha256 = p.at("from").get<std::string>();
          if (!IsHexDigest(patch.fromSha256)) throw ManifestError("the manifest's starting hash of " + patch.name + " is damaged");
          patch.fromSize = ByteCount(p.at("fromSize"), patch.name);
          file.patches.push_back(std::move(patch));
        }
      }
      // The sum sizes the download; it must not wrap.
      if (file.size > UINT64_MAX - total) throw ManifestError("the manifest's file sizes add up past any package size");
      total += file.size;
      m.files.push_back(std::move(file));
    }
    for (const auto& a : doc.at("assets")) {
      auto type = ParseAssetType(a.at("type").get<std::string>());
      if (!type) throw ManifestError("the manifest gives an unknown asset type for " + TextCodec::Excerpt(a.at("location").get<std::string>()));
      m.assets.push_back({a.at("location").get<std::string>(), a.at("file").get<std::string>(), *type});
    }
  } catch (const nlohmann::json::exception& e) {
    // Covers missing keys and wrong types from the whole block. A ManifestError thrown inside is
    // not a JSON exception and passes through with its own message.
    throw ManifestError(std::string("the manifest is incomplete: ") + e.what());
  }
  if (!IsPlainName(m.packageVersion)) throw ManifestError("the manifest's version is not a plain name");
  m.Index();
  // Files a, b, a make three entries but only two keys in the index.
  if (m._fileIndex.size() != m.files.size()) throw ManifestError("the manifest lists a file twice");
  if (m._assetIndex.size() != m.assets.size()) throw ManifestError("the manifest lists an asset location twice");
  for (const auto& a : m.assets)
    if (!m.FindFile(a.file)) throw ManifestError("asset " + TextCodec::Excerpt(a.location) + " is in a file the manifest does not list");
  // Every file and form is fetched to a name of its own: two with one name would be written into
  // each other, and pack never gives one name twice.
  std::unordered_set<std::string_view> names;
  // The set holds views of strings inside m.files, so that vector must not change while the names
  // are compared.
  for (const auto& file : m.files) {
    std::vector<std::string_view> own{file.name};
    if (file.compressed) own.push_back(file.compressed->name);
    for (const auto& patch : file.patches) own.push_back(patch.name);
    for (const auto name : own)
      if (!names.insert(name).second) throw ManifestError("the manifest gives the name " + std::string(name) + " to two of its files and forms");
  }
  return m;
}

// The signature covers these exact bytes, so reformatting the body, or adding a newline at its
// end, makes it fail to verify.
std::string PackageManifest::Sign(const std::vector<std::uint8_t>& secretKey) const {
  std::string body = Serialize();
  auto signature = PackageKeys::Sign(body, secretKey);
  return std::string(SignaturePrefix) + ToHex(signature.data(), signature.size()) + "\n" + body;
}

// The signature is verified before the JSON is parsed. The name and version are compared
// afterwards because a genuine manifest of another package, or of another version, verifies just
// as well under the same key.
PackageManifest PackageManifest::ParseSigned(std::string_view signedText, std::string_view publicKeyHex,
                                             std::string_view expectedPackage, std::string_view expectedVersion) {
  auto publicKey = FromHex(publicKeyHex);
  if (publicKey.size() != 32) throw ManifestError("no valid manifest public key is set, so no manifest can be trusted");
  auto [signature, body] = SplitSigned(signedText);
  if (!PackageKeys::Verify(body, signature, publicKey))
    throw ManifestError("the manifest's signature does not verify against the publisher's key");
  PackageManifest m = Parse(body);
  if (m.packageName != expectedPackage)
    throw ManifestError("the manifest is for package \"" + m.packageName + "\", not \"" + std::string(expectedPackage) + "\"");
  if (m.packageVersion != expectedVersion)
    throw ManifestError("the manifest is for version \"" + m.packageVersion + "\", not \"" + std::string(expectedVersion) + "\"");
  return m;
}

// The signature line must still be present and hold 64 bytes of hex; only its verification is left
// out.
PackageManifest PackageManifest::ParseUnsigned(std::string_view signedText) {
  return Parse(SplitSigned(signedText).second);
}
