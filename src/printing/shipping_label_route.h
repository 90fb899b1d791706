#pragma once
// Whether a bought shipping label can reach a printer, decided before it is
// bought and before it is queued: which format to buy, and why a label file
// could not go to any printer with the current print settings. A job that can
// never print must not be queued and reported as queued.
//
// Both ask CUPS about the chosen printer: call them without Db's lock.
#include <optional>
#include <string>

#include "printing/print_settings.h"

namespace pw::printing {

// Bought labels come as ZPL only when sale labels go as ZPL and a
// shipping-label printer is chosen that is no A4 office printer and not a
// label printer known to print no ZPL (a Dymo): the print queue sends ZPL raw
// to that printer, and anywhere else it would print as text or not at all.
// Every other label is a PDF, which a printer driver takes.
bool shipping_label_takes_zpl(const PrintSettings& settings);

// Why a shipping-label file of this format cannot go to a printer with these
// settings, as one German sentence that says how to fix it; none when it can.
// A ZPL label needs a chosen shipping-label printer that is no office
// printer and none known to print no ZPL; any label needs its chosen printer
// to exist. A paused or
// unreachable printer is left to the queue, which tries again.
std::optional<std::string> shipping_label_print_problem(const PrintSettings& settings, bool zpl);

// Why a ZPL label cannot go to this shipping-label printer (the trimmed
// name, none when none is chosen): no printer, an office printer, or one
// known to print no ZPL; none when it can. The print queue asks again when
// the label prints, since the printer may have been changed meanwhile.
std::optional<std::string> zpl_label_printer_problem(const std::optional<std::string>& shipping_printer);

// A ZPL label file: the extension is exactly ".zpl", as the queue decides.
bool is_zpl_label_file(const std::string& path);

}  // namespace pw::printing
