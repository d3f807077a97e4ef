// The engine's hot paths against baselines measured in the same run, with the ratios printed at the end:
// - a frame that resumes 10,000 routines waiting a frame, against a loop of 10,000 empty steps and
//   against a frame with no routine;
// - a preferences write and read against the same statements on a bare SQLite connection set up alike,
//   the two taking turns within one loop.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/Player.h"
#include "engine/Preferences.h"

namespace {

constexpr int kRoutines = 10000;

void BM_EmptyLoop(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kRoutines; ++i) benchmark::DoNotOptimize(i);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kRoutines);
}

void BM_FrameWithoutRoutines(benchmark::State& state) {
  Player player;
  player.GetScene().CreateObject("Owner").AddComponent<Component>();
  for (auto _ : state) player.Step();
}

void BM_FrameResumingRoutines(benchmark::State& state) {
  Player player;
  auto& owner = player.GetScene().CreateObject("Owner").AddComponent<Component>();
  long long resumed = 0;
  for (int i = 0; i < kRoutines; ++i)
    owner.StartRoutine([](long long* counter) -> Routine {
      for (;;) {
        co_await NextFrame{};
        ++*counter;
      }
    }(&resumed));
  player.Step();
  resumed = 0;
  for (auto _ : state) player.Step();
  if (resumed != static_cast<long long>(state.iterations()) * kRoutines)
    state.SkipWithError("routines were not all resumed");
  state.SetItemsProcessed(resumed);
}

std::filesystem::path BenchFolder() {
  auto folder =
      std::filesystem::temp_directory_path() / ("vorpel-bench-engine-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  return folder;
}

// A bare connection with the store's own set-up and statements.
struct BareStore {
  sqlite3* db = nullptr;
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* get = nullptr;

  explicit BareStore(const std::filesystem::path& file) {
    std::filesystem::remove(file);
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(
            db,
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
            "CREATE TABLE prefs(key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID;",
            nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO prefs(key, kind, value) VALUES(?1, ?2, ?3) "
                           "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, value = excluded.value;",
                           -1, &put, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT kind, value FROM prefs WHERE key = ?1;", -1, &get, nullptr) !=
            SQLITE_OK)
      throw std::runtime_error(std::string("bare store: ") + sqlite3_errmsg(db));
  }
  ~BareStore() {
    sqlite3_finalize(put);
    sqlite3_finalize(get);
    sqlite3_close(db);
  }
  void SetInt(const std::string& key, int value) {
    sqlite3_bind_text(put, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_int(put, 2, 0);
    sqlite3_bind_int(put, 3, value);
    if (sqlite3_step(put) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(put);
    sqlite3_clear_bindings(put);
  }
  int GetInt(const std::string& key, int defaultValue) {
    sqlite3_bind_text(get, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    int value = defaultValue;
    if (sqlite3_step(get) == SQLITE_ROW && sqlite3_column_int(get, 0) == 0)
      value = sqlite3_column_int(get, 1);
    sqlite3_reset(get);
    sqlite3_clear_bindings(get);
    return value;
  }
};

// Both stores hold the same 64 keys; each write and read goes to one of them in turn.
std::string KeyFor(int i) { return "FirstLog_event_" + std::to_string(i % 64); }

template <class Store>
void Fill(Store& store) {
  for (int i = 0; i < 64; ++i) store.SetInt(KeyFor(i), i);
}

// Each write is one durable commit, so its time is mostly the disk's, and the disk is shared with other
// work: the two stores write in turn within one loop, so that both see the same conditions.
void BM_PreferencesWriteAgainstBareSqlite(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  auto folder = BenchFolder();
  Preferences ours(folder / "ours.sqlite");
  BareStore bare(folder / "bare.sqlite");
  clock::duration oursTime{}, bareTime{};
  int i = 0;
  for (auto _ : state) {
    auto t0 = clock::now();
    ours.SetInt(KeyFor(i), i);
    auto t1 = clock::now();
    bare.SetInt(KeyFor(i), i);
    auto t2 = clock::now();
    oursTime += t1 - t0;
    bareTime += t2 - t1;
    ++i;
  }
  auto perWrite = [&](clock::duration d) {
    return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["ours_ns"] = perWrite(oursTime);
  state.counters["bare_ns"] = perWrite(bareTime);
  std::filesystem::remove_all(folder);
}

// Reads in turn as well, so that a burst of other work on the machine lands on both.
void BM_PreferencesReadAgainstBareSqlite(benchmark::State& state) {
  using clock = std::chrono::steady_clock;
  auto folder = BenchFolder();
  Preferences ours(folder / "ours.sqlite");
  BareStore bare(folder / "bare.sqlite");
  Fill(ours);
  Fill(bare);
  clock::duration oursTime{}, bareTime{};
  int i = 0;
  for (auto _ : state) {
    auto key = KeyFor(i++);
    auto t0 = clock::now();
    benchmark::DoNotOptimize(ours.GetInt(key, -1));
    auto t1 = clock::now();
    benchmark::DoNotOptimize(bare.GetInt(key, -1));
    auto t2 = clock::now();
    oursTime += t1 - t0;
    bareTime += t2 - t1;
  }
  auto perRead = [&](clock::duration d) {
    return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(state.iterations());
  };
  state.counters["ours_ns"] = perRead(oursTime);
  state.counters["bare_ns"] = perRead(bareTime);
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_EmptyLoop)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FrameWithoutRoutines)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FrameResumingRoutines)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PreferencesWriteAgainstBareSqlite)->Unit(benchmark::kNanosecond)->MinTime(2.0);
BENCHMARK(BM_PreferencesReadAgainstBareSqlite)->Unit(benchmark::kNanosecond);

// Keeps each benchmark's time per iteration (in ns) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        _times[run.run_name.function_name] = run.GetAdjustedRealTime();
        for (const auto& [name, counter] : run.counters)
          _times[run.run_name.function_name + "." + name] = counter.value;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto has = [&](const char* a, const char* b) { return _times.count(a) && _times.count(b); };
    std::printf("\n");
    if (has("BM_FrameResumingRoutines", "BM_EmptyLoop")) {
      double frame = _times["BM_FrameResumingRoutines"];
      double empty = _times["BM_EmptyLoop"];
      double bare = _times.count("BM_FrameWithoutRoutines") ? _times["BM_FrameWithoutRoutines"] : 0.0;
      std::printf(
          "routine resumption: %.1f ns each (frame cost above an empty frame, / %d); "
          "empty loop step %.2f ns; ratio %.1fx (goal: under 50 ns)\n",
          (frame - bare) / kRoutines, kRoutines, empty / kRoutines, (frame - bare) / empty);
    }
    const char* ours = "BM_PreferencesWriteAgainstBareSqlite.ours_ns";
    const char* bareWrite = "BM_PreferencesWriteAgainstBareSqlite.bare_ns";
    if (has(ours, bareWrite))
      std::printf(
          "preferences write: %.0f ns against bare SQLite %.0f ns, in turn: %.2fx (goal: within 1.5x)\n",
          _times[ours], _times[bareWrite], _times[ours] / _times[bareWrite]);
    const char* oursRead = "BM_PreferencesReadAgainstBareSqlite.ours_ns";
    const char* bareRead = "BM_PreferencesReadAgainstBareSqlite.bare_ns";
    if (has(oursRead, bareRead))
      std::printf(
          "preferences read: %.0f ns against bare SQLite %.0f ns, in turn: %.2fx (goal: within 1.5x)\n",
          _times[oursRead], _times[bareRead], _times[oursRead] / _times[bareRead]);
  }

 private:
  std::map<std::string, double> _times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
