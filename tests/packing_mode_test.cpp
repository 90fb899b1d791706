// The pack station against a real database file: scans (code forms, wrong
// buyer, wrong stream, repeats), the pack and defer marks, a buyer's
// progress, and finishing a buyer into a draft shipment.
#include <gtest/gtest.h>

#include "commands/packing.h"
#include "core/time_text.h"
#include "test_support.h"

namespace pw {
namespace {

using nlohmann::json;
using test::call;

// Two streams; anna_k buys in both and once without a stream, bernd_b holds
// number 12 of the first stream (anna_k holds number 12 of the second),
// carla_c has only a cancelled order, dora_d an unpaid one and one with an
// open cancellation request. Item 12 exists as an item id too.
constexpr const char* kFixture = R"sql(
INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Laden', 'ref');
INSERT INTO sessions (id, title, started_at, sequence_counter) VALUES
  (1, 'Montag-Stream', '2025-03-03 18:00:00', 1234),
  (2, 'Dienstag-Stream', '2025-03-04 18:00:00', 12);
INSERT INTO buyers (id, account_id, external_id) VALUES (1, 1, 'anna_k'), (2, 1, 'bernd_b'), (3, 1, 'carla_c'),
  (4, 1, 'dora_d');
INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, raw_json) VALUES
  (10, 1, 1, 1, 'O-10', '2025-03-03 18:10:00', 'paid', '{}'),
  (11, 1, 1, 2, 'O-11', '2025-03-03 18:11:00', 'paid', '{}'),
  (12, 1, 2, 1, 'O-12', '2025-03-04 18:12:00', 'paid', '{}'),
  (13, 1, 1, 1, 'O-13', '2025-03-03 18:13:00', 'cancelled', '{}'),
  (14, 1, NULL, 1, 'O-14', '2025-03-05 10:00:00', 'paid', '{}'),
  (15, 1, 1, 3, 'O-15', '2025-03-03 18:15:00', 'cancelled', '{}'),
  (16, 1, 1, 4, 'O-16', '2025-03-03 18:16:00', 'pending', '{}'),
  (17, 1, 1, 4, 'O-17', '2025-03-03 18:17:00', 'cancel_requested', '{}');
INSERT INTO order_items (id, order_id, sequence_no, external_id, title) VALUES
  (12, 11, 12, 'L-12', 'Jacke'),
  (100, 10, 5, 'L-100', 'Vinyl Abbey Road'),
  (101, 10, 7, 'L-101', 'Glurak Holo'),
  (102, 10, 1234, 'L-102', 'Lego Set'),
  (104, 12, 12, 'L-104', 'Schal'),
  (1234567, 12, 3, 'L-1234567', 'Poster'),
  (105, 13, 8, 'L-105', 'Storniert'),
  (106, 14, NULL, 'L-106', 'Ohne Nummer'),
  (107, 15, 9, 'L-107', 'Nur storniert'),
  (108, 16, 10, 'L-108', 'Noch offen bezahlt'),
  (109, 17, 11, 'L-109', 'Storno beantragt');
)sql";

// Base of the tests that need a database. gtest builds a new fixture object for each test, so
// marks and shipments written by one test do not reach the next. The helpers go two ways: exec,
// cell, text, num and state talk SQL directly, while ok and error send a command through the app
// and read its answer. Tests set a scene with the first group, act with the second and check the
// rows with the first again.
class PackingMode : public ::testing::Test {
 protected:
  // A failed ASSERT inside exec is a fatal failure, and gtest then skips the test body, so no test
  // runs on a half-filled database.
  void SetUp() override { exec(kFixture); }

  // Runs one or more statements separated by semicolons. ASSERT_TRUE returns from exec alone:
  // called from a test body, a failure marks the test as failed but the body goes on with the next
  // line. The guard from lock() lives until exec returns.
  void exec(const std::string& sql) {
    auto c = s.app->db().lock();
    ASSERT_TRUE(c->exec_batch(sql)) << sql;
  }
  // The first column of the query's first row.
  template <class Get>
  auto cell(const std::string& sql, Get get) {
    // The guard is declared before the statement, so the statement is destroyed first, while the
    // connection is still held. get runs under this guard too and should do no more than read the
    // column.
    auto c = s.app->db().lock();
    auto st = c->prepare(sql);
    EXPECT_TRUE(st.has_value()) << sql;
    auto row = st->step();
    // EXPECT instead of ASSERT, because ASSERT can't be used in a function that returns a value.
    // The query has to yield a row; an aggregate such as count(*) or max(id) without GROUP BY does
    // so even on an empty table.
    EXPECT_TRUE(row.has_value() && *row) << sql;
    return get(*st);
  }
  // A NULL column comes back as nullopt, which is how state() tells an unset mark from a set one.
  std::optional<std::string> text(const std::string& sql) {
    return cell(sql, [](const db::Statement& st) { return st.get_text(0); });
  }
  // NULL becomes nullopt here as well, so a test can compare shipment_id with std::nullopt.
  // Dereferencing the result directly suits count(*), which is not NULL in any case.
  std::optional<int64_t> num(const std::string& sql) {
    return cell(sql, [](const db::Statement& st) { return st.get_opt_i64(0); });
  }
  // Expects success and returns the parsed payload; a command without a result answers JSON null.
  // Parsing drops the order of object members, so tests that care about the order compare the raw
  // a.json instead.
  json ok(std::string_view cmd, const json& args) {
    Answer a = call(*s.app, cmd, args);
    EXPECT_EQ(a.status, Answer::Status::Ok) << cmd << " " << args.dump() << " → " << a.json;
    return json::parse(a.json);
  }
  // Counterpart of ok() for refused commands: the payload of a failed answer is a JSON string
  // holding the message. get<std::string> throws on another type, which gtest reports as a failure
  // of the test.
  std::string error(std::string_view cmd, const json& args) {
    Answer a = call(*s.app, cmd, args);
    EXPECT_EQ(a.status, Answer::Status::Failed) << cmd << " " << args.dump() << " → " << a.json;
    return json::parse(a.json).get<std::string>();
  }
  // Reads the two marks of an item as one word. "both" breaks the rule that packed and deferred
  // exclude each other; no test expects it, so it shows up as a mismatch wherever a state is
  // compared.
  std::string state(int64_t item) {
    const auto p = text("SELECT packed_at FROM order_items WHERE id = " + std::to_string(item));
    const auto d = text("SELECT deferred_at FROM order_items WHERE id = " + std::to_string(item));
    if (p && d) return "both";
    return p ? "packed" : d ? "deferred" : "open";
  }

