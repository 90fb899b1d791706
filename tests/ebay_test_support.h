#pragma once
// Pointing the eBay client at the fake eBay: every eBay host is the fake,
// with time-outs short enough for tests of slow answers (the faults delay
// 1.5 s and more) and long enough for a loaded test machine.
#include <chrono>

#include "ebay/env.h"
#include "fakes/fake_ebay.h"

namespace pw::test {

// How long a call waits for the fake's answer: the fake answers at once, but
// a loaded machine or the sanitizer build can take seconds. A test of the
// time-out itself gives the fake a longer delay than kTimeOutLimit.
inline constexpr std::chrono::milliseconds kAnswerLimit{10000};
inline constexpr std::chrono::milliseconds kTimeOutLimit{1000};

inline ebay::EbayEndpoints fake_endpoints(const FakeEbay& fake, std::chrono::milliseconds total = kAnswerLimit) {
  ebay::EbayEndpoints ep;
  ep.sandbox_api = ep.sandbox_signin = ep.production_api = ep.production_signin = fake.base_url();
  ep.timeouts = {.connect = std::chrono::seconds(2), .total = total};
  return ep;
}

// A loopback port on which nothing listens (a fake's, once it has gone).
inline int closed_port() {
  FakeEbay gone;
  return gone.port();
}

}  // namespace pw::test
