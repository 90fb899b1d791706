// The print queue on a real database file. Suite PrintQueue runs everywhere:
// the scheduler address points at a socket nobody listens on, so every print
// fails in a known way and the retry ladder, the batch gate, the batch size
// and the failure texts can be walked on a clock of the test's own. Suite
// PrintQueueCups needs the private scheduler of tests/cups/with-private-cups.sh
// (ctest entry "printers") and skips without it: labels that really arrive,
// the done marks, the worker thread and a restart with jobs pending.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

#include "core/time_text.h"
#include "db/access.h"
#include "fakes/test_clock.h"
#include "main/startup.h"
#include "pdf_samples.h"
#include "printing/label.h"
#include "printing/print_jobs.h"
#include "printing/queue.h"
#include "printing/zpl.h"
#include "printing_fixtures.h"
#include "system/pdf_page_box.h"

namespace pw::printing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::exec_sql;
using test::sql_text;

UtcTime at(const char* text) { return *parse_timestamp(text); }

class PrintQueue : public ::testing::Test {
 protected:
  App& app() { return *s_.app; }
  void SetUp() override { app().use_clock(clock_); }
  Result<int64_t> tick() { return process_print_queue(app()); }
  void set(const std::string& key, const std::string& value) {
    exec_sql(app(), fmt::format("INSERT OR REPLACE INTO settings (key, value) VALUES ('{}', '{}')", key, value));
  }
  // "attempts|status|next_attempt_at|last_error" of a job.
  std::string job(int64_t id) {
    return sql_text(app(), fmt::format("SELECT attempts || '|' || status || '|' || coalesce(next_attempt_at, '-') "
                                       "|| '|' || coalesce(last_error, '-') FROM print_jobs WHERE id = {}",
                                       id));
  }

  test::SetUpApp s_;
  // Nothing answers there: every scheduler question fails at once.
  test::CupsServerOverride no_cups_{(s_.dir.path() / "no-cups.sock").string()};
  std::string no_cups_text_ = (s_.dir.path() / "no-cups.sock").string();
  test::TestClock clock_{at("2031-03-01 12:00:00")};
};

TEST_F(PrintQueue, RetryLadderOnTheClockThenFailed) {
  set("printer_item_label", " Zebra_Flur ");
  exec_sql(app(), "INSERT INTO print_jobs (kind, ref_id) VALUES ('test_label', 0)");
  test::EventLog events(app());
  const std::string problem = "Drucker „Zebra_Flur“: Druckdienst CUPS nicht erreichbar — CUPS-Dienst starten";

  // Each failure waits longer: 5, 15, 60, 180 s. A tick just before the due
  // time takes nothing; one exactly at it takes the job.
  struct Step {
    std::chrono::seconds wait;
    const char* state;
  };
  const std::vector<Step> ladder = {
      {0s, "1|pending|2031-03-01 12:00:05|"},     {5s, "2|pending|2031-03-01 12:00:20|"},
      {15s, "3|pending|2031-03-01 12:01:20|"},    {60s, "4|pending|2031-03-01 12:04:20|"},
      {180s, "5|failed|2031-03-01 12:04:20|"},
  };
  size_t expected_events = 0;
  for (const auto& step : ladder) {
    if (step.wait > 0s) {
      clock_.advance(step.wait - 1s);
      ASSERT_EQ(tick(), 0);
      clock_.advance(1s);
    }
    ASSERT_EQ(tick(), 1);
    EXPECT_EQ(job(1), step.state + problem) << "after waiting " << step.wait.count() << " s";
    EXPECT_EQ(events.payloads("print-status").size(), ++expected_events);
  }
  // Failed is final: later ticks leave it alone and send nothing.
  clock_.advance(24h);
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(events.payloads("print-status").size(), expected_events);
  EXPECT_EQ(events.payloads("print-status").back(), R"({"pending":0,"failed":1,"done":0,"unprinted_items":0})");
  // The printer was refused before a label file was written; nothing was recorded as printed.
  EXPECT_FALSE(fs::exists(app().data_dir() / "labels" / "job_1.pdf"));
  EXPECT_EQ(sql_text(app(), "SELECT coalesce(printer, '-') || coalesce(completed_at, '-') FROM print_jobs"), "--");
}

