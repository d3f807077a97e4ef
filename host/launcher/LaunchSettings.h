#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

class LaunchSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The launch scene's settings, shipped with the built-in folder as "LaunchSettings.json". The
// publisher's public key lives here and nowhere in the code, so a new key ships with the content.
//
//   {"OpenDebug": false, "PlayMode": 1,
//    "HostServer": "https://cdn.example.org/vorpel", "FallbackHostServer": "",
//    "PublisherPublicKey": "<64 hex digits>", "CaBundle": ""}
struct LaunchSettings {
  static constexpr const char* FileName = "LaunchSettings.json";

  bool OpenDebug = false;
  // 0 editor simulation, 1 offline (built-in package only), 2 host (content server).
  int PlayMode = 1;
  std::string HostServer;
  // Empty: the same as HostServer.
  std::string FallbackHostServer;
  std::string PublisherPublicKey;
  // A CA bundle for a private content server; empty for the system's trust store.
  std::filesystem::path CaBundle;

  // Throws LaunchSettingsError naming the file and the field at fault. Missing fields keep their
  // defaults; a field of the wrong type or an unknown play mode is refused.
  static LaunchSettings Load(const std::filesystem::path& file);
  static LaunchSettings Parse(const std::string& text, const std::string& origin);
};
