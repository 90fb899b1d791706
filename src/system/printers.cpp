/*
 * Talks to the CUPS scheduler: lists queues, reads their state and papers, and sends ZPL and PDF
 * files as jobs. Each operation on the scheduler opens its own connection, which closes at the end
 * of its scope. A print first confirms the queue with open_queue; a PDF then gets its paper from
 * queue_media and choose_paper and passes check_pdf before a job exists. The job is created, its
 * document started, written and finished, in that order, and cancel_job clears it away if a step
 * after creation fails.
 */
#include "system/printers.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "core/text.h"
#include "logging/log.h"

namespace pw::system {
namespace {

using system::PrinterPaper;
using system::print_step_error;

constexpr logging::Target kLog{"system::printers"};
constexpr int kConnectTimeoutMs = 5000;
// Answers to queries come at once from a healthy scheduler; a job upload may
// meet a busy one.
constexpr double kQueryTimeoutS = 10;
constexpr double kJobTimeoutS = 60;

// libcups calls this when a wait on the connection times out; 0 means stop waiting, so the call
// fails instead of hanging.
int give_up(http_t*, void*) { return 0; }

struct HttpClose {
  void operator()(http_t* h) const { httpClose(h); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;
// Deleting a response also frees its attributes, so strings from ippGetString are good only while
// the IppResponse lives.
struct IppDelete {
  void operator()(ipp_t* i) const { ippDelete(i); }
};
using IppResponse = std::unique_ptr<ipp_t, IppDelete>;

// The scheduler's own message and its status keyword, the way the system's
// error text and code make up a printing step's detail.
std::string cups_error_detail() {
  // libcups keeps just its latest error, so this has to run before any further CUPS call,
  // cancel_job included. A message that is empty or repeats the keyword is left out.
  std::string message = cupsLastErrorString() ? cupsLastErrorString() : "";
  std::string code = ippErrorString(cupsLastError());
  if (message.empty() || message == code) return code;
  return fmt::format("{} ({})", message, code);
}

// Connects to the scheduler that CUPS_SERVER (else client.conf) names. The
// server is looked up anew each time, so a changed environment counts.
Result<Connection> connect(double timeout_s) {
  cupsSetServer(nullptr);
  const char* server = cupsServer();
  // kConnectTimeoutMs bounds the connecting alone; later reads and writes are bounded by
  // timeout_s. A server name that starts with "/" is a domain socket and has no port, which is why
  // the error shows it bare.
  http_t* http = httpConnect2(server, ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs, nullptr);
  // libcups leaves no usable reason for a failed connect; the address is
  // what the seller or support can check.
  if (!http) return fail(AppError::other(server[0] == '/' ? std::string(server) : fmt::format("{}:{}", server, ippPort())));
  httpSetTimeout(http, timeout_s, give_up, nullptr);
  return Connection(http);
}

// The host in this URI merely completes the queue's identifier; the request travels over the
// connection that connect opened, whichever server that is.
std::string printer_uri(std::string_view name) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   std::string(name).c_str());
  return uri;
}

// CUPS refuses queue names with blanks, controls, slashes, quotes and "#";
// such a name cannot be a queue and never goes into a request path.
bool possible_queue_name(std::string_view name) {
  if (name.empty() || name.size() > 127) return false;
  // unsigned char matters: the bytes of a UTF-8 letter, such as 0xC3 0xBC for "ü", would be
  // negative in a signed char and be caught by c <= ' '.
  for (unsigned char c : name)
    if (c <= ' ' || c == 127 || c == '/' || c == '\\' || c == '?' || c == '\'' || c == '"' || c == '#') return false;
  return true;
}

// Get-Printer-Attributes; null when the scheduler did not answer.
IppResponse printer_attributes(http_t* http, std::string_view name, std::vector<const char*> attrs) {
  ipp_t* req = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(name).c_str());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", static_cast<int>(attrs.size()),
                nullptr, attrs.data());
  // cupsDoRequest frees the request, so req must not be used or deleted afterwards. An error
  // status still comes as a response that is not null, so callers look at the status as well.
  return IppResponse(cupsDoRequest(http, req, "/"));
}

