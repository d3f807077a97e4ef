// Writes the patch target's seeds: real forms of a few small pairs, in the target's input layout.
#include <cstdint>
#include <fstream>
#include <string>

#include "assets/BinaryDiff.h"
#include "assets/ZstdCodec.h"

namespace {

// Builds one input in the order the fuzz target reads it: mode byte, content size, older size,
// step byte, then the older file and the form with nothing between them. The older size marks
// where the form begins.
void Write(const std::string& folder, const std::string& name, unsigned mode, const std::string& older,
           const std::string& newer, const std::string& form) {
  std::string input;
  input.push_back(static_cast<char>(mode));
  // Sizes go lowest byte first, as the target reassembles them: 300 would be stored as 44, 1, 0.
  for (int i = 0; i < 3; ++i) input.push_back(static_cast<char>((newer.size() >> (8 * i)) & 0xff));
  for (int i = 0; i < 2; ++i) input.push_back(static_cast<char>((older.size() >> (8 * i)) & 0xff));
  // The target takes this modulo 64 and adds 1, so forms are fed 14 bytes at a time.
  input.push_back(static_cast<char>(13));
  input += older + form;
  std::ofstream(folder + "/" + name, std::ios::binary) << input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  const std::string older = "a card game module, version one: deal, score, bonus, round; deal, score, bonus, round.";
  std::string newer = older;
  newer.replace(29, 3, "two");
  // The replacement above keeps the length; this insertion moves the tail nine bytes on, so a
  // differ has to match shifted text.
  newer.insert(40, "shuffle, ");
  const struct {
    const char* name;
    std::string older, newer;
  } pairs[] = {{"edit", older, newer}, {"fresh", "", newer}, {"emptied", older, ""}};
  for (const auto& p : pairs) {
    const std::string name(p.name);
    Write(folder, "bdiff-" + name, 0, p.older, p.newer, BinaryDiff::Make(p.older, p.newer));
    Write(folder, "bdiff2-" + name, 0, p.older, p.newer, BinaryDiff::MakeRunsApart(p.older, p.newer));
    Write(folder, "bdiff3-" + name, 0, p.older, p.newer, BinaryDiff::MakeCompact(p.older, p.newer));
    // Mode 1 decodes without a reference, so no older bytes are stored.
    Write(folder, "zstd-" + name, 1, "", p.newer, ZstdCodec::Compress(p.newer));
    Write(folder, "zref-" + name, 2, p.older, p.newer, ZstdCodec::CompressWithReference(p.newer, p.older));
    // Mode 3 makes the patches itself, so the newer file stands in place of a form.
    Write(folder, "differ-" + name, 3, p.older, p.newer, p.newer);
  }
  return 0;
}
