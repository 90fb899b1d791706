/*
 * Turns a driver's paper list, a queue's name and its reported state into a paper for a job, a
 * printer class and a German status sentence. choose_paper runs the free-format choice first and
 * falls back to listed papers where the driver cannot honour a custom size. classify_printer looks
 * at sizes before name words. status_of_queue fills in the reasons, then problem_for walks the
 * rule table, where the first matching row wins. Nothing but constant tables is kept between
 * calls.
 */
#include "system/printer_choice.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <span>

#include "core/text.h"

namespace pw::system {
namespace {

// Plain case-sensitive substring search without word boundaries. The word tables are lower case,
// so callers pass the text through ascii_lower first.
bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

bool within(float a, float b, double tolerance) { return std::fabs(double(a) - double(b)) <= tolerance; }

// Tenths of a millimetre, as drivers count paper sizes, clamped to 16 bits.
long tenths_mm(float mm) {
  double t = std::round(double(mm) * 10.0);
  // Both limits must hold before the cast, because converting a NaN or an out-of-range double to
  // long is undefined. The negated >= is what catches NaN.
  if (!(t >= -32768.0)) t = -32768.0;  // also NaN
  if (t > 32767.0) t = 32767.0;
  return static_cast<long>(t);
}

std::string tenths_text(long t) {
  // The sign is kept apart because integer division drops it below one millimetre: -5 gives
  // "-0.5". A whole figure loses its decimal, so 2100 gives "210" and 1016 gives "101.6".
  std::string sign = t < 0 ? "-" : "";
  long a = std::labs(t);
  return a % 10 == 0 ? fmt::format("{}{}", sign, a / 10) : fmt::format("{}{}.{}", sign, a / 10, a % 10);
}

constexpr std::array<std::string_view, 21> kLabelWords = {
    "zebra", "rollo", "munbyn", "phomemo", "dymo", "labelwriter", "idprt", "jadens", "polono", "itari", "ql-",
    "ql_",   "brother ql", "td-", "td_", "pm-241", "gk420", "zd4", "zd6", "tsc", "godex"};
// Each of these words is also in kLabelWords, so classify_printer has to test this list first for
// it to have an effect.
constexpr std::array<std::string_view, 5> kNarrowRollWords = {"dymo", "labelwriter", "ql-", "ql_", "brother ql"};
constexpr std::array<std::string_view, 18> kOfficeWords = {
    "laserjet", "officejet", "deskjet", "et-", "et_", "ecotank", "workforce", "mfc", "dcp",
    "hl-",      "hl_",       "imageclass", "pixma", "maxify", "xerox", "kyocera", "ricoh", "lexmark"};
// Names of printers that understand ZPL; a label printer of another kind
// prints the ZPL source as text.
constexpr std::array<std::string_view, 10> kZplWords = {"zebra", "zdesigner", "zpl", "gk420", "zd4",
                                                        "zd6",   "tsc",       "godex", "rollo", "munbyn"};
// Label printers known to print no ZPL at all (their own raster languages):
// ZPL sent to them comes out as text or not at all.
constexpr std::array<std::string_view, 5> kNoZplWords = {"dymo", "labelwriter", "brother ql", "ql-", "ql_"};

constexpr std::string_view kHintOffice = "Bürodrucker (A4)";
constexpr std::string_view kHintThermo = "Thermodrucker 4×6 / A6";

struct ProblemRule {
  std::vector<std::string_view> words;
  std::optional<std::string_view> problem;  // none: the reasons give no problem
};

// The specific rows stand above the general one: "media-empty-error" contains "error" too, but is
// told as empty paper. The row without a sentence also stands above it, so a mere warning such as
// "toner-low" is not raised to a device fault.
const std::vector<ProblemRule>& problem_rules() {
  static const std::vector<ProblemRule> rules = {
      {{"offline", "connecting-to-device", "shutdown", "timed-out", "notavailable"},
       "nicht erreichbar — eingeschaltet, USB angeschlossen bzw. im WLAN?"},
      {{"media-empty", "media-needed", "paperout", "paper-out"},
       "Rolle bzw. Papier leer — Rolle einlegen und Deckel schließen"},
      {{"media-jam", "paperjam", "paper-jam"}, "Papierstau — Etikett entfernen und Drucker prüfen"},
      {{"cover-open", "door-open", "dooropen", "interlock-open"}, "Deckel offen — Deckel schließen"},
      {{"paused", "moving-to-paused"}, "angehalten — in den Systemeinstellungen (Drucker) fortsetzen"},
      {{"marker-supply-empty", "notoner"}, "Farbband/Toner leer"},
      {{"media-low", "toner-low", "marker-supply-low", "none"}, std::nullopt},
      {{"error", "userintervention", "user-intervention", "other"},
       "Fehler am Gerät — Display bzw. Status-LED prüfen"},
  };
  return rules;
}

constexpr std::string_view kPaused = "angehalten — in den Systemeinstellungen (Drucker) fortsetzen";

// The word a queue that refuses jobs adds to its reasons; CUPS keeps this
// apart from the state, but such a queue cannot print.
constexpr std::string_view kNotAccepting = "not-accepting-jobs";

}  // namespace

std::string_view paper_choice_name(PaperChoiceKind kind) {
  switch (kind) {
    case PaperChoiceKind::DriverDefault: return "Standardpapier des Treibers";
    case PaperChoiceKind::RollSameWidth: return "Endlosformat gleicher Breite";
    case PaperChoiceKind::ExactSize: return "exakte Größe";
    case PaperChoiceKind::LargerPaper: return "größeres Papier, Etikett in Originalgröße";
    case PaperChoiceKind::NoFittingPaper: return "kein passendes Papier";
    case PaperChoiceKind::FreeFormat: break;
  }
  return "freies Format";
}

std::string custom_media(float width_mm, float height_mm) {
  return fmt::format("Custom.{}x{}mm", tenths_text(tenths_mm(width_mm)), tenths_text(tenths_mm(height_mm)));
}

namespace {

// Tries the current paper, then roll stock, then a sheet of the label's size, and ends with a
// custom size, so it always has a result. It assumes that the driver takes custom sizes;
// choose_paper checks that.
PaperChoice choose_with_free_format(const std::vector<PrinterPaper>& papers, std::string_view current_media,
                                    float width_mm, float height_mm) {
  const std::string own_size = custom_media(width_mm, height_mm);
  // job_media follows the paper's size, not the kind. For a 101.6 × 152.4 label on a current paper
  // of 101.6 × 127 the height is off by 25.4, so media is that paper's id while job_media is
  // "Custom.101.6x152.4mm".
  const auto choice = [&](PaperChoiceKind kind, const PrinterPaper& p) {
    const bool label_size = within(p.width_mm, width_mm, kPaperTolerance) && within(p.height_mm, height_mm, kPaperTolerance);
    return PaperChoice{kind, p.id, label_size ? p.id : own_size};
  };
  // Only the first listed paper with the current keyword counts.
  auto current = std::ranges::find_if(papers, [&](const PrinterPaper& p) { return p.id == current_media; });
  // Width alone decides here, as job_media settles the length. The empty check keeps an unknown
  // current paper from matching a listed paper with an empty id.
  if (!current_media.empty() && current != papers.end() && within(current->width_mm, width_mm, kPaperTolerance))
    return choice(PaperChoiceKind::DriverDefault, *current);
  // A name without "x" marks roll stock ("Endlos 102 mm"); "4 x 6" is a sheet.
  for (const auto& p : papers)
    if (within(p.width_mm, width_mm, kPaperTolerance) && ascii_lower(p.name).find('x') == std::string::npos)
      return choice(PaperChoiceKind::RollSameWidth, p);
  for (const auto& p : papers)
    if (within(p.width_mm, width_mm, kPaperTolerance) && within(p.height_mm, height_mm, kPaperTolerance))
      return choice(PaperChoiceKind::ExactSize, p);
  return {PaperChoiceKind::FreeFormat, own_size, own_size};
}

// A millimetre figure as the seller reads it: "104", "101,6".
std::string mm_text(float mm) {
  std::string t = tenths_text(tenths_mm(mm));
  std::ranges::replace(t, '.', ',');
  return t;
}

}  // namespace

PaperChoice choose_paper(const std::vector<PrinterPaper>& papers, std::string_view current_media, float width_mm,
                         float height_mm, bool free_format) {
  PaperChoice choice = choose_with_free_format(papers, current_media, width_mm, height_mm);
  // The lookup uses job_media, because media may name a paper of the right width but another
  // length.
  if (free_format || std::ranges::find(papers, choice.job_media, &PrinterPaper::id) != papers.end()) return choice;
  // The first pass may have stopped at the current paper or a roll of the same width while a paper
  // of the label's full size stands elsewhere in the list.
  for (const auto& p : papers)
    if (within(p.width_mm, width_mm, kPaperTolerance) && within(p.height_mm, height_mm, kPaperTolerance))
      return {PaperChoiceKind::ExactSize, p.id, p.id};
  // A paper may be up to 1.5 mm short on a side. For a 100 × 150 label, 105 × 148 fails since
  // 149.5 is below 150, while 148 × 210 holds it.
  const auto holds = [&](const PrinterPaper& p) {
    return p.width_mm + kPaperTolerance >= width_mm && p.height_mm + kPaperTolerance >= height_mm;
  };
  // The paper in the printer first; else the smallest that holds the label.
  auto current = std::ranges::find(papers, current_media, &PrinterPaper::id);
  if (current != papers.end() && holds(*current)) return {PaperChoiceKind::LargerPaper, current->id, current->id};
  const PrinterPaper* smallest = nullptr;
  // Smallest means least area: 148 × 210 (31080) beats 210 × 297 (62370). The strict comparison
  // keeps the earlier paper on a tie.
  for (const auto& p : papers)
    if (holds(p) && (!smallest || p.width_mm * p.height_mm < smallest->width_mm * smallest->height_mm)) smallest = &p;
  if (smallest) return {PaperChoiceKind::LargerPaper, smallest->id, smallest->id};
  // No id is set, so a caller has to check the kind before it uses media or job_media.
  return {PaperChoiceKind::NoFittingPaper, "", ""};
}

AppError no_fitting_paper_error(std::string_view printer, const std::vector<PrinterPaper>& papers, float width_mm,
                                float height_mm) {
  std::vector<std::string> same_width;
  for (const auto& p : papers)
    if (within(p.width_mm, width_mm, kPaperTolerance))
      same_width.push_back(fmt::format("{} × {} mm", mm_text(p.width_mm), mm_text(p.height_mm)));
  const std::string known =
      same_width.empty() ? "" : fmt::format(" (der Treiber kennt in dieser Breite: {})", fmt::join(same_width, ", "));
  return AppError::other(fmt::format(
      "Der Treiber von „{}“ kann {} × {} mm nicht drucken: er bietet kein freies Format und kein Papier, auf das "
      "diese Größe passt{}. Unter Einstellungen → Etikettendrucker eine Etikettengröße wählen, die der Treiber kennt, oder "
      "den Drucker mit einem Treiber einrichten, der freie Formate kann.",
      printer, mm_text(width_mm), mm_text(height_mm), known));
}

std::string paper_choice_log_line(const PaperChoice& choice, float width_mm, float height_mm, size_t paper_count) {
  if (choice.kind == PaperChoiceKind::NoFittingPaper)
    return fmt::format("CUPS-Druck: kein Papier für {} × {} mm; Treiber kennt {} Formate und kein freies Format",
                       width_mm, height_mm, paper_count);
  return fmt::format("CUPS-Druck: Papier {} ({}) für {} × {} mm, Auftrag mit {}; Treiber kennt {} Formate",
                     choice.media, paper_choice_name(choice.kind), width_mm, height_mm, choice.job_media, paper_count);
}

PrinterInfo classify_printer(std::string_view name, const std::vector<PrinterPaper>& papers) {
  PrinterInfo info{.name = std::string(name)};
  bool any = false, has_a4 = false, has_4x6 = false;
  for (const auto& p : papers) {
    // Papers with a zero, negative or NaN side are no evidence; a list of nothing else leaves the
    // decision to the name.
    if (!(p.width_mm > 0 && p.height_mm > 0)) continue;
    any = true;
    // The sides are sorted, so a paper listed in landscape counts the same: 297 × 210 raises the
    // maximum to 210, not 297.
    float s = std::min(p.width_mm, p.height_mm), l = std::max(p.width_mm, p.height_mm);
    info.max_width_mm = std::max(info.max_width_mm, s);
    if (within(s, 210, 3) && within(l, 297, 3)) has_a4 = true;
    if (s >= 98 && s <= 106 && l >= 146 && l <= 156) has_4x6 = true;
  }
  const std::string lower = ascii_lower(name);
  const bool label_word = contains_any(lower, kLabelWords);
  const bool narrow_word = contains_any(lower, kNarrowRollWords);
  const bool office_word = contains_any(lower, kOfficeWords);
  info.zpl = contains_any(lower, kZplWords);
  // ZPL words win, so the two flags are never both true; both false means that the name tells
  // nothing either way.
  info.no_zpl = !info.zpl && contains_any(lower, kNoZplWords);
  auto roll_hint = [&] { return fmt::format("Etikettenrolle bis {} mm", std::lround(info.max_width_mm)); };

  // A4 is asked first, since an office printer may list small papers too. Name words count when
  // the sizes settled nothing: no usable paper, or a widest one over 80 mm with neither A4 nor 4×6
  // in the list.
  if (has_a4) {
    info.printer_class = "office", info.hint = kHintOffice, info.supports_a4 = true, info.supports_4x6 = has_4x6;
  } else if (any && info.max_width_mm <= 80) {
    info.printer_class = "label_roll", info.hint = roll_hint();
  } else if (any && has_4x6) {
    info.printer_class = "thermo4x6", info.hint = kHintThermo, info.supports_4x6 = true;
  } else if (narrow_word) {
    // Also reached without usable papers, where the maximum is still 0 and "bis 0 mm" would
    // mislead.
    info.printer_class = "label_roll", info.hint = info.max_width_mm > 0 ? roll_hint() : "Etikettenrolle";
  } else if (label_word) {
    // The class comes from the name, so supports_4x6 stays false: no listed paper showed that
    // size.
    info.printer_class = "thermo4x6", info.hint = kHintThermo;
  } else if (office_word) {
    info.printer_class = "office", info.hint = kHintOffice;
  } else {
    info.printer_class = "unknown", info.hint = "Typ unbekannt";
  }
  return info;
}

Json printer_info_to_json(const PrinterInfo& info) {
  Json j = Json::object();
  j["name"] = info.name;
  j["class"] = info.printer_class;
  j["hint"] = info.hint;
  j["max_width_mm"] = json_f32(info.max_width_mm);
  j["supports_a4"] = info.supports_a4;
  j["supports_4x6"] = info.supports_4x6;
  j["zpl"] = info.zpl;
  j["no_zpl"] = info.no_zpl;
  return j;
}

Json printer_status_to_json(const PrinterStatus& status) {
  Json j = Json::object();
  j["name"] = status.name;
  j["found"] = status.found;
  j["state"] = status.state;
  j["reasons"] = status.reasons;
  j["problem"] = json_or_null(status.problem);
  return j;
}

// Table order outranks reason order: with "cover-open" and "media-empty" reported together, the
// empty-paper row stands higher and gives the one sentence returned.
std::optional<std::string> problem_for(std::string_view state, const std::vector<std::string>& reasons,
                                       bool accepting_jobs) {
  const std::string joined = ascii_lower(fmt::format("{}", fmt::join(reasons, " ")));
  const bool blank = joined.find_first_not_of(" \t\r\n") == std::string::npos;
  for (const auto& rule : problem_rules()) {
    if (!rule.problem && blank) break;
    if (contains_any(joined, rule.words)) {
      if (rule.problem) return std::string(*rule.problem);
      // A row without a sentence ends the walk but not the check: "toner-low" on a stopped queue
      // still yields the paused sentence below.
      break;
    }
  }
  if (state == "stopped" || !accepting_jobs) return std::string(kPaused);
  return std::nullopt;
}

PrinterStatus status_of_queue(std::string_view name, const QueueState& queue) {
  PrinterStatus s{.name = std::string(name), .found = true};
  switch (queue.ipp_state) {
    case 3: s.state = "idle"; break;
    case 4: s.state = "processing"; break;
    case 5: s.state = "stopped"; break;
    default: s.state = "unknown"; break;
  }
  for (const auto& r : queue.state_reasons)
    if (!r.empty() && r != "none") s.reasons.push_back(r);
  // No rule matches this word, so a more telling reason still wins; otherwise problem_for falls
  // through to the paused sentence.
  if (!queue.accepting_jobs) s.reasons.emplace_back(kNotAccepting);
  s.problem = problem_for(s.state, s.reasons, queue.accepting_jobs);
  return s;
}

PrinterStatus status_not_found(std::string_view name) {
  return {.name = std::string(name), .problem = "im System nicht gefunden — in den Einstellungen neu auswählen"};
}

PrinterStatus status_unreadable(std::string_view name, bool cups_reachable) {
  // found keeps its default false here too, so the problem text is what tells this record from
  // that of status_not_found.
  return {.name = std::string(name),
          .problem = cups_reachable ? "Status nicht lesbar — in den Systemeinstellungen (Drucker) prüfen"
                                    : "Druckdienst CUPS nicht erreichbar — CUPS-Dienst starten"};
}

AppError print_step_error(std::string_view step, std::string_view detail) {
  return AppError::other(
      fmt::format("{} fehlgeschlagen: {}. Drucker eingeschaltet und im System eingerichtet?", step, detail));
}

}  // namespace pw::system
