// Paper choice, printer classification and the state rules: plain functions
// over a driver's paper list, a queue's name and its state words.
#include <gtest/gtest.h>

#include "core/json.h"
#include "system/printer_choice.h"

namespace pw::system {
namespace {

// Sizes are in millimetres, width before height. The strings come in by value and are moved into
// the aggregate, so the order of the braces must follow the member order of PrinterPaper: keyword,
// display name, width, height.
PrinterPaper paper(std::string id, std::string name, float w, float h) { return {std::move(id), std::move(name), w, h}; }

// The sheet stands before the roll on purpose. For a label 103 mm wide, the sheet is 1.4 mm off
// and the roll 1 mm, both within the 1.5 mm tolerance, so only the x in the sheet's name keeps it
// from being taken as a roll.
const std::vector<PrinterPaper> kRollAndSheet = {paper("4x6", "4x6", 101.6f, 152.4f),
                                                 paper("Roll104", "Endlos 104 mm", 104, 2000)};

// Each row makes the earlier steps fail until the expected one matches. The first two steps
// compare widths only, which is why the job may need a different size from the chosen paper: a
// current paper of 102 × 50 mm is kept for a label of 101.6 × 152.4 mm, but the job asks for the
// custom size.
TEST(PaperChoice, TriesDriverDefaultThenRollThenExactThenFreeFormat) {
  struct Case {
    const char* what;
    std::vector<PrinterPaper> papers;
    // Compared with the keyword of a paper, not with its display name. "None" and the empty string
    // match no entry in these lists, so the driver default step is skipped.
    std::string current;
    float w, h;
    PaperChoiceKind kind;
    std::string media;
    std::string job_media;  // the label keeps its own size on every paper
  };
  // Names holding an x in either case count as sheets, even "b x" without digits, which is why
  // that row ends at the exact size and not at the roll step. The boundary row uses 101.5 because
  // a float holds it exactly, so the difference to 100 is 1.5 without rounding error. In the last
  // row 57.04 is rounded to one decimal and the trailing zero is dropped, giving 57.
  const std::vector<Case> cases = {
      {"current paper of the label's width is kept, its height does not matter",
       {paper("A4", "A4", 210, 297), paper("Cur", "Current", 102, 50)}, "Cur", 101.6f, 152.4f,
       PaperChoiceKind::DriverDefault, "Cur", "Custom.101.6x152.4mm"},
      {"the current paper of the label's own size is sent as it is",
       {paper("Cur", "Current", 101.6f, 152.4f)}, "Cur", 101.6f, 152.4f, PaperChoiceKind::DriverDefault, "Cur",
       "Cur"},
      {"a roll of nearly the width wins over an earlier sheet", kRollAndSheet, "None", 103, 150,
       PaperChoiceKind::RollSameWidth, "Roll104", "Custom.103x150mm"},
      {"4x6 is a sheet; the roll is 2.4 mm off; the exact size wins", kRollAndSheet, "None", 101.6f, 152.4f,
       PaperChoiceKind::ExactSize, "4x6", "4x6"},
      {"a capital X also marks a sheet", {paper("S", "100X150 mm", 100, 150)}, "", 100, 150,
       PaperChoiceKind::ExactSize, "S", "S"},
      {"exactly 1.5 mm off still matches", {paper("R", "Endlos", 101.5f, 3000)}, "", 100, 150,
       PaperChoiceKind::RollSameWidth, "R", "Custom.100x150mm"},
      {"1.51 mm off does not", {paper("R", "Endlos", 101.51f, 3000)}, "", 100, 150, PaperChoiceKind::FreeFormat,
       "Custom.100x150mm", "Custom.100x150mm"},
      {"only the first paper with the current keyword is looked at",
       {paper("Cur", "a x", 300, 300), paper("Cur", "b x", 100, 150)}, "Cur", 100, 150, PaperChoiceKind::ExactSize,
       "Cur", "Cur"},
      {"a paper is never considered turned", {paper("L", "6 x 4", 152.4f, 101.6f)}, "", 101.6f, 152.4f,
       PaperChoiceKind::FreeFormat, "Custom.101.6x152.4mm", "Custom.101.6x152.4mm"},
      {"no papers: the free format in tenths of a millimetre", {}, "", 57.04f, 32, PaperChoiceKind::FreeFormat,
       "Custom.57x32mm", "Custom.57x32mm"},
  };
  // The checks are non-fatal, so one failing row does not hide the others, and the row's text
  // names it in the output.
  for (const auto& c : cases) {
    auto choice = choose_paper(c.papers, c.current, c.w, c.h);
    EXPECT_EQ(choice.kind, c.kind) << c.what;
    EXPECT_EQ(choice.media, c.media) << c.what;
    EXPECT_EQ(choice.job_media, c.job_media) << c.what;
  }
}

// Without a free format the job cannot carry its own size, so a match on width alone is not
// enough. A paper of the label's size is wanted first, then the current paper if it holds the
// label, then the smallest one that does.
TEST(PaperChoice, DriverWithoutFreeFormatGetsOnlyAListedPaper) {
  // This roll is only 25 mm long in the list. It matches a 104 mm label by width, yet it serves
  // only labels that also fit its length, such as 104 × 25 mm.
  const std::vector<PrinterPaper> roll = {paper("Roll104", "Endlos 104 mm", 104, 25),
                                          paper("L104", "104 x 150 mm", 104, 150), paper("4x6", "4x6", 101.6f, 152.4f)};
  // Declared before the table because the last row stores its address.
  const std::vector<PrinterPaper> none;
  struct Case {
    const char* what;
    std::string current;
    float w, h;
    PaperChoiceKind kind;
    std::string job_media;
    // Last in the struct and with a default, so rows for the usual list can leave it out. A null
    // pointer stands for that list, while an empty list has to be pointed to explicitly.
    const std::vector<PrinterPaper>* papers = nullptr;  // the roll driver when none
  };
  // For 62 × 100 mm with the roll as current paper, 25 mm of length is too short. Both sheets hold
  // the label, and 4x6 wins with about 15484 mm² against 15600 mm² for L104, although it is listed
  // later. A length of 200 mm exceeds even the longest paper, 152.4 mm, so nothing is left.
  const std::vector<Case> cases = {
      {"the current roll would stay 25 mm long: the listed sheet of the size instead", "Roll104", 104, 150,
       PaperChoiceKind::ExactSize, "L104"},
      {"a roll of the width is no size either", "", 103, 150, PaperChoiceKind::ExactSize, "L104"},
      {"a label of the roll's own length prints on the roll", "Roll104", 104, 25, PaperChoiceKind::DriverDefault,
       "Roll104"},
      {"no paper holds it: nothing to print on", "Roll104", 104, 200, PaperChoiceKind::NoFittingPaper, ""},
      {"a smaller label goes on the current paper, at its own size", "L104", 62, 100, PaperChoiceKind::LargerPaper,
       "L104"},
      {"else on the smallest paper that holds it", "Roll104", 62, 100, PaperChoiceKind::LargerPaper, "4x6"},
      {"no paper at all", "", 62, 29, PaperChoiceKind::NoFittingPaper, "", &none},
  };
  for (const auto& c : cases) {
    // The final false says the driver takes no free format. Calls that leave the argument out get
    // the behaviour with free formats.
    const auto choice = choose_paper(c.papers ? *c.papers : roll, c.current, c.w, c.h, false);
    EXPECT_EQ(choice.kind, c.kind) << c.what;
    EXPECT_EQ(choice.job_media, c.job_media) << c.what;
    // With a free format the same labels keep their own size.
    EXPECT_NE(choose_paper(roll, c.current, c.w, c.h).kind, PaperChoiceKind::NoFittingPaper) << c.what;
  }
  EXPECT_EQ(paper_choice_name(PaperChoiceKind::NoFittingPaper), "kein passendes Papier");
  // The log function receives no flag for free formats, so this wording must follow from the
  // choice itself.
  EXPECT_EQ(paper_choice_log_line(choose_paper(roll, "", 104, 200, false), 104, 200, 3),
            "CUPS-Druck: kein Papier für 104 × 200 mm; Treiber kennt 3 Formate und kein freies Format");
  // Text shown to the user writes 29,5 with a decimal comma, while the log line and the media
  // keyword keep the point.
  EXPECT_EQ(no_fitting_paper_error("Q", {}, 62, 29.5f).text(),
            "Der Treiber von „Q“ kann 62 × 29,5 mm nicht drucken: er bietet kein freies Format und kein Papier, auf das "
            "diese Größe passt. Unter Einstellungen → Etikettendrucker eine Etikettengröße wählen, die der Treiber kennt, oder den "
            "Drucker mit einem Treiber einrichten, der freie Formate kann.");
}

TEST(PaperChoice, NamesAndLogLine) {
  EXPECT_EQ(paper_choice_name(PaperChoiceKind::DriverDefault), "Standardpapier des Treibers");
  EXPECT_EQ(paper_choice_name(PaperChoiceKind::RollSameWidth), "Endlosformat gleicher Breite");
  EXPECT_EQ(paper_choice_name(PaperChoiceKind::ExactSize), "exakte Größe");
  EXPECT_EQ(paper_choice_name(PaperChoiceKind::FreeFormat), "freies Format");
  // With an empty list the free format is the only outcome left, and the paper and the job share
  // one custom keyword.
  auto choice = choose_paper({}, "", 101.6f, 152.4f);
  EXPECT_EQ(paper_choice_log_line(choice, 101.6f, 152.4f, 0),
            "CUPS-Druck: Papier Custom.101.6x152.4mm (freies Format) für 101.6 × 152.4 mm, Auftrag mit "
            "Custom.101.6x152.4mm; Treiber kennt 0 Formate");
  // The choice is built by hand and the paper count is a plain argument, so the log line can be
  // checked without a list of 13 papers.
  EXPECT_EQ(paper_choice_log_line({PaperChoiceKind::ExactSize, "A4", "A4"}, 210, 297, 13),
            "CUPS-Druck: Papier A4 (exakte Größe) für 210 × 297 mm, Auftrag mit A4; Treiber kennt 13 Formate");
}

// The papers outrank the name: a Zebra with an A4 paper is an office printer. A4 in turn outranks
// 4x6 when both are listed. The name decides when the papers settle nothing, and the two size
// flags come from the papers alone, so they stay false for a printer known only by name.
TEST(PrinterClass, PapersFirstThenName) {
  struct Case {
    std::string name;
    std::vector<PrinterPaper> papers;
    std::string cls, hint;
    float max_width;
    bool a4, four_by_six;
  };
  // A4 allows some deviation: 212 × 299 mm counts, 214 × 297 mm does not. The width of a paper is
  // its shorter side, so A4 turned to 297 × 210 mm gives 210. Papers with a zero or negative side
  // add nothing to the maximum. The hint rounds 57.5 to 58 while the field keeps 57.5, and without
  // papers the roll hint names no width.
  const std::vector<Case> cases = {
      {"Zebra ZD421", {paper("4x6", "4 x 6", 101.6f, 152.4f)}, "thermo4x6", "Thermodrucker 4×6 / A6", 101.6f, false,
       true},
      {"Zebra ZD421", {}, "thermo4x6", "Thermodrucker 4×6 / A6", 0, false, false},
      {"Brother QL-820NWB", {paper("a", "62mm", 62, 100), paper("b", "29 x 90", 29, 90)}, "label_roll",
       "Etikettenrolle bis 62 mm", 62, false, false},
      {"Some Roll", {paper("a", "57.5", 57.5f, 3000)}, "label_roll", "Etikettenrolle bis 58 mm", 57.5f, false,
       false},
      {"Office", {paper("A4", "A4", 210, 297), paper("A6", "A6", 105, 148)}, "office", "Bürodrucker (A4)", 210,
       true, true},
      {"Zebra turned A4", {paper("A4R", "A4 quer", 297, 210)}, "office", "Bürodrucker (A4)", 210, true, false},
      {"x", {paper("n", "near A4", 212, 299)}, "office", "Bürodrucker (A4)", 212, true, false},
      {"x", {paper("n", "too wide", 214, 297)}, "unknown", "Typ unbekannt", 214, false, false},
      {"Letter only", {paper("L", "US Letter", 215.9f, 279.4f)}, "unknown", "Typ unbekannt", 215.9f, false, false},
      {"4x6 among wider", {paper("a", "4x6", 101.6f, 152.4f), paper("b", "8x10", 203.2f, 254)}, "thermo4x6",
       "Thermodrucker 4×6 / A6", 203.2f, false, true},
      {"ignored papers", {paper("u", "user", 0, 100), paper("v", "neg", 50, -1)}, "unknown", "Typ unbekannt", 0,
       false, false},
      {"ZDesigner GK420d", {}, "thermo4x6", "Thermodrucker 4×6 / A6", 0, false, false},
      {"BROTHER QL-820NWB", {}, "label_roll", "Etikettenrolle", 0, false, false},
      {"DYMO LabelWriter", {paper("w", "wide", 120, 200)}, "label_roll", "Etikettenrolle bis 120 mm", 120, false,
       false},
      {"HP LaserJet Pro", {}, "office", "Bürodrucker (A4)", 0, false, false},
      {"Microsoft Print to PDF", {}, "unknown", "Typ unbekannt", 0, false, false},
  };
  for (const auto& c : cases) {
    auto info = classify_printer(c.name, c.papers);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.printer_class, c.cls) << c.name;
    EXPECT_EQ(info.hint, c.hint) << c.name;
    EXPECT_FLOAT_EQ(info.max_width_mm, c.max_width) << c.name;
    EXPECT_EQ(info.supports_a4, c.a4) << c.name;
    EXPECT_EQ(info.supports_4x6, c.four_by_six) << c.name;
  }
}

// Only the name tells whether a printer takes ZPL: a label printer of
// another kind (DYMO, Brother) would print the ZPL source as text, and the
// known ones of those are marked as printing none; a printer that is neither
// is unknown either way.
TEST(PrinterClass, ZplFromTheNameAlone) {
  // The two flags are not opposites. Both false means the name settles nothing, and no row has
  // both true. Case and separators do not matter, as "zebra_zpl" and "ROLLO X1040" show.
  const struct {
    std::string name;
    bool zpl, no_zpl;
  } cases[] = {
      {"ZDesigner GK420d", true, false},    {"Zebra ZD421", true, false},        {"zebra_zpl", true, false},
      {"TSC TE200", true, false},           {"GoDEX RT200", true, false},        {"ROLLO X1040", true, false},
      {"MUNBYN ITPP941", true, false},      {"Generic_ZPL_Queue", true, false},  {"DYMO LabelWriter", false, true},
      {"DYMO_LabelWriter_4XL", false, true}, {"Brother QL-820NWB", false, true}, {"brother_ql_1110", false, true},
      {"HP LaserJet Pro", false, false},    {"Phomemo PM-241", false, false},    {"Microsoft Print to PDF", false, false},
      {"", false, false},
      // A Zebra mobile printer of the QLn line speaks ZPL whatever else its name holds.
      {"Zebra QLn-320", true, false},
  };
  for (const auto& c : cases) {
    // The empty paper list leaves the name as the only input.
    EXPECT_EQ(classify_printer(c.name, {}).zpl, c.zpl) << c.name;
    EXPECT_EQ(classify_printer(c.name, {}).no_zpl, c.no_zpl) << c.name;
  }
  // Papers decide the class, never the ZPL flag.
  const auto office_named_zebra = classify_printer("Zebra office", {paper("A4", "A4", 210, 297)});
  EXPECT_EQ(office_named_zebra.printer_class, "office");
  EXPECT_TRUE(office_named_zebra.zpl);
  // A 4x6 paper on its own must not suggest ZPL, since sending it to a printer that cannot read it
  // would print the source text.
  EXPECT_FALSE(classify_printer("Office", {paper("a", "4x6", 101.6f, 152.4f)}).zpl);
}

// The comparison is on the whole text, so renaming or reordering a member breaks it.
TEST(PrinterClass, JsonMembersInOrder) {
  EXPECT_EQ(to_compact(printer_info_to_json(classify_printer("Zebra", {}))),
            R"({"name":"Zebra","class":"thermo4x6","hint":"Thermodrucker 4×6 / A6","max_width_mm":0.0,)"
            R"("supports_a4":false,"supports_4x6":false,"zpl":true,"no_zpl":false})");
  // The width must come out as 101.6. A plain conversion of the float to double would give
  // 101.5999984…, so the value has to be rounded on its way into the JSON.
  EXPECT_EQ(to_compact(printer_info_to_json(classify_printer("Z", {paper("a", "4x6", 101.6f, 152.4f)}))),
            R"({"name":"Z","class":"thermo4x6","hint":"Thermodrucker 4×6 / A6","max_width_mm":101.6,)"
            R"("supports_a4":false,"supports_4x6":true,"zpl":false,"no_zpl":false})");
}

TEST(PrinterStatusRules, StateAndProblemFromQueueState) {
  const std::string unreachable = "nicht erreichbar — eingeschaltet, USB angeschlossen bzw. im WLAN?";
  const std::string paper_out = "Rolle bzw. Papier leer — Rolle einlegen und Deckel schließen";
  const std::string paused = "angehalten — in den Systemeinstellungen (Drucker) fortsetzen";
  const std::string device = "Fehler am Gerät — Display bzw. Status-LED prüfen";
  struct Case {
    // Filled in the order state number, reason words, and whether the queue accepts jobs.
    QueueState queue;
    std::string state;
    std::vector<std::string> reasons;
    // No value means there is nothing to report to the user.
    std::optional<std::string> problem;
  };
  // State numbers 3, 4 and 5 become idle, processing and stopped; any other number, like 9,
  // becomes unknown. The word "none" is dropped from the reasons. A specific cause beats the
  // pause: media-empty-error together with paused reports the empty roll. Low toner is no problem
  // by itself, but a stopped queue always reports one, falling back to the paused text.
  const std::vector<Case> cases = {
      {{3, {"none"}, true}, "idle", {}, std::nullopt},
      {{4, {}, true}, "processing", {}, std::nullopt},
      {{3, {"offline-report"}, true}, "idle", {"offline-report"}, unreachable},
      {{5, {"paused"}, true}, "stopped", {"paused"}, paused},
      {{5, {"media-empty-error", "paused"}, true}, "stopped", {"media-empty-error", "paused"}, paper_out},
      {{4, {"media-jam-error"}, true}, "processing", {"media-jam-error"}, "Papierstau — Etikett entfernen und Drucker prüfen"},
      {{4, {"cover-open-error"}, true}, "processing", {"cover-open-error"}, "Deckel offen — Deckel schließen"},
      {{4, {"marker-supply-empty-error"}, true}, "processing", {"marker-supply-empty-error"}, "Farbband/Toner leer"},
      {{3, {"toner-low-report"}, true}, "idle", {"toner-low-report"}, std::nullopt},
      {{5, {"toner-low-report"}, true}, "stopped", {"toner-low-report"}, paused},
      {{4, {"other-error"}, true}, "processing", {"other-error"}, device},
      {{3, {"cups-waiting-for-job-completed"}, true}, "idle", {"cups-waiting-for-job-completed"}, std::nullopt},
      {{9, {}, true}, "unknown", {}, std::nullopt},
      {{5, {}, true}, "stopped", {}, paused},
      // A queue that refuses jobs cannot print, whatever its state says.
      {{3, {"none"}, false}, "idle", {"not-accepting-jobs"}, paused},
  };
  for (const auto& c : cases) {
    auto s = status_of_queue("Q", c.queue);
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.reasons, c.reasons);
    // The reason list can be empty, and front() on an empty vector is undefined, hence the check
    // before it is used as the label.
    EXPECT_EQ(s.problem, c.problem) << (c.reasons.empty() ? "" : c.reasons.front());
  }
}

