// Carrier pickups: the time window across clock changes, the waiting
// shipments per carrier, booking against the fake Sendcloud (also two
// bookings at once), and the stored pickups with refresh and discard.
#include "shipping/pickups.h"

#include <gtest/gtest.h>

#include <future>

#include "fakes/test_clock.h"
#include "shipping/pickup_window.h"
#include "shipping_fixture.h"

namespace pw {
namespace {

using test::FakeSendcloud;
using namespace std::chrono;
using namespace std::chrono_literals;

// Builds the expected instants straight from calendar parts in UTC, without any time zone lookup,
// so they stay the same whatever TZ is set to.
UtcTime utc(int y, unsigned m, unsigned d, int h, int min) {
  return UtcTime{sys_days{year{y} / m / d} + hours{h} + minutes{min}};
}

TEST(PickupWindow, LocalTimesAcrossClockChanges) {
  // The results depend on TZ, so the zone is pinned here rather than taken from the machine
  // running the test.
  test::ScopedEnv berlin("TZ", "Europe/Berlin");
  struct Case {
    int y;
    unsigned m, d;
    int h, min;
    // Without a value, the local time must be refused because it names no instant or two.
    std::optional<UtcTime> utc_time;
  } cases[] = {
      {2026, 7, 15, 9, 0, utc(2026, 7, 15, 7, 0)},
      {2026, 1, 15, 9, 0, utc(2026, 1, 15, 8, 0)},
      {2026, 1, 1, 0, 30, utc(2025, 12, 31, 23, 30)},
      {2026, 3, 29, 2, 30, std::nullopt},   // skipped when the clocks go forward
      {2026, 10, 25, 2, 30, std::nullopt},  // repeated when they go back
      {2026, 3, 29, 1, 59, utc(2026, 3, 29, 0, 59)},
      {2026, 3, 29, 3, 0, utc(2026, 3, 29, 1, 0)},
      {2026, 10, 25, 1, 59, utc(2026, 10, 24, 23, 59)},
      {2026, 10, 25, 3, 0, utc(2026, 10, 25, 2, 0)},
  };
  // Berlin is at UTC+2 in July, so 09:00 is 07:00 UTC, and at UTC+1 in January, so 09:00 is 08:00
  // UTC. The edges of the changes must still resolve: on 29 March 01:59 and 03:00 are one minute
  // apart in UTC (00:59 and 01:00), on 25 October two hours and one minute (23:59 the day before
  // and 02:00).
  for (const auto& c : cases) {
    auto r = shipping::resolve_local_time(year{c.y} / c.m / c.d, hours{c.h} + minutes{c.min});
    if (c.utc_time) {
      ASSERT_TRUE(r) << c.d << "." << c.m << ". " << c.h << ":" << c.min;
      EXPECT_EQ(*r, *c.utc_time) << c.d << "." << c.m << ". " << c.h << ":" << c.min;
    } else {
      // The assertion has to stop the test here, since the next line reads the error, which only a
      // failed result has.
      ASSERT_FALSE(r) << c.d << "." << c.m << ". " << c.h << ":" << c.min;
      EXPECT_EQ(r.error().text(), "Zeitfenster liegt in einer ungültigen Zeitumstellung.");
    }
  }
  {
    test::ScopedEnv tokyo("TZ", "Asia/Tokyo");  // no daylight-saving time
    // 02:30 on 29 March does not exist in Berlin but does in Tokyo. At UTC+9 it falls on the
    // previous day, 17:30 UTC.
    EXPECT_EQ(*shipping::resolve_local_time(year{2026} / 3 / 29, 2h + 30min), utc(2026, 3, 28, 17, 30));
  }
  // An unknown zone name must be an error. Falling back to UTC would shift a pickup window by
  // hours without anyone noticing.
  test::ScopedEnv nowhere("TZ", "Mars/Olympus_Mons");
  EXPECT_FALSE(shipping::resolve_local_time(year{2026} / 7 / 1, 9h));
}

TEST(PickupWindow, DateAndTimeTextsAndNextWorkingDay) {
  // Covers a day and a month that do not exist, a two-digit year, a trailing blank, empty text,
  // wrong separators and a missing day. The whole text has to match, not just its beginning.
  for (const char* bad : {"2026-02-30", "2026-13-01", "26-05-01", "2026-05-01 ", "", "2026/05/01", "2026-5-"})
    EXPECT_FALSE(shipping::parse_pickup_date(bad)) << bad;
  // Month and day may have one digit, and 29 February is accepted because 2028 is a leap year.
  EXPECT_EQ(shipping::parse_pickup_date("2028-2-29"), year{2028} / 2 / 29);
  // 24:00 is out of range, so a window cannot end at midnight that way. Missing minutes, minute
  // 60, seconds, a sign, a stray letter and a leading blank are refused too.
  for (const char* bad : {"24:00", "9", "09:60", "09:00:00", "-1:00", "9:5x", " 09:00"})
    EXPECT_FALSE(shipping::parse_time_of_day(bad)) << bad;
  EXPECT_EQ(shipping::parse_time_of_day("9:05"), 9h + 5min);
  EXPECT_EQ(shipping::parse_time_of_day("23:59"), 23h + 59min);

  test::ScopedEnv berlin("TZ", "Europe/Berlin");
  struct Day {
    UtcTime now;
    const char* next;
  } days[] = {
      {utc(2026, 5, 8, 21, 30), "2026-05-11"},    // Friday evening
      {utc(2026, 5, 8, 22, 30), "2026-05-11"},    // already Saturday in Berlin
      {utc(2026, 5, 10, 12, 0), "2026-05-11"},    // Sunday
      {utc(2026, 5, 11, 8, 0), "2026-05-12"},     // Monday
      {utc(2026, 12, 31, 23, 30), "2027-01-04"},  // already Friday the 1st in Berlin
  };
  // The result is strictly after today's local date, so Monday gives Tuesday. 22:30 UTC on Friday
  // 8 May is 00:30 on Saturday in Berlin, yet both give Monday the 11th. The last case does depend
  // on the zone: counted in UTC it would still be Thursday and give Friday, 1 January.
  for (const auto& d : days) EXPECT_EQ(shipping::next_working_day(d.now), d.next);
}

// Waiting: dhl 1 and 3 (2 parcels, 1.2 kg), dpd 4 (2 kg), gls 5 (no pickup
// service). Not waiting: a cancelled one, one bought elsewhere, one without
// carrier, one already on a pickup.
class Pickups : public test::ShippingTest {
 protected:
  // Pickup 50 is inserted before shipment 9, which refers to it. Its fixed id also makes the next
  // bookings 51 and 52, numbers the tests below rely on. It has no provider id, which the refresh
  // test needs. Shipment 3 has no weight but still counts as a parcel.
  Pickups() {
    exec_sql(R"SQL(
      UPDATE shipments SET status = 'purchased', provider = 'sendcloud', carrier = 'dhl' WHERE id = 1;
      INSERT INTO pickups (id, provider, carrier_code, start_at, end_at, parcel_count, total_weight_kg)
        VALUES (50, 'sendcloud', 'dpd', '2026-01-02 08:00:00', '2026-01-02 16:00:00', 1, 1);
      INSERT INTO shipments (id, buyer_id, status, provider, carrier, weight_kg, pickup_id) VALUES
        (3, 1, 'printed', 'sendcloud', 'dhl', NULL, NULL),
        (4, 1, 'reported', 'sendcloud', 'dpd', 2, NULL),
        (5, 1, 'purchased', 'sendcloud', 'gls', 0.5, NULL),
        (6, 1, 'cancelled', 'sendcloud', 'dhl', 1, NULL),
        (7, 1, 'purchased', NULL, 'dhl', 1, NULL),
        (8, 1, 'purchased', 'sendcloud', '', 1, NULL),
        (9, 1, 'purchased', 'sendcloud', 'dpd', 1, 50);
    )SQL");
  }
  // The date lies in summer time, so 09:00 to 17:00 in Berlin is expected as 07:00 to 15:00 UTC.
  static std::string future_day() { return "2099-06-15"; }  // a Monday, far ahead
  // Without a list the "carriers" argument is left out, which books every waiting carrier; an
  // empty list would select none. The command itself succeeds even if a carrier refuses, so
  // failures have to be read from the outcome entries.
  json book(std::optional<std::vector<std::string>> carriers = std::nullopt) {
    nlohmann::json args = {{"date", future_day()}, {"from", "09:00"}, {"until", "17:00"}};
    if (carriers) args["carriers"] = *carriers;
    return call_ok("create_pickups", args);
  }
  // An unlinked shipment gives "frei" instead of NULL, so both states can be compared as plain
  // text.
  std::string linked(int64_t shipment) {
    return sql_text("SELECT coalesce(CAST(pickup_id AS TEXT), 'frei') FROM shipments WHERE id = " +
                    std::to_string(shipment));
  }
};

TEST_F(Pickups, PreviewGroupsTheWaitingShipmentsWithoutAnyServer) {
  // With the key gone Sendcloud is not set up, and the preview still has to work, because it reads
  // only local data.
  exec_sql("DELETE FROM settings WHERE key = 'sendcloud_public_key'");
  const json preview = call_ok("pickup_preview");
  // gls stays in the preview although it offers no pickup; "supported" tells the two cases apart.
  // The comparison as text also fixes the order of groups and keys.
  EXPECT_EQ(to_compact(preview["groups"]),
            R"([{"carrier_code":"dhl","shipment_ids":[1,3],"parcel_count":2,"total_weight_kg":1.2,"supported":true},)"
            R"({"carrier_code":"dpd","shipment_ids":[4],"parcel_count":1,"total_weight_kg":2.0,"supported":true},)"
            R"({"carrier_code":"gls","shipment_ids":[5],"parcel_count":1,"total_weight_kg":0.5,"supported":false}])");
  // The date depends on the current day, so only the length of YYYY-MM-DD is checked.
  EXPECT_EQ(preview["suggested_date"].get<std::string>().size(), 10u);
  EXPECT_EQ(preview["sender_ok"], true);
  // An incomplete sender address only turns the flag off; the preview itself does not fail.
  exec_sql("UPDATE settings SET value = '' WHERE key = 'sender_street'");
  EXPECT_EQ(call_ok("pickup_preview")["sender_ok"], false);
  EXPECT_TRUE(sendcloud.calls().empty());
}

TEST_F(Pickups, OneBookingPerSupportedCarrier) {
  const json outcomes = book();
  // gls gets an outcome of its own but no pickup row and no request, hence the null id and only
  // two requests below.
  EXPECT_EQ(to_compact(outcomes),
            R"([{"carrier_code":"dhl","ok":true,"message":"Abholung für 2 Pakete angemeldet und an den Spediteur übermittelt.",)"
            R"("pickup_id":51},{"carrier_code":"dpd","ok":true,)"
            R"("message":"Abholung für 1 Paket angemeldet und an den Spediteur übermittelt.","pickup_id":52},)"
            R"({"carrier_code":"gls","ok":false,"message":"keine Abholung möglich — 1 Sendung selbst )"
            R"(einliefern (Briefkasten/Filiale).","pickup_id":null}])");
  const auto sent = sendcloud.pickups();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["carrier_code"], "dhl");
  EXPECT_EQ(sent[0]["reference"], "LS-2099-06-15-dhl");
  EXPECT_EQ(sent[0]["time_slots"][0]["start_at"], "2099-06-15T07:00:00Z");  // 09:00 in Berlin summer time
  EXPECT_EQ(sent[0]["time_slots"][0]["end_at"], "2099-06-15T15:00:00Z");
  EXPECT_EQ(sent[0]["items"][0]["quantity"], 2);
  // The weight is sent as text with two decimals, so 1.2 kg becomes "1.20".
  EXPECT_EQ(sent[0]["items"][0]["total_weight"]["value"], "1.20");
  EXPECT_EQ(sent[0]["address"]["address_line_1"], "Marktplatz");
  // Both new pickups start at the same time and the higher id comes first, so dpd (52) is at index
  // 0 and dhl (51) at index 1. The creation time is read back from the row because it changes with
  // each run.
  EXPECT_EQ(to_compact(call_ok("list_pickups")[1]),
            R"({"id":51,"provider":"sendcloud","provider_pickup_id":"981","carrier_code":"dhl","status":"confirmed",)"
            R"("provider_status":"CREATED","start_at":"2099-06-15 07:00:00","end_at":"2099-06-15 15:00:00",)"
            R"("parcel_count":2,"total_weight_kg":1.2,"reference":"LS-2099-06-15-dhl","tracking_number":null,)"
            R"("error":null,"created_at":")" +
                sql_text("SELECT created_at FROM pickups WHERE id = 51") + R"("})");
  EXPECT_EQ(linked(1), "51");
  EXPECT_EQ(linked(3), "51");
  EXPECT_EQ(linked(4), "52");
  EXPECT_EQ(linked(5), "frei");

  // The letters still wait; the booked carriers do not.
  EXPECT_EQ(book()[0]["carrier_code"], "gls");
  // Asking for a carrier with nothing left waiting fails the whole command instead of returning an
  // empty list.
  EXPECT_EQ(call_error("create_pickups",
                       {{"date", future_day()}, {"from", "09:00"}, {"until", "17:00"}, {"carriers", {"dhl"}}}),
            "Keine Sendungen mit gekauftem Label, die noch auf einen Abholauftrag warten.");
  EXPECT_EQ(sendcloud.pickups().size(), 2u);
}

