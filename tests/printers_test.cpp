// The CUPS layer against a real scheduler: the private one that
// tests/cups/with-private-cups.sh starts (ctest entry "printers"). Without it
// these tests skip, so they never reach the machine's own CUPS. PDF checks
// need no scheduler and always run.
#include "system/printers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "pdf_samples.h"
#include "printing_fixtures.h"
#include "silent_cups.h"
#include "test_support.h"

// Checks PDF reading on files written by hand, then drives the print functions against a running
// scheduler and compares what comes out at the other end. A print call returns a job id;
// captured() polls the output folder for the files named after that id, and the test compares
// title, options, content type and bytes with what it asked for. Tests that need a queue in a
// special state create it themselves and note it in own_queues_, which TearDown empties from the
// scheduler. Some tests compare consecutive job ids, so nothing else may print on the same
// scheduler while they run.
extern char** environ;

namespace pw::system {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------- PDF files written by hand ----------

using test::make_pdf;

// Standard security handler whose user password is not empty: a reader
// without the password cannot open it.
std::string make_locked_pdf() {
  // 64 hex digits make 32 bytes, the length that /O and /U have in a revision 2 handler. The
  // filler was not computed from a password, so an attempt with the empty user password does not
  // match.
  const std::string hex32(64, 'A');
  // 288 × 432 points is a 4 × 6 in page. The last argument carries trailer entries: /ID has to
  // accompany /Encrypt because the revision 2 key is derived from its first string as well.
  return make_pdf(1, 288, 432,
                  "/Encrypt << /Filter /Standard /V 1 /R 2 /O <" + hex32 + "> /U <" + hex32 +
                      "> /P -4 >> /ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>] ");
}

// Binary mode and the string's own length keep CR LF and NUL bytes as they are. The stream is a
// temporary, so the file is closed at the end of the statement and can be read as soon as this
// returns.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(PdfCheck, ReadsPagesAndFirstPageSize) {
  test::TempDir dir;
  write_file(dir.path() / "two.pdf", make_pdf(2, 288, 432));
  auto r = check_pdf(dir.path() / "two.pdf");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->pages, 2);
  // Page sizes are given in points of 1/72 in: 288 / 72 × 25.4 = 101.6 mm and 432 / 72 × 25.4 =
  // 152.4 mm.
  EXPECT_NEAR(r->first_page.width_mm, 101.6, 0.01);
  EXPECT_NEAR(r->first_page.height_mm, 152.4, 0.01);
}

TEST(PdfCheck, UnusableFilesGiveTheirMessage) {
  test::TempDir dir;
  write_file(dir.path() / "broken.pdf", "%PDF-1.4\nthis is no pdf at all\n");
  write_file(dir.path() / "locked.pdf", make_locked_pdf());
  // This file opens normally but has no page, so it passes the reading and decryption steps and
  // needs a message of its own.
  write_file(dir.path() / "empty.pdf", make_pdf(0, 288, 432));
  struct Case {
    const char* file;
    std::string text;
  };
  // missing.pdf is deliberately never written. Its expected text is built with strerror so that it
  // follows the wording of the C library in use.
  const std::vector<Case> cases = {
      {"broken.pdf", "PDF konnte nicht geöffnet werden (keine lesbare PDF-Datei)."},
      {"locked.pdf", "PDF konnte nicht geöffnet werden (Kennwort erforderlich)."},
      {"empty.pdf", "Das PDF enthält keine Seiten."},
      {"missing.pdf", "PDF konnte nicht geöffnet werden (" + std::string(std::strerror(ENOENT)) + ")."},
  };
  for (const auto& c : cases) {
    auto r = check_pdf(dir.path() / c.file);
    // Has to be an ASSERT: error() may only be asked when the call failed.
    ASSERT_FALSE(r) << c.file;
    // Even the missing file counts as Other here, while print_zpl_raw reports a missing file as
    // Io.
    EXPECT_EQ(r.error().kind(), AppError::Kind::Other);
    EXPECT_EQ(r.error().text(), c.text) << c.file;
  }
}

// ---------- the private scheduler ----------

struct CapturedJob {
  // title, options and content_type come from the job's meta file, bytes from the .bin file beside
  // it.
  std::string title, options, content_type, bytes;
};

