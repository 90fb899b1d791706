#pragma once
// Where the program looks for updates and the key their packages must be
// signed with. The shipped program has one fixed answer (config/update/
// release.cpp); the build of the tests links another (tests/update_config_
// for_tests.cpp) with its own key pair and a loopback test server, so
// nothing in the shipped program can be pointed elsewhere.
#include <chrono>
#include <string>
#include <string_view>

namespace pw::config {

struct UpdaterConfig {
  // The update server's address with the placeholders {{target}}, {{arch}}
  // and {{current_version}}, filled in when asking.
  std::string endpoint;
  // The Base64 text of the minisign public-key file (a comment line and the
  // key line).
  std::string pubkey;
  // http:// to a loopback host is accepted besides https:// (tests only).
  bool loopback_http = false;
  // A package download that receives nothing for this long fails, instead
  // of holding the installation until its whole-request limit (15 min).
  std::chrono::milliseconds stall_limit{30'000};
};

const UpdaterConfig& updater_config();

}  // namespace pw::config
