// Start-up and dispatcher costs: the setup step on a new data folder (all
// migrations) and one command round trip through the dispatcher; reading
// JSON from outside beside nlohmann's plain parse of the same text.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>

#include "app/app.h"
#include "core/json.h"
#include "main/dispatcher.h"
#include "main/startup.h"

namespace {

// The name holds the process id and a running number, so that two runs at once don't share a
// folder. Anything left under that name is cleared, but the folder itself isn't created here.
std::filesystem::path fresh_dir(const char* name, int i) {
  auto p = std::filesystem::temp_directory_path() / ("parcelwren-bench-" + std::string(name) + "-" +
                                                      std::to_string(getpid()) + "-" + std::to_string(i));
  std::filesystem::remove_all(p);
  return p;
}

void SetupStepOnNewDataFolder(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    // Finding and clearing the folder stays outside the measured time, as does the removal at the
    // end.
    state.PauseTiming();
    const auto dir = fresh_dir("setup", i++);
    state.ResumeTiming();
    {
      // The inner scope ends App before its folder is removed below, so the time of its destructor
      // counts towards the setup step.
      pw::App app(dir);
      auto r = pw::setup_app(app);
      if (!r) state.SkipWithError(r.error().c_str());
    }
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
}
BENCHMARK(SetupStepOnNewDataFolder)->Unit(benchmark::kMillisecond);

void DispatcherRoundTrip(benchmark::State& state) {
  const auto dir = fresh_dir("dispatch", 0);
  pw::App app(dir);
  if (auto r = pw::setup_app(app); !r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  const nlohmann::json args = {{"key", "sender_city"}};
  for (auto _ : state) {
    pw::Answer answer;
    // The callback writes into a local of this iteration, so it has to run before the iteration
    // ends.
    pw::route_call(app, "get_setting", args, [&](pw::Answer a) { answer = std::move(a); });
    benchmark::DoNotOptimize(answer);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(DispatcherRoundTrip)->Unit(benchmark::kMicrosecond);

// A body of empty objects, `[{},{},…]`, of about `bytes` bytes.
std::string empty_objects(size_t bytes) {
  // For 10 bytes the text grows from 1 to 4 to 7; 7 + 4 is no longer below 10, and the closing
  // part brings it to 10. Even a size of 0 gives one object, `[{}]`.
  std::string text = "[";
  while (text.size() + 4 < bytes) text += "{},";
  text += "{}]";
  return text;
}

void ReadJsonEmptyObjects(benchmark::State& state) {
  const std::string text = empty_objects(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto doc = pw::read_json(text);
    if (!doc) state.SkipWithError(doc.error().c_str());
    benchmark::DoNotOptimize(doc);
  }
  // Counts the text's real length, which can differ from the requested size by a byte.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(ReadJsonEmptyObjects)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The baseline: nlohmann's parse without any callback.
void PlainParseEmptyObjects(benchmark::State& state) {
  // Same builder and sizes as ReadJsonEmptyObjects, so the two throughputs can be compared
  // directly.
  const std::string text = empty_objects(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(PlainParseEmptyObjects)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
