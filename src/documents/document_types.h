#pragma once
// The shared shapes of invoices, delivery notes and credit notes: the kind of
// a document, the tax mode, one line of the item table, and the seller's and
// the buyer's address blocks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::documents {

enum class DocumentKind { Invoice, DeliveryNote, CreditNote };

// The text of the column documents.kind and of the page's argument:
// "invoice", "delivery_note", "credit_note".
std::string_view kind_text(DocumentKind kind);
// Exact comparison with the three texts; anything else is none.
std::optional<DocumentKind> parse_document_kind(std::string_view text);
// As the documents print it: "Rechnung", "Lieferschein", "Gutschrift".
std::string_view kind_name(DocumentKind kind);
// The title line of the first page: "RECHNUNG", "LIEFERSCHEIN", "GUTSCHRIFT".
std::string_view kind_heading(DocumentKind kind);
// Invoices and credit notes carry prices; delivery notes do not.
inline bool shows_amounts(DocumentKind kind) { return kind != DocumentKind::DeliveryNote; }

// How the seller is taxed, stored as "kleinunternehmer", "differenz" or "regular".
enum class TaxMode { SmallBusiness, MarginScheme, Regular };
// The whole text, case-sensitive and untrimmed; any other text is none.
std::optional<TaxMode> parse_tax_mode(std::string_view text);
std::string_view tax_mode_text(TaxMode mode);

// One row of a document's item table. Amounts are positive on every kind.
struct DocumentLine {
  std::optional<int64_t> sequence_no;  // the running number of the sale
  std::string title;
  int64_t quantity = 1;                     // at least 1
  std::optional<int64_t> unit_price_cents;  // none when the item has no price
  int64_t total_cents = 0;                  // unit price × quantity, 0 without a price
};

// The seller's block at the top of every page.
struct DocumentSender {
  std::string heading;             // the company, else the name
  std::vector<std::string> lines;  // name (under a company), street, town, country
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> tax_number;
  std::optional<std::string> vat_id;
};

// The buyer's block in the address window.
struct DocumentRecipient {
  std::string customer_number;  // the eBay user name
  std::vector<std::string> lines;
};

}  // namespace pw::documents