TEST_F(Pickups, TwoBookingsAtOnceBookEachCarrierOnce) {
  // The fake books first and then holds its answer for 300 ms, which gives the second call time to
  // arrive while the first is still under way.
  sendcloud.set_fault(FakeSendcloud::Endpoint::CreatePickup, {.delay = 300ms, .after_work = true});
  const nlohmann::json args = {{"date", future_day()}, {"from", "09:00"}, {"until", "17:00"}};
  // The async policy forces a thread of its own. With the default policy a call could wait until
  // get() and the two would run one after the other.
  auto first = std::async(std::launch::async, [&] { return test::call(app(), "create_pickups", args); });
  auto second = std::async(std::launch::async, [&] { return test::call(app(), "create_pickups", args); });
  const Answer a = first.get(), b = second.get();
  ASSERT_EQ(a.status, Answer::Status::Ok) << a.json;
  ASSERT_EQ(b.status, Answer::Status::Ok) << b.json;
  EXPECT_EQ(sendcloud.pickups().size(), 2u);  // dhl and dpd, once each
  // The reference pattern leaves out the seeded pickup 50.
  EXPECT_EQ(*sql_int("SELECT count(*) FROM pickups WHERE reference LIKE 'LS-2099-%'"), 2);
  // One answer booked them, the other found only the letters left.
  EXPECT_EQ(json::parse(a.json).size() + json::parse(b.json).size(), 4u);
}