TEST_F(PrintQueue, TwelveJobsTakeTwoTicksInIdOrder) {
  exec_sql(app(), R"SQL(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12)
    INSERT INTO print_jobs (id, kind, ref_id) SELECT 13 - i, 'test_label', 0 FROM n)SQL");
  test::EventLog events(app());
  EXPECT_EQ(tick(), 10);
  EXPECT_EQ(sql_text(app(), "SELECT group_concat(id) FROM (SELECT id FROM print_jobs WHERE attempts = 0 ORDER BY id)"),
            "11,12");
  EXPECT_EQ(tick(), 2);
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(events.payloads("print-status"),
            (std::vector<std::string>{R"({"pending":12,"failed":0,"done":0,"unprinted_items":0})",
                                      R"({"pending":12,"failed":0,"done":0,"unprinted_items":0})"}));
  // No printer chosen, PDF mode: the label was written, then the system's
  // default printer was asked for and could not be found.
  EXPECT_EQ(job(12), "1|pending|2031-03-01 12:00:05|Standarddrucker: CUPS nicht erreichbar (" + no_cups_text_ + ").");
  EXPECT_TRUE(fs::exists(app().data_dir() / "labels" / "job_12.pdf"));
}

TEST_F(PrintQueue, NoDueJobWritesNothingAndSendsNothing) {
  exec_sql(app(), "INSERT INTO print_jobs (kind, ref_id, next_attempt_at) VALUES ('test_label', 0, '2031-03-01 12:00:01')");
  exec_sql(app(), "INSERT INTO print_jobs (kind, ref_id, status) VALUES ('test_label', 0, 'done')");
  test::EventLog events(app());
  EXPECT_EQ(tick(), 0);
  EXPECT_TRUE(events.payloads("print-status").empty());
  EXPECT_EQ(job(1), "0|pending|2031-03-01 12:00:01|-");
  EXPECT_EQ(sql_text(app(), "SELECT count(*) FROM settings WHERE key = 'print_last_batch_flush'"), "0");
  EXPECT_FALSE(fs::exists(app().data_dir() / "labels"));
}

TEST_F(PrintQueue, BatchGateWorksOncePerInterval) {
  set("trigger_mode", "batch");
  set("batch_interval_min", "5");
  exec_sql(app(), "INSERT INTO print_jobs (kind, ref_id, next_attempt_at) VALUES ('test_label', 0, '2099-01-01 00:00:00')");
  // No last run: the gate opens and notes the time, also with nothing due.
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(sql_text(app(), "SELECT value FROM settings WHERE key = 'print_last_batch_flush'"), "2031-03-01 12:00:00");
  exec_sql(app(), "UPDATE print_jobs SET next_attempt_at = NULL");
  clock_.advance(299s);
  EXPECT_EQ(tick(), 0);
  EXPECT_EQ(job(1).substr(0, 2), "0|");
  EXPECT_EQ(sql_text(app(), "SELECT value FROM settings WHERE key = 'print_last_batch_flush'"), "2031-03-01 12:00:00");
  clock_.advance(1s);
  EXPECT_EQ(tick(), 1);
  EXPECT_EQ(sql_text(app(), "SELECT value FROM settings WHERE key = 'print_last_batch_flush'"), "2031-03-01 12:05:00");

  // How each interval setting and last-run text gates a tick 60 s after the last run.
  struct Case {
    const char* interval;
    const char* last_run;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"0", "2031-03-01 12:04:00", true},       {"-3", "2031-03-01 12:04:00", true},
      {"1", "2031-03-01 12:04:00", true},       {"+2", "2031-03-01 12:04:00", false},
      {"2", "2031-03-01T12:04:00Z", false},     {"2", "gestern", true},
      {"abc", "2031-03-01 12:04:00", false},    {"", "2031-03-01 12:04:00", false},
      {" 1", "2031-03-01 12:04:00", false},     {"99999999999999999", "2031-03-01 12:04:00", false},
      {"-99999999999999999", "2031-03-01 12:04:00", true},
  };
  for (const auto& c : cases) {
    set("batch_interval_min", c.interval);
    set("print_last_batch_flush", c.last_run);
    EXPECT_EQ(tick(), 0);
    const std::string last = sql_text(app(), "SELECT value FROM settings WHERE key = 'print_last_batch_flush'");
    EXPECT_EQ(last == "2031-03-01 12:05:00", c.runs) << "interval '" << c.interval << "', last run " << c.last_run;
  }
}