bool failed(const IppResponse& r) { return !r || ippGetStatusCode(r.get()) > IPP_STATUS_OK_CONFLICTING; }

// The first step of every job: the queue must exist and answer. Its
// attributes are the ones the job needs (the media lists).
Result<IppResponse> open_queue(http_t* http, std::string_view name) {
  IppResponse response = printer_attributes(http, name, {"printer-name", "media-supported", "media-default"});
  // No answer and an unknown queue count as a failure to open the printer, any other error status
  // as a failure to read its settings. The response is handed on, so ipp_media needs no second
  // query.
  if (!response || ippGetStatusCode(response.get()) == IPP_STATUS_ERROR_NOT_FOUND)
    return fail(print_step_error("Drucker öffnen", cups_error_detail()));
  if (failed(response)) return fail(print_step_error("Druckereinstellungen lesen", cups_error_detail()));
  return response;
}

// Latin-1 codes equal Unicode code points, so each byte from 0x80 up becomes two: for "ü", 0xFC,
// 0xC0 | 3 gives 0xC3 and 0x80 | 0x3C gives 0xBC.
std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A point is 1/72 inch, so 254/72 yields tenths of a millimetre to round: 288 points give 1016,
// hence 101.6 mm.
float points_to_mm(float points) { return static_cast<float>(std::round(double(points) * 254.0 / 72.0) / 10.0); }

// The PageSize list of the queue's PPD, in the driver's order. Its
// user-defined size ("Custom") is the free format and not a paper.
std::optional<DriverMedia> ppd_media(http_t* http, std::string_view name) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // nullopt lets queue_media ask IPP instead. A PPD that arrives but cannot be parsed returns an
  // empty DriverMedia, which ends the search.
  if (!possible_queue_name(name)) return std::nullopt;
  char file[1024] = "";
  time_t modtime = 0;
  // Given an empty file name, cupsGetPPD3 creates a temporary file and stores its name in file;
  // removing it is left to the caller.
  if (cupsGetPPD3(http, std::string(name).c_str(), &modtime, file, sizeof file) != HTTP_STATUS_OK) return std::nullopt;
  ppd_file_t* ppd = ppdOpenFile(file);
  // ppdOpenFile has read everything into memory, so the file can go now, ahead of the returns
  // below.
  unlink(file);
  if (!ppd) return DriverMedia{};
  DriverMedia media;
  media.free_format = ppd->variable_sizes != 0;
  const bool latin1 = ppd->lang_encoding && std::string_view(ppd->lang_encoding) == "ISOLatin1";
  if (ppd_option_t* option = ppdFindOption(ppd, "PageSize")) {
    media.current = option->defchoice;
    for (int i = 0; i < option->num_choices; ++i) {
      const ppd_choice_t& choice = option->choices[i];
      if (std::string_view(choice.choice) == "Custom") continue;
      ppd_size_t* size = ppdPageSize(ppd, choice.choice);
      if (!size) continue;
      std::string text = latin1 ? latin1_to_utf8(choice.text) : repair_utf8(choice.text);
      media.papers.push_back({choice.choice, std::move(text), points_to_mm(size->width), points_to_mm(size->length)});
    }
  }
  // The papers own copies of their strings, so freeing the PPD leaves them intact.
  ppdClose(ppd);
  return media;
#pragma GCC diagnostic pop
}

