/*
 * Turns stored timestamps into latency figures and joins them with the relay's own numbers in one
 * JSON report. latency_report holds the database lock only while the two queries run, then sends
 * the relay request, which may take up to its timeout. Rows become seconds, implausible spans are
 * dropped, and the rest is reduced to a median, a 90th percentile and a maximum. A settings or
 * database error fails the report, while a relay problem only fills relay_error.
 */
#include "relay/latency_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/app.h"
#include "core/json.h"
#include "core/money.h"
#include "core/time_text.h"
#include "db/access.h"
#include "relay/relay_access.h"
#include "relay/sync_settings.h"
#include "system/http_client.h"

namespace pw::relay {
namespace {

// Limits each sample list only; the statistics use every plausible row among the up to 200 read.
constexpr size_t kSamplesShown = 20;
// In seconds, one day. Longer spans are left out of the statistics so that an order first seen
// long after its creation does not distort them.
constexpr double kLongestLatency = 86400;

// The 200 orders seen last, without demo data and the mock server's orders.
constexpr std::string_view kPollQuery =
    "SELECT o.external_id, a.display_name, o.created_at_remote, o.first_seen_at\n"
    "FROM orders o JOIN accounts a ON a.id = o.account_id\n"
    "WHERE a.platform <> 'demo' AND a.display_name <> 'Mock-Server'\n"
    "ORDER BY o.first_seen_at DESC LIMIT 200";

// The 200 newest push events with the creation time of the order they name.
// Orders are unique per (account, eBay id): naming the accounts lets each
// look-up use that index instead of reading every order (the report runs
// under Db's lock, which every scan at the pack station waits for).
constexpr std::string_view kPushQuery =
    "SELECT p.topic, p.kennung, p.relay_received_at, p.app_received_at,\n"
    "(SELECT o.created_at_remote FROM orders o\n"
    " WHERE o.account_id IN (SELECT id FROM accounts) AND o.external_id = p.kennung LIMIT 1)\n"
    "FROM push_events p ORDER BY p.id DESC LIMIT 200";

// Seconds between two stored times: whole milliseconds (truncated toward
// zero) divided by 1000; none when either does not parse.
std::optional<double> seconds_between(const std::optional<std::string>& from, const std::optional<std::string>& to) {
  if (!from || !to) return std::nullopt;
  const auto a = parse_time_point(*from);
  const auto b = parse_time_point(*to);
  if (!a || !b) return std::nullopt;
  // duration_cast truncates toward zero.
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(*b - *a).count()) / 1000.0;
}

// Both bounds count: 0 and 86400 pass, 86400.001 does not. A negative span, where the second time
// lies before the first, is rejected too.
bool within_a_day(double s) { return s >= 0 && s <= kLongestLatency; }

// The relay may send its median as text; only a finite number counts.
std::optional<double> finite_decimal(std::string_view text) {
  const auto value = read_decimal(text);
  // JSON has no form for NaN or infinity, so such a value is treated as no number at all.
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

LatencyStats summarize_latencies(std::vector<double> seconds) {
  LatencyStats stats;
  stats.count = seconds.size();
  // Without this return, size() - 1 below would wrap around and seconds.back() would read an empty
  // vector.
  if (seconds.empty()) return stats;
  std::ranges::stable_sort(seconds);
  const size_t last = seconds.size() - 1;
  // Picks a value that was measured and never averages two. For 1, 2, 3, 10 the last index is 3:
  // the median is at round(1.5) = 2, giving 3, and the 90th percentile at round(2.7) = 3, giving
  // 10.
  auto at = [&](double q) { return seconds[std::min(last, static_cast<size_t>(std::round(q * double(last))))]; };
  stats.median_s = at(0.5);
  stats.p90_s = at(0.9);
  stats.max_s = seconds.back();
  return stats;
}

Json to_json(const LatencyStats& stats) {
  return JsonObject(4)
      .add("count", stats.count)
      .add("median_s", stats.median_s)
      .add("p90_s", stats.p90_s)
      .add("max_s", stats.max_s)
      .take();
}

// A missing median leaves the decision to the other one. With push at 15 and poll at 90 the 15
// decides and gives GRÜN; exactly 20 already falls to GELB.
std::string_view rate_latency(std::optional<double> push_median, std::optional<double> poll_median) {
  std::optional<double> best = push_median;
  if (poll_median && (!best || *poll_median < *best)) best = poll_median;
  if (!best) return "noch keine Messung";
  if (*best < 20) return "GRÜN — Sofort-Etikett hält";
  if (*best < 120) return "GELB — brauchbar";
  if (*best < 600) return "ORANGE — grenzwertig, Push nutzen";
  return "ROT — Konzept anpassen (Etiketten nach der Session gesammelt drucken)";
}

std::string_view push_samples_query() { return kPushQuery; }

Result<OwnLatencies> read_own_latencies(db::Connection& conn) {
  OwnLatencies own;
  std::vector<double> poll;
  auto polled = db::for_each_row(conn, kPollQuery, {}, [&](const db::Statement& st) {
    const auto created = st.get_text(2), seen = st.get_text(3);
    const auto seconds = seconds_between(created, seen);
    // Such a row enters neither the figures nor the samples, so each poll sample shown was also
    // counted. Past this line both optionals hold a value, because seconds_between gives a result
    // only then.
    if (!seconds || !within_a_day(*seconds)) return;
    poll.push_back(*seconds);
    // Comes after the push_back, so rows beyond the twentieth sample still reach the statistics.
    if (own.poll_samples.size() >= kSamplesShown) return;
    Json sample = Json::object();
    sample["external_id"] = st.get_text(0).value_or("");
    sample["account"] = st.get_text(1).value_or("");
    sample["created_at_remote"] = *created;
    sample["first_seen_at"] = *seen;
    sample["seconds"] = *seconds;
    own.poll_samples.push_back(std::move(sample));
  });
  if (!polled) return fail(polled.error());

  std::vector<double> push;
  auto pushed = db::for_each_row(conn, kPushQuery, {}, [&](const db::Statement& st) {
    const auto relay_at = st.get_text(2), app_at = st.get_text(3), created = st.get_text(4);
    const auto relay_to_app = seconds_between(relay_at, app_at);
    const auto since_order = seconds_between(created, app_at);
    // Unlike in the poll query, a row that does not count is still shown: an event whose order is
    // not stored has no creation time, yet its relay-to-app time is of use.
    const bool counts = since_order && within_a_day(*since_order);
    if (counts) push.push_back(*since_order);
    if (own.push_samples.size() >= kSamplesShown) return;
    Json sample = Json::object();
    sample["topic"] = st.get_text(0).value_or("");
    sample["kennung"] = st.get_text(1).value_or("");
    sample["relay_received_at"] = relay_at.value_or("");
    sample["app_received_at"] = app_at.value_or("");
    // Not limited to a day, so it can be negative when the relay's time lies after the program's.
    sample["relay_to_app_s"] = json_or_null(relay_to_app);
    sample["order_to_app_s"] = counts ? Json(*since_order) : Json(nullptr);
    own.push_samples.push_back(std::move(sample));
  });
  if (!pushed) return fail(pushed.error());

  own.poll = summarize_latencies(std::move(poll));
  own.push = summarize_latencies(std::move(push));
  return own;
}

RelayLatency read_relay_latency_body(std::string_view body) {
  RelayLatency out;
  const size_t start = body.find_first_not_of(" \t\r\n");
  // A body that is empty or does not begin with an object leaves both members null: no figures,
  // but no error either. Only text that starts with "{" and then fails to parse sets relay_error.
  if (start == std::string_view::npos || body[start] != '{') return out;
  auto read = read_json(body);
  if (!read) {
    out.relay_error = read.error();
    return out;
  }
  const nlohmann::json& doc = *read;
  Json relay = Json::object();
  int64_t count = 0;
  if (auto it = doc.find("messungen"); it != doc.end() && it->is_number_integer()) {
    // An unsigned value above the int64_t maximum would not survive the conversion, so the count
    // stays 0 for it. Negative integers are stored as signed and pass.
    if (!it->is_number_unsigned() || it->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
      count = it->get<int64_t>();
  }
  relay["messungen"] = count;
  std::optional<double> median;
  // Taken as a number or as decimal text; with another type, or when missing, the median stays
  // null.
  if (auto it = doc.find("median_s"); it != doc.end()) {
    if (it->is_number())
      median = it->get<double>();
    else if (it->is_string())
      median = finite_decimal(it->get_ref<const std::string&>());
  }
  relay["median_s"] = json_or_null(median);
  auto rating = doc.find("bewertung");
  relay["bewertung"] = rating != doc.end() && rating->is_string() ? Json(rating->get<std::string>()) : Json(nullptr);
  out.relay = std::move(relay);
  return out;
}

RelayLatency fetch_relay_latency(App& app, std::chrono::milliseconds timeout) {
  RelayLatency out;
  const auto creds = load_relay_credentials(app);
  if (!creds) {
    out.relay_error = "Noch nicht am Relay registriert.";
    return out;
  }
  // The token travels in the address, percent-encoded; no text made here carries it.
  auto res = send_to_relay({.url = creds->url + "/messungen?token=" + system::http::form_encode(creds->token),
                            .timeout = timeout,
                            .secrets = {creds->token}});
  if (!res) {
    out.relay_error = res.error().text();
    return out;
  }
  // Tested before the general range check, which would otherwise report a rejected token as an
  // ordinary status error.
  if (res->status == 403) {
    out.relay_error = "Relay lehnt das Token ab (403).";
    return out;
  }
  if (res->status < 200 || res->status > 299) {
    out.relay_error = relay_status_error(res->status).text();
    return out;
  }
  return read_relay_latency_body(res->body);
}

Result<Json> latency_report(App& app, std::chrono::milliseconds relay_timeout) {
  auto settings = load_sync_settings(app.db());
  if (!settings) return fail(settings.error());
  // The lambda confines the connection lock to the two queries, so it is released before the relay
  // is contacted.
  Result<OwnLatencies> own = [&] {
    auto conn = app.db().lock();
    return read_own_latencies(*conn);
  }();
  if (!own) return fail(own.error());
  RelayLatency relay = fetch_relay_latency(app, relay_timeout);

  Json report = Json::object();
  report["trigger_mode"] = settings->trigger.trigger_mode;
  report["push_state"] = settings->push_state;
  report["poll"] = to_json(own->poll);
  report["poll_samples"] = std::move(own->poll_samples);
  report["push"] = to_json(own->push);
  report["push_samples"] = std::move(own->push_samples);
  report["relay"] = std::move(relay.relay);
  report["relay_error"] = std::move(relay.relay_error);
  // Rates the program's own medians only; the relay's figures do not influence it.
  report["bewertung"] = rate_latency(own->push.median_s, own->poll.median_s);
  return report;
}

}  // namespace pw::relay
