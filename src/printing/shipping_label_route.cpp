#include "printing/shipping_label_route.h"

#include <fmt/format.h>

#include <filesystem>

#include "system/printers.h"

namespace pw::printing {
namespace {

constexpr std::string_view kReprint = "dann das Label mit „Drucken“ erneut drucken.";

bool office_printer(const std::string& name) { return system::classify_printer(name).printer_class == "office"; }

// A label printer the name shows to print no ZPL (a Dymo, a Brother QL).
bool prints_no_zpl(const std::string& name) { return system::classify_printer(name, {}).no_zpl; }

// Only a definite "no such queue" counts; a scheduler that cannot be asked
// right now is the queue's business.
bool unknown_printer(const std::string& name) {
  const system::PrinterStatus status = system::query_printer_status(name);
  return !status.found && status.problem == system::status_not_found(name).problem;
}

}  // namespace

bool shipping_label_takes_zpl(const PrintSettings& settings) {
  if (settings.label_mode != "zpl") return false;
  const auto printer = configured_printer(settings.printer_shipping_label);
  return printer && !prints_no_zpl(*printer) && !office_printer(*printer);
}

std::optional<std::string> zpl_label_printer_problem(const std::optional<std::string>& shipping_printer) {
  if (!shipping_printer)
    return fmt::format(
        "Das Versandlabel ist im ZPL-Format, aber für Versandlabels ist kein Drucker gewählt. Unter Einstellungen → "
        "Etikettendrucker bei „Versandlabels“ den ZPL-Etikettendrucker wählen, {}",
        kReprint);
  if (office_printer(*shipping_printer))
    return fmt::format(
        "Das Versandlabel ist im ZPL-Format, aber „{}“ ist ein Bürodrucker und druckt kein ZPL. Unter Einstellungen → "
        "Etikettendrucker bei „Versandlabels“ den ZPL-Etikettendrucker wählen, {}",
        *shipping_printer, kReprint);
  if (prints_no_zpl(*shipping_printer))
    return fmt::format(
        "Das Versandlabel ist im ZPL-Format, aber „{}“ druckt kein ZPL. Unter Einstellungen → Etikettendrucker bei "
        "„Versandlabels“ den ZPL-Etikettendrucker wählen, {}",
        *shipping_printer, kReprint);
  return std::nullopt;
}

std::optional<std::string> shipping_label_print_problem(const PrintSettings& settings, bool zpl) {
  const auto shipping = configured_printer(settings.printer_shipping_label);
  if (zpl)
    if (auto problem = zpl_label_printer_problem(shipping)) return problem;
  // A ZPL label goes to the shipping-label printer; a PDF to that printer,
  // else the A4 printer, else the default printer.
  const auto target = shipping ? shipping : configured_printer(settings.printer_packing_list);
  if (target && unknown_printer(*target))
    return fmt::format(
        "Der Drucker „{}“ für Versandlabels ist im System nicht eingerichtet. Unter Einstellungen → Etikettendrucker "
        "einen vorhandenen Drucker wählen, {}",
        *target, kReprint);
  return std::nullopt;
}

bool is_zpl_label_file(const std::string& path) { return std::filesystem::path(path).extension() == ".zpl"; }

}  // namespace pw::printing
