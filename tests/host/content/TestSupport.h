#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vorpel_test {

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "vorpel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return _path; }
  std::filesystem::path operator/(const std::string& name) const { return _path / name; }

 private:
  std::filesystem::path _path;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& bytes);
// Deterministic filler bytes, different for every seed.
std::string PatternBytes(std::size_t size, unsigned seed);

// Runs a program with these arguments (no shell) and waits; returns its exit status, or -1 when it
// could not be started or died from a signal. Its output goes to outputFile when given.
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFile = {});

// Starts a program with these arguments (no shell), its output going to outputFile; returns its pid.
int SpawnProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFile);
// Waits for a started program; its exit status, or -1 when it died from a signal.
int WaitProgram(int pid);

// A loopback TCP port that was free a moment ago.
int FreeLoopbackPort();
// True once something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, double seconds);

}  // namespace vorpel_test