TEST_F(Pickups, BookingRefusalsAndAnswerlessBookings) {
  // The fault applies to one request only. A 422 is a definite refusal, so the new row goes away,
  // leaving just the seeded one, and the shipments are free again.
  sendcloud.set_fault(FakeSendcloud::Endpoint::CreatePickup,
                      {.status = 422, .body = R"({"errors":[{"detail":"Zeitfenster zu kurz"}]})", .times = 1});
  json outcomes = book(std::vector<std::string>{"dhl"});
  EXPECT_EQ(to_compact(outcomes),
            R"([{"carrier_code":"dhl","ok":false,"message":"Abholauftrag fehlgeschlagen (HTTP 422): )"
            R"(Zeitfenster zu kurz","pickup_id":null}])");
  EXPECT_EQ(linked(1), "frei");
  EXPECT_EQ(*sql_int("SELECT count(*) FROM pickups"), 1);

  // No answer after Sendcloud booked: the shipments stay on a row that says
  // so, and only a discard lets them be booked again.
  sendcloud.set_fault(FakeSendcloud::Endpoint::CreatePickup, {.delay = 3s, .after_work = true, .times = 1});
  outcomes = book(std::vector<std::string>{"dhl"});
  EXPECT_EQ(outcomes[0]["ok"], false);
  EXPECT_NE(outcomes[0]["message"].get<std::string>().find("Möglicherweise wurde die Abholung trotzdem angemeldet"),
            std::string::npos);
  // A failed outcome that still carries a pickup id marks a booking that may exist; a definite
  // refusal has null here.
  const int64_t row = outcomes[0]["pickup_id"];
  EXPECT_EQ(linked(1), std::to_string(row));
  const json stored = call_ok("list_pickups")[0];
  EXPECT_EQ(stored["provider_pickup_id"], nullptr);
  EXPECT_EQ(stored["status"], "requested");
  EXPECT_NE(stored["error"], nullptr);
  EXPECT_EQ(call_error("refresh_pickup", {{"pickupId", row}}), "Dieser Abholauftrag hat keine Anbieter-ID.");
  // dpd now leads the preview because the dhl shipments are still held by the uncertain row, which
  // guards against booking them twice.
  EXPECT_EQ(call_ok("pickup_preview")["groups"][0]["carrier_code"], "dpd");
  EXPECT_EQ(call_ok("discard_pickup", {{"pickupId", row}}), nullptr);
  EXPECT_EQ(call_ok("pickup_preview")["groups"][0]["carrier_code"], "dhl");

  // Answered, but without an id (or as a bare 5xx of a gateway): maybe
  // booked as well, never dropped.
  for (FakeSendcloud::Fault fault :
       {FakeSendcloud::Fault{.status = 201, .body = R"({"data":{"status":"CREATED"}})", .after_work = true, .times = 1},
        FakeSendcloud::Fault{.status = 504, .body = "", .after_work = true, .times = 1}}) {
    sendcloud.set_fault(FakeSendcloud::Endpoint::CreatePickup, fault);
    outcomes = book(std::vector<std::string>{"dhl"});
    EXPECT_EQ(outcomes[0]["ok"], false) << fault.status;
    EXPECT_NE(outcomes[0]["message"].get<std::string>().find("Möglicherweise wurde die Abholung trotzdem angemeldet"),
              std::string::npos)
        << outcomes[0]["message"];
    const int64_t maybe = outcomes[0]["pickup_id"];
    EXPECT_EQ(linked(1), std::to_string(maybe));
    // Frees the dhl shipments for the next round, which would otherwise find none waiting.
    EXPECT_EQ(call_ok("discard_pickup", {{"pickupId", maybe}}), nullptr);
  }
}