class Printers : public ::testing::Test {
 protected:
  // Skipping leaves out_ empty and the test body unrun; googletest still calls TearDown, which
  // then finds no queues to remove. CUPS_SERVER has to be set too, which ServerOverride relies on
  // when it saves the old value.
  void SetUp() override {
    const char* root = std::getenv("PRIVATE_CUPS_ROOT");
    const char* out = std::getenv("PRIVATE_CUPS_OUT");
    if (!root || !out || !std::getenv("CUPS_SERVER"))
      GTEST_SKIP() << "needs the private CUPS of tests/cups/with-private-cups.sh";
    out_ = out;
  }

  // Waits for the capture backend to finish job `id` (the meta file is
  // renamed into place last).
  std::optional<CapturedJob> captured(int id, std::chrono::seconds limit = 10s) {
    // Since the meta file appears last, its presence means the .bin file of the same id is
    // complete. Looking for the .bin file first could return half a job.
    const fs::path meta = out_ / fmt::format("job-{}.meta", id);
    // The sleep is the loop's step expression, so the continue below passes through it as well.
    // The steady clock keeps the limit right when the system time is changed.
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
      if (!fs::exists(meta)) continue;
      CapturedJob job;
      std::istringstream lines(test::read_file(meta));
      // Each offset is the length of its key with the equals sign: 6 for "title=", 8 for
      // "options=", 13 for "content_type=". A key that is absent leaves its field empty, and other
      // lines are ignored.
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("title=")) job.title = line.substr(6);
        if (line.starts_with("options=")) job.options = line.substr(8);
        if (line.starts_with("content_type=")) job.content_type = line.substr(13);
      }
      job.bytes = test::read_file(out_ / fmt::format("job-{}.bin", id));
      return job;
    }
    // Nothing arrived within the limit. Callers ASSERT on the result and name the job id, so a
    // lost job is reported as such and not as wrong contents.
    return std::nullopt;
  }

  // A queue of this test's own, removed again at the end.
  void add_queue(const std::string& name, const std::string& uri) {
    // After -p, the option -E enables the queue and lets it accept jobs. The ASSERT leaves only
    // this helper, not the calling test, and a queue that was not created is not noted for
    // removal.
    ASSERT_EQ(test::run_cups_tool({"lpadmin", "-p", name, "-E", "-v", uri}), 0);
    own_queues_.push_back(name);
  }
  // Runs after a failed ASSERT in the test body too, so no queue is left for the next test. The
  // exit status is ignored because a test may already have deleted its queue, as happens with
  // Gone_Q.
  void TearDown() override {
    for (const auto& q : own_queues_) test::run_cups_tool({"lpadmin", "-x", q});
  }

  fs::path out_;
  std::vector<std::string> own_queues_;
  // googletest builds a new fixture object for each test, so file names such as a.zpl can be
  // reused without meeting each other.
  test::TempDir dir_;
};

// Compares whole words separated by blanks, so "media=A4" is not found in "media=A4.Borderless". A
// value that itself contains a blank cannot be matched this way.
bool has_option(const std::string& line, const std::string& option) {
  std::istringstream words(line);
  for (std::string w; words >> w;)
    if (w == option) return true;
  return false;
}

TEST_F(Printers, DiscoveryListsTheQueuesAndTheDefault) {
  auto names = list_printer_names();
  ASSERT_TRUE(names) << names.error().text();
  std::vector<std::string> ours;
  // Other queues may exist on the scheduler, so only the known ones are kept. They stay in the
  // order they were returned, which makes the comparison below a check of the sorting as well.
  for (const auto& n : *names)
    if (n == "Zebra_ZPL" || n == "Label_Driver" || n == "Office_A4") ours.push_back(n);
  EXPECT_EQ(ours, (std::vector<std::string>{"Label_Driver", "Office_A4", "Zebra_ZPL"}));

  auto def = default_printer_name();
  ASSERT_TRUE(def) << def.error().text();
  // The PDF jobs sent without a printer name count on this default, because they expect its A4
  // paper.
  EXPECT_EQ(*def, "Office_A4");
}

