#include "core/money.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace pw {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool read_digits(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

int64_t parse_amount(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  const bool negative = start < text.size() && text[start] == '-';

  std::string kept;
  for (char c : text) {
    if (c >= '0' && c <= '9') kept.push_back(c);
    else if (c == ',' || c == '.') kept.push_back('.');
  }
  std::string_view whole = kept, fraction = "0";
  if (auto dot = kept.find('.'); dot != std::string::npos) {
    whole = std::string_view(kept).substr(0, dot);
    fraction = std::string_view(kept).substr(dot + 1);
  }
  std::string cents_text(fraction.substr(0, 2));
  while (cents_text.size() < 2) cents_text.push_back('0');
  int64_t cents = 0;
  if (!read_digits(cents_text, cents)) cents = 0;

  // Leading zeros do not count towards the range.
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  int64_t units = 0;
  int64_t amount = cents;
  if (read_digits(whole, units)) amount = add_cents(multiply_cents(units, 100), cents);
  else if (!whole.empty()) amount = std::numeric_limits<int64_t>::max();  // more digits than 64 bits hold
  return negative ? -amount : amount;
}

int64_t add_cents(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t subtract_cents(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t multiply_cents(int64_t cents, int64_t factor) {
  int64_t out = 0;
  if (!__builtin_mul_overflow(cents, factor, &out)) return out;
  return (cents < 0) != (factor < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

int64_t cents_from_double(double cents) {
  if (std::isnan(cents)) return 0;
  const double r = std::round(cents);  // halves away from zero
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::string format_cents_decimal(int64_t cents) {
  const bool negative = cents < 0;
  // Work in unsigned so that the most negative value does not overflow.
  const uint64_t abs = negative ? uint64_t(0) - uint64_t(cents) : uint64_t(cents);
  std::string out = negative ? "-" : "";
  out += std::to_string(abs / 100);
  out.push_back('.');
  const uint64_t rest = abs % 100;
  if (rest < 10) out.push_back('0');
  out += std::to_string(rest);
  return out;
}

std::optional<double> read_decimal(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars refuses what overflows; the number still reads, as infinity or zero.
    const bool negative = s[0] == '-';
    const bool tiny = s.find_first_of("eE") != std::string_view::npos &&
                      s.find('-', s.find_first_of("eE")) != std::string_view::npos;
    return tiny ? (negative ? -0.0 : 0.0)
                : (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  }
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace pw