TEST_F(PrintQueue, FailureTextsOfFilesItemsAndKinds) {
  test::seed_sold_items(app());
  set("label_mode", "zpl");
  const fs::path gone = app().data_dir() / "belege" / "LS-1.pdf";
  exec_sql(app(), fmt::format(R"SQL(
    INSERT INTO print_jobs (id, kind, ref_id, payload_path) VALUES
      (1, 'delivery_note', 4, NULL), (2, 'delivery_note', 4, '{0}'),
      (3, 'shipping_label', 7, NULL), (4, 'shipping_label', 7, '{0}'),
      (5, 'item_label', 99, NULL), (6, 'Etikett', 99, NULL), (7, 'Etikett', 11, NULL))SQL",
                              gone.string()));
  ASSERT_EQ(tick(), 7);
  const std::string no_zpl_printer = "Für den ZPL-Direktdruck muss ein Drucker ausgewählt sein.";
  const std::vector<std::string> texts = {
      "Lieferschein-Auftrag ohne Datei — Beleg bitte erneut erzeugen.",
      "Lieferschein-Datei fehlt: " + gone.string() + " — Beleg in Versand/Nach Kunde erneut erzeugen.",
      "Versandlabel-Auftrag ohne Datei — Label bitte erneut kaufen.",
      "Label-Datei fehlt: " + gone.string() + " — Label bitte erneut laden.",
      "Position 99 existiert nicht mehr — Druckauftrag verworfen.",
      "Position 99 existiert nicht mehr — Druckauftrag verworfen.",
      no_zpl_printer,
  };
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(job(int64_t(i) + 1), "1|pending|2031-03-01 12:00:05|" + texts[i]) << "job " << i + 1;
  // An unknown kind prints the order item ref_id like a sale label: the ZPL
  // program was written in full before the missing printer stopped it.
  EXPECT_EQ(test::read_file(app().data_dir() / "labels" / "job_7.zpl"), build_label_zpl(test::seeded_label(11), 101.6f, 152.4f));
  EXPECT_EQ(sql_text(app(), "SELECT count(*) FROM order_items WHERE printed_at IS NOT NULL"), "0");
}

TEST_F(PrintQueue, DatabaseErrorWhileRecordingEndsTheTick) {
  exec_sql(app(), R"SQL(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12)
    INSERT INTO print_jobs (id, kind, ref_id) SELECT i, 'test_label', 0 FROM n;
    CREATE TRIGGER refuse_job_3 BEFORE UPDATE ON print_jobs WHEN NEW.id = 3
      BEGIN SELECT RAISE(ABORT, 'Platte voll'); END;)SQL");
  test::EventLog events(app());
  auto r = tick();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
  EXPECT_NE(r.error().text().find("Platte voll"), std::string::npos) << r.error().text();
  EXPECT_TRUE(events.payloads("print-status").empty());
  EXPECT_EQ(sql_text(app(), "SELECT group_concat(attempts, '') FROM (SELECT attempts FROM print_jobs ORDER BY id)"),
            "110000000000");
  // The next tick goes on with job 3; jobs 1 and 2 wait for their retry.
  exec_sql(app(), "DROP TRIGGER refuse_job_3");
  EXPECT_EQ(tick(), 10);
  EXPECT_EQ(sql_text(app(), "SELECT group_concat(attempts, '') FROM (SELECT attempts FROM print_jobs ORDER BY id)"),
            "111111111111");
}

