// A native call through AotNativePluginManager against the same JNI steps written by hand (class
// lookup, static field read, void call), in one run. Prints each pair's ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "engine/JavaBridge.h"
#include "host/bridge/AotNativePluginManager.h"

namespace {

// Both two-text benchmarks send this same constant, so neither side has a longer string to
// convert.
const char* const kEventJson = R"({"keys":["moves","score"],"values":[42,1200]})";

// By hand, as a careful developer would write it: every id looked up, every local reference freed.
void HandWrittenCall(JNIEnv* env, const char* method, const char* sig, int args) {
  // Each step needs the result of the one before: class, field id, the object held in the static
  // field, then that object's class.
  jclass player = env->FindClass("org/vorpel/player/VorpelPlayer");
  jfieldID field = env->GetStaticFieldID(player, "currentActivity", "Lorg/vorpel/player/VorpelActivity;");
  jobject activity = env->GetStaticObjectField(player, field);
  // The method is looked up on the object's runtime class, not on the field's declared type, so a
  // method that only a subclass declares is found too.
  jclass activityClass = env->GetObjectClass(activity);
  // The signature picks the overload, while args only picks the branch below. The caller must keep
  // them in step: "(Ljava/lang/String;)V" goes with 1.
  jmethodID id = env->GetMethodID(activityClass, method, sig);
  if (!id) throw std::runtime_error(std::string("no method ") + method);
  if (args == 0) {
    env->CallVoidMethod(activity, id);
  } else if (args == 1) {
    jstring a = env->NewStringUTF("level_end");
    env->CallVoidMethod(activity, id, a);
    // The loop runs in native code and does not return to Java between calls, so local references
    // would pile up over the iterations if they were not freed here.
    env->DeleteLocalRef(a);
  } else {
    jstring a = env->NewStringUTF("level_end");
    jstring b = env->NewStringUTF(kEventJson);
    env->CallVoidMethod(activity, id, a, b);
    env->DeleteLocalRef(a);
    env->DeleteLocalRef(b);
  }
  // CallVoidMethod returns nothing, so a Java exception shows only through this check. It is
  // cleared before the C++ throw because few JNI calls are allowed while one is pending.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    throw std::runtime_error("call failed");
  }
  env->DeleteLocalRef(activityClass);
  env->DeleteLocalRef(activity);
  env->DeleteLocalRef(player);
}

void HandWritten_NoArgument(benchmark::State& state) {
  // Fetched once outside the loop, so the timing covers only the call steps.
  JNIEnv* env = JavaBridge::Env();
  for (auto _ : state) HandWrittenCall(env, "HideSplash", "()V", 0);
}
void Manager_NoArgument(benchmark::State& state) {
  auto& native = AotNativePluginManager::Instance();
  for (auto _ : state) native.CallNativeFunction("HideSplash");
}
void HandWritten_OneText(benchmark::State& state) {
  JNIEnv* env = JavaBridge::Env();
  for (auto _ : state) HandWrittenCall(env, "LogEvent", "(Ljava/lang/String;)V", 1);
}
void Manager_OneText(benchmark::State& state) {
  auto& native = AotNativePluginManager::Instance();
  for (auto _ : state) native.CallNativeFunction("LogEvent", "level_end");
}
void HandWritten_TwoTexts(benchmark::State& state) {
  JNIEnv* env = JavaBridge::Env();
  for (auto _ : state) HandWrittenCall(env, "LogEvent", "(Ljava/lang/String;Ljava/lang/String;)V", 2);
}
void Manager_TwoTexts(benchmark::State& state) {
  auto& native = AotNativePluginManager::Instance();
  for (auto _ : state) native.CallNativeFunction("LogEvent", "level_end", kEventJson);
}

// main pairs results by these function names, a HandWritten_ or Manager_ prefix plus the shape, so
// a rename must be made there too.
BENCHMARK(HandWritten_NoArgument);
BENCHMARK(Manager_NoArgument);
BENCHMARK(HandWritten_OneText);
BENCHMARK(Manager_OneText);
BENCHMARK(HandWritten_TwoTexts);
BENCHMARK(Manager_TwoTexts);

// Keeps the console output and remembers each benchmark's time per call.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> nanos;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        nanos[r.benchmark_name()] = r.GetAdjustedRealTime();  // nanoseconds, the default unit
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A JVM takes its class path and -D options at creation, so both are given before the first
  // Env() call.
  JavaBridge::AddClassPath(BENCH_ACTIVITY_JAR);
  JavaBridge::AddOption("-Dvorpel.activity=org.vorpel.bench.BenchActivity");
  JavaBridge::Env();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nAotNativePluginManager against the hand-written JNI steps (goal: within 1.5x)\n");
  for (const char* shape : {"NoArgument", "OneText", "TwoTexts"}) {
    auto ours = reporter.nanos.find(std::string("Manager_") + shape);
    auto base = reporter.nanos.find(std::string("HandWritten_") + shape);
    // A filter that leaves out one side, or a run that failed, leaves no entry, and that pair is
    // skipped.
    if (ours == reporter.nanos.end() || base == reporter.nanos.end()) continue;
    // The manager's time is divided by the hand-written one: 300 ns against 200 ns prints 1.50x,
    // and below 1 the manager is faster.
    std::printf("  %-10s %8.0f ns vs %8.0f ns by hand: %.2fx\n", shape, ours->second, base->second,
                ours->second / base->second);
  }
  benchmark::Shutdown();
  return 0;
}
