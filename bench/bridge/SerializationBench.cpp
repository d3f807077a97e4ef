// Rebuilding a dictionary from JSON through the wrapper, at three sizes, against parsing the same text
// alone: the rebuild's cost per entry should stay flat as the dictionary grows (items/s alike at every
// size), and its ratio to the parse should stay the same. For scale, the same entries added one by one
// to a dictionary that searches linearly (a vector of pairs checked for the key on each add).

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/JsonUtility.h"
#include "host/bridge/Serialization.h"

namespace {

using Wrapper = Serialization<std::string, JsonUtility::Json>;

std::string EventJson(int entries) {
  Wrapper::DictionaryType data;
  for (int i = 0; i < entries; ++i) data.insert("key_" + std::to_string(i), i);
  Wrapper wrapper(data);
  return JsonUtility::ToJson(wrapper);
}

void BM_ParseOnly(benchmark::State& state) {
  const std::string json = EventJson(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(JsonUtility::Json::parse(json));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RebuildThroughWrapper(benchmark::State& state) {
  const std::string json = EventJson(static_cast<int>(state.range(0)));
  Wrapper::DictionaryType empty;
  for (auto _ : state) {
    Wrapper wrapper(empty);
    JsonUtility::FromJsonOverwrite(json, wrapper);
    benchmark::DoNotOptimize(wrapper.ToDictionary()->size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LinearSearchDictionary(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  std::vector<std::string> keys;
  for (int i = 0; i < entries; ++i) keys.push_back("key_" + std::to_string(i));
  for (auto _ : state) {
    nlohmann::ordered_map<std::string, JsonUtility::Json> dictionary;
    dictionary.reserve(keys.size());
    for (int i = 0; i < entries; ++i) dictionary.emplace(keys[i], i);
    benchmark::DoNotOptimize(dictionary.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ParseOnly)->Arg(10000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildThroughWrapper)->Arg(10000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearSearchDictionary)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
