/*
 * Plays the Sendcloud v3 API on a local HTTP server and keeps options, purchases and pickups in
 * memory. An API request runs through serve(), which logs it, takes a due fault, checks the
 * credentials and then calls the endpoint's handler; the switches under /__fake skip that path.
 * announce() creates the Purchase that the look-up, label and cancel handlers find later, by
 * parcel id, shipment id or external reference. One mutex guards this state, because requests and
 * the test's own calls can arrive on different threads.
 */
#include "fakes/fake_sendcloud.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "fakes/fake_server.h"

namespace pw::test {
namespace {

using nlohmann::json;

// The routes and base_url() are built from this prefix. shipment_object() and find_shipments()
// spell it out in the links they return, so a change here has to be made there too.
constexpr std::string_view kApi = "/api/v3";

// Wraps one error in the "errors" list. Without a pointer the member "source" is left out
// altogether, which suits errors that no single request field causes.
json sendcloud_error(std::string detail, std::optional<std::string> pointer = std::nullopt,
                     std::string code = "invalid") {
  json e = {{"code", std::move(code)}, {"detail", std::move(detail)}};
  if (pointer) e["source"] = {{"pointer", *pointer}};
  return {{"errors", json::array({e})}};
}

// True only for a non-empty string at the end of the path, so a weight value "0.5" passes and the
// number 0.5 does not. The walk goes through objects only; callers index an array such as
// "parcels" themselves and start from its element.
bool text_at(const json& v, std::initializer_list<const char*> path) {
  const json* cur = &v;
  for (const char* key : path) {
    // Has to come before the indexing: operator[] on a const json must not be given a missing key.
    if (!cur->is_object() || !cur->contains(key)) return false;
    cur = &(*cur)[key];
  }
  return cur->is_string() && !cur->get_ref<const std::string&>().empty();
}

// A cursor as a query value: "=" and the other Base64 signs escaped.
std::string percent_encoded(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '=' || c == '+' || c == '/') {
      char hex[4];
      // Gives "%3D" for "=": a percent sign, two hex digits and the terminator fill the four bytes
      // exactly.
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// A one-page A6 PDF (297.64 × 419.53 pt) with the parcel's text on it.
std::string label_pdf(const std::string& line1, const std::string& line2) {
  // The lines go into PDF string literals as they are, so they must not contain backslashes or
  // unbalanced parentheses. Below the two text lines a filled black bar of 250 × 90 pt is drawn.
  const std::string content = "BT /F1 18 Tf 24 380 Td (" + line1 + ") Tj 0 -28 Td (" + line2 +
                              ") Tj ET\n"
                              "0 0 0 rg 24 60 250 90 re f\n";
  // The position in this list fixes the object number: index 0 becomes object 1, and references
  // such as "2 0 R" or "5 0 R" count on it. Inserting an object means renumbering them.
  const std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 297.64 419.53] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    // The cross-reference table needs the byte position of each object's "N 0 obj" line, so it is
    // noted before the object is appended.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // The count includes the free entry 0, so five objects give 6, here and in the trailer's /Size.
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[24];
    // PDF wants table entries of exactly 20 bytes: 10 digits, a space, 5 digits, a space, "n", a
    // space and the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The second line is printed as text and again as a Code 128 barcode, so scanning the label gives
// the tracking number that label() passes in.
std::string label_zpl(const std::string& line1, const std::string& line2) {
  return "^XA^CI28^PW812^LL1218^FO40,40^A0N,48,48^FD" + line1 + "^FS^FO40,110^A0N,36,36^FD" + line2 +
         "^FS^FO40,200^BY3^BCN,160,Y,N,N^FD" + line2 + "^FS^XZ\n";
}

// One accepted announcement with its single parcel. Records are never erased: cancelling, deleting
// and hiding only set flags, which keeps the external reference taken.
struct Purchase {
  std::string shipment_id, parcel_id, carrier, carrier_name, tracking, reference, option_code;
  json order_price;           // the total_order_price the caller sent, echoed back
  json from_address, to_address, weight;  // as the caller sent them
  // The text shown to callers, separate from the flag `cancelled`: set_parcel_status() changes
  // only this, while live_labels() looks only at the flags.
  std::string parcel_status = "READY_TO_SEND";
  bool cancelled = false;
  bool deleted = false;  // gone from the account: every question about it is answered 404
  bool hidden = false;  // taken, not yet listed by the look-up
  int serial = 0;       // the order of purchases, which the look-up lists by
};

// The state of a booked pickup. It does not move by itself; set_pickup_state() changes it, and a
// missing tracking number is answered as null.
struct Pickup {
  std::string status;
  std::optional<std::string> tracking;
  std::string carrier;
};

}  // namespace

// The mutex is not recursive. authorized() and take_fault() release it before the handler locks it
// again, and send_json() and shipment_object() do not lock, so handlers may call them while
// holding it.
struct FakeSendcloud::Impl {
  mutable std::mutex mutex;

