#pragma once
// A benchmark that stores a secret (the fake Sendcloud key, the relay tokens
// of the program it starts) stores it under the program's own service name,
// where the seller's real ones live: so it stores one only inside the
// private keyring of tests/with_keyring.sh (make bench runs there).
//
// The signal: libsecret finds the Secret Service on the session bus that
// DBUS_SESSION_BUS_ADDRESS names (without it, on the user's own bus). The
// wrapper starts a bus of its own with dbus-run-session, with a keyring
// daemon on it that holds nothing of the seller's, and names that bus in
// PARCELWREN_PRIVATE_KEYRING_BUS. A benchmark stores secrets only while both
// name the same bus: run by hand it has no such name, and a shell in between
// that points the bus address elsewhere no longer matches.
#include <cstdlib>
#include <string_view>

namespace pw::bench {

inline bool in_private_keyring() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* private_bus = std::getenv("PARCELWREN_PRIVATE_KEYRING_BUS");
  return bus && private_bus && *bus != '\0' && std::string_view(bus) == private_bus;
}

inline constexpr const char* kOnlyInPrivateKeyring =
    "stores secrets only in the private keyring of tests/with_keyring.sh (make bench runs there)";

}  // namespace pw::bench
