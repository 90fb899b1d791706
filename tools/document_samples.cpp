// Writes sample documents for looking at the layout: an invoice in each tax
// mode, a credit note, a delivery note, an invoice of several pages and a
// packing list, all with long German names and titles. Usage:
//   build/document_samples OUT_DIR
//   pdftoppm -r 80 -png OUT_DIR/invoice-regular.pdf OUT_DIR/invoice-regular
// The data is made up here; nothing reads a database or the settings.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documents/document_pdf.h"
#include "documents/packing_list_pdf.h"

namespace {

using namespace pw::documents;

// Fills document records in memory, renders them to PDF and stores each result under its sample
// name in the directory given on the command line. This function builds the data for invoices,
// credit notes and delivery notes, and packing_sample() does so for the packing list; main() hands
// both to the renderers and passes the results to write(). A render error is reported and the
// remaining samples are still produced, with exit code 1 at the end; a wrong argument count gives
// 2.
DocumentPdfData sample(DocumentKind kind, std::optional<TaxMode> tax_mode, int lines) {
  DocumentPdfData d;
  d.kind = kind;
  // A delivery note carries no tax mode, whatever the caller passed.
  d.tax_mode = kind == DocumentKind::DeliveryNote ? std::nullopt : tax_mode;
  d.number = kind == DocumentKind::CreditNote     ? "GS-2026-00003"
             : kind == DocumentKind::DeliveryNote ? "LS-2026-00017"
                                                  : "RE-2026-00042";
  d.issue_date = "17.12.2026";
  d.service_date = "12.03.2026";
  d.sender.heading = "Trödelkontor Müller-Lüdenscheidt & Söhne GmbH";
  d.sender.lines = {"Jana Müller-Lüdenscheidt", "Hauptstraße 125a", "12345 Berlin-Charlottenburg"};
  d.sender.email = "kontakt@troedelkontor-mueller.de";
  d.sender.phone = "+49 30 12345678";
  d.sender.tax_number = "27/123/45678";
  d.sender.vat_id = "DE123456789";
  d.recipient.customer_number = "schnäppchenjägerin_1987";
  d.recipient.lines = {"Antiquariat Großmann-Weißenfels", "Dr. Friederike von Hohenzollern-Sigmaringen",
                       "Schloßallee 17, Hinterhaus", "3. OG links", "80331 München"};
  d.order_numbers = {"12-34567-89012", "12-34567-89013", "12-34567-89014"};
  // Mixes the cases a table has to cope with: sequence numbers with gaps (7, 20, 33), quantity 2
  // on every third line, and short titles alternating with long ones.
  for (int i = 0; i < lines; ++i) {
    DocumentLine l;
    l.sequence_no = 7 + i * 13;
    l.quantity = i % 3 == 0 ? 2 : 1;
    l.title = i % 2 ? "Meissener Porzellan Kaffeekanne Zwiebelmuster um 1900, handbemalt, kleiner Chip am Deckel"
                    : "Vinyl LP Abbey Road";
    l.unit_price_cents = 12345 + i * 100;
    l.total_cents = *l.unit_price_cents * l.quantity;
    d.lines.push_back(l);
  }
  d.footer_lines = {"Bankverbindung: Berliner Sparkasse · IBAN DE12 1005 0000 0123 4567 89 · BIC BELADEBEXXX",
                    "Geschäftsführerin: Jana Müller-Lüdenscheidt · Amtsgericht Charlottenburg HRB 123456 B"};
  d.tracking_number = "00340434161094042557";
  d.shipping_cents = 490;
  // The same number that sample invoices get above, so the credit note and the delivery note refer
  // to an invoice from this set.
  if (kind != DocumentKind::Invoice) d.invoice_number = "RE-2026-00042";
  if (kind == DocumentKind::CreditNote) d.note = "Ware beim Versand beschädigt, Rücksendung nicht erforderlich";
  return d;
}

std::vector<PackingGroup> packing_sample() {
  // Both groups exist from the start because references into the vector are held below; adding a
  // group later could move the elements and leave those references dangling.
  std::vector<PackingGroup> groups(2);
  PackingGroup& big = groups[0];
  big.external_id = "schnäppchenjägerin_1987";
  big.full_name = "Dr. Friederike von Hohenzollern-Sigmaringen";
  big.address_lines = {"Antiquariat Großmann-Weißenfels", "Schloßallee 17, Hinterhaus", "80331 München"};
  for (int i = 0; i < 23; ++i) {
    PackingItem it;
    it.sequence_no = 3 + i * 7;
    it.title = i % 2 ? "Meissener Porzellan Kaffeekanne Zwiebelmuster um 1900, handbemalt" : "Glurak Holo";
    it.quantity = i % 4 == 0 ? 2 : 1;
    it.unit_price = "12.50";
    // Items 0, 3, 6 and so on have no storage slot, so the list shows rows with and without one.
    if (i % 3) it.storage_slot = "Regal B-12-oben";
    // 1250 repeats the unit price "12.50" in cents; change both together. Six of the 23 items have
    // quantity 2, which makes 29 pieces and adds 36250 cents.
    big.total_cents += 1250 * it.quantity;
    big.items.push_back(it);
  }
  // The sparse counterpart: no name, no address, and one item that leaves sequence number,
  // quantity and slot at their defaults.
  PackingGroup& small = groups[1];
  small.external_id = "max_m";
  PackingItem scarf;
  scarf.title = "Schal";
  scarf.unit_price = "9.00";
  small.items.push_back(scarf);
  small.total_cents = 900;
  return groups;
}

bool write(const std::filesystem::path& path, const pw::Result<RenderedPdf>& pdf) {
  if (!pdf) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), pdf.error().text().c_str());
    return false;
  }
  // Binary mode keeps the PDF bytes unchanged. The temporary stream closes at the end of this
  // statement, before the path is printed.
  std::ofstream(path, std::ios::binary) << pdf->bytes;
  std::printf("%s (%u %s)\n", path.c_str(), static_cast<unsigned>(pdf->pages), pdf->pages == 1 ? "page" : "pages");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  // Creates missing parent directories too, and accepts a directory that already exists.
  std::filesystem::create_directories(out);
  struct Sample {
    const char* name;
    DocumentPdfData data;
  };
  // The names become file names, so they must differ. The 45 lines are there to push the long
  // invoice over several pages.
  const Sample samples[] = {
      {"invoice-regular", sample(DocumentKind::Invoice, TaxMode::Regular, 4)},
      {"invoice-small-business", sample(DocumentKind::Invoice, TaxMode::SmallBusiness, 4)},
      {"invoice-margin", sample(DocumentKind::Invoice, TaxMode::MarginScheme, 4)},
      {"credit-note", sample(DocumentKind::CreditNote, TaxMode::Regular, 3)},
      {"delivery-note", sample(DocumentKind::DeliveryNote, std::nullopt, 5)},
      {"invoice-long", sample(DocumentKind::Invoice, TaxMode::Regular, 45)},
  };
  bool ok = true;
  // &= evaluates write() even when ok is already false, which && would skip.
  for (const auto& s : samples) ok &= write(out / (std::string(s.name) + ".pdf"), render_document_pdf(s.data));
  // The packing list receives the current time, unlike the other documents with their fixed dates.
  ok &= write(out / "packing-list.pdf", render_packing_list_pdf("Live 12.03. Sonntagsspezial mit Überraschungen",
                                                                packing_sample(), std::chrono::system_clock::now()));
  return ok ? 0 : 1;
}