TEST(ShippingLabelPage, SizeOfTheFirstPageAsAReaderSeesIt) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    float width, height;
  };
  const std::vector<Case> cases = {
      {"a 4 × 6 in page", test::make_pdf(1, 288, 432), 101.6f, 152.4f},
      {"an A4 document of two pages", test::make_pdf(2, 595.28, 841.89), 210.0f, 297.0f},
      {"a size inherited from the page tree", test::make_pdf(1, 283.465, 425.197, "", test::MediaBoxAt::PageTree),
       100.0f, 150.0f},
      {"page objects in a compressed object stream", test::read_file(test::object_stream_label()), 100.0f, 150.0f},
      {"a side of 10 mm or less", test::make_pdf(1, 20, 20), 105, 148},
      // A reader draws such a page on US Letter; the label rule says A6.
      {"no media box anywhere", test::make_pdf(1, 0, 0, "", test::MediaBoxAt::None), 105, 148},
      {"no PDF at all, only the words", "%PDF-1.4 << /Type /Page /MediaBox [0 0 288 432] >>", 105, 148},
  };
  for (const auto& c : cases) {
    std::ofstream(dir.path() / "label.pdf", std::ios::binary | std::ios::trunc) << c.bytes;
    const auto size = shipping_label_page_size(dir.path() / "label.pdf");
    ASSERT_TRUE(size) << c.what;
    EXPECT_NEAR(size->width_mm, c.width, 0.01) << c.what;
    EXPECT_NEAR(size->height_mm, c.height, 0.01) << c.what;
  }
  const auto missing = shipping_label_page_size(dir.path() / "missing.pdf");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->width_mm, 105);
  EXPECT_EQ(missing->height_mm, 148);

  // A file whose structure inflates past the limit is no unreadable box:
  // the seller learns what to do instead of getting an A6 print of it.
  const fs::path bloated = dir.path() / "aufgeblaeht.pdf";
  std::ofstream(bloated, std::ios::binary) << test::object_stream_pdf({.padding = system::kPageBoxInflateLimit});
  const auto refused = shipping_label_page_size(bloated);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "PDF-Datei abgelehnt: " + bloated.string() +
                " entpackt sich schon beim Lesen des Seitenformats auf mehr als 8 MB und ist damit beschädigt. Label "
                "bitte erneut laden; hilft das nicht, das Label bei Sendcloud öffnen und von dort drucken.");
}

TEST(PrintJobs, EnqueueItemLabelKeepsOnePendingJobPerItem) {
  test::SetUpApp s;
  auto conn = s.app->db().lock();
  auto first = enqueue_item_label(*conn, 5);
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ(enqueue_item_label(*conn, 5).value(), std::nullopt);
  EXPECT_NE(enqueue_item_label(*conn, 6).value(), std::nullopt);
  // Waiting for a retry is still pending; done and failed jobs are history.
  ASSERT_TRUE(conn->exec_batch(fmt::format("UPDATE print_jobs SET attempts = 2, next_attempt_at = '2099-01-01 00:00:00' "
                                           "WHERE id = {}",
                                           **first)));
  EXPECT_EQ(enqueue_item_label(*conn, 5).value(), std::nullopt);
  for (const char* state : {"failed", "done"}) {
    ASSERT_TRUE(conn->exec_batch(fmt::format("UPDATE print_jobs SET status = '{}' WHERE ref_id = 5", state)));
    auto again = enqueue_item_label(*conn, 5);
    ASSERT_TRUE(again && *again) << state;
    EXPECT_GT(**again, **first);
  }
  auto pending = conn->prepare("SELECT count(*) FROM print_jobs WHERE ref_id = 5 AND status = 'pending'");
  ASSERT_TRUE(pending && *pending->step());
  EXPECT_EQ(pending->get_i64(0), 1);
}

// ---------- against the private scheduler ----------

class PrintQueueCups : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::private_cups_running()) GTEST_SKIP() << "needs the private CUPS of tests/cups/with-private-cups.sh";
  }
  static void use_zebra(App& app) {
    exec_sql(app, "INSERT OR REPLACE INTO settings (key, value) VALUES ('printer_item_label', 'Zebra_ZPL'), "
                  "('label_mode', 'zpl')");
  }
  static std::string pending_count(App& app) {
    return sql_text(app, "SELECT count(*) FROM print_jobs WHERE status = 'pending'");
  }
  // The shipping label `pdf` of the bought shipment 7, queued as job 1 for
  // the shipping-label printer Label_Driver; the label file.
  static fs::path queue_shipping_label(App& app, const std::string& pdf) {
    test::seed_sold_items(app);
    const fs::path label = app.data_dir() / "labels" / "versand_7.pdf";
    fs::create_directories(label.parent_path());
    std::ofstream(label, std::ios::binary) << pdf;
    exec_sql(app, fmt::format(
                      "INSERT INTO settings (key, value) VALUES ('printer_shipping_label', 'Label_Driver');"
                      "INSERT INTO shipments (id, buyer_id, status) VALUES (7, 1, 'purchased');"
                      "INSERT INTO print_jobs (id, kind, ref_id, payload_path) VALUES (1, 'shipping_label', 7, '{}')",
                      label.string()));
    return label;
  }
  // The label files of every done job, in job order.
  static std::vector<std::string> printed_files(App& app) {
    std::vector<std::string> files;
    auto conn = app.db().lock();
    auto ok = db::for_each_row(*conn, "SELECT payload_path FROM print_jobs WHERE status = 'done' ORDER BY id", {},
                               [&](const db::Statement& st) { files.push_back(test::read_file(*st.get_text(0))); });
    EXPECT_TRUE(ok);
    return files;
  }
};

