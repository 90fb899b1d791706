#pragma once
// A fake Sendcloud (API v3) on a loopback port: the connection check and the
// shipping options with prices, the shipment announcement (label purchase)
// answered 201 in v3's shape (the carrier on the shipment, the order value
// echoed, a repeated external reference refused with 409), the shipment
// lookup by id and by external reference (paged by cursor, as v3 pages; the
// shipments carry their addresses and parcel weights), the label file as PDF (72 dpi
// only) and as ZPL, the cancellation (at once or asynchronous), and carrier
// pickups with their state. It checks the Basic credentials and the request bodies
// the program sends, answers with Sendcloud's error bodies, and keeps a log
// of every call and of the purchases it accepted, so a test can count them.
// Tests switch faults on (refusals, 5xx, slow or missing answers, broken
// JSON), in process or over its control paths under /__fake/ (fault,
// options, cancel_mode, delete_shipment, reset, sold) from another process; the same server runs alone as
// the local mock (make mock-sendcloud).
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_call.h"

namespace pw::test {

class FakeSendcloud {
 public:
  enum class Endpoint { ShippingOptions, Announce, Label, Cancel, CreatePickup, GetPickup, FindShipments, GetShipment };

  // How a cancellation goes: done at once (200 "cancelled"), accepted and
  // finished by the next look at the shipment (202 "queued"), accepted and
  // then refused by the carrier, or refused at once (200 "failed").
  enum class CancelMode { Immediate, Async, AsyncRefused, Refused };
  void set_cancel_mode(CancelMode mode);

  // What an endpoint does instead of its normal answer: the first `after`
  // calls pass untouched, then `times` calls (-1: until cleared) get the
  // fault. With `after_work` the endpoint first does its real work (a
  // purchase is recorded, a pickup booked) and only then answers with the
  // fault: the answer that never comes after Sendcloud acted.
  struct Fault {
    int status = 0;  // 0: the normal status
    std::string body;
    std::chrono::milliseconds delay{0};
    bool malformed_json = false;  // a 2xx JSON text cut off in the middle
    bool after_work = false;
    int times = -1;
    int after = 0;
  };

  // port 0 picks a free one.
  explicit FakeSendcloud(int port = 0, std::string host = "127.0.0.1");
  ~FakeSendcloud();
  FakeSendcloud(const FakeSendcloud&) = delete;
  FakeSendcloud& operator=(const FakeSendcloud&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT/api/v3"

  // The key pair the fake accepts (HTTP Basic).
  static constexpr std::string_view kPublicKey = "pk-test-4f1c2a9e";
  static constexpr std::string_view kSecretKey = "sk-test-b83d71e0";
  void set_credentials(std::string public_key, std::string secret_key);

  // The options /shipping-options answers, in this order.
  void set_options(std::vector<nlohmann::json> options);
  // Six options of four carriers in no price order: DHL, DPD (price as a
  // JSON number), Hermes (weights in grams), DHL Express (no price, own
  // contract), Deutsche Post Warenpost and Sendcloud's test letter.
  static std::vector<nlohmann::json> standard_options();

  // The status new pickups get ("CREATED" confirms at once) and the state a
  // booked pickup reports from now on.
  void set_new_pickup_status(std::string status);
  void set_pickup_state(const std::string& pickup_id, std::string status, std::optional<std::string> tracking);

  // The look-up by external reference (GET /shipments): at most this many
  // shipments a page (the next page announced in a Link header, as v3
  // pages), and, to play a broken answer, every shipment of the account
  // whatever the filter asks.
  void set_lookup_page_size(int size);
  void set_lookup_ignores_filter(bool ignores);
  // Purchases made while this is on are taken (their reference refused when
  // sent again) but not listed by the look-up, until list_hidden_purchases.
  void set_new_purchases_hidden(bool hidden);
  void list_hidden_purchases();
  // The parcel status of the shipment bought under a reference ("CANCELLED",
  // "ANNOUNCEMENT_FAILED", …), as the look-up and GET /shipments/{id} show it.
  void set_parcel_status(const std::string& reference, std::string status);

  void set_fault(Endpoint endpoint, Fault fault);
  void clear_faults();

  // The call log, oldest first; calls_to filters by path prefix (after /api/v3).
  std::vector<FakeCall> calls() const;
  std::vector<FakeCall> calls_to(std::string_view path_prefix) const;
  // Accepted announcements (bought labels) and pickups: their request bodies.
  std::vector<nlohmann::json> purchases() const;
  std::vector<nlohmann::json> pickups() const;
  // Sendcloud shipment ids whose label was cancelled.
  std::vector<std::string> cancelled() const;
  // The labels valid at Sendcloud now (bought, neither cancelled nor
  // deleted): their Sendcloud shipment ids, in the order of purchase.
  std::vector<std::string> live_labels() const;
  // The seller deletes the shipment in Sendcloud's panel (after cancelling
  // it there, or not): from now on every question about it, its cancellation
  // and its label are answered 404, and its label no longer counts as live.
  void delete_shipment(const std::string& shipment_id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pw::test
