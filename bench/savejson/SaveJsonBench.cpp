// The read of a save's JSON form (the checks, then the tree) against the parser building the same tree
// alone, in one run, on a list of N cards for growing N, and on N names in objects as wide as the
// widest record. Goal: the ratio stays flat as N grows (the read is linear in the text) and small.
// Times are the best of several rounds taking turns.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "host/records/RecordJson.h"

namespace {

std::string Cards(int n) {
  std::string text = R"({"LevelCardMapData": {"CardAreaList": [[0, [)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) text += ", ";
    text += R"({"CardId": )" + std::to_string(i) + R"(, "AreaType": 1, "AreaOrder": )" +
            std::to_string(i % 7) + R"(, "HasFlipped": 0})";
  }
  return text + "]]]}}";
}

// N objects as wide as the widest record: every object's names go through the check's set of names.
std::string WideObjects(int n) {
  std::string text = "[";
  for (int i = 0; i < n / 46; ++i) {
    text += i > 0 ? ",{" : "{";
    for (int k = 0; k < 46; ++k) text += (k > 0 ? ",\"k" : "\"k") + std::to_string(k) + "\":0";
    text += "}";
  }
  return text + "]";
}

template <class F>
double Seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::printf("save JSON read (RecordJson::Parse) against the parser alone, best of 5 rounds taking turns\n");
  std::printf("%-26s %10s %12s %12s %12s %8s %14s\n", "shape", "n", "bytes", "read ms", "parse ms", "ratio",
              "read ns/n");
  const struct {
    const char* name;
    std::string (*make)(int);
  } shapes[] = {{"cards", Cards}, {"N names in objects of 46", WideObjects}};
  for (const auto& shape : shapes)
    for (int n : {10000, 40000, 160000}) {
      const std::string text = shape.make(n);
      double read = 1e9, parse = 1e9;
      volatile std::size_t sink = 0;  // keeps the trees' sizes, so that no parse is left out
      for (int round = 0; round < 5; ++round) {
        read = std::min(read, Seconds([&] { sink = sink + RecordJson::Parse(text).size(); }));
        parse = std::min(parse, Seconds([&] { sink = sink + RecordJson::Json::parse(text).size(); }));
      }
      std::printf("%-26s %10d %12zu %12.2f %12.2f %8.2f %14.0f\n", shape.name, n, text.size(), read * 1e3,
                  parse * 1e3, read / parse, read / n * 1e9);
    }
  return 0;
}
