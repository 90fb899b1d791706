#include "ebay/order_fetch.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/money.h"
#include "core/text.h"
#include "core/time_text.h"
#include "ebay/access_context.h"
#include "ebay/api_reply.h"
#include "logging/log.h"
#include "system/http_client.h"

namespace pw::ebay {
namespace {

namespace http = system::http;
using nlohmann::json;
using namespace std::chrono;

constexpr logging::Target kLog{"ebay::order_fetch"};

// RFC 3339 only: the stored form without a zone (19 characters) is no eBay time.
std::expected<TimePoint, TimeTextFault> rfc3339(const json& object, std::string_view key) {
  const auto text = string_member(object, key);
  if (!text || text->size() <= 19) return std::unexpected(TimeTextFault::Unreadable);
  // The fraction stays: two orders of one second are numbered in the order they were sold.
  return read_time_point(*text);
}

bool is_text(const json* object, std::string_view key, std::string_view text) {
  const auto value = string_member(object, key);
  return value && ascii_iequal(*value, text);
}

// A buyer's cancellation request the seller has not answered yet. getOrders
// reports it only as cancelState IN_PROGRESS (its cancelRequests list is
// always empty there); getOrder also lists the request itself.
bool cancel_requested(const json* cancel) {
  if (is_text(cancel, "cancelState", "IN_PROGRESS")) return true;
  const json* requests = array_member(cancel, "cancelRequests");
  if (!requests) return false;
  return std::ranges::any_of(*requests,
                             [](const json& r) { return is_text(&r, "cancelRequestState", "REQUESTED"); });
}

// eBay's cancelState and orderPaymentStatus as one stored state, first rule
// that applies. A sale whose money went back in full is as good as cancelled
// (nothing to ship, no revenue); a partial refund was paid all the same.
// PENDING, FAILED or no payment status leave the order unpaid.
std::string payment_status(const json& order) {
  const json* cancel = member(order, "cancelStatus");
  const auto paid = string_member(order, "orderPaymentStatus");
  // eBay spells it "CANCELED"; the program stores "cancelled".
  if (is_text(cancel, "cancelState", "canceled")) return "cancelled";
  if (paid == "FULLY_REFUNDED") return "cancelled";
  if (cancel_requested(cancel)) return "cancel_requested";
  if (paid == "PAID" || paid == "PARTIALLY_REFUNDED") return "paid";
  return "pending";
}

// eBay's lineItemCost is the price of the whole line (unit price × quantity);
// the program stores the price of one piece. Exact in cents for eBay's data;
// where it is not, half a cent rounds up and the log says so. A price that
// is no number stays as sent.
std::optional<std::string> unit_price_of(std::optional<std::string> line_cost, int64_t quantity,
                                         std::string_view line_id) {
  if (!line_cost || quantity <= 1) return line_cost;
  std::string_view number = *line_cost;
  if (number.starts_with('+')) number.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value) ||
      std::fabs(value) > 1e13)
    return line_cost;
  const int64_t cents = std::llround(value * 100.0);
  const int64_t sign = cents < 0 ? -1 : 1;
  const int64_t whole = sign * cents;
  const int64_t unit = sign * ((whole * 2 + quantity) / (2 * quantity));
  if (whole % quantity != 0)
    logging::warn(kLog, "Position {}: Preis {} lässt sich nicht ohne Rest auf {} Stück teilen, Stückpreis {} gerundet",
                  line_id, *line_cost, quantity, format_cents_decimal(unit));
  return format_cents_decimal(unit);
}

const json* ship_to(const json& order) {
  const json* steps = array_member(order, "fulfillmentStartInstructions");
  if (!steps || steps->empty()) return nullptr;
  return member(member((*steps)[0], "shippingStep"), "shipTo");
}

}  // namespace