TEST_F(Printers, MediaListsOfTheDriversAndThePaperChoiceOnThem) {
  auto label = printer_media("Label_Driver");
  EXPECT_EQ(label.current, "w288h360");
  // Papers are looked up by the driver's id, here the size in points; name is the text shown to
  // people.
  auto four_by_six = std::ranges::find(label.papers, "w288h432", &system::PrinterPaper::id);
  ASSERT_NE(four_by_six, label.papers.end());
  EXPECT_EQ(four_by_six->name, "4.00x6.00\"");
  EXPECT_FLOAT_EQ(four_by_six->width_mm, 101.6f);
  EXPECT_FLOAT_EQ(four_by_six->height_mm, 152.4f);
  // "Custom" stands for a freely chosen size and has no fixed dimensions, so it must not turn up
  // among the papers.
  EXPECT_EQ(std::ranges::count(label.papers, "Custom", &system::PrinterPaper::id), 0);
  // The driver's 4 x 5 in default has the label's width, so it stays.
  auto c = system::choose_paper(label.papers, label.current, 101.6f, 152.4f);
  // w288h360 is 101.6 × 127 mm. The width equals the requested 101.6 mm, and that outweighs
  // w288h432, which would match in both directions.
  EXPECT_EQ(c.kind, system::PaperChoiceKind::DriverDefault);
  EXPECT_EQ(c.media, "w288h360");

  auto office = printer_media("Office_A4");
  EXPECT_EQ(office.current, "Letter");
  // An ASSERT because front() below must not be called on an empty list.
  ASSERT_EQ(office.papers.size(), 13u);
  EXPECT_EQ(office.papers.front().id, "Letter");
  EXPECT_EQ(office.papers.front().name, "US Letter");
  EXPECT_FLOAT_EQ(office.papers.front().width_mm, 215.9f);
  EXPECT_EQ(system::choose_paper(office.papers, office.current, 210, 297).media, "A4");
  // No listed paper fits, so the size is written out as a custom one. The choice is given only
  // papers, current paper and size; for this same queue print_pdf goes further and falls back to
  // Letter, as the PDF job test shows.
  EXPECT_EQ(system::choose_paper(office.papers, office.current, 101.6f, 152.4f).media, "Custom.101.6x152.4mm");

  // A raw queue has no driver and so no papers; unknown queues neither.
  EXPECT_TRUE(printer_papers("Zebra_ZPL").empty());
  EXPECT_TRUE(printer_papers("No_Such_Queue").empty());
  // A name with path characters is treated like any unknown queue and gives an empty list.
  EXPECT_TRUE(printer_papers("../admin").empty());

  auto zebra = classify_printer("Zebra_ZPL");
  EXPECT_EQ(zebra.printer_class, "thermo4x6");
  // The queue lists no papers from which a width could be taken, so the width stays 0 although the
  // class is known.
  EXPECT_EQ(zebra.max_width_mm, 0.0f);
  auto a4 = classify_printer("Office_A4");
  EXPECT_EQ(a4.printer_class, "office");
  EXPECT_TRUE(a4.supports_a4);
  EXPECT_FALSE(a4.supports_4x6);
  EXPECT_FLOAT_EQ(a4.max_width_mm, 297.0f);
}

TEST_F(Printers, RawJobArrivesByteForByte) {
  // Holds what a text conversion would alter: CR LF beside a bare LF, a two-byte UTF-8 letter and
  // control bytes. The escape \x02 ends at the caret because that is not a hex digit.
  std::string zpl = "^XA\r\n^FO50,50^A0N,40,40^FDMüller \x01\x02^FS\n^XZ";
  // A NUL inside the literal would have ended the string on construction, so it is added
  // afterwards. The text behind it shows that the whole length is sent and not just the part up to
  // the first NUL.
  zpl.push_back('\0');
  zpl += "tail";
  write_file(dir_.path() / "label.zpl", zpl);
  auto job = print_zpl_raw(std::string("Zebra_ZPL"), dir_.path() / "label.zpl");
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_GT(*job, 0);
  auto got = captured(*job);
  ASSERT_TRUE(got) << "job " << *job << " did not arrive";
  EXPECT_EQ(got->bytes, zpl);
  EXPECT_EQ(got->title, "ZPL-Etikett");
  // This content type tells CUPS to pass the data on without filtering it.
  EXPECT_EQ(got->content_type, "application/vnd.cups-raw");
}