  std::string public_key{kPublicKey}, secret_key{kSecretKey};
  std::vector<json> options = standard_options();
  std::string new_pickup_status = "CREATED";
  std::map<Endpoint, Fault> faults;
  std::vector<json> purchase_bodies, pickup_bodies;
  std::vector<std::string> cancelled_ids;
  // Owns the purchases; the two maps below only lead to a key in here. Their values must always
  // exist as keys, because the handlers look them up with operator[], which would otherwise create
  // an empty purchase.
  std::map<std::string, Purchase> parcels;             // parcel id → purchase
  std::map<std::string, std::string> shipment_parcel;  // shipment id → parcel id
  std::map<std::string, std::string> references;       // external reference → parcel id
  // Read when a cancellation is requested and again when get_shipment() settles a queued one, so a
  // change between the two decides the outcome.
  CancelMode cancel_mode = CancelMode::Immediate;
  std::map<std::string, Pickup> booked;
  // Grows by one per accepted purchase and feeds the ids, the tracking number and the sort order;
  // refused announcements use up no number.
  int serial = 0;
  size_t lookup_page_size = 40;
  bool lookup_ignores_filter = false;
  bool new_purchases_hidden = false;
  // Last: it stops (and its handlers end) before the state above goes away.
  FakeServer http;

  FakeCall record(const httplib::Request& req) { return http.record(req, kApi); }

  void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  // Writes the 401 itself, so a caller that gets false must return without touching the response.
  bool authorized(const FakeCall& call, httplib::Response& res) {
    const std::string auth = call.header("authorization");
    bool ok = false;
    if (auth.starts_with("Basic ")) {
      std::lock_guard lock(mutex);
      // "Basic " is six characters long; the rest is the Base64 form of "public:secret", compared
      // as one string after decoding.
      ok = fake_base64_decode(std::string_view(auth).substr(6)) == public_key + ":" + secret_key;
    }
    if (!ok) send_json(res, 401, sendcloud_error("Invalid username/password.", std::nullopt, "authentication_failed"));
    return ok;
  }

  // Counts a call against the endpoint's fault. With after = 1 and times = 2 the first call
  // passes, the second and third get the fault, and then it is gone. A negative `times` is never
  // counted down and lasts until it is cleared or replaced.
  std::optional<Fault> take_fault(Endpoint ep) {
    std::lock_guard lock(mutex);
    auto it = faults.find(ep);
    if (it == faults.end()) return std::nullopt;
    if (it->second.after > 0) {
      --it->second.after;
      return std::nullopt;
    }
    // Copied before a possible erase, which would invalidate the iterator. The copy also lets
    // apply() wait out a delay after the lock is released, so other requests carry on.
    Fault f = it->second;
    if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
    return f;
  }

  // Applies a fault; true when it answered the request itself.
  bool apply(const Fault& f, httplib::Response& res) {
    // The delay comes first and combines with the faults below. On its own it ends in false, and
    // the normal answer follows late.
    if (f.delay.count() > 0) http.pause(f.delay);
    if (f.malformed_json) {
      // Wins over a status set in the same fault: the caller sees a success whose body does not
      // parse.
      res.status = 200;
      res.set_content(R"({"data": {"id": 4711, "parcels": [{"id": 99, "tracking_number": ")", "application/json");
      return true;
    }
    if (f.status != 0) {
      res.status = f.status;
      // The content type follows the first character: a body starting with "{" is sent as JSON,
      // anything else, an empty body included, as HTML.
      res.set_content(f.body, f.body.starts_with("{") ? "application/json" : "text/html");
      return true;
    }
    return false;
  }

  // Runs the endpoint's work with its fault before (default) or after it.
  template <class Work>
  void serve(Endpoint ep, const httplib::Request& req, httplib::Response& res, Work work) {
    // Logging comes first, so refused and faulted calls appear in the log too. The fault is taken
    // before the credentials are checked, so a call that ends in 401 still uses up one of its
    // turns.
    const FakeCall call = record(req);
    const auto fault = take_fault(ep);
    if (fault && !fault->after_work && apply(*fault, res)) return;
    if (!authorized(call, res)) return;
    work(call, res);
    // The work is already done here. An announcement with such a fault of status 500 leaves a
    // purchase behind although the caller is told it failed.
    if (fault && fault->after_work) {
      // The fault is written to a fresh response, so no header or body of the real answer, such as
      // the Link header, is left in it. A fault that is only a delay leaves the real answer in
      // place.
      httplib::Response replaced;
      if (apply(*fault, replaced)) res = replaced;
    }
  }

