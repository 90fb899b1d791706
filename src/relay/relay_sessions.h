#pragma once
// The short-lived sessions the relay opens for this installation: a sign-in
// session for eBay's consent page on another device, and a phone-scan
// session whose page the phone opens. Each asks the relay with the stored
// relay credentials; the caller turns the answer into what the seller sees.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_error.h"

namespace pw {
class App;
}

namespace pw::relay {

struct SignInSession {
  std::string state;           // goes into the consent page's address
  uint32_t valid_minutes = 0;  // 0: the relay did not say
};
// POST /auth/session. Fails without relay credentials, on a relay that does
// not know sign-in sessions (404), another status outside 2xx, or a reply
// without a text "state".
Result<SignInSession> open_sign_in_session(App& app, std::chrono::milliseconds timeout);

struct ScanSession {
  std::string token;
  std::string url;         // the page the phone opens
  double valid_hours = 0;  // 0: the relay did not say
};
// POST /scan/session, with the complaints a seller can act on for a missing
// relay token, a relay without phone scanning (404) and a refused token (403).
Result<ScanSession> open_scan_session(App& app, std::chrono::milliseconds timeout);
// DELETE /scan/session for the session of the page at `page_url`. Whatever
// the relay answers, and also without credentials or without a session in
// the address: the page forgets the session either way.
void close_scan_session(App& app, std::string_view page_url, std::chrono::milliseconds timeout);

// Sends a made-up eBay notification to the stored relay address (not the
// built-in relay) so that the seller sees the push path work end to end.
Result<void> send_test_notification(App& app, std::chrono::milliseconds timeout);

}  // namespace pw::relay