TEST_F(PrintQueueCups, ZplSaleLabelArrivesByteForByteAndMarksItemAndOrder) {
  test::SetUpApp s;
  App& app = *s.app;
  test::seed_sold_items(app);
  use_zebra(app);
  exec_sql(app, "INSERT OR REPLACE INTO settings (key, value) VALUES ('label_width_mm', '62.0'), "
                "('label_height_mm', '100.0')");
  exec_sql(app, "INSERT INTO print_jobs (kind, ref_id) VALUES ('item_label', 12)");
  test::TestClock clock{at("2031-03-01 12:00:00")};
  app.use_clock(clock);
  test::CaptureFolder capture;
  ASSERT_EQ(process_print_queue(app), 1);
  auto jobs = capture.wait_for(1);
  ASSERT_EQ(jobs.size(), 1u);
  const std::string program = build_label_zpl(test::seeded_label(12), 62.0f, 100.0f);
  EXPECT_EQ(jobs[0].bytes, program);
  EXPECT_EQ(jobs[0].title, "ZPL-Etikett");
  EXPECT_EQ(jobs[0].content_type, "application/vnd.cups-raw");
  const fs::path file = app.data_dir() / "labels" / "job_1.zpl";
  EXPECT_EQ(test::read_file(file), program);
  EXPECT_EQ(sql_text(app, "SELECT status || '|' || attempts || '|' || printer || '|' || completed_at || '|' || "
                          "payload_path || '|' || coalesce(last_error, '-') FROM print_jobs WHERE id = 1"),
            "done|1|Zebra_ZPL|2031-03-01 12:00:00|" + file.string() + "|-");
  // The order waits for its other item; the packed order keeps its state.
  EXPECT_EQ(sql_text(app, "SELECT group_concat(id || '=' || coalesce(printed_at, '-')) FROM order_items"),
            "11=-,12=2031-03-01 12:00:00,21=-");
  EXPECT_EQ(sql_text(app, "SELECT group_concat(status) FROM orders"), "new,packed");

  clock.advance(60s);
  exec_sql(app, "INSERT INTO print_jobs (kind, ref_id) VALUES ('item_label', 11), ('item_label', 21), "
                "('item_label', 12)");
  ASSERT_EQ(process_print_queue(app), 3);
  EXPECT_EQ(capture.wait_for(4).size(), 4u);
  EXPECT_EQ(sql_text(app, "SELECT group_concat(status) FROM orders"), "printed,packed");
  // A reprint is recorded on its job; the item keeps its first print time.
  EXPECT_EQ(sql_text(app, "SELECT group_concat(id || '=' || printed_at) FROM order_items"),
            "11=2031-03-01 12:01:00,12=2031-03-01 12:00:00,21=2031-03-01 12:01:00");
  EXPECT_EQ(sql_text(app, "SELECT completed_at FROM print_jobs WHERE id = 4"), "2031-03-01 12:01:00");
}