// A queue without a PPD (driverless or raw): the media the scheduler lists.
// The custom ranges (custom_min_/custom_max_) are limits, not papers.
DriverMedia ipp_media(const ipp_t* response) {
  DriverMedia media;
  // The cast is needed because ippFindAttribute moves a cursor inside the message. IPP_TAG_ZERO
  // accepts any value type, as media may be a keyword or a name.
  if (ipp_attribute_t* def = ippFindAttribute(const_cast<ipp_t*>(response), "media-default", IPP_TAG_ZERO))
    if (const char* v = ippGetString(def, 0, nullptr)) media.current = v;
  // Without this attribute the loop is skipped and free_format stays true with no papers, so
  // choose_paper ends at a custom size. With it, free_format starts false until a range turns up.
  ipp_attribute_t* sup = ippFindAttribute(const_cast<ipp_t*>(response), "media-supported", IPP_TAG_ZERO);
  // A media list without custom ranges offers no free format.
  media.free_format = !sup;
  for (int i = 0; sup && i < ippGetCount(sup); ++i) {
    const char* keyword = ippGetString(sup, i, nullptr);
    if (!keyword) continue;
    std::string_view k(keyword);
    if (k.starts_with("custom_min_") || k.starts_with("custom_max_") || k.starts_with("roll_min_") ||
        k.starts_with("roll_max_")) {
      media.free_format = true;
      continue;
    }
    pwg_media_t* pwg = pwgMediaForPWG(keyword);
    if (!pwg) continue;
    // PWG sizes are hundredths of a millimetre: 10160 becomes 1016, then 101.6. The keyword serves
    // as display name too; its size part, as in "iso_a6_105x148mm", has the "x" that makes
    // choose_paper count it as a sheet, not a roll.
    media.papers.push_back({keyword, keyword, static_cast<float>(std::round(pwg->width / 10.0) / 10.0),
                            static_cast<float>(std::round(pwg->length / 10.0) / 10.0)});
  }
  return media;
}

// The queue's media after its existence was confirmed by `response`.
DriverMedia queue_media(http_t* http, std::string_view name, const ipp_t* response) {
  // The PPD comes first because it has the driver's own names and order.
  if (auto from_ppd = ppd_media(http, name)) return std::move(*from_ppd);
  return ipp_media(response);
}

std::string mm_pair(PaperSize size) {
  auto one = [](float v) {
    // fmt prints 210.0f as "210", so ".0" is added and the log shows (210.0, 297.0). Figures with
    // a point or an exponent, and nan or inf, stay as they are.
    std::string s = fmt::format("{}", v);
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s;
  };
  return fmt::format("({}, {})", one(size.width_mm), one(size.height_mm));
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(AppError::io(fmt::format("{}: {}", path.string(), std::strerror(errno))));
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(AppError::io(fmt::format("{}: {}", path.string(), std::strerror(errno))));
  return data;
}

// A job that was created but cannot be completed would hold the queue.
void cancel_job(http_t* http, std::string_view printer, int job) {
  // The 0 cancels without purging the job. The result is dropped, as the caller already has a
  // failure to report.
  cupsCancelJob2(http, std::string(printer).c_str(), job, 0);
}

// poppler keeps process-wide state, and a queue job and an A4 print from the
// window can check a PDF at the same time: one document at a time.
std::mutex& poppler_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

Result<std::string> default_printer_name() {
  auto http = connect(kQueryTimeoutS);
  if (!http)
    return fail(AppError::other(fmt::format("Standarddrucker: CUPS nicht erreichbar ({}).", http.error().detail())));
  cups_dest_t* dest = cupsGetNamedDest(http->get(), nullptr, nullptr);
  if (!dest) {
    ipp_status_t status = cupsLastError();
    // A missing destination with a success or not-found status means that no default is set; other
    // statuses are reported as CUPS being unreachable.
    if (status == IPP_STATUS_ERROR_NOT_FOUND || status <= IPP_STATUS_OK_CONFLICTING)
      return fail(AppError::other(
          "Kein Standarddrucker im System eingerichtet — bitte in den Einstellungen einen Drucker wählen."));
    return fail(AppError::other(fmt::format("Standarddrucker: CUPS nicht erreichbar ({}).", cups_error_detail())));
  }
  std::string name = dest->name;
  cupsFreeDests(1, dest);
  return name;
}