std::optional<RemoteLineItem> map_line_item(const json& element, TimePoint sold_at) {
  auto id = string_member(element, "lineItemId");
  if (!id) return std::nullopt;
  RemoteLineItem item;
  item.external_id = std::move(*id);
  item.item_id = non_empty_string_member(element, "legacyItemId");
  item.sku = non_empty_string_member(element, "sku");
  item.title = string_member(element, "title").value_or("(ohne Titel)");
  if (const auto quantity = int_member(element, "quantity")) item.quantity = *quantity;
  item.unit_price = unit_price_of(non_empty_string_member(member(element, "lineItemCost"), "value"), item.quantity,
                                  item.external_id);
  item.sold_format = non_empty_string_member(element, "soldFormat");
  item.sold_at = sold_at;
  return item;
}

std::expected<RemoteOrder, RejectedOrder> map_order(const json& element) {
  auto id = string_member(element, "orderId");
  if (!id) {
    // Nothing to ask for again: the sale time, where there is one, is all
    // that lets support find the order at eBay.
    const auto sent = string_member(element, "creationDate");
    return std::unexpected(RejectedOrder{
        std::nullopt, sent ? fmt::format("eBay nennt keine Bestellnummer (orderId), Verkaufsdatum „{}“", clip_echo(*sent))
                           : std::string("eBay nennt keine Bestellnummer (orderId)")});
  }
  auto created = rfc3339(element, "creationDate");
  if (!created) {
    const json* sent = member(element, "creationDate");
    if (!sent || sent->is_null())
      return std::unexpected(RejectedOrder{std::move(*id), "eBay nennt kein Verkaufsdatum (creationDate fehlt)"});
    const std::string shown = clip_echo(sent->is_string() ? sent->get_ref<const std::string&>() : to_compact(*sent));
    return std::unexpected(RejectedOrder{
        std::move(*id),
        created.error() == TimeTextFault::OutOfRange
            ? fmt::format("eBay nennt ein Verkaufsdatum, das die App nicht speichern kann (creationDate „{}“)", shown)
            : fmt::format("eBay nennt kein lesbares Verkaufsdatum (creationDate „{}“)", shown)});
  }

  // Optional texts count only as non-empty JSON strings, taken as sent.
  RemoteOrder o;
  o.external_id = std::move(*id);
  o.created_at = *created;
  o.buyer_username = string_member(member(element, "buyer"), "username").value_or("unbekannt");

  if (const json* to = ship_to(element)) {
    o.full_name = non_empty_string_member(to, "fullName");
    o.company = non_empty_string_member(to, "companyName");
    o.email = non_empty_string_member(to, "email");
    o.phone = non_empty_string_member(member(to, "primaryPhone"), "phoneNumber");
    const json* addr = member(to, "contactAddress");
    o.street = non_empty_string_member(addr, "addressLine1");
    o.street_extra = non_empty_string_member(addr, "addressLine2");
    o.postal_code = non_empty_string_member(addr, "postalCode");
    o.city = non_empty_string_member(addr, "city");
    o.state_province = non_empty_string_member(addr, "stateOrProvince");
    o.country_code = non_empty_string_member(addr, "countryCode");
  }
  o.payment_status = payment_status(element);
  if (const json* lines = array_member(element, "lineItems"))
    for (const json& line : *lines)
      if (auto item = map_line_item(line, o.created_at)) o.items.push_back(std::move(*item));
  if (const auto modified = rfc3339(element, "lastModifiedDate")) o.modified_at = *modified;
  const json* total = member(member(element, "pricingSummary"), "total");
  o.total = non_empty_string_member(total, "value");
  o.currency = non_empty_string_member(total, "currency");
  o.raw_json = to_compact(element);  // nlohmann::json keeps members sorted by name
  return o;
}

Result<std::string> require_access_token(const ebay::EbayContext& ctx) {
  if (ctx.access_token && ctx.access_token->usable_for(ctx.env, system_clock::now()))
    return ctx.access_token->access_token;
  return fail(AppError::other(
      "Kein gültiges eBay-Zugriffstoken. Bitte erneut synchronisieren — die App holt dann automatisch ein neues."));
}

std::string ebay_time_text(TimePoint t) {
  const auto ms = floor<milliseconds>(t);
  const auto secs = floor<seconds>(ms);
  const auto days = floor<std::chrono::days>(secs);
  const year_month_day ymd{days};
  const hh_mm_ss hms{secs - days};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     (ms - secs).count());
}