TEST_F(Printers, RawJobFailures) {
  // Both the printer and the file are missing, and the printer is the one reported. Raw ZPL has no
  // fallback to the default printer, unlike print_pdf.
  auto none = print_zpl_raw(std::nullopt, dir_.path() / "missing.zpl");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Für den ZPL-Direktdruck muss ein Drucker ausgewählt sein.");

  auto missing = print_zpl_raw(std::string("Zebra_ZPL"), dir_.path() / "missing.zpl");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::Io);

  write_file(dir_.path() / "a.zpl", "^XA^XZ");
  auto unknown = print_zpl_raw(std::string("No_Such_Queue"), dir_.path() / "a.zpl");
  ASSERT_FALSE(unknown);
  // Only the beginning and the end are fixed; the part between them varies with the reason for the
  // failure.
  EXPECT_TRUE(unknown.error().text().starts_with("Drucker öffnen fehlgeschlagen: ")) << unknown.error().text();
  EXPECT_TRUE(unknown.error().text().ends_with(". Drucker eingeschaltet und im System eingerichtet?"));
}

TEST_F(Printers, PdfJobCarriesMediaAndScaling) {
  write_file(dir_.path() / "label.pdf", make_pdf(1, 288, 432));
  auto label = print_pdf(std::string("Label_Driver"), dir_.path() / "label.pdf", 101.6f, 152.4f);
  ASSERT_TRUE(label) << label.error().text();
  auto a4 = print_pdf(std::string("Office_A4"), dir_.path() / "label.pdf", 210, 297);
  ASSERT_TRUE(a4) << a4.error().text();
  auto custom = print_pdf(std::string("Office_A4"), dir_.path() / "label.pdf", 101.6f, 152.4f);
  ASSERT_TRUE(custom) << custom.error().text();
  // Calls the lower layer directly with its own title, no media and scaling switched off, which
  // print_pdf does not offer.
  auto unscaled = print_pdf_cups("Office_A4", dir_.path() / "label.pdf", "Versandlabel", std::nullopt, false);
  ASSERT_TRUE(unscaled) << unscaled.error().text();
  auto on_default = print_pdf(std::nullopt, dir_.path() / "label.pdf", 210, 297);
  ASSERT_TRUE(on_default) << on_default.error().text();

  // One sent job with the words its options must contain. A non-empty absent is a piece of text
  // that must not occur in them at all.
  struct Expect {
    int job;
    std::string title;
    std::vector<std::string> options;
    std::string absent;
  };
  // Dereferencing the ids here relies on the ASSERTs above. The size argument steers the result:
  // the same file gets A4 or Letter on Office_A4 depending on whether 210 × 297 or 101.6 × 152.4
  // mm was asked for.
  const std::vector<Expect> expected = {
      // The driver's default paper is 4 × 5 in: the label keeps its own length.
      {*label,
       "Verkaufsetikett",
       {"media=Custom.101.6x152.4mm", "orientation-requested=3", "print-scaling=fill", "PageSize=w288h432"},
       ""},
      {*a4, "Verkaufsetikett", {"media=A4", "orientation-requested=3", "print-scaling=fill"}, ""},
      // The sample office driver offers no free format: the label goes on its
      // current paper at its own size rather than a size the driver ignores.
      {*custom, "Verkaufsetikett", {"media=Letter", "print-scaling=none"}, ""},
      {*unscaled, "Versandlabel", {"print-scaling=none"}, "media="},
      {*on_default, "Verkaufsetikett", {"media=A4", "print-scaling=fill"}, ""},
  };
  for (const auto& e : expected) {
    auto got = captured(e.job, 20s);
    ASSERT_TRUE(got) << "job " << e.job << " did not arrive";
    EXPECT_EQ(got->title, e.title);
    EXPECT_EQ(got->content_type, "application/pdf");
    for (const auto& o : e.options) EXPECT_TRUE(has_option(got->options, o)) << o << " in: " << got->options;
    if (!e.absent.empty()) {
      // Searches for a substring and not a whole word, so "media=" catches every media value.
      EXPECT_EQ(got->options.find(e.absent), std::string::npos) << got->options;
    }
  }
}

