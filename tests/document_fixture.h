#pragma once
// A seller, buyers, a stream with orders and a shipment, for the tests of
// document issuing, credit notes, the document list and packing lists; plus
// reading the PDFs back page by page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"
#include "app_fixture.h"
#include "fakes/test_clock.h"
#include "pdf_readback.h"
#include "test_support.h"

namespace pw::test {

// Seller "Trödelkontor Müller & Söhne" with a complete address, small
// business rule. Buyer 1 erika_k (Berlin) bought in stream 1 order A-1
// (total 25.00: Teekanne 10.00, Vase 2 × 5.00, so 5.00 shipping) and order A-2
// (Krug 3.00, total 3.00); items 11 and 12 lie in shipment 1 with a tracking
// number. Buyer 2 max_m has order B-1 (Schal 12.50) and a cancelled order
// B-2. Stream 2 holds order A-3 of erika_k (Lampe 20.00).
inline constexpr const char* kDocumentFixture = R"sql(
INSERT INTO accounts (id, platform, marketplace, display_name, keychain_ref) VALUES (1, 'ebay', 'EBAY_DE', 'Laden', 'ref');
INSERT INTO sessions (id, title, started_at) VALUES (1, 'Live 12.03.', '2026-03-12 18:00:00'),
                                                 (2, 'Dienstagabend', '2026-03-17 18:00:00');
INSERT INTO buyers (id, account_id, external_id, full_name, street, postal_code, city, country_code) VALUES
  (1, 1, 'erika_k', 'Erika Mustermann', 'Lindenstraße 12', '10115', 'Berlin', 'DE'),
  (2, 1, 'max_m', NULL, 'Ringstraße 1', '1010', 'Wien', 'AT');
INSERT INTO orders (id, account_id, session_id, buyer_id, external_id, created_at_remote, payment_status, total_amount, raw_json) VALUES
  (1, 1, 1, 1, 'A-1', '2026-03-12 18:10:00', 'paid', '25.00', '{}'),
  (2, 1, 1, 1, 'A-2', '2026-03-12 18:20:00', 'paid', '3.00', '{}'),
  (3, 1, 1, 2, 'B-1', '2026-03-12 18:30:00', 'pending', '12.50', '{}'),
  (4, 1, 1, 2, 'B-2', '2026-03-12 18:40:00', 'cancelled', '9.00', '{}'),
  (5, 1, 2, 1, 'A-3', '2026-03-17 18:10:00', 'paid', '20.00', '{}');
INSERT INTO shipments (id, buyer_id, session_id, tracking_number) VALUES (1, 1, 1, '00340434161094042557');
INSERT INTO order_items (id, order_id, shipment_id, sequence_no, external_id, title, quantity, unit_price, sold_at) VALUES
  (11, 1, 1, 1, 'L-11', 'Teekanne', 1, '10.00', '2026-03-12 18:10:00'),
  (12, 1, 1, 4, 'L-12', 'Vase', 2, '5.00', '2026-03-12 18:12:00'),
  (21, 2, NULL, 2, 'L-21', 'Krug', 1, '3.00', '2026-03-12 18:20:00'),
  (31, 3, NULL, 3, 'L-31', 'Schal', 1, '12.50', '2026-03-12 18:30:00'),
  (41, 4, NULL, 5, 'L-41', 'Storniert', 1, '9.00', '2026-03-12 18:40:00'),
  (51, 5, NULL, 1, 'L-51', 'Lampe', 1, '20.00', '2026-03-17 18:10:00');
INSERT INTO settings (key, value) VALUES
  ('sender_company', 'Trödelkontor Müller & Söhne'), ('sender_name', 'Jana Müller'),
  ('sender_street', 'Hauptstraße'), ('sender_house_number', '5'), ('sender_postal_code', '12345'),
  ('sender_city', 'Berlin'), ('sender_email', 'laden@example.org'), ('invoice_tax_mode', 'kleinunternehmer');
)sql";

// 12:00 UTC (14:00 in Berlin) on 15 June 2026: the day documents are issued
// on in these tests.
inline constexpr auto kDocumentDay =
    std::chrono::sys_days{std::chrono::year{2026} / std::chrono::June / 15} + std::chrono::hours{12};

class DocumentTest : public ::testing::Test, public AppSteps {
 protected:
  void SetUp() override {
    s.app->use_clock(clock);
    exec_sql(kDocumentFixture);
  }
  App& app() override { return *s.app; }

  Json create(const Json& args) { return call_ok("create_document", args); }
  Json invoice_for_shipment(int64_t shipment) { return create({{"kind", "invoice"}, {"shipmentId", shipment}}); }
  int64_t rows(const std::string& sql) { return sql_int(sql).value_or(-1); }

  BerlinTime berlin;
  static constexpr auto kIssueDay = kDocumentDay;
  // Documents are issued at 12:00 UTC on 15 June 2026 unless a test moves the clock.
  TestClock clock{kIssueDay};
  SetUpApp s;
};

// Text of one page (1-based), or of all pages with page = 0, in reading order.
inline std::string pdf_text(const std::filesystem::path& pdf, int page = 0) {
  const std::string range = page > 0 ? " -f " + std::to_string(page) + " -l " + std::to_string(page) : "";
  return run_tool("pdftotext -layout" + range + " " + quoted(pdf) + " -");
}

inline int pdf_pages(const std::filesystem::path& pdf) {
  const std::string info = run_tool("pdfinfo " + quoted(pdf));
  const auto at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// The page's lines with their runs of blanks squeezed to one, so that texts
// in columns read as "Gesamtbetrag 25,00 €".
inline std::vector<std::string> squeezed_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\n';
    if (c == '\n' || c == '\f') {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else if (c != ' ' || (!line.empty() && line.back() != ' ')) {
      line.push_back(c);
    }
  }
  return lines;
}

// The whole text squeezed the same way, lines joined by "\n".
inline std::string squeezed(const std::string& text) {
  std::string out;
  for (const auto& l : squeezed_lines(text)) out += l + "\n";
  return out;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const auto& l : lines)
    if (l == wanted) return true;
  return false;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace pw::test
