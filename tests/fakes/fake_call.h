#pragma once
// One request as a fake server received it, for the fakes' call logs.
#include <httplib.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::test {

struct FakeCall {
  std::string method;
  std::string path;                                         // decoded
  std::string target;                                       // path and query exactly as sent
  std::string query;                                        // the raw text after "?"
  std::vector<std::pair<std::string, std::string>> params;  // decoded query, in order
  std::vector<std::pair<std::string, std::string>> form;    // decoded form body, in order
  std::multimap<std::string, std::string> headers;          // names lower case
  std::string body;

  // The first header of that name (any case), or "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The first query parameter / form field of that name, or "".
  std::string param(std::string_view name) const;
  std::string field(std::string_view name) const;
};

// The request as logged: query and form bodies decoded, header names lower case.
FakeCall fake_call_of(const httplib::Request& req);

std::string fake_lower(std::string_view s);
// Standard Base64; "\x01invalid" for a character outside the alphabet.
std::string fake_base64_decode(std::string_view in);
std::string fake_base64_encode(std::string_view in);

}  // namespace pw::test