TEST(PrinterStatusRules, ProblemRulesMatchOnTheJoinedLowerCasedWords) {
  EXPECT_EQ(problem_for("processing", {"PaperOut"}), "Rolle bzw. Papier leer — Rolle einlegen und Deckel schließen");
  // Neither low toner nor the state "unknown" is a problem by itself.
  EXPECT_EQ(problem_for("unknown", {"TonerLow"}), std::nullopt);
  // The device-error rule is tried before the fallback for stopped queues, otherwise this would
  // read as paused.
  EXPECT_EQ(problem_for("stopped", {"Error"}), "Fehler am Gerät — Display bzw. Status-LED prüfen");
  // Rule order decides, not the order of the words.
  EXPECT_EQ(problem_for("idle", {"paused", "offline"}),
            "nicht erreichbar — eingeschaltet, USB angeschlossen bzw. im WLAN?");
  // "none" stops the search before the device-error rule.
  EXPECT_EQ(problem_for("idle", {"none", "other"}), std::nullopt);
  EXPECT_EQ(problem_for("idle", {""}), std::nullopt);
  // Blank words match no rule, so only the stopped state speaks here. The line above has a blank
  // word too, but an idle state, and therefore no problem.
  EXPECT_EQ(problem_for("stopped", {"  "}), "angehalten — in den Systemeinstellungen (Drucker) fortsetzen");
}

