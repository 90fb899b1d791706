// The relay's event stream as the push client reads it: cutting 1,000
// typical events, arriving in pieces of 1,460 bytes (one TCP segment), into
// events, beside a baseline that only finds the blank lines between them in
// the same text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "relay/relay_events.h"

namespace {

std::string stream_text() {
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    if (i % 3 == 0)
      text += "event: scan\ndata: {\"code\":\"" + std::to_string(i) + "\"}\n\n";
    else
      text += "event: ebay-notification\ndata: {\"topic\":\"ORDER_CONFIRMATION\",\"kennung\":\"27-" +
              std::to_string(11040 + i) + "-52817\",\"empfangen\":\"2026-05-01T10:00:00.250Z\"}\n\n";
    if (i % 50 == 0) text += ": ping\n\n";
  }
  return text;
}

std::vector<std::string> pieces(const std::string& text, size_t size) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size(); at += size) out.push_back(text.substr(at, size));
  return out;
}

void BaselineFindBlankLines(benchmark::State& state) {
  const auto parts = pieces(stream_text(), 1460);
  for (auto _ : state) {
    std::string buffer;
    size_t blocks = 0;
    for (const auto& p : parts) {
      buffer += p;
      size_t start = 0;
      for (size_t end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n", start)) {
        ++blocks;
        start = end + 2;
      }
      buffer.erase(0, start);
    }
    benchmark::DoNotOptimize(blocks);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BaselineFindBlankLines)->Unit(benchmark::kMicrosecond);

void RelayEventReaderThousandEvents(benchmark::State& state) {
  const auto parts = pieces(stream_text(), 1460);
  for (auto _ : state) {
    pw::relay::RelayEventReader reader;
    size_t events = 0;
    for (const auto& p : parts) {
      reader.feed(p);
      while (auto e = reader.next()) {
        benchmark::DoNotOptimize(e->data.data());
        ++events;
      }
    }
    if (events != 1000) state.SkipWithError("events lost");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(RelayEventReaderThousandEvents)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