TEST_F(PrintQueueCups, PdfJobsCarryPaperAndScaling) {
  test::SetUpApp s;
  App& app = *s.app;
  test::seed_sold_items(app);
  // A 4 x 6 inch PDF as the shipping label and as the delivery note.
  const fs::path labels = app.data_dir() / "labels", belege = app.data_dir() / "belege";
  fs::create_directories(labels);
  fs::create_directories(belege);
  auto doc = render_item_label_pdf(test::seeded_label(12), 101.6f, 152.4f);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(save_pdf_file(*doc, labels / "versand_7.pdf"));
  fs::copy_file(labels / "versand_7.pdf", belege / "LS-1.pdf");
  exec_sql(app, fmt::format(R"SQL(
    INSERT INTO settings (key, value) VALUES ('printer_item_label', 'Label_Driver'),
      ('printer_shipping_label', 'Label_Driver'), ('printer_packing_list', ' Office_A4 ');
    INSERT INTO shipments (id, buyer_id, status) VALUES (7, 1, 'purchased'), (8, 1, 'reported');
    INSERT INTO print_jobs (id, kind, ref_id, payload_path) VALUES
      (1, 'item_label', 12, NULL), (2, 'shipping_label', 7, '{0}'), (3, 'delivery_note', 4, '{1}'))SQL",
                            (labels / "versand_7.pdf").string(), (belege / "LS-1.pdf").string()));
  test::CaptureFolder capture;
  ASSERT_EQ(process_print_queue(app), 3);
  // Without a shipping-label printer the label goes unscaled to the A4 printer.
  exec_sql(app, fmt::format("UPDATE settings SET value = '' WHERE key = 'printer_shipping_label'; "
                            "INSERT INTO print_jobs (id, kind, ref_id, payload_path) VALUES (4, 'shipping_label', 8, '{}')",
                            (labels / "versand_7.pdf").string()));
  ASSERT_EQ(process_print_queue(app), 1);
  auto jobs = capture.wait_for(4, 30s);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(sql_text(app, "SELECT group_concat(status || ':' || coalesce(printer, '-')) FROM print_jobs"),
            "done:Label_Driver,done:Label_Driver,done:Office_A4,done:-");

  struct Expect {
    const char* title;
    std::vector<std::string> options;
    const char* absent;
  };
  // The driver's default paper is 4 × 5 in; a 4 × 6 in label asks for its
  // own size, which CUPS matches to the driver's 4 × 6 in page.
  const std::vector<Expect> expected = {
      {"Verkaufsetikett",
       {"media=Custom.101.6x152.4mm", "orientation-requested=3", "print-scaling=fill", "PageSize=w288h432"},
       nullptr},
      {"Verkaufsetikett", {"media=Custom.101.6x152.4mm", "print-scaling=fill", "PageSize=w288h432"}, nullptr},
      {"Verkaufsetikett", {"media=A4", "orientation-requested=3", "print-scaling=fill"}, nullptr},
      {"Versandlabel", {"print-scaling=none"}, "media="},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(jobs[i].title, expected[i].title) << i;
    EXPECT_EQ(jobs[i].content_type, "application/pdf") << i;
    for (const auto& o : expected[i].options) EXPECT_TRUE(jobs[i].has_option(o)) << o << " in: " << jobs[i].options;
    if (expected[i].absent) {
      EXPECT_EQ(jobs[i].options.find(expected[i].absent), std::string::npos) << jobs[i].options;
    }
  }
  // A bought label moves its shipment on; a reported one keeps its state.
  EXPECT_EQ(sql_text(app, "SELECT group_concat(status) FROM shipments"), "printed,reported");
}

TEST_F(PrintQueueCups, AShippingLabelWithoutPageBoxGoesOutAtA6) {
  test::SetUpApp s;
  App& app = *s.app;
  queue_shipping_label(app, test::make_pdf(1, 0, 0, "", test::MediaBoxAt::None));
  test::CaptureFolder capture;
  ASSERT_EQ(process_print_queue(app), 1);
  const auto jobs = capture.wait_for(1, 30s);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(sql_text(app, "SELECT status FROM print_jobs"), "done");
  for (const char* o : {"media=Custom.105x148mm", "print-scaling=fill"})
    EXPECT_TRUE(jobs[0].has_option(o)) << o << " in: " << jobs[0].options;
}

// A refused file fails its job at the first attempt: no retry reads it
// better, and none inflates it again.
TEST_F(PrintQueueCups, AShippingLabelThatInflatesPastTheLimitFailsAtOnce) {
  test::SetUpApp s;
  App& app = *s.app;
  const fs::path label = queue_shipping_label(app, test::object_stream_pdf({.padding = system::kPageBoxInflateLimit}));
  test::TestClock clock{at("2031-03-01 12:00:00")};
  app.use_clock(clock);
  ASSERT_EQ(process_print_queue(app), 1);
  const auto refused = shipping_label_page_size(label);
  ASSERT_FALSE(refused);
  EXPECT_EQ(sql_text(app, "SELECT status || '|' || attempts || '|' || last_error FROM print_jobs"),
            "failed|1|" + refused.error().text());
  EXPECT_EQ(sql_text(app, "SELECT status FROM shipments"), "purchased");
  clock.advance(24h);
  EXPECT_EQ(process_print_queue(app), 0);
}