  test::SetUpApp s;
};

// Passing nullptr sends JSON null: no stream chosen, or no buyer shown. The optional "confirmed"
// flag is left out here, and the tests that need it add it to the returned object.
json scan_args(json session, json buyer, std::string code) {
  return {{"sessionId", session}, {"buyerId", buyer}, {"code", code}};
}
// Expected progress in the form the commands send it. Comparing json objects ignores member order,
// so the order is checked separately on the raw text.
json progress(int64_t packed, int64_t deferred, int64_t total) {
  return {{"packed", packed}, {"deferred", deferred}, {"total", total}};
}

// ---- pack_scan -------------------------------------------------------------

struct ScanCase {
  // Printed through SCOPED_TRACE, so a failing row of the table can be told from the others.
  const char* what;
  // A null session means all streams, a null buyer means that none is selected.
  json session, buyer;
  std::string code;
  std::string status, message;
  json item_id;  // null when the reply has no item
  // Null when there is no buyer to count for, as with an unknown code scanned without a selected
  // buyer.
  json progress;
};

// The rows fix the order of the checks: code, stream, buyer, then the state of the order. Item 100
// scanned with stream 2 and buyer 2 fails both the stream and the buyer check and reports
// wrong_session; carla_c's cancelled item scanned for anna_k reports wrong_customer, not the
// cancellation.
TEST_F(PackingMode, ScanDecidesByCodeStreamAndBuyer) {
  const std::string switch_hint = " — oben rechts die Session wechseln (oder „Alle Sessions“).";
  // A leading # makes the digits a running number whatever their length: "#00000012" finds number
  // 12. Without #, up to seven digits are a running number and eight or more an item id, so
  // "1234567" is unknown although that item id exists, while "01234567" finds it. The totals leave
  // out cancelled orders: anna_k has 3 items in stream 1 (100, 101, 102), 2 in stream 2 (104,
  // 1234567) and one without a stream (106), 6 together. dora_d's unpaid order and the one with a
  // cancellation request do count, which gives 2.
  const std::vector<ScanCase> cases = {
      {"running number with blanks around", 1, 1, "  #5 ", "ok", "#005 gepackt — Vinyl Abbey Road", 100, progress(1, 0, 3)},
      {"several # are all removed", 1, 1, "##7", "ok", "#007 gepackt — Glurak Holo", 101, progress(1, 0, 3)},
      {"bare short number is a running number", 1, 1, "1234", "ok", "#1234 gepackt — Lego Set", 102, progress(1, 0, 3)},
      {"# with eight digits stays a running number", nullptr, 1, "#00000012", "ok", "#012 gepackt — Schal", 104,
       progress(1, 0, 6)},
      {"same number in two streams: selected buyer wins", nullptr, 2, "12", "ok", "#012 gepackt — Jacke", 12,
       progress(1, 0, 1)},
      {"same number in two streams, no buyer: newer stream", nullptr, nullptr, "12", "ok", "#012 gepackt — Schal", 104,
       progress(1, 0, 6)},
      {"eight digits without # are an item id", nullptr, nullptr, "00000012", "ok", "#012 gepackt — Jacke", 12,
       progress(1, 0, 1)},
      {"seven digits are a running number", nullptr, nullptr, "1234567", "unknown",
       "Unbekannter Code „1234567“ — kein Artikel mit dieser Nummer.", nullptr, nullptr},
      {"item id with leading zero", nullptr, 1, "01234567", "ok", "#003 gepackt — Poster", 1234567, progress(1, 0, 6)},
      {"largest number is looked up, not refused", nullptr, nullptr, "9223372036854775807", "unknown",
       "Unbekannter Code „9223372036854775807“ — kein Artikel mit dieser Nummer.", nullptr, nullptr},
      {"blank after #", 1, 1, "# 12", "unknown", "Unbekannter Code „# 12“ — kein Artikel mit dieser Nummer.", nullptr,
       progress(0, 0, 3)},
      {"trailing letter", 1, 1, "12a", "unknown", "Unbekannter Code „12a“ — kein Artikel mit dieser Nummer.", nullptr,
       progress(0, 0, 3)},
      {"plus sign", 1, nullptr, "+12", "unknown", "Unbekannter Code „+12“ — kein Artikel mit dieser Nummer.", nullptr,
       nullptr},
      {"non-ASCII digits", 1, 1, "١٢", "unknown", "Unbekannter Code „١٢“ — kein Artikel mit dieser Nummer.", nullptr,
       progress(0, 0, 3)},
      {"empty code", 1, 1, "", "unknown", "Unbekannter Code „“ — kein Artikel mit dieser Nummer.", nullptr,
       progress(0, 0, 3)},
      {"blanks only (no-break space too)", 1, nullptr, " \t\u00a0 ", "unknown",
       "Unbekannter Code „“ — kein Artikel mit dieser Nummer.", nullptr, nullptr},
      {"only #", 1, 1, " # ", "unknown", "Unbekannter Code „#“ — kein Artikel mit dieser Nummer.", nullptr,
       progress(0, 0, 3)},
      {"number only in another stream", 2, 1, "#5", "unknown",
       "Unbekannter Code „#5“ — kein Artikel mit dieser Nummer.", nullptr, progress(0, 0, 2)},
      {"number of another buyer", 1, 1, "12", "wrong_customer", "STOPP — #012 gehört zu bernd_b, nicht zu diesem Kunden!",
       12, progress(0, 0, 3)},
      {"item id of another buyer, all streams", nullptr, 2, "00000100", "wrong_customer",
       "STOPP — #005 gehört zu anna_k, nicht zu diesem Kunden!", 100, progress(0, 0, 1)},
      {"item id in another stream", 2, 1, "00000100", "wrong_session", "#005 gehört zu „Montag-Stream“" + switch_hint,
       100, progress(0, 0, 2)},
      {"wrong stream without a buyer has no progress", 2, nullptr, "00000100", "wrong_session",
       "#005 gehört zu „Montag-Stream“" + switch_hint, 100, nullptr},
      {"wrong stream wins over wrong buyer", 2, 2, "00000100", "wrong_session",
       "#005 gehört zu „Montag-Stream“" + switch_hint, 100, progress(0, 0, 0)},
      {"item without a stream while one is selected", 1, 1, "00000106", "wrong_session",
       "#--- gehört zu „einer anderen Session“" + switch_hint, 106, progress(0, 0, 3)},
      {"item without a stream, all streams", nullptr, 1, "00000106", "ok", "#--- gepackt — Ohne Nummer", 106,
       progress(1, 0, 6)},
      {"cancelled order warns and packs nothing", 1, 1, "#8", "needs_confirmation",
       "#008 ist storniert — nicht packen! Trotzdem packen: noch einmal scannen.", 105, progress(0, 0, 3)},
      {"buyer with only cancelled orders", nullptr, 3, "#9", "needs_confirmation",
       "#009 ist storniert — nicht packen! Trotzdem packen: noch einmal scannen.", 107, progress(0, 0, 0)},
      {"unpaid order warns", 1, 4, "#10", "needs_confirmation",
       "#010 ist noch unbezahlt — erst die Zahlung abwarten. Trotzdem packen: noch einmal scannen.", 108,
       progress(0, 0, 2)},
      {"open cancellation request warns", nullptr, nullptr, "00000109", "needs_confirmation",
       "#011: Der Käufer hat die Stornierung beantragt — erst bei eBay entscheiden. Trotzdem packen: noch einmal "
       "scannen.",
       109, progress(0, 0, 2)},
      {"another buyer's cancelled item is the wrong buyer first", 1, 1, "#9", "wrong_customer",
       "STOPP — #009 gehört zu carla_c, nicht zu diesem Kunden!", 107, progress(0, 0, 3)},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Several rows scan the same item, for instance 104 and 12. Without this reset the later ones
    // would answer already_packed.
    exec("UPDATE order_items SET packed_at = NULL, deferred_at = NULL");
    const json r = ok("pack_scan", scan_args(c.session, c.buyer, c.code));
    EXPECT_EQ(r["status"], c.status);
    EXPECT_EQ(r["message"], c.message);
    // The null check has to come first: r is const, and looking up "id" in a JSON null is an
    // error. Both branches are json, so a missing item compares equal to a null item_id.
    EXPECT_EQ(r["item"].is_null() ? json(nullptr) : r["item"]["id"], c.item_id);
    EXPECT_EQ(r["progress"], c.progress);
    // Counts over the whole table, so a refused scan that marked some other item is caught as
    // well.
    const int64_t packed = *num("SELECT count(*) FROM order_items WHERE packed_at IS NOT NULL");
    EXPECT_EQ(packed, c.status == "ok" ? 1 : 0) << "only an ok scan writes";
  }
}

