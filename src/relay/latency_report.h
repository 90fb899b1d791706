#pragma once
// How quickly a sale reaches the program: by polling (order created at eBay
// → first seen here) and by push (relay receipt → program receipt, order
// created → program receipt), from the program's own records, beside the
// relay's own measurements, with a rating of whether instant sale labels
// keep pace.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "db/sqlite.h"

namespace pw {
class App;
}

namespace pw::relay {

struct LatencyStats {
  uint64_t count = 0;
  std::optional<double> median_s, p90_s, max_s;  // none exactly when count is 0
};
// Sorted ascending; the median and the 90th percentile at the index
// round(q × (n − 1)), halves away from zero.
LatencyStats summarize_latencies(std::vector<double> seconds);
Json to_json(const LatencyStats& stats);

// The rating of the smaller of the two medians (strict bounds 20, 120, 600 s).
std::string_view rate_latency(std::optional<double> push_median, std::optional<double> poll_median);

// The program's own part of the report, read under the caller's lock: the
// poll and push figures with their newest 20 samples each.
struct OwnLatencies {
  LatencyStats poll, push;
  Json poll_samples = Json::array();
  Json push_samples = Json::array();
};
Result<OwnLatencies> read_own_latencies(db::Connection& conn);
// The statement that reads the push samples (its plan is checked: every
// order is looked up through the index, never by reading all orders).
std::string_view push_samples_query();

// The relay's own figures: `relay` (an object or null) and `relay_error`
// (a text or null). Problems with the relay never fail; no text carries the
// token.
struct RelayLatency {
  Json relay = nullptr;
  Json relay_error = nullptr;
};
RelayLatency fetch_relay_latency(App& app, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The relay's answer body as read (exposed for its edge cases).
RelayLatency read_relay_latency_body(std::string_view body);

// The whole report: trigger mode and push state, both figures with samples,
// the relay's figures and the rating.
Result<Json> latency_report(App& app, std::chrono::milliseconds relay_timeout = std::chrono::seconds(10));

}  // namespace pw::relay
