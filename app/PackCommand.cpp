// `vorpel pack`: the publisher's tool for making signed content folders (keys come from `vorpel keygen`).
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "app/Commands.h"
#include "assets/PackageBuilder.h"
#include "assets/PackageKeys.h"
#include "assets/PackageManifest.h"
#include "host/launcher/GameLauncher.h"
#include "text/TextCodec.h"

namespace {

// CLI11 writes the parsed values straight into these members, so the struct must outlive the
// registration code that binds them. The initialisers are what a run gets when the option is left
// out.
struct PackOptions {
  std::string source;
  std::string version;
  std::string key;
  std::string out;
  std::string package;
  bool allowIncomplete = false;
  int patches = 3;
};

// Reports through the exit code rather than a return value: 0 for a finished or unchanged pack, 1
// for each exception caught below.
void RunPack(const PackOptions& options) {
  try {
    struct stat st;
    // Any group or other permission bit triggers the warning: 0644 leaves 044 under the mask, 0600
    // leaves 0. It is only a warning, and packing goes on. A failing stat skips it without a word.
    if (::stat(options.key.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
      std::cerr << "pack: warning: " << options.key << " can be read by others; chmod 600 it\n";
    PackageKeys keys = PackageKeys::ReadKeyFile(options.key);
    PackageBuilder::Options build;
    build.source = options.source;
    build.version = options.version;
    build.out = options.out;
    // Empty when --package was not given, so an explicit empty name looks the same to the builder.
    build.packageName = options.package;
    build.secretKey = keys.secretKey;
    // A package the boot cannot load stops every device that takes it.
    if (!options.allowIncomplete) build.requiredAssets = GameLauncher::BootAssets();
    build.patchVersions = options.patches;
    PackageBuilder::Report report;
    PackageManifest manifest = PackageBuilder::Build(build, &report);
    if (report.unchanged) {
      // The ending depends on two report fields, and announced is tested first. With repaired 2
      // and announced false, the line counts 2 files and ends with "nothing else was written";
      // with both unset it ends with "nothing was written".
      std::cout << manifest.packageName << " version " << manifest.packageVersion << " is already in " << options.out
                << " with this content; "
                << (report.repaired > 0 ? std::to_string(report.repaired) + " of its files, missing or damaged, are written again; " : "")
                << (report.announced ? "its version file now announces it (an earlier run stopped before that)\n"
                    : report.repaired > 0 ? "nothing else was written\n"
                                          : "nothing was written\n");
      return SetCommandExitCode(0);
    }
    std::cout << "Packed " << manifest.packageName << " version " << manifest.packageVersion << ": "
              << manifest.assets.size() << " assets in " << manifest.files.size() << " files, "
              << manifest.TotalBytes() << " bytes (" << report.compressedForms << " compressed, " << report.patches
              << " patches), into " << options.out << "\n"
              << "Signed for public key " << keys.PublicKeyHex() << "\n";
    SetCommandExitCode(0);
  } catch (const PackageBuilder::MissingAssets& e) {
    std::cerr << "pack: " << e.what() << " (--allow-incomplete packs it all the same)\n";
    SetCommandExitCode(1);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler has to stay above the general one or
    // it would never be reached.
    std::cerr << "pack: there is not enough memory to read and pack this content; nothing of this version was published\n";
    SetCommandExitCode(1);
  } catch (const std::exception& e) {
    std::cerr << "pack: " << e.what() << "\n";
    SetCommandExitCode(1);
  }
}

// The lambda body runs when RegisterCommands calls it, not at static initialisation. The options
// hold references into the shared struct.
const CommandRegistrar pack([](CLI::App& root) {
  auto options = std::make_shared<PackOptions>();
  auto* cmd = root.add_subcommand("pack", "Build a signed version folder from a content source folder");
  cmd->add_option("source", options->source, "Content source folder (with content.json)")->required()->check(CLI::ExistingDirectory);
  cmd->add_option("--version", options->version, "Package version to build")
      ->required()
      ->check(CLI::Validator(
          [](std::string& version) {
            // For a CLI11 validator an empty string means accepted; any other text is the refusal
            // shown to the user.
            return PackageManifest::IsPlainName(version)
                       ? std::string()
                       : "a version is a plain name of at most 255 letters, digits and \". _ - +\", not \"" + TextCodec::Excerpt(version) + "\"";
          },
          "VERSION"));
  cmd->add_option("--key", options->key, "Signing key file from `vorpel keygen`")->required()->check(CLI::ExistingFile);
  // Only emptiness is refused here, so unlike the source folder this one need not exist yet.
  cmd->add_option("--out", options->out, "Version folder to write (other versions in it stay)")->required()->check(NonEmptyPath("folder"));
  cmd->add_option("--package", options->package, "Package name (default: the one content.json names)");
  cmd->add_flag("--allow-incomplete", options->allowIncomplete,
                "Pack content that lacks assets the app loads at boot (for partial test content)");
  cmd->add_option("--patches", options->patches, "Patch each changed file against this many older versions in --out (0: none)")
      ->check(CLI::Validator(
          [](std::string& value) {
            // Checks the raw text before it becomes an int. Six digits at most keeps the value to
            // 999999, well inside int, and signs fail the digit test. The empty test is needed
            // because all_of is true for an empty range.
            const bool digits = !value.empty() && value.size() <= 6 && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            return digits ? std::string() : "wants a whole number of versions from 0, not \"" + value + "\"";
          },
          "N"))
      ->capture_default_str();
  // Capturing the shared_ptr by value keeps the struct alive after registration returns, until
  // parsing has filled it and this callback runs.
  cmd->callback([options] { RunPack(*options); });
});

}  // namespace