// Compares raw text, because a parsed object would hide a changed member order. "#3" without
// stream or buyer finds item 1234567, the one item with that number, and the progress is then that
// of its buyer anna_k: 1 packed of 6.
TEST_F(PackingMode, ScanReplyHasEveryMemberInOrder) {
  const Answer a = call(*s.app, "pack_scan", scan_args(nullptr, nullptr, "#3"));
  ASSERT_EQ(a.status, Answer::Status::Ok) << a.json;
  // The command picks the time itself, so the stored value is read back and spliced into the
  // expected text. The ASSERT stops the test before a NULL would be dereferenced below.
  const auto packed_at = text("SELECT packed_at FROM order_items WHERE id = 1234567");
  ASSERT_TRUE(packed_at && parse_timestamp(*packed_at)) << packed_at.value_or("NULL");
  EXPECT_EQ(a.json, R"({"status":"ok","message":"#003 gepackt — Poster","item":{"id":1234567,"sequence_no":3,)"
                    R"("title":"Poster","buyer_id":1,"buyer_username":"anna_k","session_id":2,"packed_at":")" +
                        *packed_at + R"(","payment_status":"paid"},"progress":{"packed":1,"deferred":0,"total":6}})");

  // With neither an item nor a selected buyer, both members are still sent, as null.
  const Answer none = call(*s.app, "pack_scan", scan_args(nullptr, nullptr, "x"));
  EXPECT_EQ(none.json,
            R"({"status":"unknown","message":"Unbekannter Code „x“ — kein Artikel mit dieser Nummer.","item":null,)"
            R"("progress":null})");
  // Without a running number and without a stream the item's members are null.
  exec("UPDATE order_items SET packed_at = '2025-03-05 11:00:00' WHERE id = 106");
  // The item was marked beforehand with a fixed time, which the scan keeps, so the whole item can
  // be compared with literal values.
  const json r = ok("pack_scan", scan_args(nullptr, nullptr, "00000106"));
  EXPECT_EQ(r["item"], json({{"id", 106}, {"sequence_no", nullptr}, {"title", "Ohne Nummer"}, {"buyer_id", 1},
                             {"buyer_username", "anna_k"}, {"session_id", nullptr},
                             {"packed_at", "2025-03-05 11:00:00"}, {"payment_status", "paid"}}));
}