TEST_F(Pickups, WindowAndSetupChecks) {
  const auto refused = [&](std::string date, std::string from, std::string until) {
    return call_error("create_pickups", {{"date", date}, {"from", from}, {"until", until}});
  };
  EXPECT_EQ(refused("2099-02-30", "09:00", "17:00"), "Abholdatum fehlt oder ist ungültig (Format JJJJ-MM-TT).");
  EXPECT_EQ(refused("2099-06-15", "9 Uhr", "17:00"), "Zeitfenster-Beginn fehlt oder ist ungültig (Format HH:MM).");
  EXPECT_EQ(refused("2099-06-15", "09:00", "24:00"), "Zeitfenster-Ende fehlt oder ist ungültig (Format HH:MM).");
  EXPECT_EQ(refused("2099-06-15", "17:00", "09:00"), "Das Zeitfenster muss nach dem Beginn enden (z. B. 09:00–17:00).");
  EXPECT_EQ(refused("2099-06-15", "09:00", "09:00"), "Das Zeitfenster muss nach dem Beginn enden (z. B. 09:00–17:00).");
  // 02:30 is skipped on this day, so the start cannot be resolved.
  EXPECT_EQ(refused("2099-03-29", "02:30", "17:00"), "Zeitfenster liegt in einer ungültigen Zeitumstellung.");
  // The end lies in the repeated hour, but the order of the two times is checked first and decides
  // the message.
  EXPECT_EQ(refused("2099-10-25", "09:00", "02:30"), "Das Zeitfenster muss nach dem Beginn enden (z. B. 09:00–17:00).");
  EXPECT_EQ(refused("2020-06-15", "09:00", "17:00"), "Das Zeitfenster liegt in der Vergangenheit.");
  // An empty list is not the same as no list: it selects no carrier, so nothing is waiting.
  EXPECT_EQ(call_error(
                "create_pickups",
                {{"date", future_day()}, {"from", "09:00"}, {"until", "17:00"}, {"carriers", nlohmann::json::array()}}),
            "Keine Sendungen mit gekauftem Label, die noch auf einen Abholauftrag warten.");
  // Carrier codes are compared with case, so "DHL" does not match "dhl".
  EXPECT_EQ(call_error("create_pickups",
                       {{"date", future_day()}, {"from", "09:00"}, {"until", "17:00"}, {"carriers", {"DHL"}}}),
            "Keine Sendungen mit gekauftem Label, die noch auf einen Abholauftrag warten.");
  exec_sql("UPDATE settings SET value = '' WHERE key = 'sender_postal_code'");
  EXPECT_EQ(refused(future_day(), "09:00", "17:00"),
            "Absenderadresse fehlt. Bitte zuerst in den Einstellungen unter „Absender“ eintragen.");
  // The sender address is still incomplete here, yet the message is about Sendcloud, so the keys
  // are checked before the address.
  exec_sql("UPDATE settings SET value = '' WHERE key = 'sendcloud_public_key'");
  EXPECT_EQ(refused(future_day(), "09:00", "17:00"),
            "Sendcloud ist nicht eingerichtet. Public Key und Secret Key in den Einstellungen hinterlegen.");
  EXPECT_TRUE(sendcloud.calls().empty());

  // Only the end counts: a window that has begun but not ended is taken.
  test::store_sendcloud_keys(app());
  test::store_sender_address(app());
  test::TestClock clock{utc(2099, 6, 15, 10, 0)};  // 12:00 in Berlin
  app().use_clock(clock);
  // The end must lie after the current time: at 12:00 a window until 12:00 is over, while one
  // until 12:01 is accepted although it began at 09:00.
  EXPECT_EQ(shipping::create_pickups(app(), {"2099-06-15", "09:00", "12:00", std::nullopt}).error().text(),
            "Das Zeitfenster liegt in der Vergangenheit.");
  EXPECT_TRUE(shipping::create_pickups(app(), {"2099-06-15", "09:00", "12:01", std::vector<std::string>{"dpd"}}));
  // The test clock is a local that ends before the fixture's app does, so the app must not keep
  // using it.
  app().use_clock(Clock::system());
}

