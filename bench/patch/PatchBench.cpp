// The patch and compression forms on real version pairs, in one run: (a) patch bytes of ours against
// bsdiff, xdelta3 and zstd --patch-from; (b) rebuilding from the patch against bspatch, and our peak
// memory against the older plus the newer file plus 32 MB; (c) the bytes an update of the sample
// content sends when one file changed, against the whole changed file; (d) decompression against
// zstd -d of the same file. Peers are Debian's command-line programs; ours run as a process too (this
// program started again with --apply), so both sides start with cold buffers. Times are the best of
// 21 rounds: the one-byte runs taken off them move by as much as the smaller pairs' work, and with 11
// rounds the figures of one run moved by a quarter from those of the next.
//
// Usage: vorpel_bench_patch PAIRS.txt GAME_OLD_STAGE GAME_NEW_STAGE VORPEL WORK_FOLDER
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/BinaryDiff.h"
#include "assets/BinaryPatcher.h"
#include "assets/HashPool.h"
#include "assets/PackageBuilder.h"
#include "assets/MappedFile.h"
#include "assets/PackageKeys.h"
#include "assets/ZstdCodec.h"
#include "assets/ZstdDecoder.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Run {
  double seconds = 0;
  long maxRssKb = 0;
  int status = -1;
};

// Starts a program with its output thrown away and waits; its time and peak resident memory.
Run Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Run run;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return run;
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.maxRssKb = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}


// Peak resident memory of this process since its exec (not its parent's, which a spawned child's
// rusage would report).
long OwnPeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void WriteResult(const fs::path& file, double seconds, long kb) { std::ofstream(file) << seconds << " " << kb << "\n"; }

Run ReadResult(const fs::path& file, int status) {
  Run r;
  r.status = status;
  std::ifstream(file) >> r.seconds >> r.maxRssKb;
  return r;
}

