// Writes and reads of the player-data records against memcpy, a deep copy and peer serializers, in one
// run. Prints a table of ns per operation, MB/s, encoded sizes, allocations and ratios at the end.
// Flags: the benchmark library's own (--benchmark_filter=REGEX on "case/codec/operation"), plus
// --records_repetitions=N and --records_min_time=SECONDS per repetition.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/records/AllocationCounter.h"
#include "bench/records/Codec.h"

namespace bench {
namespace {

// Builds three cases, each pairing one save with five codecs, and checks that every codec
// reproduces the save before anything is timed. Registering a benchmark stores the address of its
// result slot under its name; the reporter later finds the slot by that name and fills it, and the
// tables and goals read the slots once all runs are over. The order is therefore fixed: own flags,
// preparation, registration, run, print. From registration on, cases, codecs and buffers must stay
// where they are, because the benchmarks hold raw pointers to them.
enum Op { kWriteReused, kWriteFresh, kReadNew, kReadExisting, kOpCount };
const char* const kOpNames[kOpCount] = {"write, reused buffer", "write, fresh buffer", "read, new record",
                                        "read, existing record"};
// These become the last part of a benchmark's name, so a filter matches them; the names above
// appear in the printed tables. Both arrays are indexed by Op and must keep its order.
const char* const kOpKeys[kOpCount] = {"write_reused", "write_fresh", "read_new", "read_existing"};

// The machine is shared: each figure is the best of several repetitions, which noise can only slow.
// --records_repetitions=N and --records_min_time=S change them (longer runs for a profiler).
int repetitions = 5;
double minSeconds = 0.05;

// Takes this program's own flags out of argv before the benchmark library sees it; false on a bad value.
bool ParseOwnFlags(int& argc, char** argv) {
  // Arguments that stay are moved down in place. The program name keeps slot 0, and kept never
  // passes i, so no argument is overwritten before it is read.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    try {
      if (arg.rfind("--records_repetitions=", 0) == 0) {
        // 22 is the length of the flag with its equals sign, as 19 is below. Zero or a negative
        // count becomes 1.
        repetitions = std::max(1, std::stoi(arg.substr(22)));
      } else if (arg.rfind("--records_min_time=", 0) == 0) {
        minSeconds = std::stod(arg.substr(19));
      } else {
        argv[kept++] = argv[i];
      }
    } catch (const std::logic_error&) {
      // stoi and stod throw invalid_argument or out_of_range, both logic errors, so a number too
      // large for its type ends here too.
      std::fprintf(stderr, "not a number in %s\n", arg.c_str());
      return false;
    }
  }
  argc = kept;
  return true;
}

// One result slot. done stays false when the benchmark was filtered out or failed, and the
// printing code then shows a dash or skips the goal instead of using the zeros.
struct Measurement {
  double ns = 0;
  double allocs = 0;
  bool done = false;
};

struct Subject {
  std::unique_ptr<Codec> codec;
  Measurement ops[kOpCount];
};

// One save with everything measured on it. Registered benchmarks point into subjects and
// copyTarget, so neither may be resized, nor the case moved, after RegisterCase.
struct Case {
  std::string key;
  std::string title;
  plain::PlayerData save;
  bool utf16 = false;
  // Not owned: points to the codec held by subjects[0]. The codec lives on the heap, so the
  // pointer survives the vector growing while the peers are added.
  RecordsCodec* ours = nullptr;
  std::vector<Subject> subjects;  // ours first, then the peers
  std::vector<std::uint8_t> copyTarget;
  Measurement memcpyReused, memcpyFresh, deepCopy;
};

// Benchmark name to the slot its result goes into. The slots belong to the cases, which must
// outlive the run.
std::map<std::string, Measurement*> targets;

class Collector : public benchmark::BenchmarkReporter {
 public:
  // Returning false here would make the library stop before running anything.
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        std::fprintf(stderr, "%s failed: %s\n", run.run_name.function_name.c_str(), run.error_message.c_str());
        continue;
      }
      // One repetition has no aggregates; otherwise only the best of them counts.
      const bool wanted = repetitions == 1 ? run.run_type == Run::RT_Iteration
                                            : run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      // With 5 repetitions the library also delivers its standard aggregates, such as mean and
      // median; the "min" one, computed by the statistic added in Register, passes.
      if (!wanted) continue;
      // function_name is the name as registered, without the suffixes the library adds for
      // repetitions and minimum time, so it matches the key in targets.
      auto it = targets.find(run.run_name.function_name);
      if (it == targets.end()) continue;
      it->second->ns = run.GetAdjustedRealTime();
      // The min statistic is applied to counters as well, so this is the lowest allocation count
      // of the repetitions and need not come from the same repetition as the time.
      it->second->allocs = run.counters.at("allocs").value;
      it->second->done = true;
      std::fprintf(stderr, "  %-50s %14.0f ns\n", run.run_name.function_name.c_str(), it->second->ns);
    }
  }
};