// Both cases report found as false and carry a problem text, so a caller that looks at either one
// will not take the printer for ready.
TEST(PrinterStatusRules, NotFoundAndUnreadableAreNeverReady) {
  auto gone = status_not_found("Bob's Zebra");
  EXPECT_EQ(to_compact(printer_status_to_json(gone)),
            R"({"name":"Bob's Zebra","found":false,"state":"unknown","reasons":[],)"
            R"("problem":"im System nicht gefunden — in den Einstellungen neu auswählen"})");
  // The flag tells whether the print service answered. If not, the advice is to start the service;
  // if so, the fault lies with this one queue and the advice points to its settings.
  EXPECT_EQ(status_unreadable("Q", false).problem, "Druckdienst CUPS nicht erreichbar — CUPS-Dienst starten");
  EXPECT_EQ(status_unreadable("Q", true).problem, "Status nicht lesbar — in den Systemeinstellungen (Drucker) prüfen");
  EXPECT_FALSE(status_unreadable("Q", true).found);
  // A healthy queue still writes the problem member, as null, so readers of the JSON find the same
  // members in each case.
  EXPECT_EQ(to_compact(printer_status_to_json(status_of_queue("Q", {3, {"none"}, true}))),
            R"({"name":"Q","found":true,"state":"idle","reasons":[],"problem":null})");
}

TEST(PrinterStatusRules, PrintStepErrorForm) {
  auto e = print_step_error("ZPL senden", "0 von 1432 Bytes geschrieben");
  EXPECT_EQ(e.kind(), AppError::Kind::Other);
  // The function adds the full stop after the detail and then the closing question, so callers
  // pass the detail without final punctuation.
  EXPECT_EQ(e.text(),
            "ZPL senden fehlgeschlagen: 0 von 1432 Bytes geschrieben. Drucker eingeschaltet und im System eingerichtet?");
}

}  // namespace
}  // namespace pw::system
