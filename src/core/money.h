#pragma once
// Money arrives and is stored as decimal text; sums are integer cents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pw {

// Reads a stored money text ("87.50", "12,5", "EUR 45,00") into cents.
// Never fails: a text without a readable amount gives 0. Only the first
// separator counts, and digits after the second fraction digit are ignored.
int64_t parse_amount(std::string_view text);

// A decimal floating-point number in the usual syntax, independent of the
// locale: optional sign, digits with "." as decimal point, optional exponent;
// "inf", "infinity" and "nan" are read too. No blanks around it.
std::optional<double> read_decimal(std::string_view text);

// "-" when negative, whole units, ".", two cent digits; no grouping, no currency.
std::string format_cents_decimal(int64_t cents);

}  // namespace pw