TEST_F(Pickups, RefreshDiscardAndList) {
  book(std::vector<std::string>{"dhl"});
  // The provider's status is stored in upper case whatever its spelling, and the app's own status
  // follows from it: CREATED gives confirmed, ANNOUNCING gives requested.
  sendcloud.set_pickup_state("981", "created", "PU-4711");
  json refreshed = call_ok("refresh_pickup", {{"pickupId", 51}});
  EXPECT_EQ(refreshed["status"], "confirmed");
  EXPECT_EQ(refreshed["provider_status"], "CREATED");
  EXPECT_EQ(refreshed["tracking_number"], "PU-4711");
  sendcloud.set_pickup_state("981", "ANNOUNCING", std::nullopt);
  refreshed = call_ok("refresh_pickup", {{"pickupId", 51}});
  EXPECT_EQ(refreshed["status"], "requested");
  EXPECT_EQ(refreshed["tracking_number"], "PU-4711");  // kept when the answer has none
  EXPECT_EQ(sendcloud.calls_to("/pickups/981").size(), 2u);
  sendcloud.set_fault(FakeSendcloud::Endpoint::GetPickup, {.status = 404, .body = "{}", .times = 1});
  EXPECT_EQ(call_error("refresh_pickup", {{"pickupId", 51}}),
            "Abholauftrag abfragen: Sendcloud kennt diese Sendung nicht mehr.");
  // The number 404 is just a pickup id that has no row here, not an HTTP status.
  EXPECT_EQ(call_error("refresh_pickup", {{"pickupId", 404}}), "Abholauftrag existiert nicht (mehr).");
  EXPECT_EQ(call_error("refresh_pickup", {{"pickupId", 50}}), "Dieser Abholauftrag hat keine Anbieter-ID.");

  EXPECT_EQ(call_ok("discard_pickup", {{"pickupId", 51}}), nullptr);
  EXPECT_EQ(linked(1), "frei");
  // A discard keeps the row as cancelled and only frees its shipments, which is why the list below
  // still contains it.
  EXPECT_EQ(sql_text("SELECT status FROM pickups WHERE id = 51"), "cancelled");
  EXPECT_EQ(call_ok("discard_pickup", {{"pickupId", 51}}), nullptr);  // again: fine
  EXPECT_EQ(call_error("discard_pickup", {{"pickupId", 404}}), "Abholauftrag existiert nicht (mehr).");
  EXPECT_EQ(call_ok("pickup_preview")["groups"][0]["shipment_ids"], (json{1, 3}));

  // Together with the seeded pickup and the discarded dhl one this makes 37 rows, more than the
  // default limit of 30.
  for (int i = 0; i < 35; ++i)
    exec_sql(
        "INSERT INTO pickups (provider, carrier_code, start_at, end_at, parcel_count, total_weight_kg) VALUES "
        "('sendcloud', 'ups', '2030-01-01 08:00:00', '2030-01-01 16:00:00', 1, 1)");
  const json latest = call_ok("list_pickups");
  EXPECT_EQ(latest.size(), 30u);
  EXPECT_EQ(latest[0]["carrier_code"], "dhl");                                // 2099 first
  EXPECT_GT(latest[1]["id"].get<int64_t>(), latest[2]["id"].get<int64_t>());  // same start: higher id first
  EXPECT_EQ(call_ok("list_pickups", {{"limit", 0}}), json::array());
  // A negative limit means no limit, while 0 returns an empty list.
  EXPECT_EQ(call_ok("list_pickups", {{"limit", -1}}).size(), 37u);
}