  void shipping_options(const FakeCall& call, httplib::Response& res) {
    // With exceptions switched off, broken JSON yields a discarded value, which is not an object
    // and so ends in the 400 below.
    const json body = json::parse(call.body, nullptr, false);
    // The order of the conditions matters: "parcels" must be known to be an array with content
    // before its first element is read. Only that first parcel is checked.
    if (!body.is_object() || !text_at(body, {"from_country_code"}) || !text_at(body, {"to_country_code"}) ||
        !body.value("parcels", json()).is_array() || body["parcels"].empty() ||
        !text_at(body["parcels"][0], {"weight", "value"}))
      return send_json(res, 400, sendcloud_error("from_country_code, to_country_code and parcels are required."));
    std::lock_guard lock(mutex);
    // The whole list is returned whatever countries and weight were asked for; choosing a fitting
    // option is left to the caller.
    send_json(res, 200, {{"data", options}});
  }

  void announce(const FakeCall& call, httplib::Response& res) {
    const json body = json::parse(call.body, nullptr, false);
    // Stops at the first missing field and names it in the pointer, for example
    // "/to_address/city". A body that is no object is reported as "/from_address/name".
    for (const char* side : {"from_address", "to_address"})
      for (const char* field : {"name", "address_line_1", "postal_code", "city", "country_code"})
        if (!body.is_object() || !text_at(body, {side, field}))
          return send_json(res, 400, sendcloud_error("This field is required.", std::string("/") + side + "/" + field));
    if (!text_at(body, {"ship_with", "properties", "shipping_option_code"}) ||
        !body.value("parcels", json()).is_array() || body["parcels"].empty() ||
        !text_at(body["parcels"][0], {"weight", "value"}))
      return send_json(res, 400, sendcloud_error("ship_with and parcels are required."));
    const std::string code = body["ship_with"]["properties"]["shipping_option_code"];
    // Held from the option look-up to the stored purchase, so two simultaneous announcements with
    // the same reference cannot both pass the check.
    std::lock_guard lock(mutex);
    // Points into `options` and is valid only under the lock. If two options share a code, the
    // later one is taken.
    const json* option = nullptr;
    for (const json& o : options)
      if (o.value("code", "") == code) option = &o;
    if (!option)
      return send_json(res, 400,
                       sendcloud_error("Unknown shipping option code.", "/ship_with/properties/shipping_option_code"));
    // A reference that is null or a number counts as none. The type is tested first because
    // value() with a string default throws on another type.
    const std::string reference = body.value("external_reference_id", json("")).is_string()
                                      ? body.value("external_reference_id", std::string())
                                      : std::string();
    // Sendcloud keeps every external reference of an account: a repeated
    // one is refused, whatever became of the first shipment.
    if (!reference.empty() && references.contains(reference))
      return send_json(res, 409,
                       sendcloud_error("A shipment with this external_reference_id already exists.",
                                       "/external_reference_id", "conflict"));
    ++serial;
    Purchase p;
    // The first purchase becomes "sc-shp-81001" with parcel "391001". The parcel id has to stay
    // numeric, as shipment_object() turns it into a JSON number.
    p.shipment_id = "sc-shp-" + std::to_string(81000 + serial);
    p.parcel_id = std::to_string(391000 + serial);
    p.carrier = option->value("carrier", json::object()).value("code", "");
    p.carrier_name = option->value("carrier", json::object()).value("name", "");
    p.reference = reference;
    p.option_code = code;
    p.order_price = body.value("total_order_price", json());
    p.from_address = body["from_address"];
    p.to_address = body["to_address"];
    p.weight = body["parcels"][0]["weight"];
    // Only the look-up by reference honours this; get_shipment() and label() answer for a hidden
    // purchase as usual.
    p.hidden = new_purchases_hidden;
    p.serial = serial;
    char tracking[40];
    // Pads the number to 13 digits: the first purchase gets "JJD00" followed by "0000004711001".
    std::snprintf(tracking, sizeof tracking, "JJD00%013d", 4711000 + serial);
    p.tracking = tracking;
    parcels[p.parcel_id] = p;
    shipment_parcel[p.shipment_id] = p.parcel_id;
    // Purchases without a reference are not entered, so any number of them can be made without a
    // conflict.
    if (!reference.empty()) references[reference] = p.parcel_id;
    purchase_bodies.push_back(body);
    send_json(res, 201, {{"data", shipment_object(p)}});
  }