Result<std::vector<std::string>> list_printer_names() {
  auto http = connect(kQueryTimeoutS);
  if (!http) return fail(AppError::other(fmt::format("Druckerliste: CUPS nicht erreichbar ({}).", http.error().detail())));
  ipp_t* req = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  IppResponse response(cupsDoRequest(http->get(), req, "/"));
  if (!response)
    return fail(AppError::other(fmt::format("Druckerliste: CUPS nicht erreichbar ({}).", cups_error_detail())));
  std::vector<std::string> names;
  ipp_status_t status = ippGetStatusCode(response.get());
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return names;  // a scheduler without queues
  if (status > IPP_STATUS_OK_CONFLICTING) return fail(print_step_error("Druckerliste", cups_error_detail()));
  // Each queue has its own group of attributes, so the whole response is walked; a lookup by name
  // would stop at the first queue. Separators between groups have no name, hence the null check.
  for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a; a = ippNextAttribute(response.get())) {
    const char* attr = ippGetName(a);
    if (attr && std::string_view(attr) == "printer-name" && ippGetValueTag(a) == IPP_TAG_NAME)
      if (const char* v = ippGetString(a, 0, nullptr)) names.emplace_back(v);
  }
  return names;
}

system::PrinterStatus query_printer_status(std::string_view name) {
  if (!possible_queue_name(name)) return system::status_not_found(name);
  auto http = connect(kQueryTimeoutS);
  if (!http) return system::status_unreadable(name, false);
  IppResponse response = printer_attributes(
      http->get(), name, {"printer-state", "printer-state-reasons", "printer-is-accepting-jobs"});
  // No response counts as CUPS being unreachable. An answer with an error status or without
  // printer-state means that CUPS is there but the status is unreadable, once not-found has been
  // sorted out.
  if (!response) return system::status_unreadable(name, false);
  ipp_status_t status = ippGetStatusCode(response.get());
  if (status == IPP_STATUS_ERROR_NOT_FOUND) return system::status_not_found(name);
  ipp_attribute_t* state = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM);
  if (status > IPP_STATUS_OK_CONFLICTING || !state) return system::status_unreadable(name, true);

  // Attributes missing from the answer leave the defaults of QueueState: no reasons, and accepting
  // jobs.
  system::QueueState queue{.ipp_state = ippGetInteger(state, 0)};
  if (ipp_attribute_t* reasons = ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD))
    for (int i = 0; i < ippGetCount(reasons); ++i)
      if (const char* r = ippGetString(reasons, i, nullptr)) queue.state_reasons.emplace_back(r);
  if (ipp_attribute_t* accepting = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN))
    queue.accepting_jobs = ippGetBoolean(accepting, 0) != 0;
  return system::status_of_queue(name, queue);
}

// Each failure returns a default DriverMedia, so a caller cannot tell from it why the papers are
// missing.
DriverMedia printer_media(std::string_view name) {
  if (!possible_queue_name(name)) return {};
  auto http = connect(kQueryTimeoutS);
  if (!http) return {};
  auto response = open_queue(http->get(), name);
  if (!response) return {};
  return queue_media(http->get(), name, response->get());
}

std::vector<PrinterPaper> printer_papers(std::string_view name) { return printer_media(name).papers; }

// When the papers cannot be read the list is empty, and the two-argument overload decides by the
// name alone.
system::PrinterInfo classify_printer(std::string_view name) {
  return system::classify_printer(name, printer_papers(name));
}

