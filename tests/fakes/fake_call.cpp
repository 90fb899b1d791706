/*
 * Turns an HTTP request into the plain record that the fake servers log and tests inspect, and
 * provides the text decoding for it. fake_call_of copies the request, lower-cases the header names
 * and splits the query and a form body into decoded pairs, which the lookup methods then search.
 * The Base64 pair works on its own, a few bits at a time. Nothing is shared between calls.
 */
#include "fakes/fake_call.h"

namespace pw::test {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Changes ASCII letters only, independent of the locale; other bytes pass through.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "a%2Bb+c" becomes "a+b c". A percent sign without two hex digits after it stays as it is.
std::string form_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// "a=1&b" gives (a, 1) and (b, ""). Splitting comes before decoding, so an encoded "&" or "="
// stays part of its value.
Pairs parse_pairs(std::string_view text) {
  Pairs out;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    std::string_view part = text.substr(0, amp);
    const size_t eq = part.find('=');
    out.emplace_back(form_decode(part.substr(0, eq)),
                     eq == std::string_view::npos ? "" : form_decode(part.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

std::string first_of(const Pairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return "";
}

}  // namespace

std::string fake_base64_decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  int bits = 0, acc = 0;
  for (char c : in) {
    if (c == '=') break;
    const int v = val(c);
    if (v < 0) return "\x01invalid";
    // Collects six bits per character and gives out a byte once eight are there: "TWE=" holds 18
    // bits, which yields "Ma" and drops the last two.
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xFF);
    }
  }
  return out;
}

std::string fake_base64_encode(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, acc = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(acc >> bits) & 0x3F];
    }
  }
  // One or two bytes left over leave 2 or 4 bits, filled up with zeros to a last character.
  if (bits > 0) out += kAlphabet[(acc << (6 - bits)) & 0x3F];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

std::string fake_lower(std::string_view s) { return lower(s); }

std::string FakeCall::header(std::string_view name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? "" : it->second;
}
bool FakeCall::has_header(std::string_view name) const { return headers.count(lower(name)) > 0; }
std::string FakeCall::param(std::string_view name) const { return first_of(params, name); }
std::string FakeCall::field(std::string_view name) const { return first_of(form, name); }

FakeCall fake_call_of(const httplib::Request& req) {
  FakeCall c;
  c.method = req.method;
  c.path = req.path;
  c.target = req.target;
  if (auto q = req.target.find('?'); q != std::string::npos) c.query = req.target.substr(q + 1);
  c.params = parse_pairs(c.query);
  for (const auto& [k, v] : req.headers) c.headers.emplace(lower(k), v);
  c.body = req.body;
  // Compares only the start, since a charset may follow. For other content types the form stays
  // empty and field() returns "".
  if (lower(c.header("content-type")).starts_with("application/x-www-form-urlencoded")) c.form = parse_pairs(req.body);
  return c;
}

}  // namespace pw::test