// Times fn under this name and routes the result to target. fn is copied into the benchmark, so
// whatever its captured pointers refer to must live until the run ends. Names must be unique,
// since a repeated one would redirect the earlier entry in targets.
template <class Fn>
void Register(const std::string& name, Measurement& target, std::size_t bytes, Fn fn) {
  targets[name] = &target;
  benchmark::RegisterBenchmark(name.c_str(),
                               [fn, bytes](benchmark::State& state) {
                                 // The library may call this body several times while it looks for
                                 // an iteration count, so each call takes its own starting count,
                                 // outside the timed loop.
                                 const std::uint64_t before = AllocationCount();
                                 for (auto _ : state) {
                                   fn();
                                   // Makes the compiler treat memory as read and changed here, so
                                   // it cannot drop the writes of one iteration because the next
                                   // repeats them.
                                   benchmark::ClobberMemory();
                                 }
                                 const auto n = static_cast<double>(state.iterations());
                                 // An average per operation: 3000 allocations over 1000 iterations
                                 // give 3.
                                 state.counters["allocs"] = static_cast<double>(AllocationCount() - before) / n;
                                 state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
                               })
      ->Unit(benchmark::kNanosecond)
      ->Repetitions(repetitions)
      ->MinTime(minSeconds)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

void Require(bool ok, const Codec& codec, const Case& c, const char* what) {
  if (!ok) throw std::runtime_error(codec.Name() + ", " + c.key + ": " + what);
}

// A codec that does not reproduce the save is not worth timing.
void CheckRoundTrip(Codec& codec, const Case& c) {
  Require(codec.WriteReused() == codec.EncodedSize(), codec, c, "write into a reused buffer changed the size");
  Require(codec.WriteFresh() == codec.EncodedSize(), codec, c, "write into a fresh buffer changed the size");
  codec.ReadNew();
  Require(codec.Result(false) == c.save, codec, c, "read into a new record differs from the save");
  // The second pass reads over what the first one left, which catches a codec that appends to
  // lists instead of replacing them.
  for (int pass = 0; pass < 2; ++pass) {
    codec.ReadExisting();
    Require(codec.Result(true) == c.save, codec, c, "read into an existing record differs from the save");
  }
}

void Prepare(Case& c) {
  auto ours = MakeRecordsCodec();
  c.ours = ours.get();
  // Ours has to go in first: FastestPeer starts at index 1 and PrintGoals takes index 0 as ours.
  c.subjects.push_back({std::move(ours), {}});
  for (auto make : {MakeCerealCodec, MakeMsgpackCodec, MakeProtobufCodec, MakeFlatbuffersCodec}) {
    c.subjects.push_back({make(), {}});
  }
  for (Subject& s : c.subjects) {
    s.codec->Load(c.save, c.utf16);
    CheckRoundTrip(*s.codec, c);
  }
  // CheckRoundTrip compares plain saves, where a null text and an empty one look the same. These
  // checks compare record with record, so a null that came back as empty fails here.
  c.ours->ReadNew();
  Require(c.ours->SameAsSave(false), *c.ours, c, "read into a new record is not the written record");
  c.ours->ReadExisting();
  Require(c.ours->SameAsSave(true), *c.ours, c, "read into an existing record is not the written record");
  // A copy of the bytes encoded by Load, held against a second write to show that the same record
  // gives the same bytes each time.
  const std::vector<std::uint8_t> encoded(c.ours->EncodedBytes(), c.ours->EncodedBytes() + c.ours->EncodedSize());
  c.ours->WriteReused();
  if (c.ours->Written() != encoded) throw std::runtime_error(c.key + ": a second write gave other bytes");
  // Sized as our encoding, so the memcpy floor moves as many bytes as our codec produces.
  c.copyTarget.resize(encoded.size());
}

void RegisterCase(Case& c) {
  const std::size_t bytes = c.ours->EncodedSize();
  for (Subject& s : c.subjects) {
    Codec* codec = s.codec.get();
    const std::string prefix = c.key + "/" + codec->Name() + "/";
    // Each codec is rated on its own encoded size, while the floors below use the records' size.
    const std::size_t own = codec->EncodedSize();
    // Gives names such as "large/records/write_reused". The lambda captures the codec pointer by
    // value because the loop variables are gone by the time it runs.
    Register(prefix + kOpKeys[kWriteReused], s.ops[kWriteReused], own,
             [codec] { benchmark::DoNotOptimize(codec->WriteReused()); });
    Register(prefix + kOpKeys[kWriteFresh], s.ops[kWriteFresh], own,
             [codec] { benchmark::DoNotOptimize(codec->WriteFresh()); });
    Register(prefix + kOpKeys[kReadNew], s.ops[kReadNew], own, [codec] { codec->ReadNew(); });
    Register(prefix + kOpKeys[kReadExisting], s.ops[kReadExisting], own, [codec] { codec->ReadExisting(); });
  }
  const std::uint8_t* source = c.ours->EncodedBytes();
  std::uint8_t* target = c.copyTarget.data();
  Register(c.key + "/memcpy/reused", c.memcpyReused, bytes, [source, target, bytes] {
    std::memcpy(target, source, bytes);
    benchmark::DoNotOptimize(target);
  });
  Register(c.key + "/memcpy/fresh", c.memcpyFresh, bytes, [source, bytes] {
    // A plain array new leaves the bytes uninitialized; make_unique would zero them first and add
    // that cost to the floor.
    std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[bytes]);
    std::memcpy(fresh.get(), source, bytes);
    benchmark::DoNotOptimize(fresh.get());
  });
  RecordsCodec* ours = c.ours;
  Register(c.key + "/records/deep_copy", c.deepCopy, bytes, [ours] { ours->DeepCopy(); });
}