// Freeing the shipments and cancelling the pickup go together: a discard
// that cannot cancel leaves the shipments on their pickup.
TEST_F(Pickups, ADiscardThatCannotFinishFreesNoShipment) {
  book(std::vector<std::string>{"dhl"});
  ASSERT_EQ(linked(1), "51");
  const std::string booked = sql_text("SELECT status FROM pickups WHERE id = 51");
  // The trigger refuses only changes of a pickup's status, so freeing the shipments could succeed
  // on its own; both checks of linked() show that it does not stick. SQLite limits a temporary
  // trigger to the connection that created it, so the discard has to run on that same connection.
  exec_sql("CREATE TEMP TRIGGER refuse_cancel BEFORE UPDATE OF status ON pickups "
           "BEGIN SELECT RAISE(ABORT, 'Abholung gesperrt'); END");
  EXPECT_TRUE(call_error("discard_pickup", {{"pickupId", 51}}).contains("Abholung gesperrt"));
  EXPECT_EQ(linked(1), "51");
  EXPECT_EQ(linked(3), "51");
  EXPECT_EQ(sql_text("SELECT status FROM pickups WHERE id = 51"), booked);
  exec_sql("DROP TRIGGER refuse_cancel");
  // The failed attempt leaves nothing behind that blocks a later one: the same discard now goes
  // through.
  EXPECT_EQ(call_ok("discard_pickup", {{"pickupId", 51}}), nullptr);
  EXPECT_EQ(linked(1), "frei");
}

}  // namespace
}  // namespace pw