// A roll label printer whose driver lists a continuous roll ("Endlos",
// 25 mm per page) and one sheet of 104 × 150 mm, and no free format.
const char* const kRollOnlyPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "ROLL104.PPD"
*Manufacturer: "Test"
*Product: "(Roll Label Printer)"
*ModelName: "Roll Label Printer"
*ShortNickName: "Roll Label Printer"
*NickName: "Roll Label Printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Roll104
*PageSize Roll104/Endlos 104 mm: "<</PageSize[294.8 70.9]>>setpagedevice"
*PageSize L104x150/104 x 150 mm: "<</PageSize[294.8 425.2]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Roll104
*PageRegion Roll104/Endlos 104 mm: "<</PageSize[294.8 70.9]>>setpagedevice"
*PageRegion L104x150/104 x 150 mm: "<</PageSize[294.8 425.2]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: Roll104
*ImageableArea Roll104/Endlos 104 mm: "0 0 294.8 70.9"
*ImageableArea L104x150/104 x 150 mm: "0 0 294.8 425.2"
*DefaultPaperDimension: Roll104
*PaperDimension Roll104/Endlos 104 mm: "294.8 70.9"
*PaperDimension L104x150/104 x 150 mm: "294.8 425.2"
*DefaultFont: Courier
*Font Courier: Standard "(002.004S)" Standard ROM
)PPD";

TEST_F(Printers, DriverWithoutFreeFormatGetsAListedPaperOrARefusal) {
  write_file(dir_.path() / "roll.ppd", kRollOnlyPpd);
  // add_queue cannot pass a driver file, so lpadmin is called directly with -P and the queue has
  // to be noted for removal by hand.
  ASSERT_EQ(test::run_cups_tool({"lpadmin", "-p", "Roll_Only", "-E", "-v", "capture:" + out_.string(), "-P",
                                 (dir_.path() / "roll.ppd").string()}),
            0);
  own_queues_.push_back("Roll_Only");
  const auto media = printer_media("Roll_Only");
  EXPECT_FALSE(media.free_format);
  EXPECT_TRUE(printer_media("Label_Driver").free_format);
  EXPECT_FALSE(printer_media("Office_A4").free_format);
  ASSERT_EQ(media.papers.size(), 2u);
  EXPECT_EQ(media.papers[0].name, "Endlos 104 mm");
  // The roll's page is 70.9 points, or 25.01 mm. Expecting exactly 25.0 shows that paper sizes are
  // rounded.
  EXPECT_FLOAT_EQ(media.papers[0].height_mm, 25.0f);

  // 104 × 150 mm: the roll of the label's width is the current paper, but
  // the driver would print a custom size on 25 mm; the listed sheet is sent.
  write_file(dir_.path() / "label.pdf", make_pdf(1, 294.8, 425.2));
  auto fits = print_pdf(std::string("Roll_Only"), dir_.path() / "label.pdf", 104, 150);
  ASSERT_TRUE(fits) << fits.error().text();
  auto got = captured(*fits, 20s);
  ASSERT_TRUE(got) << "job " << *fits << " did not arrive";
  EXPECT_TRUE(has_option(got->options, "media=L104x150")) << got->options;

  // 104 × 200 mm is no paper of the driver: refused before any job, saying why.
  write_file(dir_.path() / "a.zpl", "^XA^XZ");
  // The ids of two ZPL jobs bracket the refused print. Had the refusal created a job, the second
  // id would be two higher instead of one.
  auto before = print_zpl_raw(std::string("Zebra_ZPL"), dir_.path() / "a.zpl");
  ASSERT_TRUE(before);
  // The same PDF as before: the requested size leads to the refusal, not the page inside the file.
  auto refused = print_pdf(std::string("Roll_Only"), dir_.path() / "label.pdf", 104, 200);
  ASSERT_FALSE(refused);
  // The message lists the papers of the requested width, 104 mm, with their rounded lengths, so
  // the user can see which sizes would work.
  EXPECT_EQ(refused.error().text(),
            "Der Treiber von „Roll_Only“ kann 104 × 200 mm nicht drucken: er bietet kein freies Format und kein "
            "Papier, auf das diese Größe passt (der Treiber kennt in dieser Breite: 104 × 25 mm, 104 × 150 mm). Unter "
            "Einstellungen "
            "→ Etikettendrucker eine Etikettengröße wählen, die der Treiber kennt, oder den Drucker mit einem Treiber "
            "einrichten, der freie Formate kann.");
  auto after = print_zpl_raw(std::string("Zebra_ZPL"), dir_.path() / "a.zpl");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before + 1);
}