  // A shipment as v3 describes it: the carrier on the shipment, its parcels
  // without one, the order value the caller sent echoed back (no label price).
  json shipment_object(const Purchase& p) const {
    // Reads the purchase without locking; callers hold the mutex. The label link carries the
    // parcel id, which is what label() looks up, not the shipment id.
    json parcel = {
        {"id", std::stoll(p.parcel_id)},
        {"status", {{"code", p.parcel_status}, {"message", p.parcel_status}}},
        {"weight", p.weight},
        {"tracking_number", p.tracking},
        {"tracking_url", "https://tracking.sendcloud.sc/forward?carrier=" + p.carrier + "&code=" + p.tracking},
        {"documents",
         json::array({{{"type", "label"}, {"size", "a6"}, {"link", "/api/v3/parcels/" + p.parcel_id + "/documents/label"}}})}};
    json data = {{"id", p.shipment_id},
                 {"external_reference_id", p.reference.empty() ? json(nullptr) : json(p.reference)},
                 {"order_number", p.reference},
                 {"from_address", p.from_address},
                 {"to_address", p.to_address},
                 {"carrier", {{"code", p.carrier}, {"name", p.carrier_name}}},
                 {"ship_with", {{"type", "shipping_option_code"}, {"properties", {{"shipping_option_code", p.option_code}}}}},
                 {"parcels", json::array({parcel})},
                 {"errors", json::array()}};
    // Left out, not set to null, when the announcement carried no order value.
    if (!p.order_price.is_null()) data["total_order_price"] = p.order_price;
    return data;
  }

  // Listed in the order of purchase, a page at a time: the cursor is the
  // position of the page's first shipment, base64 as v3's opaque cursors.
  void find_shipments(const FakeCall& call, httplib::Response& res) {
    std::lock_guard lock(mutex);
    std::vector<const Purchase*> matching;
    const std::string reference = call.param("external_reference_id");
    // Without a reference in the query every visible purchase matches.
    for (const auto& [id, p] : parcels)
      if (!p.hidden && !p.deleted && (lookup_ignores_filter || reference.empty() || p.reference == reference))
        matching.push_back(&p);
    // The map runs by parcel id as text, so the order of purchase has to be restored. Stable pages
    // depend on it, since a cursor is only a position in this list.
    std::sort(matching.begin(), matching.end(), [](auto* a, auto* b) { return a->serial < b->serial; });
    size_t start = 0;
    if (const std::string cursor = call.param("cursor"); !cursor.empty()) {
      // A cursor decodes to text such as "o=40", which starts the page at the 41st match.
      const std::string decoded = fake_base64_decode(cursor);
      if (!decoded.starts_with("o=")) return send_json(res, 400, sendcloud_error("Invalid cursor.", "/cursor"));
      start = std::stoul(decoded.substr(2));
    }
    size_t size = lookup_page_size;
    // The caller can only make pages smaller: with a limit of 40, asking for 10 gives 10 and
    // asking for 100 gives 40.
    if (const std::string asked = call.param("page_size"); !asked.empty()) size = std::min(size, std::stoul(asked));
    json list = json::array();
    for (size_t i = start; i < matching.size() && i < start + size; ++i) list.push_back(shipment_object(*matching[i]));
    // With 95 matches and pages of 40 the pages start at 0, 40 and 80. The last has no Link
    // header, since 80 + 40 passes 95, and that is how a caller knows it is done.
    if (start + size < matching.size()) {
      std::string next = "http://" + http.host() + ":" + std::to_string(http.port()) +
                         "/api/v3/shipments?cursor=" + percent_encoded(fake_base64_encode("o=" + std::to_string(start + size)));
      if (!reference.empty()) next += "&external_reference_id=" + reference;
      res.set_header("Link", "<" + next + ">; rel=\"next\"");
    }
    send_json(res, 200, {{"data", list}});
  }

  // This read has a side effect: it is what settles a queued cancellation. The look-up does not,
  // and goes on showing CANCELLATION_REQUESTED until someone asks here.
  void get_shipment(httplib::Response& res, const std::string& shipment_id) {
    std::lock_guard lock(mutex);
    auto it = shipment_parcel.find(shipment_id);
    if (it == shipment_parcel.end() || parcels[it->second].deleted)
      return send_json(res, 404, sendcloud_error("Shipment not found.", std::nullopt, "not_found"));
    Purchase& p = parcels[it->second];
    json answer = {{"data", shipment_object(p)}};
    // An accepted cancellation is done (or refused by the carrier) by the
    // time anyone asks again.
    if (p.parcel_status == "CANCELLATION_REQUESTED") {
      // The status leaves CANCELLATION_REQUESTED either way, so this branch runs once per request
      // and the id is noted as cancelled only once.
      p.parcel_status = cancel_mode == CancelMode::AsyncRefused ? "READY_TO_SEND" : "CANCELLED";
      if (p.parcel_status == "CANCELLED") {
        p.cancelled = true;
        cancelled_ids.push_back(shipment_id);
      }
      // Built again because the first answer holds copies of the old status.
      answer = {{"data", shipment_object(p)}};
    }
    send_json(res, 200, answer);
  }

