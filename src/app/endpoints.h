#pragma once
// The outside services' addresses, one record on the App: set at start-up
// (the real hosts, and a Sendcloud stand-in on this computer where the
// environment names one), replaced by tests that point at their fakes. The
// relay's address is a setting of its own, and the update server's is fixed
// when the program is linked, so neither is here.
#include <string>

#include "system/http_client.h"

namespace pw {

namespace ebay {

// How much one order fetch takes: pages of page_size orders, at most
// max_pages of them (the rest waits for the next run).
struct FetchLimits {
  int page_size = 200;
  int max_pages = 50;
};

// eBay's hosts, with short time-outs and small pages where a test asks.
struct EbayEndpoints {
  std::string sandbox_api = "https://api.sandbox.ebay.com";
  std::string sandbox_signin = "https://auth.sandbox.ebay.com";
  std::string production_api = "https://api.ebay.com";
  std::string production_signin = "https://auth.ebay.com";
  system::http::Timeouts timeouts{};  // connect 15 s, whole request 60 s
  FetchLimits fetch{};
};

}  // namespace ebay

struct Endpoints {
  ebay::EbayEndpoints ebay;
  std::string sendcloud = "https://panel.sendcloud.sc/api/v3";  // Sendcloud's API base, no "/" at the end
};

}  // namespace pw
