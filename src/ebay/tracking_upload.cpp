/*
 * Turns one shipment into a single POST to eBay's fulfillment endpoint: take the token, build the
 * JSON body, send, then judge the answer by its status code.
 */
#include "ebay/tracking_upload.h"

#include <fmt/format.h>

#include "core/json.h"
#include "ebay/access_context.h"
#include "ebay/api_reply.h"
#include "ebay/order_fetch.h"
#include "system/http_client.h"

namespace pw::ebay {

namespace http = system::http;

Status upload_tracking(const ebay::EbayContext& ctx, std::string_view order_id,
                       const std::vector<std::string>& line_item_ids, std::string_view carrier_code,
                       std::string_view tracking_number) {
  auto token = require_access_token(ctx);
  // Without a usable token the call ends here, before anything is sent.
  if (!token) return fail(token.error());
  // A view into token, not a copy: token must stay alive and unchanged until the last error text
  // is built.
  const std::vector<std::string_view> secrets = {*token};

  Json lines = Json::array();
  // Ids "a" and "b" give two entries with quantity 1 each; an empty list still posts, with an
  // empty array.
  for (const auto& id : line_item_ids) lines.push_back(Json{{"lineItemId", id}, {"quantity", 1}});
  Json body = Json::object();
  body["lineItems"] = std::move(lines);
  // The moment of this call, since the caller passes no shipping time.
  body["shippedDate"] = ebay_time_text(std::chrono::system_clock::now());
  body["shippingCarrierCode"] = carrier_code;
  body["trackingNumber"] = tracking_number;

  http::Request req;
  req.method = "POST";
  // The order id goes into the path as one encoded segment: a "/" or "?" in
  // it can never reach another endpoint.
  req.url = ctx.env.api_base + "/sell/fulfillment/v1/order/" + http::encode_path_segment(order_id) +
            "/shipping_fulfillment";
  req.headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json"}};
  req.body = to_compact(body);
  req.timeouts = ctx.env.timeouts;
  req.max_response_bytes = http::kMaxSmallAnswerBytes;

  auto res = http::send(req);
  if (!res)
    return fail(AppError::other(
        fmt::format("eBay ist nicht erreichbar ({}). Tracking wurde NICHT übermittelt — später erneut versuchen.",
                    http::redact(res.error().message, secrets))));
  // Even a 200 counts as a refusal here.
  if (res->status != 201)
    return fail(AppError::other(fmt::format("eBay hat die Tracking-Übermittlung abgelehnt (HTTP {}). Details: {}",
                                            http::status_line(res->status), quoted_reply(res->body, secrets))));
  return {};
}

}  // namespace pw::ebay