// A ZPL shipping label is checked against the printer it is about to go to,
// not the one it was queued for: waiting for a stopped Zebra, it fails with
// the reason on a Dymo chosen meanwhile, on an office printer and with no
// shipping-label printer, and is never sent there raw; once a ZPL printer is
// chosen again it prints.
TEST_F(PrintQueueCups, ZplShippingLabelGoesOnlyToAPrinterThatPrintsZpl) {
  struct OwnQueues {
    std::vector<std::string> names;
    ~OwnQueues() {
      for (const auto& q : names) test::run_cups_tool({"lpadmin", "-x", q});
    }
  } own;
  const std::string capture = std::string("capture:") + std::getenv("PRIVATE_CUPS_OUT");
  for (const char* q : {"Zebra_GK420_Pause", "DYMO_LabelWriter_4XL"}) {
    ASSERT_EQ(test::run_cups_tool({"lpadmin", "-p", q, "-E", "-v", capture}), 0) << q;
    own.names.push_back(q);
  }
  ASSERT_EQ(test::run_cups_tool({"cupsdisable", "-r", "Wartung", "Zebra_GK420_Pause"}), 0);

  test::SetUpApp s;
  App& app = *s.app;
  test::seed_sold_items(app);
  test::TestClock clock{at("2031-03-01 12:00:00")};
  app.use_clock(clock);
  const fs::path label = app.data_dir() / "labels" / "versand_7.zpl";
  fs::create_directories(label.parent_path());
  const std::string program = "^XA^FO40,40^A0N,48,48^FDLS dhl 391001^FS^XZ\n";
  std::ofstream(label, std::ios::binary) << program;
  exec_sql(app,
           fmt::format("INSERT INTO settings (key, value) VALUES ('printer_shipping_label', 'Zebra_GK420_Pause'), "
                       "('printer_packing_list', 'Office_A4'), ('label_mode', 'zpl');"
                       "INSERT INTO shipments (id, buyer_id, status) VALUES (7, 1, 'purchased');"
                       "INSERT INTO print_jobs (id, kind, ref_id, payload_path) VALUES (1, 'shipping_label', 7, '{}')",
                       label.string()));
  const auto reprint = "dann das Label mit „Drucken“ erneut drucken.";
  const struct {
    const char* printer;
    std::string error;  // the job's last error after this tick
  } ticks[] = {
      {"Zebra_GK420_Pause",
       "Drucker „Zebra_GK420_Pause“: angehalten — in den Systemeinstellungen (Drucker) fortsetzen"},
      {"DYMO_LabelWriter_4XL",
       fmt::format(
           "Das Versandlabel ist im ZPL-Format, aber „DYMO_LabelWriter_4XL“ druckt kein ZPL. Unter Einstellungen "
           "→ Etikettendrucker bei „Versandlabels“ den ZPL-Etikettendrucker wählen, {}",
           reprint)},
      {"Office_A4",
       fmt::format(
           "Das Versandlabel ist im ZPL-Format, aber „Office_A4“ ist ein Bürodrucker und druckt kein ZPL. Unter "
           "Einstellungen → Etikettendrucker bei „Versandlabels“ den ZPL-Etikettendrucker wählen, {}",
           reprint)},
      {" ", fmt::format("Das Versandlabel ist im ZPL-Format, aber für Versandlabels ist kein Drucker gewählt. Unter "
                        "Einstellungen → Etikettendrucker bei „Versandlabels“ den ZPL-Etikettendrucker wählen, {}",
                        reprint)},
  };
  test::CaptureFolder captured;
  int attempt = 0;
  for (const auto& t : ticks) {
    exec_sql(app, fmt::format("UPDATE settings SET value = '{}' WHERE key = 'printer_shipping_label'", t.printer));
    ASSERT_EQ(process_print_queue(app), 1) << t.printer;
    ++attempt;
    EXPECT_EQ(sql_text(app, "SELECT status || '|' || attempts || '|' || last_error FROM print_jobs WHERE id = 1"),
              fmt::format("pending|{}|{}", attempt, t.error));
    EXPECT_EQ(sql_text(app, "SELECT status FROM shipments WHERE id = 7"), "purchased") << t.printer;
    clock.advance(200s);
  }
  EXPECT_TRUE(captured.wait_for(1, 2s).empty()) << "sent raw to a printer that prints no ZPL";

  exec_sql(app, "UPDATE settings SET value = 'Zebra_ZPL' WHERE key = 'printer_shipping_label'");
  ASSERT_EQ(process_print_queue(app), 1);
  const auto jobs = captured.wait_for(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].bytes, program);
  EXPECT_EQ(jobs[0].content_type, "application/vnd.cups-raw");
  EXPECT_EQ(sql_text(app, "SELECT status || '|' || printer FROM print_jobs WHERE id = 1"), "done|Zebra_ZPL");
  EXPECT_EQ(sql_text(app, "SELECT status FROM shipments WHERE id = 7"), "printed");
}