TEST_F(Printers, BadPdfFailsBeforeAnyJobIsCreated) {
  write_file(dir_.path() / "a.zpl", "^XA^XZ");
  write_file(dir_.path() / "locked.pdf", make_locked_pdf());
  write_file(dir_.path() / "broken.pdf", "not a pdf");
  auto before = print_zpl_raw(std::string("Zebra_ZPL"), dir_.path() / "a.zpl");
  ASSERT_TRUE(before);
  auto locked = print_pdf(std::string("Office_A4"), dir_.path() / "locked.pdf", 210, 297);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().text(), "PDF konnte nicht geöffnet werden (Kennwort erforderlich).");
  auto broken = print_pdf(std::string("Office_A4"), dir_.path() / "broken.pdf", 210, 297);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "PDF konnte nicht geöffnet werden (keine lesbare PDF-Datei).");
  // Job ids count up by one: no job was created for the refused files.
  auto after = print_zpl_raw(std::string("Zebra_ZPL"), dir_.path() / "a.zpl");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before + 1);

  // Both the queue and the file are unusable here. The queue error wins, so the queue is looked at
  // before the PDF is.
  auto unknown = print_pdf(std::string("No_Such_Queue"), dir_.path() / "broken.pdf", 210, 297);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().text().starts_with("Drucker öffnen fehlgeschlagen: ")) << unknown.error().text();
}

TEST_F(Printers, StatusTextsOfProblemQueues) {
  const std::string paused = "angehalten — in den Systemeinstellungen (Drucker) fortsetzen";
  const std::string capture = "capture:" + out_.string();
  add_queue("Pause_Q", capture);
  add_queue("Reject_Q", capture);
  add_queue("Gone_Q", capture);
  // The operator's reason "Wartung" is not expected in the answer; the queue reports just
  // "paused".
  ASSERT_EQ(test::run_cups_tool({"cupsdisable", "-r", "Wartung", "Pause_Q"}), 0);
  ASSERT_EQ(test::run_cups_tool({"cupsreject", "Reject_Q"}), 0);
  ASSERT_EQ(test::run_cups_tool({"lpadmin", "-x", "Gone_Q"}), 0);

  auto ready = query_printer_status("Office_A4");
  EXPECT_TRUE(ready.found);
  EXPECT_EQ(ready.state, "idle");
  EXPECT_TRUE(ready.reasons.empty());
  EXPECT_EQ(ready.problem, std::nullopt);

  auto p = query_printer_status("Pause_Q");
  EXPECT_TRUE(p.found);
  EXPECT_EQ(p.state, "stopped");
  EXPECT_EQ(p.reasons, std::vector<std::string>{"paused"});
  EXPECT_EQ(p.problem, paused);

  auto r = query_printer_status("Reject_Q");
  EXPECT_TRUE(r.found);
  // The state alone looks healthy. A caller has to go by problem, which also covers a queue that
  // prints but takes no new jobs.
  EXPECT_EQ(r.state, "idle");
  EXPECT_EQ(r.reasons, std::vector<std::string>{"not-accepting-jobs"});
  EXPECT_EQ(r.problem, paused);

  // A deleted queue, an empty name and a name with a blank and an apostrophe all end as not found,
  // with the name handed back unchanged.
  for (const char* name : {"Gone_Q", "", "Bob's Zebra"}) {
    auto g = query_printer_status(name);
    EXPECT_EQ(g.name, name);
    EXPECT_FALSE(g.found) << name;
    EXPECT_EQ(g.state, "unknown");
    EXPECT_EQ(g.problem, "im System nicht gefunden — in den Einstellungen neu auswählen") << name;
  }

  // The refusing queue really refuses: the job fails at its start.
  write_file(dir_.path() / "a.zpl", "^XA^XZ");
  auto refused = print_zpl_raw(std::string("Reject_Q"), dir_.path() / "a.zpl");
  ASSERT_FALSE(refused);
  // An unknown queue fails one step earlier, with the text about opening the printer; this queue
  // exists and turns the job down when it is started.
  EXPECT_TRUE(refused.error().text().starts_with("ZPL-Druckauftrag starten fehlgeschlagen: ")) << refused.error().text();
}