// The largest signed 64-bit value is 9223372036854775807. That one is looked up like any other id
// and answers "unknown"; one more no longer fits, and the command itself fails, with # or without.
TEST_F(PackingMode, NumbersBeyondSixtyFourBitsAreAnErrorNotUnknown) {
  for (const char* code : {"99999999999999999999", "#99999999999999999999", "9223372036854775808"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(error("pack_scan", scan_args(1, 1, code)), "Code ist keine gültige Nummer.");
  }
  // Leading zeros do not make a small number too large.
  EXPECT_EQ(ok("pack_scan", scan_args(1, 1, "#000000000000000000000000005"))["status"], "ok");
}

// The pack table's rhythm: once the shown buyer's parcel is made (nothing
// open, nothing packed outside a shipment), the next parcel's first scan is
// judged as if no buyer were shown, so the page opens that buyer; while the
// shown buyer still has something to pack, another buyer's item stops.
TEST_F(PackingMode, AnotherBuyersItemStopsOnlyWhileTheShownBuyerHasSomethingToPack) {
  // The scenes below that set shipment_id = 1 need this row to point to. It belongs to bernd_b,
  // the buyer shown in those cases.
  exec("INSERT INTO shipments (id, buyer_id, session_id, status) VALUES (1, 2, 1, 'draft')");
  const std::string stop_anna = "STOPP — #005 gehört zu anna_k, nicht zu diesem Kunden!";
  const std::string packed = "packed_at = '2025-03-03 19:00:00'";
  // The scanned item is not a column here: each case expecting "ok" scans anna_k's item 100.
  struct Case {
    const char* what;
    std::string before;  // SQL that sets the scene
    json session, buyer;
    std::string code, status, message;
    // Shows whose progress is sent: the shown buyer's on a stop, the item's buyer's once the scan
    // is judged without a shown buyer.
    json progress;
  };
  // bernd_b's one item is 12. While it is open, or packed without a shipment, a scan of anna_k's
  // #5 stops and the progress stays his, out of 1. With a shipment, or deferred, it no longer
  // holds him, and the reply counts anna_k's items, 1 of 3 in the stream. carla_c's packed item
  // 107 does not hold her either, since its order is cancelled. The stream check still comes
  // first: the last case keeps bernd_b's progress, 0 of 0 in stream 2.
  const std::vector<Case> cases = {
      {"shown buyer's item still open", "", 1, 2, "#5", "wrong_customer", stop_anna, progress(0, 0, 1)},
      {"all packed, not yet finished", "UPDATE order_items SET " + packed + " WHERE id = 12", 1, 2, "#5",
       "wrong_customer", stop_anna, progress(1, 0, 1)},
      {"finished into a shipment", "UPDATE order_items SET " + packed + ", shipment_id = 1 WHERE id = 12", 1, 2, "#5",
       "ok", "#005 gepackt — Vinyl Abbey Road", progress(1, 0, 3)},
      {"finished, all streams", "UPDATE order_items SET " + packed + ", shipment_id = 1 WHERE id = 12", nullptr, 2,
       "00000100", "ok", "#005 gepackt — Vinyl Abbey Road", progress(1, 0, 6)},
      {"only a deferred item left", "UPDATE order_items SET deferred_at = '2025-03-03 19:00:00' WHERE id = 12", 1, 2,
       "#5", "ok", "#005 gepackt — Vinyl Abbey Road", progress(1, 0, 3)},
      {"shown buyer has only cancelled orders, one packed anyway",
       "UPDATE order_items SET " + packed + " WHERE id = 107", 1, 3, "#5", "ok", "#005 gepackt — Vinyl Abbey Road",
       progress(1, 0, 3)},
      {"finished, the next item is held", "UPDATE order_items SET " + packed + ", shipment_id = 1 WHERE id = 12", 1, 2,
       "#10", "needs_confirmation",
       "#010 ist noch unbezahlt — erst die Zahlung abwarten. Trotzdem packen: noch einmal scannen.", progress(0, 0, 2)},
      {"finished, the next item was packed before",
       "UPDATE order_items SET " + packed + ", shipment_id = 1 WHERE id = 12; UPDATE order_items SET " + packed +
           " WHERE id = 100",
       1, 2, "#5", "already_packed", "#005 ist bereits gepackt.", progress(1, 0, 3)},
      {"finished, the item of another stream still warns", "", 2, 2, "00000100", "wrong_session",
       "#005 gehört zu „Montag-Stream“ — oben rechts die Session wechseln (oder „Alle Sessions“).", progress(0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // shipment_id has to be cleared too, or bernd_b's item would still count as finished in the
    // cases after the first one that ships it.
    exec("UPDATE order_items SET packed_at = NULL, deferred_at = NULL, shipment_id = NULL");
    if (!c.before.empty()) exec(c.before);
    const json r = ok("pack_scan", scan_args(c.session, c.buyer, c.code));
    EXPECT_EQ(r["status"], c.status);
    EXPECT_EQ(r["message"], c.message);
    EXPECT_EQ(r["progress"], c.progress);
    if (c.status == "ok") {
      // The reply has to carry the new buyer, as the request still named the old one.
      EXPECT_EQ(r["item"]["buyer_id"], 1) << "the page opens the item's buyer";
      EXPECT_EQ(state(100), "packed");
    } else if (c.status != "already_packed") {
      // 100 and 108 are the items scanned in the refused cases. Items 12 and 107 are left out
      // because the scene itself may have packed them, and already_packed is skipped because there
      // the scene packed item 100.
      EXPECT_EQ(*num("SELECT count(*) FROM order_items WHERE id IN (100, 108) AND packed_at IS NOT NULL"), 0);
    }
  }
}

TEST_F(PackingMode, SecondScanOfAnItemIsAlreadyPackedAndKeepsTheFirstTime) {
  // A time far in the past: if the second scan stamped the item again, the value read back below
  // would differ.
  exec("UPDATE order_items SET packed_at = '2025-03-03 19:00:00' WHERE id = 100");
  const json r = ok("pack_scan", scan_args(1, 1, "#5"));
  EXPECT_EQ(r["status"], "already_packed");
  EXPECT_EQ(r["message"], "#005 ist bereits gepackt.");
  EXPECT_EQ(r["item"]["packed_at"], "2025-03-03 19:00:00");
  EXPECT_EQ(r["progress"], progress(1, 0, 3));
  EXPECT_EQ(text("SELECT packed_at FROM order_items WHERE id = 100"), "2025-03-03 19:00:00");

  // Without a buyer selected the progress is the item's buyer's.
  exec("UPDATE order_items SET packed_at = '2025-03-03 19:05:00' WHERE id = 12");
  // Eight digits, so this is item id 12, bernd_b's only item, hence 1 of 1 although anna_k's item
  // is packed as well.
  const json other = ok("pack_scan", scan_args(1, nullptr, "00000012"));
  EXPECT_EQ(other["status"], "already_packed");
  EXPECT_EQ(other["progress"], progress(1, 0, 1));
}

TEST_F(PackingMode, ScanningADeferredItemPacksItAndClearsTheDeferral) {
  exec("UPDATE order_items SET deferred_at = '2025-03-03 19:00:00' WHERE id = 101");
  // One deferred of three before the scan; afterwards the same row counts as packed and the total
  // stays 3.
  EXPECT_EQ(ok("pack_progress", {{"sessionId", 1}, {"buyerId", 1}}), progress(0, 1, 3));
  const json r = ok("pack_scan", scan_args(1, 1, "7"));
  EXPECT_EQ(r["status"], "ok");
  EXPECT_EQ(r["progress"], progress(1, 0, 3));
  EXPECT_EQ(state(101), "packed");
}

// The seller packs an item of a held order on purpose: the confirmed scan
// packs it and its message still names the order's state; a second look at
// it says it is packed and why it was held.
TEST_F(PackingMode, ConfirmedScanPacksAHeldItemAndNamesItsState) {
  // packed is the message of the confirmed scan, again that of a plain scan of the same item
  // straight after it.
  struct Case {
    const char* code;
    json buyer;
    int64_t item;
    std::string packed, again;
    json progress;
  };
  // Packing item 105 leaves the progress at 0 of 3, because rows of cancelled orders are in
  // neither the packed count nor the total. The unpaid order and the one with a cancellation
  // request do count, so dora_d goes to 1 of 2. The last row confirms an order that is not held:
  // the flag changes nothing there.
  const Case cases[] = {
      {"#8", 1, 105, "#008 gepackt (storniert) — Storniert", "#008 ist bereits gepackt — Bestellung storniert.",
       progress(0, 0, 3)},
      {"#10", 4, 108, "#010 gepackt (unbezahlt) — Noch offen bezahlt",
       "#010 ist bereits gepackt — Bestellung unbezahlt.", progress(1, 0, 2)},
      {"#11", nullptr, 109, "#011 gepackt (Storno beantragt) — Storno beantragt",
       "#011 ist bereits gepackt — Bestellung Storno beantragt.", progress(1, 0, 2)},
      {"#5", 1, 100, "#005 gepackt — Vinyl Abbey Road", "#005 ist bereits gepackt.", progress(1, 0, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    exec("UPDATE order_items SET packed_at = NULL");
    json args = scan_args(1, c.buyer, c.code);
    // Scans without this member are treated like false: the same codes sent without it answer
    // needs_confirmation in the scan table above.
    args["confirmed"] = true;
    const json r = ok("pack_scan", args);
    EXPECT_EQ(r["status"], "ok");
    EXPECT_EQ(r["message"], c.packed);
    EXPECT_EQ(r["item"]["id"], c.item);
    EXPECT_EQ(r["progress"], c.progress);
    EXPECT_EQ(state(c.item), "packed");
    // Sent without the confirmation on purpose. That the item is packed is decided before the
    // order's state, otherwise this would ask for a confirmation again.
    const json again = ok("pack_scan", scan_args(1, c.buyer, c.code));
    EXPECT_EQ(again["status"], "already_packed");
    EXPECT_EQ(again["message"], c.again);
  }
  // A confirmation does not override the buyer check, and false is no confirmation.
  exec("UPDATE order_items SET packed_at = NULL");
  // #9 is carla_c's. After the reset anna_k has open items again, which the buyer check needs in
  // order to stop the scan.
  json other = scan_args(1, 1, "#9");
  other["confirmed"] = true;
  EXPECT_EQ(ok("pack_scan", other)["status"], "wrong_customer");
  // Here the shown buyer owns the item, so the scan gets past the buyer check and reaches the
  // question of the cancelled order.
  json unconfirmed = scan_args(1, 3, "#9");
  unconfirmed["confirmed"] = false;
  EXPECT_EQ(ok("pack_scan", unconfirmed)["status"], "needs_confirmation");
  EXPECT_EQ(num("SELECT count(*) FROM order_items WHERE packed_at IS NOT NULL"), 0);
  // A value that is not a boolean makes the command fail; it is not read as yes or no.
  EXPECT_FALSE(error("pack_scan", {{"code", "#9"}, {"confirmed", "ja"}}).empty());
}

// The cast stores the title as a BLOB, and column affinity does not turn a BLOB back into text.
// The message then uses the same words as for an item without a stream, and the scan still
// answers.
TEST_F(PackingMode, UnreadableStreamTitleReadsAsAnotherStream) {
  exec("UPDATE sessions SET title = CAST('Montag' AS BLOB) WHERE id = 1");
  EXPECT_EQ(ok("pack_scan", scan_args(2, 1, "00000100"))["message"],
            "#005 gehört zu „einer anderen Session“ — oben rechts die Session wechseln (oder „Alle Sessions“).");
}

// Three argument errors: the code missing, a stream id sent as a string and a buyer id with a
// fraction. The wording of the messages is left open; what counts is that the command fails and
// marks nothing.
TEST_F(PackingMode, ScanArgumentsAreChecked) {
  EXPECT_FALSE(error("pack_scan", {{"sessionId", 1}, {"buyerId", 1}}).empty());
  EXPECT_FALSE(error("pack_scan", {{"sessionId", "1"}, {"code", "#5"}}).empty());
  EXPECT_FALSE(error("pack_scan", {{"buyerId", 1.5}, {"code", "#5"}}).empty());
  EXPECT_EQ(num("SELECT count(*) FROM order_items WHERE packed_at IS NOT NULL"), 0);
}

// Three digits are a minimum width, not a limit: 7 gets two zeros, 1234 stays as it is. A missing
// number gives dashes, so it can't be mistaken for number 0. No database is needed, hence a plain
// TEST.
TEST(PackingSequenceTag, PadsToThreeDigits) {
  using commands::format_sequence_tag;
  EXPECT_EQ(format_sequence_tag(0), "#000");
  EXPECT_EQ(format_sequence_tag(7), "#007");
  EXPECT_EQ(format_sequence_tag(42), "#042");
  EXPECT_EQ(format_sequence_tag(1234), "#1234");
  EXPECT_EQ(format_sequence_tag(std::nullopt), "#---");
}

// The scan is the pack station's hot path: every lookup goes through an index.
TEST_F(PackingMode, ScanQueriesUseIndexes) {
  // A new query on the scan path has to be added here by hand, or its plan goes unchecked.
  for (std::string_view sql : {commands::pack_sql::kItemBySequence, commands::pack_sql::kItemById,
                               commands::pack_sql::kStillToPack, commands::pack_sql::kProgress}) {
    SCOPED_TRACE(sql);
    auto c = s.app->db().lock();
    // SQLite returns the plan and does not run the query itself, so the parameters can stay
    // unbound.
    auto st = c->prepare("EXPLAIN QUERY PLAN " + std::string(sql));
    ASSERT_TRUE(st.has_value());
    std::string plan;
    while (*st->step()) plan += st->get_text(3).value_or("") + "\n";
    // In the plan text, SCAN stands for a pass through a whole table or index and SEARCH for a
    // lookup by key. One SCAN line in any step fails the test, and the message prints the whole
    // plan.
    EXPECT_EQ(plan.find("SCAN "), std::string::npos) << plan;
  }
}

// Finishing starts from the buyer's orders, not from every unshipped item.
TEST_F(PackingMode, FinishLookupStartsFromTheBuyer) {
  auto c = s.app->db().lock();
  auto st = c->prepare("EXPLAIN QUERY PLAN " + std::string(commands::pack_sql::kFinishItems));
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->get_text(3), "SEARCH o USING INDEX idx_orders_buyer (buyer_id=?)");
}

// ---- pack_set_packed, pack_set_deferred, pack_progress ----------------------

TEST_F(PackingMode, MarksKeepPackedAndDeferredExclusive) {
  struct MarkCase {
    const char* start;
    const char* cmd;
    bool on;
    const char* end;
  };
  const std::vector<MarkCase> cases = {
      {"open", "pack_set_packed", true, "packed"},       {"open", "pack_set_deferred", true, "deferred"},
      {"packed", "pack_set_deferred", true, "deferred"}, {"deferred", "pack_set_packed", true, "packed"},
      {"deferred", "pack_set_packed", false, "deferred"}, {"packed", "pack_set_deferred", false, "packed"},
      {"packed", "pack_set_packed", false, "open"},      {"deferred", "pack_set_deferred", false, "open"},
      {"open", "pack_set_packed", false, "open"},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " → " + c.cmd + (c.on ? " true" : " false"));
    const std::string start = c.start;
    // Writes both columns on each pass, so a case does not depend on what the one before it left
    // behind.
    exec(std::string("UPDATE order_items SET packed_at = ") + (start == "packed" ? "'2025-03-03 19:00:00'" : "NULL") +
         ", deferred_at = " + (start == "deferred" ? "'2025-03-03 19:00:00'" : "NULL") + " WHERE id = 100");
    // Each command names its flag differently, and the name follows from the command.
    const std::string flag = std::string(c.cmd) == "pack_set_packed" ? "packed" : "deferred";
    EXPECT_EQ(ok(c.cmd, {{"itemId", 100}, {flag, c.on}}), nullptr);
    EXPECT_EQ(state(100), c.end);
  }
}

// Differs from a repeated scan, which keeps the first time: setting the mark by hand again
// overwrites it.
TEST_F(PackingMode, MarkingAgainTakesTheNewTime) {
  exec("UPDATE order_items SET packed_at = '2020-01-01 00:00:00' WHERE id = 100");
  // The new time has to lie between two readings of the clock. They are compared as text, which
  // works because the timestamps sort in time order, and equality is allowed since the calls may
  // share the same second.
  const std::string before = now_timestamp();
  ok("pack_set_packed", {{"itemId", 100}, {"packed", true}});
  const auto t = text("SELECT packed_at FROM order_items WHERE id = 100");
  ASSERT_TRUE(t.has_value());
  EXPECT_GE(*t, before);
  EXPECT_LE(*t, now_timestamp());
}

// An id without a row is no error: the command answers null as usual and changes nothing. Bad
// arguments do fail: a number in place of the boolean, an id with a fraction, or the flag left
// out.
TEST_F(PackingMode, MarksOnUnknownItemsAndBadArgumentsChangeNothing) {
  EXPECT_EQ(ok("pack_set_packed", {{"itemId", 999999}, {"packed", true}}), nullptr);
  EXPECT_EQ(ok("pack_set_deferred", {{"itemId", 999999}, {"deferred", true}}), nullptr);
  EXPECT_FALSE(error("pack_set_packed", {{"itemId", 100}, {"packed", 1}}).empty());
  EXPECT_FALSE(error("pack_set_packed", {{"itemId", 100.5}, {"packed", true}}).empty());
  EXPECT_FALSE(error("pack_set_deferred", {{"itemId", 100}}).empty());
  EXPECT_EQ(num("SELECT count(*) FROM order_items WHERE packed_at IS NOT NULL OR deferred_at IS NOT NULL"), 0);
}

// Item 100 has quantity 4 and still counts once. In stream 1, 100 is packed, 101 deferred and 102
// open: 1, 1, 3. Over all streams, 104 adds a packed row, 106 a deferred one and 1234567 an open
// one: 2, 2, 6. The marks on 105 and 107 do not show, as their orders are cancelled.
TEST_F(PackingMode, ProgressCountsItemRowsOfOpenOrders) {
  exec(R"sql(
    UPDATE order_items SET quantity = 4 WHERE id = 100;
    UPDATE order_items SET packed_at = '2025-03-03 19:00:00' WHERE id IN (100, 104, 105, 107);
    UPDATE order_items SET deferred_at = '2025-03-03 19:00:00' WHERE id IN (101, 106);
    UPDATE order_items SET shipment_id = NULL;
  )sql");
  EXPECT_EQ(ok("pack_progress", {{"sessionId", 1}, {"buyerId", 1}}), progress(1, 1, 3));
  EXPECT_EQ(ok("pack_progress", {{"sessionId", nullptr}, {"buyerId", 1}}), progress(2, 2, 6));
  // Leaving sessionId out means the same as sending null.
  EXPECT_EQ(ok("pack_progress", {{"buyerId", 1}}), progress(2, 2, 6));
  EXPECT_EQ(ok("pack_progress", {{"sessionId", 2}, {"buyerId", 1}}), progress(1, 0, 2));
  EXPECT_EQ(ok("pack_progress", {{"buyerId", 3}}), progress(0, 0, 0));
  // A buyer id that does not exist gives zeros, not an error; a missing buyerId, further down,
  // does fail.
  EXPECT_EQ(ok("pack_progress", {{"buyerId", 424242}}), progress(0, 0, 0));
  EXPECT_EQ(call(*s.app, "pack_progress", {{"buyerId", 3}}).json, R"({"packed":0,"deferred":0,"total":0})");
  EXPECT_FALSE(error("pack_progress", {{"sessionId", 1}}).empty());
}

// ---- pack_finish -----------------------------------------------------------

constexpr const char* kNothingToShip = "Keine gepackten Positionen ohne Sendung — erst scannen oder abhaken.";
// The answer when packed items without a shipment exist but belong to cancelled orders. The
// message above it is for a buyer with no such items at all.
constexpr const char* kOnlyCancelled =
    "Nur Positionen stornierter Bestellungen gepackt — sie kommen in keine Sendung. Bitte zurück ins Lager legen.";

// The plain case: the whole order is packed, so the finish creates one shipment, links the three
// items to it and moves the order to "packed".
TEST_F(PackingMode, FinishingAFullyPackedOrderMakesADraftShipment) {
  exec("UPDATE order_items SET packed_at = '2025-03-03 19:00:00' WHERE order_id = 10");
  const Answer a = call(*s.app, "pack_finish", {{"sessionId", 1}, {"buyerId", 1}, {"weightKg", 1.25}});
  ASSERT_EQ(a.status, Answer::Status::Ok) << a.json;
  const int64_t sid = *num("SELECT max(id) FROM shipments");
  // Raw text again, to hold the member order and to show that the delivery note and left-out
  // members are sent even when there is nothing to report.
  EXPECT_EQ(a.json, R"({"shipment_id":)" + std::to_string(sid) +
                        R"(,"items":3,"orders_packed":1,"delivery_note":null,"delivery_note_queued":false,)"
                        R"("delivery_note_error":null,"cancelled_left_out":0})");
  EXPECT_EQ(num("SELECT count(*) FROM shipments"), 1);
  // In SQL, joining with NULL gives NULL, so this one comparison also proves that none of the six
  // columns is empty.
  EXPECT_EQ(text("SELECT buyer_id || '|' || session_id || '|' || weight_kg || '|' || status || '|' || package_type "
                 "|| '|' || tracking_reported FROM shipments"),
            "1|1|1.25|draft|parcel|0");
  // The joined text above does not show the storage class, so the weight is checked separately to
  // be stored as a number.
  EXPECT_EQ(text("SELECT typeof(weight_kg) FROM shipments"), "real");
  EXPECT_TRUE(parse_timestamp(*text("SELECT created_at FROM shipments")));
  EXPECT_EQ(num("SELECT count(*) FROM order_items WHERE shipment_id = " + std::to_string(sid)), 3);
  EXPECT_EQ(text("SELECT status FROM orders WHERE id = 10"), "packed");
  // Other buyers' and other streams' items are untouched.
  EXPECT_EQ(num("SELECT count(*) FROM order_items WHERE shipment_id IS NOT NULL AND order_id != 10"), 0);

  // Nothing packed since: the second finish refuses and writes nothing.
  EXPECT_EQ(error("pack_finish", {{"sessionId", 1}, {"buyerId", 1}}), kNothingToShip);
  EXPECT_EQ(num("SELECT count(*) FROM shipments"), 1);

  // Taking a mark back after finishing keeps the item in its shipment.
  ok("pack_set_packed", {{"itemId", 100}, {"packed", false}});
  // The link to the shipment does not depend on the mark: clearing packed_at leaves shipment_id as
  // it was.
  EXPECT_EQ(num("SELECT shipment_id FROM order_items WHERE id = 100"), sid);
}

TEST_F(PackingMode, DeferredAndOpenItemsStayBehindAndKeepTheOrderOpen) {
  exec(R"sql(
    UPDATE order_items SET packed_at = '2025-03-03 19:00:00' WHERE id IN (100, 102);
    UPDATE order_items SET deferred_at = '2025-03-03 19:00:00' WHERE id = 101;
  )sql");
  // An explicit null weight is accepted and stored as NULL, just as an absent one is allowed
  // elsewhere.
  const json r = ok("pack_finish", {{"sessionId", 1}, {"buyerId", 1}, {"weightKg", nullptr}});
  EXPECT_EQ(r["items"], 2);
  // Two of the order's three items went out. Item 101 is still deferred, so the order is not
  // counted and keeps its status "new".
  EXPECT_EQ(r["orders_packed"], 0);
  EXPECT_EQ(text("SELECT status FROM orders WHERE id = 10"), "new");
  EXPECT_EQ(num("SELECT shipment_id FROM order_items WHERE id = 101"), std::nullopt);
  EXPECT_EQ(num("SELECT weight_kg FROM shipments"), std::nullopt);

  // The deferred item packed later goes into a second shipment and completes the order.
  ok("pack_set_packed", {{"itemId", 101}, {"packed", true}});
  const json second = ok("pack_finish", {{"sessionId", 1}, {"buyerId", 1}, {"weightKg", 2}});
  EXPECT_NE(second["shipment_id"], r["shipment_id"]);
  // The finish takes packed items that have no shipment yet. 100 and 102 already have one, so 101
  // goes alone, and with it the last item of the order is done.
  EXPECT_EQ(second["items"], 1);
  EXPECT_EQ(second["orders_packed"], 1);
  EXPECT_EQ(text("SELECT status FROM orders WHERE id = 10"), "packed");
  // The weight was sent as the integer 2 but is stored as a real number, so joining it with an
  // empty text gives "2.0".
  EXPECT_EQ(text("SELECT weight_kg || '' FROM shipments WHERE id = " + second["shipment_id"].dump()), "2.0");
}

TEST_F(PackingMode, OnlyNewAndPrintedOrdersBecomePacked) {
  // Each tuple holds the status before, the status after and the expected orders_packed. An order
  // that is already packed or shipped keeps its status and is not counted, so a later finish can't
  // move a shipped order back.
  for (auto [before, after, changed] : {std::tuple{"new", "packed", 1}, std::tuple{"printed", "packed", 1},
                                        std::tuple{"packed", "packed", 0}, std::tuple{"shipped", "shipped", 0}}) {
    SCOPED_TRACE(before);
    // The links are cleared before the shipments are deleted, so no item points to a row that is
    // gone. Clearing them also makes the three items available to the finish again on each pass.
    exec(std::string("UPDATE order_items SET shipment_id = NULL; DELETE FROM shipments; ") +
         "UPDATE order_items SET packed_at = '2025-03-03 19:00:00' WHERE order_id = 10; "
         "UPDATE orders SET status = '" + before + "' WHERE id = 10");
    const json r = ok("pack_finish", {{"sessionId", 1}, {"buyerId", 1}});
    // The items go into the shipment whatever the order's status; the status decides only whether
    // the order is moved on.
    EXPECT_EQ(r["items"], 3);
    EXPECT_EQ(r["orders_packed"], changed);
    EXPECT_EQ(text("SELECT status FROM orders WHERE id = 10"), after);
  }
}

TEST_F(PackingMode, AllStreamsGoIntoOneShipmentWithoutStream) {
  // One packed item from each of anna_k's four orders; 105 is the one whose order is cancelled.
  exec("UPDATE order_items SET packed_at = '2025-03-03 19:00:00' WHERE id IN (100, 104, 106, 105)");
  const json r = ok("pack_finish", {{"buyerId", 1}});
  EXPECT_EQ(r["items"], 3) << "the cancelled order's item is left out";
  EXPECT_EQ(r["cancelled_left_out"], 1) << "and the reply says so";
  // Order 10 still has 101 and 102 open and order 12 has 1234567, so order 14 alone is complete.
  EXPECT_EQ(r["orders_packed"], 1) << "only the order without a stream is complete";
  // The finish was asked for without a stream, so the shipment names none, even though two of its
  // items come from one.
  EXPECT_EQ(num("SELECT session_id FROM shipments"), std::nullopt);
  EXPECT_EQ(num("SELECT count(*) FROM order_items WHERE shipment_id IS NOT NULL AND id IN (100, 104, 106)"), 3);
  EXPECT_EQ(num("SELECT shipment_id FROM order_items WHERE id = 105"), std::nullopt);
  // The order without a stream had one item, now packed.
  EXPECT_EQ(text("SELECT status FROM orders WHERE id = 14"), "packed");
}

// In stream 1 anna_k has the packed item 105 of a cancelled order and the deferred 101, which
// leads to the message about cancelled orders. bernd_b's packed item 12 lies in stream 1, so a
// finish for stream 2 finds nothing at all.
TEST_F(PackingMode, FinishWithNothingToShipWritesNothing) {
  exec(R"sql(
    UPDATE order_items SET packed_at = '2025-03-03 19:00:00' WHERE id IN (105, 107, 12);
    UPDATE order_items SET deferred_at = '2025-03-03 19:00:00' WHERE id = 101;
  )sql");
  EXPECT_EQ(error("pack_finish", {{"sessionId", 1}, {"buyerId", 1}}), kOnlyCancelled);  // only cancelled/deferred
  EXPECT_EQ(error("pack_finish", {{"buyerId", 3}}), kOnlyCancelled);                    // only cancelled
  EXPECT_EQ(error("pack_finish", {{"sessionId", 2}, {"buyerId", 2}}), kNothingToShip);  // other stream
  EXPECT_EQ(error("pack_finish", {{"buyerId", 424242}}), kNothingToShip);
  EXPECT_EQ(num("SELECT count(*) FROM shipments"), 0);
}

// The trigger makes the change of the order's status fail. The shipment and the links of its items
// must then be gone too, or the items would sit in a shipment the user was told had failed.
TEST_F(PackingMode, FinishFailureRollsEverythingBack) {
  exec(R"sql(
    UPDATE order_items SET packed_at = '2025-03-03 19:00:00' WHERE order_id = 10;
    CREATE TRIGGER block_status BEFORE UPDATE OF status ON orders BEGIN SELECT RAISE(ABORT, 'Status gesperrt'); END;
  )sql");
  EXPECT_EQ(error("pack_finish", {{"sessionId", 1}, {"buyerId", 1}}),
            "Datenbankfehler: Status gesperrt. Bitte die App neu starten — bleibt der Fehler, den Diagnose-Export an den "
            "Support schicken.");
  EXPECT_EQ(num("SELECT count(*) FROM shipments"), 0);
  EXPECT_EQ(num("SELECT count(*) FROM order_items WHERE shipment_id IS NOT NULL"), 0);
  // The connection is out of the transaction: the next command works.
  exec("DROP TRIGGER block_status");
  // Succeeds without packing anything again: the items kept their marks and have no shipment, so a
  // finish can simply be repeated after a failure.
  EXPECT_EQ(ok("pack_finish", {{"sessionId", 1}, {"buyerId", 1}})["orders_packed"], 1);
}

TEST_F(PackingMode, FinishArgumentsAreChecked) {
  // The order is ready to ship, so a refusal below comes from the arguments and not from a lack of
  // packed items.
  exec("UPDATE order_items SET packed_at = '2025-03-03 19:00:00' WHERE order_id = 10");
  EXPECT_FALSE(error("pack_finish", {{"sessionId", 1}}).empty());
  // The weight has to be a JSON number; a text with a decimal comma is refused and not converted.
  EXPECT_FALSE(error("pack_finish", {{"buyerId", 1}, {"weightKg", "1,5"}}).empty());
  EXPECT_EQ(num("SELECT count(*) FROM shipments"), 0);
}

}  // namespace
}  // namespace pw