TEST_F(PrintQueueCups, WorkerPrintsNewLabelsOnceAndReportsTheCounts) {
  test::SetUpApp s({.background_tasks = true});
  App& app = *s.app;
  test::EventLog events(app);
  test::CaptureFolder capture;
  test::seed_sold_items(app);
  use_zebra(app);
  {
    // One hold: the worker sees all three jobs or none.
    auto conn = app.db().lock();
    for (int64_t item : {11, 12, 21}) ASSERT_TRUE(enqueue_item_label(*conn, item).value());
    EXPECT_EQ(enqueue_item_label(*conn, 11).value(), std::nullopt);
  }
  ASSERT_TRUE(events.wait_for("print-status", 1, 20s));
  EXPECT_EQ(events.payloads("print-status").front(), R"({"pending":0,"failed":0,"done":3,"unprinted_items":0})");
  EXPECT_EQ(capture.wait_for(3).size(), 3u);
  // Two more ticks later: nothing printed twice, nothing more to report.
  std::this_thread::sleep_for(2500ms);
  const auto jobs = capture.wait_for(4, 0s);
  ASSERT_EQ(jobs.size(), 3u);
  std::vector<std::string> arrived;
  for (const auto& j : jobs) arrived.push_back(j.bytes);
  EXPECT_EQ(arrived, printed_files(app));
  EXPECT_EQ(events.payloads("print-status").size(), 1u);
  EXPECT_EQ(sql_text(app, "SELECT count(*) FROM order_items WHERE printed_at IS NULL"), "0");
  EXPECT_EQ(sql_text(app, "SELECT group_concat(status) FROM orders"), "printed,packed");
}

TEST_F(PrintQueueCups, RestartWithJobsPendingPrintsEveryLabelOnce) {
  test::TempDir dir;
  const fs::path data = dir.path() / "de.parcelwren.app";
  test::CaptureFolder capture;
  {
    App first(data);
    ASSERT_TRUE(setup_app(first));
    test::EventLog events(first);
    test::seed_sold_items(first);
    use_zebra(first);
    exec_sql(first, R"SQL(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12)
      INSERT INTO order_items (id, order_id, sequence_no, external_id, title) SELECT 100 + i, 1, 10 + i, 'x-' || i, 'Artikel ' || i FROM n;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12)
      INSERT INTO print_jobs (kind, ref_id) SELECT 'item_label', 100 + i FROM n;)SQL");
    // The program ends right after its first tick, with a batch still waiting.
    ASSERT_TRUE(events.wait_for("print-status", 1, 30s));
  }
  App second(data);
  ASSERT_TRUE(setup_app(second, {.background_tasks = false}));
  const std::string left = pending_count(second);
  EXPECT_NE(left, "0");
  EXPECT_NE(left, "12");
  start_print_queue(second);
  ASSERT_TRUE(test::wait_until([&] { return pending_count(second) == "0"; }, 30s));
  EXPECT_EQ(capture.wait_for(12, 30s).size(), 12u);
  std::this_thread::sleep_for(1500ms);
  const auto jobs = capture.wait_for(13, 0s);
  ASSERT_EQ(jobs.size(), 12u);
  std::vector<std::string> arrived;
  for (const auto& j : jobs) arrived.push_back(j.bytes);
  std::vector<std::string> written = printed_files(second);
  std::ranges::sort(arrived);
  std::ranges::sort(written);
  EXPECT_EQ(arrived, written);
  EXPECT_EQ(std::set<std::string>(arrived.begin(), arrived.end()).size(), 12u) << "one label per item";
  EXPECT_EQ(sql_text(second, "SELECT count(*) || '/' || sum(attempts) FROM print_jobs WHERE status = 'done'"), "12/12");
}

}  // namespace
}  // namespace pw::printing