TEST_F(Printers, BackendReportingAnEmptyRollShowsPaperOut) {
  add_queue("Paper_Q", "paperout:/");
  write_file(dir_.path() / "a.zpl", "^XA^XZ");
  // The job is accepted first. The backend reports the empty roll only once it runs, hence the
  // polling below.
  ASSERT_TRUE(print_zpl_raw(std::string("Paper_Q"), dir_.path() / "a.zpl"));
  system::PrinterStatus s;
  // Ends at the first reported problem. If none comes within 10 s, s holds the last answer and the
  // checks below fail with it.
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(100ms)) {
    s = query_printer_status("Paper_Q");
    if (s.problem) break;
  }
  EXPECT_TRUE(s.found);
  EXPECT_NE(std::ranges::find(s.reasons, "media-empty-error"), s.reasons.end());
  EXPECT_EQ(s.problem, "Rolle bzw. Papier leer — Rolle einlegen und Deckel schließen");
}

// Points CUPS_SERVER elsewhere for one test.
class ServerOverride {
 public:
  // The old value is copied into a string before setenv, because the pointer from getenv may no
  // longer be valid afterwards. CUPS_SERVER must be set when this is built.
  explicit ServerOverride(const std::string& server) : saved_(std::getenv("CUPS_SERVER")) {
    setenv("CUPS_SERVER", server.c_str(), 1);
  }
  // Runs at the end of the test body and so before TearDown, which then finds the original server
  // again.
  ~ServerOverride() { setenv("CUPS_SERVER", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST_F(Printers, UnreachableSchedulerIsAProblemNeverReady) {
  // Nothing creates this socket, so every connection attempt fails at once.
  ServerOverride dead((dir_.path() / "dead.sock").string());
  auto s = query_printer_status("Office_A4");
  EXPECT_FALSE(s.found);
  // found is false as for an unknown queue, but the text differs: it points to the service and
  // does not ask the user to choose another printer.
  EXPECT_EQ(s.problem, "Druckdienst CUPS nicht erreichbar — CUPS-Dienst starten");

  auto names = list_printer_names();
  // A failed query must be an error and not an empty list, which would read as "no printers
  // installed".
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().text().starts_with("Druckerliste: CUPS nicht erreichbar (")) << names.error().text();
  auto def = default_printer_name();
  ASSERT_FALSE(def);
  EXPECT_TRUE(def.error().text().starts_with("Standarddrucker: CUPS nicht erreichbar (")) << def.error().text();

  write_file(dir_.path() / "a.zpl", "^XA^XZ");
  auto raw = print_zpl_raw(std::string("Zebra_ZPL"), dir_.path() / "a.zpl");
  ASSERT_FALSE(raw);
  EXPECT_TRUE(raw.error().text().starts_with("Drucker öffnen fehlgeschlagen: ")) << raw.error().text();
  write_file(dir_.path() / "a.pdf", make_pdf(1, 288, 432));
  // The PDF is valid and no printer is named, so looking up the default is the first step that
  // needs the scheduler and gives the error its prefix.
  auto pdf = print_pdf(std::nullopt, dir_.path() / "a.pdf", 210, 297);
  ASSERT_FALSE(pdf);
  EXPECT_TRUE(pdf.error().text().starts_with("Standarddrucker: CUPS nicht erreichbar (")) << pdf.error().text();
  // This function has no way to return an error; an unreachable service looks the same as a queue
  // without papers.
  EXPECT_TRUE(printer_papers("Office_A4").empty());
}

TEST_F(Printers, SchedulerThatNeverAnswersTimesOut) {
  // Takes the connection but never reads or answers.
  test::SilentCups silent(dir_.path());
  auto start = std::chrono::steady_clock::now();
  auto s = query_printer_status("Office_A4");
  auto took = std::chrono::steady_clock::now() - start;
  // Called after the time was taken, so that whatever it needs is not counted in took.
  silent.release();
  EXPECT_FALSE(s.found);
  EXPECT_EQ(s.problem, "Druckdienst CUPS nicht erreichbar — CUPS-Dienst starten");
  // An upper bound for the test, not the timeout itself: what matters is that the query returns.
  EXPECT_LT(took, 30s);
}

}  // namespace
}  // namespace pw::system
