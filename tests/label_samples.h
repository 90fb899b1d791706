#pragma once
// Sale-label records shared by the label tests and the label benchmark.
#include <chrono>
#include <string>

#include "printing/label.h"

namespace pw::printing::samples {

inline const std::string kLongTitle =
    "Original Steiff Teddybär Größe 35 cm mit Knopf im Ohr und Fahne, Sammlerstück aus Großvaters Nachlass, sehr "
    "guter Zustand";
inline const std::string kLongBuyer = "schnaeppchenjaeger_muenchen_1987_sammlerstueckeundraritaeten";

// Item 47, running number 47, sold by auction on 14.12.26 at 22:30 Berlin time.
inline LabelRecord label() {
  using namespace std::chrono;
  LabelRecord r;
  r.id = 47;
  r.sequence_no = 47;
  r.sold_at = sys_days{year{2026} / 12 / 14} + hours{21} + minutes{30};
  r.buyer_username = "max_mueller";
  r.full_name = "Max Müller";
  r.title = "Teddybär Größe 35 cm";
  r.quantity = 1;
  r.unit_price = "87.50";
  r.currency = "EUR";
  r.sold_format = "AUCTION";
  r.session_title = "Sonntagsshow";
  return r;
}

// The same item with a long German title and a long user name.
inline LabelRecord long_texts() {
  LabelRecord r = label();
  r.title = kLongTitle;
  r.buyer_username = kLongBuyer;
  return r;
}

}  // namespace pw::printing::samples