  // Only a deleted parcel is refused; a cancelled one still gets its label. The Accept header must
  // match one of the two types exactly, otherwise the answer is 406.
  void label(const FakeCall& call, httplib::Response& res, const std::string& parcel_id) {
    std::lock_guard lock(mutex);
    auto it = parcels.find(parcel_id);
    if (it == parcels.end() || it->second.deleted)
      return send_json(res, 404, sendcloud_error("Parcel not found.", std::nullopt, "not_found"));
    const std::string accept = call.header("accept");
    // PDF labels come at 72 dpi only; ZPL ignores the parameter.
    if (accept == "application/pdf" && !call.param("dpi").empty() && call.param("dpi") != "72")
      return send_json(res, 400, sendcloud_error("Only 72 dpi is valid for PDF documents.", "/dpi"));
    const std::string line1 = "LS " + it->second.carrier + " " + parcel_id, line2 = it->second.tracking;
    if (accept == "application/pdf") {
      res.status = 200;
      return res.set_content(label_pdf(line1, line2), "application/pdf");
    }
    if (accept == "application/zpl") {
      res.status = 200;
      return res.set_content(label_zpl(line1, line2), "application/zpl");
    }
    send_json(res, 406, sendcloud_error("Accept must be application/pdf or application/zpl."));
  }

  // The outcome depends on the mode alone, not on the parcel's status. A refusal also comes with
  // HTTP 200, so a caller must read "status" in the body to tell it from a success.
  void cancel(httplib::Response& res, const std::string& shipment_id) {
    std::lock_guard lock(mutex);
    auto it = shipment_parcel.find(shipment_id);
    if (it == shipment_parcel.end() || parcels[it->second].deleted)
      return send_json(res, 404, sendcloud_error("Shipment not found.", std::nullopt, "not_found"));
    Purchase& p = parcels[it->second];
    switch (cancel_mode) {
      case CancelMode::Immediate:
        p.cancelled = true;
        p.parcel_status = "CANCELLED";
        cancelled_ids.push_back(shipment_id);
        return send_json(res, 200, {{"data", {{"status", "cancelled"}, {"message", "Shipment has been cancelled"}}}});
      case CancelMode::Async:
      case CancelMode::AsyncRefused:
        // The flag `cancelled` stays false, so live_labels() keeps listing the shipment until
        // get_shipment() settles the request.
        p.parcel_status = "CANCELLATION_REQUESTED";
        return send_json(res, 202,
                         {{"data", {{"status", "queued"}, {"message", "Shipment cancellation has been queued"}}}});
      case CancelMode::Refused:
        return send_json(res, 200,
                         {{"data", {{"status", "failed"}, {"message", "Carrier does not allow cancellation"}}}});
    }
  }

  void create_pickup(const FakeCall& call, httplib::Response& res) {
    const json body = json::parse(call.body, nullptr, false);
    // Of the time slots only the first is checked, and it needs both a start and an end.
    if (!body.is_object() || !text_at(body, {"carrier_code"}) || !body.value("time_slots", json()).is_array() ||
        body["time_slots"].empty() || !text_at(body["time_slots"][0], {"start_at"}) ||
        !text_at(body["time_slots"][0], {"end_at"}) || !body.value("items", json()).is_array() ||
        body["items"].empty() || !text_at(body, {"address", "address_line_1"}))
      return send_json(res, 400, sendcloud_error("carrier_code, address, time_slots and items are required."));
    std::lock_guard lock(mutex);
    // Taken from the count before the body is added: the first pickup is "981", the next "982".
    // The list never shrinks, so the ids do not repeat.
    const std::string id = std::to_string(981 + static_cast<int>(pickup_bodies.size()));
    booked[id] = Pickup{new_pickup_status, std::nullopt, body["carrier_code"]};
    pickup_bodies.push_back(body);
    send_json(res, 201,
              {{"data",
                {{"id", std::stoll(id)},
                 {"status", new_pickup_status},
                 {"carrier_code", body["carrier_code"]},
                 {"tracking_number", nullptr}}}});
  }