// --measure RESULT PROG ARGS...: runs a peer from a fresh small process, so that its rusage is its own.
int Measure(const fs::path& result, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  WriteResult(result, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string self;
fs::path resultFile;

// A measured run: ours through --apply, a peer through --measure. Either way the time and memory are
// the run's own, not the harness's. The output is removed before every run, so that each side creates
// a new file, as the client does (its temporary name): rewriting an existing file costs a truncation
// and, on ext4, a flush at close.
struct Command {
  std::vector<std::string> argv;
  bool ours;
  fs::path output;
};

Run Once(const Command& command) {
  std::vector<std::string> argv = command.argv;
  if (command.ours) argv.push_back(resultFile);
  else argv.insert(argv.begin(), {self, "--measure", resultFile});
  std::error_code ignored;
  fs::remove(command.output, ignored);
  return ReadResult(resultFile, Spawn(argv).status);
}

// Runs every command once a round, in turn, for `rounds` rounds, so that a machine that slows down or
// speeds up during the run (these are shared) weighs on every side alike. Each command's best time
// and its highest peak memory; a failed run ends that command's rounds with its status.
std::vector<Run> Rounds(const std::vector<Command>& commands, int rounds = 21) {
  std::vector<Run> best(commands.size());
  std::vector<bool> failed(commands.size(), false);
  for (int round = 0; round < rounds; ++round)
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (failed[i]) continue;
      const Run r = Once(commands[i]);
      if (r.status != 0) {
        best[i] = r;
        failed[i] = true;
        continue;
      }
      const long peak = std::max(best[i].maxRssKb, r.maxRssKb);
      if (round == 0 || r.seconds < best[i].seconds) best[i] = r;
      best[i].maxRssKb = peak;
    }
  return best;
}

// --apply KIND OLD FORM OUT SIZE RESULT: rebuilds OUT as the client does (the older file mapped as the
// client maps it, the output's blocks taken at once, the form read in 64 KB pieces and decoded as it
// comes, the content written as it comes out). KIND is bdiff, zref or zstd; with a "+hash" suffix the content is also hashed, as the
// client hashes it, which neither peer does.
int Apply(std::string kind, const fs::path& old, const fs::path& form, const fs::path& out, std::uint64_t size,
          const fs::path& result) {
  const bool hash = kind.ends_with("+hash");
  if (hash) kind.resize(kind.size() - 5);
  // The client's transfer thread has its hashing workers from its start, before any download.
  std::optional<HashPool> pool;
  if (hash) pool.emplace(HashPool::DefaultWorkers());
  const auto start = std::chrono::steady_clock::now();
  MappedFile base;
  if (kind != "zstd" && !base.Open(old)) return 2;
  const int outFd = ::open(out.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int inFd = ::open(form.c_str(), O_RDONLY | O_CLOEXEC);
  if (outFd < 0 || inFd < 0) return 2;
  (void)::fallocate(outFd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));  // as the client does
  std::optional<HashPool::Stream> hasher;
  if (hash) hasher.emplace(&*pool);
  ContentDecoder::Sink sink = [outFd, &hasher](std::string_view b) {
    if (::write(outFd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) throw std::runtime_error("write");
    if (hasher) hasher->Add(outFd, b.data(), b.size());
  };
  std::unique_ptr<ContentDecoder> decoder;
  if (kind == "bdiff") decoder = std::make_unique<BinaryPatcher>(size, sink, base.Bytes());
  else decoder = std::make_unique<ZstdDecoder>(size, sink, kind == "zref" ? base.Bytes() : std::string_view{});
  const std::unique_ptr<char[]> chunk(new char[1 << 16]);
  for (ssize_t n; (n = ::read(inFd, chunk.get(), 1 << 16)) > 0;) decoder->Feed(std::string_view(chunk.get(), static_cast<std::size_t>(n)));
  decoder->Finish();
  if (hasher && hasher->FinishHex().empty()) return 2;
  ::close(inFd);
  if (::close(outFd) != 0) return 2;
  base.Close();
  WriteResult(result, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), OwnPeakKb());
  return 0;
}

struct Pair {
  std::string name;
  fs::path older, newer;
};

// A large JSON data file and the same after a few edits.
void MakeJson(const fs::path& work, Pair& pair) {
  std::string json = "{\"cards\":[";
  for (int i = 0; i < 120000; ++i)
    json += "{\"id\":" + std::to_string(i) + ",\"suit\":\"" + (i % 4 == 0 ? "hearts" : i % 4 == 1 ? "spades" : i % 4 == 2 ? "clubs" : "diamonds") +
            "\",\"rank\":" + std::to_string(i % 13) + ",\"cost\":" + std::to_string((i * 7919) % 100) + "},";
  json.back() = ']';
  json += "}";
  std::string edited = json;
  for (std::size_t at : {json.size() / 7, json.size() / 3, json.size() / 2, json.size() * 5 / 6}) {
    const std::size_t comma = edited.find("\"cost\":", at);
    edited.replace(comma, 9, "\"cost\":99,\"bonus\":1");
  }
  pair.older = work / "cards-old.json";
  pair.newer = work / "cards-new.json";
  WriteAll(pair.older, json);
  WriteAll(pair.newer, edited);
}

double Mb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// (c) One update of the sample content, served from this process over loopback, bytes counted.
void UpdateOnTheWire(const fs::path& gameOld, const fs::path& gameNew, const std::string& vorpel, const fs::path& work) {
  const fs::path site = work / "site", folder = site / "PC" / "1.0.0", data = work / "device", empty = work / "empty";
  fs::remove_all(site);
  fs::remove_all(data);
  fs::create_directories(empty);
  PackageKeys keys = PackageKeys::Generate();
  PackageBuilder::Options options;
  options.out = folder;
  options.secretKey = keys.secretKey;
  options.source = gameOld;
  options.version = "v1";
  options.signedAt = 1000;
  const PackageManifest v1 = PackageBuilder::Build(options);

  httplib::Server server;
  std::atomic<std::uint64_t> sent{0};
  server.set_mount_point("/", site.string());
  server.set_logger([&](const httplib::Request&, const httplib::Response& res) { sent += res.body.size(); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  const std::vector<std::string> update = {vorpel, "update", "--server", "http://127.0.0.1:" + std::to_string(port), "--data",
                                           data.string(), "--builtin", empty.string(), "--public-key", keys.PublicKeyHex(),
                                           "--quiet"};
  const Run first = Spawn(update);
  options.source = gameNew;
  options.version = "v2";
  options.signedAt = 2000;
  const PackageManifest v2 = PackageBuilder::Build(options);
  sent = 0;
  const Run second = Spawn(update);
  server.stop();
  thread.join();

  std::uint64_t whole = 0;
  int changed = 0;
  for (const auto& f : v2.files)
    if (!v1.FindFile(f.name)) {
      whole += f.size;
      ++changed;
    }
  std::printf("\n(c) update of the sample content, %d file(s) changed (updates exited %d and %d)\n", changed, first.status,
              second.status);
  std::printf("    bytes on the wire: %llu, whole changed files: %llu; ratio %.4f (%.1fx fewer)\n",
              static_cast<unsigned long long>(sent.load()), static_cast<unsigned long long>(whole),
              static_cast<double>(sent.load()) / static_cast<double>(whole), static_cast<double>(whole) / static_cast<double>(sent.load()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::string(argv[1]) == "--apply")
    return Apply(argv[2], argv[3], argv[4], argv[5], std::stoull(argv[6]), argv[7]);
  if (argc > 3 && std::string(argv[1]) == "--measure") return Measure(argv[2], argv + 3);
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s PAIRS.txt GAME_OLD_STAGE GAME_NEW_STAGE VORPEL WORK\n", argv[0]);
    return 2;
  }
  self = fs::canonical("/proc/self/exe").string();
  const fs::path work = argv[5];
  fs::create_directories(work);
  resultFile = work / "result.txt";
  std::vector<Pair> pairs;
  {
    std::ifstream list(argv[1]);
    Pair p;
    while (list >> p.name >> p.older >> p.newer) pairs.push_back(p);
  }
  pairs.push_back({"game module (edition change)", fs::path(argv[2]) / "code" / "HotUpdate.dll", fs::path(argv[3]) / "code" / "HotUpdate.dll"});
  Pair json{"JSON data, 4 edits", {}, {}};
  MakeJson(work, json);
  pairs.push_back(json);

  std::printf("(a) patch bytes (ours: the smallest of our three kinds, as pack keeps it); goal: ours <= the smallest peer\n");
  std::printf("%-44s %10s %10s %10s %10s %10s %10s %10s %10s %8s\n", "pair", "new", "bdiff", "bdiff3", "zpatch", "ours", "bsdiff",
              "xdelta3", "zstd-pf", "ours/min");
  struct Row {
    Pair pair;
    std::uint64_t newSize;
    fs::path diff, zref, bsdiff;  // diff: the smaller of the two difference kinds
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Pair& p = pairs[i];
    const std::string older = ReadAll(p.older), newer = ReadAll(p.newer);
    const fs::path stem = work / ("pair" + std::to_string(i));
    const auto diffs = BinaryDiff::MakeAll(older, newer);
    const bool compactSmaller = diffs.compact.size() < diffs.first.size();
    Row row{p, newer.size(), stem.string() + (compactSmaller ? ".bdiff3" : ".bdiff"), stem.string() + ".zref", stem.string() + ".bsdiff"};
    WriteAll(row.diff, compactSmaller ? diffs.compact : diffs.first);
    WriteAll(row.zref, ZstdCodec::CompressWithReference(newer, older));
    Spawn({"bsdiff", p.older, p.newer, row.bsdiff});
    Spawn({"xdelta3", "-e", "-9", "-f", "-s", p.older, p.newer, stem.string() + ".xdelta"});
    Spawn({"zstd", "-q", "-f", "--long", "-19", "--patch-from=" + p.older.string(), p.newer, "-o", stem.string() + ".zstdpf"});
    const auto size = [](const fs::path& f) { std::error_code ec; auto s = fs::file_size(f, ec); return ec ? 0 : s; };
    const std::uint64_t bd = diffs.first.size(), b2 = diffs.compact.size(), zr = size(row.zref), bs = size(row.bsdiff),
                        xd = size(stem.string() + ".xdelta"), zp = size(stem.string() + ".zstdpf");
    const std::uint64_t ours = std::min({bd, b2, zr}), peers = std::min({bs, xd, zp});
    std::printf("%-44s %10llu %10llu %10llu %10llu %10llu %10llu %10llu %10llu %8.3f\n", p.name.substr(0, 44).c_str(),
                static_cast<unsigned long long>(row.newSize), static_cast<unsigned long long>(bd), static_cast<unsigned long long>(b2),
                static_cast<unsigned long long>(zr),
                static_cast<unsigned long long>(ours), static_cast<unsigned long long>(bs), static_cast<unsigned long long>(xd),
                static_cast<unsigned long long>(zp), static_cast<double>(ours) / static_cast<double>(peers));
    rows.push_back(row);
  }

  // Each side's fixed cost per file, its run on a one-byte pair, is taken off its times, so that the
  // figures compare the work. A peer's is its process start, its opening of the files and its codec
  // set-up; ours is timed inside the process (from opening the files to closing the output), and its
  // one-byte run takes off the same opening and set-up. The one-byte runs take their turns in each
  // pair's rounds. The "raw" ratios keep ours whole.
  const fs::path tinyOld = work / "tiny-old", tinyNew = work / "tiny-new", tinyPatch = work / "tiny.bsdiff", tinyZst = work / "tiny.zst",
                 tinyDiff = work / "tiny.bdiff", tinyOut = work / "tiny-out";
  WriteAll(tinyOld, "a");
  WriteAll(tinyNew, "b");
  Spawn({"bsdiff", tinyOld, tinyNew, tinyPatch});
  WriteAll(tinyZst, ZstdCodec::Compress("b"));
  WriteAll(tinyDiff, BinaryDiff::Make("a", "b"));
  const fs::path tinyZref = work / "tiny.zref";
  WriteAll(tinyZref, ZstdCodec::CompressWithReference("b", "a"));
  const Command bspatchTiny{{"bspatch", tinyOld, tinyOut, tinyPatch}, false, tinyOut};
  const Command zstdTiny{{"zstd", "-d", "-q", "-f", tinyZst, "-o", tinyOut}, false, tinyOut};
  const Command oursPatchTiny{{self, "--apply", "bdiff", tinyOld, tinyDiff, tinyOut, "1"}, true, tinyOut};
  const Command oursZrefTiny{{self, "--apply", "zref", tinyOld, tinyZref, tinyOut, "1"}, true, tinyOut};
  const Command oursZstdTiny{{self, "--apply", "zstd", "-", tinyZst, tinyOut, "1"}, true, tinyOut};
  const auto takenOff = [](double seconds, double start) { return std::max(seconds - start, 1e-6); };

  std::printf("\n(b) rebuilding from the patch pack keeps (kept: the smaller of our three kinds) against bspatch, best of 21\n"
              "    rounds taking turns; each side's one-byte pair (1B, in the same rounds) taken off its time; goal >= 10x;\n"
              "    raw: ours not reduced; diff: ours from the smaller difference kind, where pack keeps the zstd patch instead;\n"
              "    +hash: that with the client's SHA-256 of the content (raw), which bspatch does not do; peak memory, goal\n"
              "    <= old + new + 32 MB\n");
  std::printf("%-44s %5s %9s %9s %9s %10s %8s %8s %8s %9s %8s %8s %8s %9s %10s\n", "pair", "kept", "ours ms", "raw ms", "1B ours", "bspatch ms",
              "1B bsp", "speedup", "raw", "diff ms", "diff", "+hash ms", "ours MB", "budget MB", "bspatch MB");
  for (const Row& row : rows) {
    const fs::path out = work / "rebuilt", outHash = work / "rebuilt-hash", outZref = work / "rebuilt-zref", out2 = work / "rebuilt-bspatch";
    const std::string size = std::to_string(row.newSize);
    const bool zrefKept = fs::file_size(row.zref) < fs::file_size(row.diff);
    std::vector<Command> commands = {
        oursPatchTiny,
        bspatchTiny,
        {{self, "--apply", "bdiff", row.pair.older, row.diff, out, size}, true, out},
        {{"bspatch", row.pair.older, out2, row.bsdiff}, false, out2},
        {{self, "--apply", "bdiff+hash", row.pair.older, row.diff, outHash, size}, true, outHash},
    };
    if (zrefKept) {
      commands.push_back(oursZrefTiny);
      commands.push_back({{self, "--apply", "zref", row.pair.older, row.zref, outZref, size}, true, outZref});
    }
    const std::vector<Run> runs = Rounds(commands);
    const Run &diffStart = runs[0], &peerStart = runs[1], &diff = runs[2], &peer = runs[3], &hashed = runs[4];
    const Run& keptStart = zrefKept ? runs[5] : diffStart;
    const Run& kept = zrefKept ? runs[6] : diff;
    const std::string newer = ReadAll(row.pair.newer);
    const bool same = ReadAll(out) == newer && ReadAll(outHash) == newer && (!zrefKept || ReadAll(outZref) == newer);
    const double peerWork = takenOff(peer.seconds, peerStart.seconds), keptWork = takenOff(kept.seconds, keptStart.seconds),
                 diffWork = takenOff(diff.seconds, diffStart.seconds);
    const double budget = Mb(fs::file_size(row.pair.older) + row.newSize) + 32;
    const bool ok = same && std::all_of(runs.begin(), runs.end(), [](const Run& r) { return r.status == 0; });
    long peak = 0;
    for (std::size_t i = 0; i < runs.size(); ++i)
      if (commands[i].ours) peak = std::max(peak, runs[i].maxRssKb);
    char diffRatio[16] = "-";
    if (zrefKept) std::snprintf(diffRatio, sizeof diffRatio, "%.1f", peerWork / diffWork);
    std::printf("%-44s %5s %9.3f %9.3f %9.3f %10.3f %8.2f %8.1f %8.1f %9.3f %8s %9.3f %8.1f %9.1f %10.1f%s\n", row.pair.name.substr(0, 44).c_str(),
                zrefKept ? "zpat" : row.diff.extension() == ".bdiff3" ? "bdf3" : "bdf", keptWork * 1e3, kept.seconds * 1e3,
                keptStart.seconds * 1e3, peerWork * 1e3, peerStart.seconds * 1e3, peerWork / keptWork, peerWork / kept.seconds,
                diffWork * 1e3, diffRatio, hashed.seconds * 1e3, peak / 1e3,
                budget, peer.maxRssKb / 1e3, ok ? "" : "  (REBUILD FAILED)");
  }

  // (d) on the newer file of each pair, compressed as pack compresses it.
  std::printf("\n(d) decompression of the compressed form, streamed to a file as the client does, against zstd -d, best of 21\n"
              "    rounds taking turns; each side's one-byte file (in the same rounds) taken off its time; goal: ours <= 1.2x\n"
              "    its time; raw: ours not reduced\n");
  std::printf("%-44s %10s %10s %9s %9s %9s %9s %8s %8s %8s %8s\n", "file", "size", "form", "ours ms", "raw ms", "+hash ms", "zstd ms", "ratio",
              "raw", "1B ours", "1B zstd");
  for (const Row& row : rows) {
    const fs::path form = work / "form.zst", out = work / "decoded", outHash = work / "decoded-hash", out2 = work / "decoded-zstd";
    WriteAll(form, ZstdCodec::Compress(ReadAll(row.pair.newer)));
    const std::string size = std::to_string(row.newSize);
    const std::vector<Run> runs = Rounds({
        oursZstdTiny,
        zstdTiny,
        {{self, "--apply", "zstd", "-", form, out, size}, true, out},
        {{"zstd", "-d", "-q", "-f", form, "-o", out2}, false, out2},
        {{self, "--apply", "zstd+hash", "-", form, outHash, size}, true, outHash},
    });
    const Run &oursStart = runs[0], &peerStart = runs[1], &ours = runs[2], &peer = runs[3], &hashed = runs[4];
    const std::string newer = ReadAll(row.pair.newer);
    const bool same = ReadAll(out) == newer && ReadAll(outHash) == newer;
    const double peerWork = takenOff(peer.seconds, peerStart.seconds), oursWork = takenOff(ours.seconds, oursStart.seconds);
    const bool ok = same && std::all_of(runs.begin(), runs.end(), [](const Run& r) { return r.status == 0; });
    std::printf("%-44s %10llu %10llu %9.3f %9.3f %9.3f %9.3f %8.2f %8.2f %8.3f %8.2f%s\n", row.pair.name.substr(0, 44).c_str(),
                static_cast<unsigned long long>(row.newSize), static_cast<unsigned long long>(fs::file_size(form)), oursWork * 1e3,
                ours.seconds * 1e3, hashed.seconds * 1e3, peerWork * 1e3, oursWork / peerWork, ours.seconds / peerWork,
                oursStart.seconds * 1e3, peerStart.seconds * 1e3, ok ? "" : "  (DECODE FAILED)");
  }

  UpdateOnTheWire(argv[2], argv[3], argv[4], work);
  return 0;
}