Result<int> print_zpl_raw(const std::optional<std::string>& printer, const std::filesystem::path& path) {
  if (!printer) return fail(AppError::other("Für den ZPL-Direktdruck muss ein Drucker ausgewählt sein."));
  // Read before connecting, so an unreadable file never leaves a job in the queue.
  auto data = read_whole_file(path);
  if (!data) return fail(data.error());
  auto http = connect(kJobTimeoutS);
  if (!http) return fail(print_step_error("Drucker öffnen", http.error().detail()));
  const char* queue = printer->c_str();
  if (auto opened = open_queue(http->get(), *printer); !opened) return fail(opened.error());

  // 0 means failure. Once a job exists, each failed exit below has to cancel it.
  int job = cupsCreateJob(http->get(), queue, "ZPL-Etikett", 0, nullptr);
  if (job == 0) return fail(print_step_error("ZPL-Druckauftrag starten", cups_error_detail()));
  // CUPS_FORMAT_RAW bypasses the filters, so the ZPL source reaches the printer unchanged. The 1
  // marks the job's last document, and HTTP_STATUS_CONTINUE means that the scheduler awaits the
  // data.
  if (cupsStartDocument(http->get(), queue, job, "ZPL-Etikett", CUPS_FORMAT_RAW, 1) != HTTP_STATUS_CONTINUE) {
    // Taken before cancel_job, whose own call would replace the last error.
    std::string detail = cups_error_detail();
    cancel_job(http->get(), *printer, job);
    return fail(print_step_error("ZPL-Seite starten", detail));
  }
  // The whole file in one write.
  bool written = cupsWriteRequestData(http->get(), data->data(), data->size()) == HTTP_STATUS_CONTINUE;
  // Called after a failed write too, to end the request before the cancel goes out on the same
  // connection.
  ipp_status_t finished = cupsFinishDocument(http->get(), queue);
  if (!written || finished > IPP_STATUS_OK_CONFLICTING) {
    std::string detail = written ? cups_error_detail()
                                 : fmt::format("{} von {} Bytes geschrieben", 0, data->size());
    cancel_job(http->get(), *printer, job);
    return fail(print_step_error("ZPL senden", detail));
  }
  return job;
}

Result<PdfSummary> check_pdf(const std::filesystem::path& path) {
  auto open_error = [](std::string_view why) {
    return AppError::other(fmt::format("PDF konnte nicht geöffnet werden ({}).", why));
  };
  {
    // Opened just for errno: poppler returns null for a missing file and a damaged one alike,
    // while this gives the system's reason.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return fail(open_error(std::strerror(errno)));
  }
  // Held until return. doc and the pages are declared later and so are destroyed before the lock
  // is released.
  std::lock_guard lock(poppler_mutex());
  static std::once_flag quiet;
  // poppler reports damaged files on standard error; the message here says it.
  std::call_once(quiet, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
  if (!doc) return fail(open_error("keine lesbare PDF-Datei"));
  if (doc->is_locked()) return fail(open_error("Kennwort erforderlich"));
  PdfSummary summary{.pages = doc->pages()};
  if (summary.pages <= 0) return fail(AppError::other("Das PDF enthält keine Seiten."));
  // Each page is loaded, not just the first, so damage further on rejects the file too. Pages
  // count from 0 here and from 1 in the message.
  for (int i = 0; i < summary.pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page)
      return fail(AppError::other(fmt::format("PDF-Seite konnte nicht gerendert werden (Seite {} nicht lesbar).", i + 1)));
    if (i == 0) {
      poppler::rectf box = page->page_rect(poppler::media_box);
      summary.first_page = {static_cast<float>(box.width() * 25.4 / 72.0), static_cast<float>(box.height() * 25.4 / 72.0)};
    }
  }
  return summary;
}