  void get_pickup(httplib::Response& res, const std::string& id) {
    std::lock_guard lock(mutex);
    auto it = booked.find(id);
    if (it == booked.end()) return send_json(res, 404, sendcloud_error("Pickup not found.", std::nullopt, "not_found"));
    json data = {{"id", std::stoll(id)}, {"status", it->second.status}, {"carrier_code", it->second.carrier}};
    // Both branches are made json, as the conditional operator needs one common type.
    data["tracking_number"] = it->second.tracking ? json(*it->second.tracking) : json(nullptr);
    send_json(res, 200, {{"data", data}});
  }
};

// The options differ in shape on purpose of coverage: one has no quotes, one costs "0.00", one
// gives its price as the number 4.5 instead of a string, and one states its weights in grams.
std::vector<nlohmann::json> FakeSendcloud::standard_options() {
  const auto kg = [](const char* min, const char* max, const char* unit = "kg") {
    return json{{"min", {{"value", min}, {"unit", unit}}}, {"max", {{"value", max}, {"unit", unit}}}};
  };
  // Takes json, not a string, so that a price can be given as text or as a number.
  const auto quote = [](json value) {
    return json::array({{{"price", {{"total", {{"value", std::move(value)}, {"currency", "EUR"}}}}}}});
  };
  return {
      {{"code", "dhl:paket/2kg"},
       {"name", "DHL Paket bis 2 kg"},
       {"carrier", {{"code", "dhl"}, {"name", "DHL"}}},
       {"weight", kg("0.001", "2.000")},
       {"quotes", quote("4.99")}},
      {{"code", "dhl_express:worldwide"},
       {"name", "DHL Express Worldwide"},
       {"carrier", {{"code", "dhl_express"}, {"name", "DHL Express"}}},
       {"weight", kg("0.001", "70.000")}},
      {{"code", "sendcloud:letter"},
       {"name", "Unstamped letter"},
       {"carrier", {{"code", "sendcloud"}, {"name", "Sendcloud"}}},
       {"weight", kg("0.001", "2.000")},
       {"quotes", quote("0.00")}},
      {{"code", "dpd:classic"},
       {"name", "DPD Classic"},
       {"carrier", {{"code", "dpd"}, {"name", "DPD"}}},
       {"weight", kg("0.001", "31.500")},
       {"quotes", quote(4.5)}},
      {{"code", "hermes_de:paeckchen"},
       {"name", "Hermes Päckchen"},
       {"carrier", {{"code", "hermes_de"}, {"name", "Hermes"}}},
       {"weight", kg("1", "25000", "g")},
       {"quotes", quote("3.89")}},
      {{"code", "deutsche_post:warenpost"},
       {"name", "Warenpost National"},
       {"carrier", {{"code", "deutsche_post"}, {"name", "Deutsche Post"}}},
       {"weight", kg("0.001", "1.000")},
       {"quotes", quote("2.70")}},
  };
}

// Registers all routes first and starts the server last. The handlers keep a reference to the
// Impl, whose heap address is fixed, and the switches capture `this`, so the object must stay
// where it was built.
FakeSendcloud::FakeSendcloud(int port, std::string host) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  const std::string api(kApi);
  d.http.routes().Post(api + "/shipping-options", [&d](const auto& req, auto& res) {
    d.serve(Endpoint::ShippingOptions, req, res, [&d](const FakeCall& c, auto& r) { d.shipping_options(c, r); });
  });
  d.http.routes().Post(api + "/shipments/announce", [&d](const auto& req, auto& res) {
    d.serve(Endpoint::Announce, req, res, [&d](const FakeCall& c, auto& r) { d.announce(c, r); });
  });
  d.http.routes().Get(api + "/shipments", [&d](const auto& req, auto& res) {
    d.serve(Endpoint::FindShipments, req, res, [&d](const FakeCall& c, auto& r) { d.find_shipments(c, r); });
  });
  // The group takes exactly one path segment, so a longer path such as a label's does not match
  // here. The id is copied into a string that the inner lambda then owns.
  d.http.routes().Get(api + R"(/shipments/([^/]+))", [&d](const auto& req, auto& res) {
    const std::string id = req.matches[1];
    d.serve(Endpoint::GetShipment, req, res, [&d, id](const FakeCall&, auto& r) { d.get_shipment(r, id); });
  });
  d.http.routes().Get(api + R"(/parcels/([^/]+)/documents/label)", [&d](const auto& req, auto& res) {
    const std::string id = req.matches[1];
    d.serve(Endpoint::Label, req, res, [&d, id](const FakeCall& c, auto& r) { d.label(c, r, id); });
  });
  d.http.routes().Post(api + R"(/shipments/([^/]+)/cancel)", [&d](const auto& req, auto& res) {
    const std::string id = req.matches[1];
    d.serve(Endpoint::Cancel, req, res, [&d, id](const FakeCall&, auto& r) { d.cancel(r, id); });
  });
  d.http.routes().Post(api + "/pickups", [&d](const auto& req, auto& res) {
    d.serve(Endpoint::CreatePickup, req, res, [&d](const FakeCall& c, auto& r) { d.create_pickup(c, r); });
  });
  d.http.routes().Get(api + R"(/pickups/([^/]+))", [&d](const auto& req, auto& res) {
    const std::string id = req.matches[1];
    d.serve(Endpoint::GetPickup, req, res, [&d, id](const FakeCall&, auto& r) { d.get_pickup(r, id); });
  });
  // The fake's own switches, for tests that drive it from another process
  // (the browser tests): faults, the offered options, what it sold.
  d.http.routes().Post("/__fake/fault", [this](const httplib::Request& req, httplib::Response& res) {
    // The switches call neither serve() nor authorized(), so they need no credentials and no fault
    // can block them.
    static const std::map<std::string, Endpoint> kEndpoints = {{"shipping_options", Endpoint::ShippingOptions},
                                                               {"announce", Endpoint::Announce},
                                                               {"label", Endpoint::Label},
                                                               {"cancel", Endpoint::Cancel},
                                                               {"create_pickup", Endpoint::CreatePickup},
                                                               {"get_pickup", Endpoint::GetPickup},
                                                               {"find_shipments", Endpoint::FindShipments},
                                                               {"get_shipment", Endpoint::GetShipment}};
    const json body = json::parse(req.body, nullptr, false);
    auto it = body.is_object() ? kEndpoints.find(body.value("endpoint", "")) : kEndpoints.end();
    if (it == kEndpoints.end()) return impl_->send_json(res, 400, {{"error", "unknown endpoint"}});
    // Members that are absent keep the defaults given here. {"endpoint": "announce", "status":
    // 503, "times": 1} makes the next announcement fail once. The setter locks, so the mutex must
    // not be held here.
    set_fault(it->second, {.status = body.value("status", 0),
                           .body = body.value("body", ""),
                           .delay = std::chrono::milliseconds(body.value("delay_ms", 0)),
                           .malformed_json = body.value("malformed_json", false),
                           .after_work = body.value("after_work", false),
                           .times = body.value("times", -1),
                           .after = body.value("after", 0)});
    impl_->send_json(res, 200, {{"ok", true}});
  });
  d.http.routes().Post("/__fake/options", [this](const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_array()) return impl_->send_json(res, 400, {{"error", "a list of options expected"}});
    // The new list replaces the old one whole, and its entries are taken unchecked.
    set_options(body.get<std::vector<json>>());
    impl_->send_json(res, 200, {{"ok", true}});
  });
  d.http.routes().Post("/__fake/cancel_mode", [this](const httplib::Request& req, httplib::Response& res) {
    static const std::map<std::string, CancelMode> kModes = {{"immediate", CancelMode::Immediate},
                                                             {"async", CancelMode::Async},
                                                             {"async_refused", CancelMode::AsyncRefused},
                                                             {"refused", CancelMode::Refused}};
    const json body = json::parse(req.body, nullptr, false);
    auto it = body.is_object() ? kModes.find(body.value("mode", "")) : kModes.end();
    if (it == kModes.end()) return impl_->send_json(res, 400, {{"error", "unknown mode"}});
    set_cancel_mode(it->second);
    impl_->send_json(res, 200, {{"ok", true}});
  });
  d.http.routes().Post("/__fake/delete_shipment", [this](const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.value("shipment_id", json()).is_string())
      return impl_->send_json(res, 400, {{"error", "shipment_id expected"}});
    delete_shipment(body["shipment_id"]);
    impl_->send_json(res, 200, {{"ok", true}});
  });
  d.http.routes().Post("/__fake/reset", [this](const httplib::Request&, httplib::Response& res) {
    // Resets faults, cancel mode and options only. Purchases, pickups, used references and the
    // look-up settings stay as they are.
    clear_faults();
    set_cancel_mode(CancelMode::Immediate);
    set_options(standard_options());
    impl_->send_json(res, 200, {{"ok", true}});
  });
  d.http.routes().Get("/__fake/sold", [this](const httplib::Request&, httplib::Response& res) {
    // Each of the four calls takes the lock itself, so it must not be held around them.
    impl_->send_json(
        res, 200,
        {{"purchases", purchases()}, {"pickups", pickups()}, {"cancelled", cancelled()}, {"live", live_labels()}});
  });
  // Everything else is logged and answered 404, so a wrong path shows in the log.
  d.http.start(std::move(host), port, [&d](const httplib::Request& req, httplib::Response& res) {
    d.record(req);
    d.send_json(res, 404, sendcloud_error("Not found.", std::nullopt, "not_found"));
  });
}

