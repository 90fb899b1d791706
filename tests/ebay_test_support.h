#pragma once
// Pointing the eBay client at the fake eBay: every eBay host is the fake,
// with time-outs short enough for tests of slow answers (the faults delay
// 1.5 s and more) and long enough for a loaded test machine.
#include <chrono>

#include "ebay/env.h"
#include "fakes/fake_ebay.h"

namespace pw::test {

inline ebay::EbayEndpoints fake_endpoints(const FakeEbay& fake,
                                          std::chrono::milliseconds total = std::chrono::milliseconds(1000)) {
  ebay::EbayEndpoints ep;
  ep.sandbox_api = ep.sandbox_signin = ep.production_api = ep.production_signin = fake.base_url();
  ep.timeouts = {.connect = std::chrono::seconds(2), .total = total};
  return ep;
}

}  // namespace pw::test