namespace {

// One GET of the order search: the answer's JSON, or the error as the
// seller reads it (the token never in it).
Result<json> get_order_page(const ebay::EbayContext& ctx, const std::string& token, std::string url) {
  const std::vector<std::string_view> secrets = {token};
  http::Request req;
  req.url = std::move(url);
  req.headers = {{"Authorization", "Bearer " + token}, {"X-EBAY-C-MARKETPLACE-ID", ctx.marketplace}};
  req.timeouts = ctx.env.timeouts;
  auto res = http::send(req);
  if (!res)
    return fail(AppError::other(fmt::format("eBay ist nicht erreichbar ({}). Bitte Internetverbindung prüfen.",
                                            http::redact(res.error().message, secrets))));
  if (res->status < 200 || res->status > 299)
    return fail(AppError::other(
        fmt::format("eBay-Bestellabruf fehlgeschlagen (HTTP {}). Bitte später erneut versuchen. Details: {}",
                    http::status_line(res->status), quoted_reply(res->body, secrets))));
  auto read = read_json(res->body);
  if (!read) return fail(AppError::other(fmt::format("Unerwartete Antwort von eBay ({}).", read.error())));
  return std::move(*read);
}

// The usable orders of one answer, and why the others are not.
void take_orders(const json& elements, FetchedOrders& into) {
  for (const json& element : elements) {
    auto order = map_order(element);
    if (order)
      into.orders.push_back(std::move(*order));
    else
      into.rejected.push_back(std::move(order.error()));
  }
}

}  // namespace

Result<FetchedOrders> fetch_orders(const ebay::EbayContext& ctx, TimePoint since, int64_t offset) {
  auto token = require_access_token(ctx);
  if (!token) return fail(token.error());
  const std::string filter = http::form_encode("lastmodifieddate:[" + ebay_time_text(since) + "..]");

  const FetchLimits& limits = ctx.env.fetch;
  FetchedOrders result;
  for (int page = 1;; ++page) {
    auto read = get_order_page(ctx, *token,
                               fmt::format("{}/sell/fulfillment/v1/order?filter={}&limit={}&offset={}",
                                           ctx.env.api_base, filter, limits.page_size, offset));
    if (!read) return fail(read.error());
    const json answer = std::move(*read);
    // The offset counts eBay's elements, also those that are no usable order:
    // counting only the taken ones would ask for elements already seen.
    size_t elements = 0;
    if (const json* orders = array_member(answer, "orders")) {
      elements = orders->size();
      take_orders(*orders, result);
    }
    offset += static_cast<int64_t>(elements);

    // The reader keeps every non-negative integer as unsigned.
    const json* total = member(answer, "total");
    const bool more = elements > 0 && total && total->is_number_unsigned() && uint64_t(offset) < total->get<uint64_t>();
    if (!more) return result;
    if (page >= limits.max_pages) {
      logging::warn(kLog,
                    "eBay-Bestellabruf nach {} Bestellungen angehalten (eBay meldet {}); der nächste Abgleich setzt "
                    "bei {} fort.",
                    result.orders.size(), total->get<uint64_t>(), offset);
      result.next_offset = offset;
      return result;
    }
  }
}

Result<FetchedOrders> fetch_orders_by_id(const ebay::EbayContext& ctx, const std::vector<std::string>& order_ids) {
  FetchedOrders result;
  if (order_ids.empty()) return result;
  auto token = require_access_token(ctx);
  if (!token) return fail(token.error());
  for (size_t first = 0; first < order_ids.size(); first += kOrderIdsPerCall) {
    std::string ids;
    for (size_t i = first; i < order_ids.size() && i < first + kOrderIdsPerCall; ++i) {
      if (!ids.empty()) ids += ',';
      ids += http::form_encode(order_ids[i]);
    }
    // With orderIds eBay ignores every other parameter and answers the
    // orders it knows; an unknown id comes back as a warning only.
    auto read = get_order_page(ctx, *token, fmt::format("{}/sell/fulfillment/v1/order?orderIds={}", ctx.env.api_base, ids));
    if (!read) return fail(read.error());
    if (const json* orders = array_member(*read, "orders")) take_orders(*orders, result);
  }
  return result;
}

}  // namespace pw::ebay