// 30 ns against a base of 20 ns gives "1.50x", so below 1 means faster than the base. A missing
// result or a base of zero gives a dash.
std::string Ratio(const Measurement& m, const Measurement& base) {
  if (!m.done || !base.done || base.ns <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx", m.ns / base.ns);
  return text;
}

void PrintRow(const char* op, const std::string& name, const Measurement& m, std::size_t bytes,
              const Measurement* floor, const Measurement* bestPeer) {
  if (!m.done) {
    std::printf("%-22s %-22s %12s\n", op, name.c_str(), "-");
    return;
  }
  // Bytes per nanosecond times 1000 is MB/s: 5000 bytes in 2000 ns are 2500 MB/s. A null floor or
  // bestPeer leaves its column blank.
  std::printf("%-22s %-22s %12.0f %10.1f %10zu %9.1f %9s %9s\n", op, name.c_str(), m.ns,
              static_cast<double>(bytes) * 1e3 / m.ns, bytes, m.allocs, floor ? Ratio(m, *floor).c_str() : "",
              bestPeer ? Ratio(m, *bestPeer).c_str() : "");
}

// Returns null, and leaves name untouched, when no peer was measured for this operation. On equal
// times the earlier peer stays.
const Measurement* FastestPeer(const Case& c, int op, std::string* name) {
  const Measurement* best = nullptr;
  for (std::size_t i = 1; i < c.subjects.size(); ++i) {
    const Measurement& m = c.subjects[i].ops[op];
    if (m.done && (!best || m.ns < best->ns)) {
      best = &m;
      if (name) *name = c.subjects[i].codec->Name();
    }
  }
  return best;
}

// The default covers the reused-buffer write and the read into an existing record, both compared
// with a memcpy into memory that is already allocated. FloorName has to choose by the same cases,
// or rows get the wrong label.
const Measurement& FloorOf(const Case& c, int op) {
  switch (op) {
    case kWriteFresh:
      return c.memcpyFresh;
    case kReadNew:
      return c.deepCopy;
    default:
      return c.memcpyReused;
  }
}

const char* FloorName(int op) {
  switch (op) {
    case kWriteFresh:
      return "memcpy, fresh (floor)";
    case kReadNew:
      return "deep copy (floor)";
    default:
      return "memcpy (floor)";
  }
}

// A filter can leave a whole case without results; its table and goals are then left out.
bool Measured(const Case& c) {
  for (const Subject& s : c.subjects) {
    for (const Measurement& m : s.ops) {
      if (m.done) return true;
    }
  }
  return c.memcpyReused.done || c.memcpyFresh.done || c.deepCopy.done;
}

void PrintCase(const Case& c) {
  if (!Measured(c)) return;
  std::printf("\n%s\n", c.title.c_str());
  std::printf("%-22s %-22s %12s %10s %10s %9s %9s %9s\n", "operation", "codec", "ns/op", "MB/s", "bytes",
              "allocs/op", "x floor", "x peer");
  for (int op = 0; op < kOpCount; ++op) {
    const Measurement& floor = FloorOf(c, op);
    const Measurement* best = FastestPeer(c, op, nullptr);
    for (std::size_t i = 0; i < c.subjects.size(); ++i) {
      const Subject& s = c.subjects[i];
      PrintRow(i == 0 ? kOpNames[op] : "", s.codec->Name(), s.ops[op], s.codec->EncodedSize(), &floor, best);
    }
    PrintRow("", FloorName(op), floor, c.ours->EncodedSize(), nullptr, nullptr);
  }
}

// A missed goal is just printed; the exit status stays 0.
void Goal(bool met, const std::string& text) { std::printf("  %-7s %s\n", met ? "met" : "MISSED", text.c_str()); }

// A lead or lag of a few percent is within what this shared machine varies from run to run.
std::string Close(const Measurement& m, const Measurement& other) {
  // Changes the wording, not the verdict: 103 ns against 100 ns is noted as a tie, yet the goal
  // still prints as missed.
  const double ratio = m.ns / other.ns;
  return ratio > 0.95 && ratio < 1.05 ? ", within 5%: a tie on a noisy machine" : "";
}

void PrintGoals(const Case& c) {
  if (!Measured(c)) return;
  std::printf("\ngoals, %s\n", c.key.c_str());
  const Subject& ours = c.subjects[0];
  char text[200];
  for (int op = 0; op < kOpCount; ++op) {
    std::string peer;
    const Measurement* best = FastestPeer(c, op, &peer);
    const Measurement& m = ours.ops[op];
    if (!m.done || !best) continue;
    std::snprintf(text, sizeof text, "%s faster than every peer (fastest: %s, ours %s of it%s)", kOpNames[op],
                  peer.c_str(), Ratio(m, *best).c_str(), Close(m, *best).c_str());
    Goal(m.ns < best->ns, text);
  }
  // The read into a new record is absent because its floor is the deep copy, with the tighter
  // bound of 1.5 checked below.
  for (int op : {kWriteReused, kWriteFresh, kReadExisting}) {
    const Measurement& floor = FloorOf(c, op);
    if (!ours.ops[op].done || !floor.done) continue;
    std::snprintf(text, sizeof text, "%s within 6x of %s (%s)", kOpNames[op], FloorName(op),
                  Ratio(ours.ops[op], floor).c_str());
    Goal(ours.ops[op].ns <= 6 * floor.ns, text);
  }
  if (ours.ops[kReadNew].done && c.deepCopy.done) {
    std::snprintf(text, sizeof text, "read, new record within 1.5x of the deep copy (%s)",
                  Ratio(ours.ops[kReadNew], c.deepCopy).c_str());
    Goal(ours.ops[kReadNew].ns <= 1.5 * c.deepCopy.ns, text);
  }
  if (ours.ops[kReadExisting].done) {
    std::snprintf(text, sizeof text, "read, existing record makes no allocation (%.1f per read)",
                  ours.ops[kReadExisting].allocs);
    // Compared with exactly zero, so one allocation in a million reads misses the goal although
    // the text shows 0.0.
    Goal(ours.ops[kReadExisting].allocs == 0, text);
  }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  // Has to come first: the library would reject these flags as unrecognized, and Register copies
  // their values into each benchmark.
  if (!ParseOwnFlags(argc, argv)) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // Held by pointer so that a case keeps its address while the vector grows.
  std::vector<std::unique_ptr<Case>> cases;
  auto add = [&](std::string key, std::string title, plain::PlayerData save, bool utf16) {
    auto c = std::make_unique<Case>();
    c->key = std::move(key);
    c->title = std::move(title);
    c->save = std::move(save);
    c->utf16 = utf16;
    cases.push_back(std::move(c));
  };
  add("new", "(a) a new PlayerData, UTF-8 text", plain::NewSave(), false);
  add("large", "(b) a large PlayerData, UTF-8 text", plain::LargeSave(), false);
  add("large_utf16", "(c) the large PlayerData, UTF-16 text (peers have one text form)", plain::LargeSave(), true);

  // Every case is checked before the first is registered, so a codec that fails ends the program
  // before any time goes into measuring.
  try {
    for (auto& c : cases) Prepare(*c);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "round-trip check failed: %s\n", e.what());
    return 1;
  }
  for (auto& c : cases) RegisterCase(*c);

  // Progress goes to stderr, here and in the reporter, so stdout holds just the report and can be
  // redirected.
  std::fprintf(stderr, "measuring (best of %d repetitions each)\n", repetitions);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::printf("Player-data records against peers; ns/op is the best of %d repetitions.\n", repetitions);
  std::printf("MB/s and bytes are each codec's own encoding; floors use the records' bytes. x floor: write\n"
              "against memcpy into the same kind of buffer, read into an existing record against memcpy, read\n"
              "into a new record against a deep copy of the record. x peer: against the fastest peer.\n");
  for (auto& c : cases) PrintCase(*c);
  for (auto& c : cases) PrintGoals(*c);
  benchmark::Shutdown();
  return 0;
}