// Defined here because the unique_ptr needs the complete Impl to destroy it.
FakeSendcloud::~FakeSendcloud() = default;

int FakeSendcloud::port() const { return impl_->http.port(); }
std::string FakeSendcloud::base_url() const {
  return "http://" + impl_->http.host() + ":" + std::to_string(port()) + std::string(kApi);
}

// Both keys change under one lock, so authorized() never compares a new public key with an old
// secret one.
void FakeSendcloud::set_credentials(std::string public_key, std::string secret_key) {
  std::lock_guard lock(impl_->mutex);
  impl_->public_key = std::move(public_key);
  impl_->secret_key = std::move(secret_key);
}
// Affects later requests only; a purchase already made keeps the carrier and code it copied.
void FakeSendcloud::set_options(std::vector<nlohmann::json> options) {
  std::lock_guard lock(impl_->mutex);
  impl_->options = std::move(options);
}
void FakeSendcloud::set_new_pickup_status(std::string status) {
  std::lock_guard lock(impl_->mutex);
  impl_->new_pickup_status = std::move(status);
}
void FakeSendcloud::set_pickup_state(const std::string& pickup_id, std::string status,
                                     std::optional<std::string> tracking) {
  std::lock_guard lock(impl_->mutex);
  // An id not booked before gets a new entry with an empty carrier code. It should be numeric, as
  // get_pickup() turns it into a number. Passing no tracking number clears an earlier one.
  auto& p = impl_->booked[pickup_id];
  p.status = std::move(status);
  p.tracking = std::move(tracking);
}
void FakeSendcloud::set_cancel_mode(CancelMode mode) {
  std::lock_guard lock(impl_->mutex);
  impl_->cancel_mode = mode;
}
void FakeSendcloud::set_lookup_page_size(int size) {
  std::lock_guard lock(impl_->mutex);
  // At least 1: with a page size of 0 the next link would point to the same position again and a
  // caller following it would never finish.
  impl_->lookup_page_size = static_cast<size_t>(std::max(1, size));
}
// While on, the look-up returns every visible purchase whatever reference was asked for, so a test
// can see whether the caller compares the references itself.
void FakeSendcloud::set_lookup_ignores_filter(bool ignores) {
  std::lock_guard lock(impl_->mutex);
  impl_->lookup_ignores_filter = ignores;
}
// Marks purchases made from now on; switching it off does not reveal the earlier ones, which takes
// list_hidden_purchases().
void FakeSendcloud::set_new_purchases_hidden(bool hidden) {
  std::lock_guard lock(impl_->mutex);
  impl_->new_purchases_hidden = hidden;
}
void FakeSendcloud::list_hidden_purchases() {
  std::lock_guard lock(impl_->mutex);
  for (auto& [id, p] : impl_->parcels) p.hidden = false;
}
// Finds the purchase by its external reference, so one made without a reference cannot be reached.
// Setting "CANCELLATION_REQUESTED" here makes the next get_shipment() settle it by the current
// cancel mode.
void FakeSendcloud::set_parcel_status(const std::string& reference, std::string status) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->references.find(reference);
  if (it == impl_->references.end()) throw std::invalid_argument("no purchase under " + reference);
  impl_->parcels[it->second].parcel_status = std::move(status);
}
void FakeSendcloud::set_fault(Endpoint endpoint, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier fault of the endpoint together with what was left of its counts.
  impl_->faults[endpoint] = std::move(fault);
}
void FakeSendcloud::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}
// The log belongs to the server object, so the mutex of this state is not taken.
std::vector<FakeCall> FakeSendcloud::calls() const { return impl_->http.calls(); }
std::vector<FakeCall> FakeSendcloud::calls_to(std::string_view path_prefix) const {
  return impl_->http.calls_to(path_prefix);
}
// The bodies of accepted announcements as sent, oldest first; cancelling or deleting a shipment
// does not remove its entry.
std::vector<nlohmann::json> FakeSendcloud::purchases() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->purchase_bodies;
}
std::vector<nlohmann::json> FakeSendcloud::pickups() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pickup_bodies;
}
std::vector<std::string> FakeSendcloud::cancelled() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->cancelled_ids;
}
// Shipment ids in the order of purchase, without the cancelled and deleted ones. Hidden purchases
// are included, so a test can see a label that the look-up does not yet list.
std::vector<std::string> FakeSendcloud::live_labels() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<const Purchase*> live;
  for (const auto& [id, p] : impl_->parcels)
    if (!p.cancelled && !p.deleted) live.push_back(&p);
  std::sort(live.begin(), live.end(), [](auto* a, auto* b) { return a->serial < b->serial; });
  std::vector<std::string> out;
  for (const Purchase* p : live) out.push_back(p->shipment_id);
  return out;
}
// Only sets the flag. The shipment is then answered 404, but its reference stays taken, so
// announcing it again still gets 409.
void FakeSendcloud::delete_shipment(const std::string& shipment_id) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->shipment_parcel.find(shipment_id);
  if (it == impl_->shipment_parcel.end()) throw std::invalid_argument("no shipment " + shipment_id);
  impl_->parcels[it->second].deleted = true;
}

}  // namespace pw::test
