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
// An amount beyond the 64-bit range saturates.
int64_t parse_amount(std::string_view text);

// A decimal floating-point number in the usual syntax, independent of the
// locale: optional sign, digits with "." as decimal point, optional exponent;
// "inf", "infinity" and "nan" are read too. No blanks around it.
std::optional<double> read_decimal(std::string_view text);
// Cent arithmetic that saturates at the ends of the 64-bit range instead of
// overflowing: a total of absurd stored amounts stays a (large) number.
int64_t add_cents(int64_t a, int64_t b);
int64_t subtract_cents(int64_t a, int64_t b);
int64_t multiply_cents(int64_t cents, int64_t factor);
// Rounds half away from zero; beyond the range it saturates, and a value
// that is not a number counts as 0.
int64_t cents_from_double(double cents);

// "-" when negative, whole units, ".", two cent digits; no grouping, no currency.
std::string format_cents_decimal(int64_t cents);

}  // namespace pw