Result<int> print_pdf_cups(std::string_view printer, const std::filesystem::path& path, std::string_view job_name,
                           std::optional<PaperSize> paper, bool fit_to_page) {
  const std::string queue(printer);
  auto http = connect(kJobTimeoutS);
  if (!http) return fail(print_step_error("Drucker öffnen", http.error().detail()));

  auto response = open_queue(http->get(), queue);
  if (!response) return fail(response.error());

  cups_option_t* options = nullptr;
  int num_options = 0;
  // cupsAddOption can move the array and returns the new count, so the guard refers to the two
  // variables themselves and frees what they hold at whichever return is taken.
  struct OptionsFree {
    int& n;
    cups_option_t*& o;
    ~OptionsFree() { cupsFreeOptions(n, o); }
  } free_options{num_options, options};
  bool on_larger_paper = false;
  // Without a paper no media option is sent and the queue's own default applies.
  if (paper) {
    DriverMedia driver = queue_media(http->get(), queue, response->get());
    auto choice =
        system::choose_paper(driver.papers, driver.current, paper->width_mm, paper->height_mm, driver.free_format);
    logging::info(kLog, "{}",
                  system::paper_choice_log_line(choice, paper->width_mm, paper->height_mm, driver.papers.size()));
    if (choice.kind == system::PaperChoiceKind::NoFittingPaper)
      return fail(system::no_fitting_paper_error(queue, driver.papers, paper->width_mm, paper->height_mm));
    // Filling a larger paper would enlarge the label, so this turns scaling off even when
    // fit_to_page is set.
    on_larger_paper = choice.kind == system::PaperChoiceKind::LargerPaper;
    // job_media, not media: on a paper of the same width but another length, the job has to ask
    // for the label's own size.
    num_options = cupsAddOption("media", choice.job_media.c_str(), num_options, &options);
    num_options = cupsAddOption("orientation-requested", "3", num_options, &options);  // portrait
  }
  // fill: the page covers the whole sheet; none: placed at its own size, as
  // on a larger paper of a driver without a free format.
  num_options = cupsAddOption("print-scaling", fit_to_page && !on_larger_paper ? "fill" : "none", num_options, &options);

  // Every check of the file comes before the job, so a bad PDF never leaves
  // a half-sent job behind.
  auto pdf = check_pdf(path);
  if (!pdf) return fail(pdf.error());
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(AppError::other(fmt::format("PDF konnte nicht geöffnet werden ({}).", std::strerror(errno))));

  const std::string title(job_name);
  int job = cupsCreateJob(http->get(), queue.c_str(), title.c_str(), num_options, options);
  if (job == 0) return fail(print_step_error("Druckauftrag starten", cups_error_detail()));
  if (cupsStartDocument(http->get(), queue.c_str(), job, title.c_str(), CUPS_FORMAT_PDF, 1) != HTTP_STATUS_CONTINUE) {
    std::string detail = cups_error_detail();
    cancel_job(http->get(), queue, job);
    return fail(print_step_error("Druckauftrag starten", detail));
  }
  std::vector<char> buffer(64 * 1024);
  bool sent = true;
  // The last read usually falls short and ends the stream, but its bytes are still sent: a file of
  // 100000 bytes goes out as 65536 and 34464. A failed write ends the loop at once.
  while (sent && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0)
      sent = cupsWriteRequestData(http->get(), buffer.data(), static_cast<size_t>(in.gcount())) == HTTP_STATUS_CONTINUE;
  }
  // A read error ends the loop just as the end of the file does; without this line a truncated PDF
  // would count as sent.
  if (in.bad()) sent = false;
  ipp_status_t finished = cupsFinishDocument(http->get(), queue.c_str());
  if (!sent || finished > IPP_STATUS_OK_CONFLICTING) {
    std::string detail = cups_error_detail();
    cancel_job(http->get(), queue, job);
    return fail(print_step_error("Druckauftrag abschließen", detail));
  }
  // For the log alone; the size that CUPS works with was fixed in the options above.
  PaperSize target = (paper && fit_to_page) ? *paper : pdf->first_page;
  logging::info(kLog, "CUPS-Druck: {} Seite(n) → {} (Auftrag {}, Papier {})", pdf->pages, queue, job, mm_pair(target));
  return job;
}

Result<int> print_pdf(const std::optional<std::string>& printer, const std::filesystem::path& path, float width_mm,
                      float height_mm) {
  std::string queue;
  if (printer) {
    queue = *printer;
  } else {
    // Asked anew for each print without a chosen printer, over a connection of its own, so a
    // changed system default counts at once.
    auto def = default_printer_name();
    if (!def) return fail(def.error());
    queue = *def;
  }
  // fit_to_page is true, so the page fills the label unless the driver has just a larger paper to
  // offer.
  return print_pdf_cups(queue, path, "Verkaufsetikett", PaperSize{width_mm, height_mm}, true);
}

}  // namespace pw::system
