// The updater of the test build: the test key pair of tests/fakes/update_key
// and a fake update server on loopback, named by PARCELWREN_TEST_UPDATE_URL
// (the server's base address); PARCELWREN_TEST_UPDATE_STALL_MS shortens the
// time a download may go without data. Linked only into the test programs.
#include <cstdlib>
#include <string>

#include "config/update_config.h"

namespace pw::config {

const UpdaterConfig& updater_config() {
  static const UpdaterConfig config = [] {
    const char* base = std::getenv("PARCELWREN_TEST_UPDATE_URL");
    const char* stall = std::getenv("PARCELWREN_TEST_UPDATE_STALL_MS");
    return UpdaterConfig{
        .endpoint = std::string(base && *base ? base : "http://127.0.0.1:9") +
                    "/updates/{{target}}/{{arch}}/{{current_version}}",
        .pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDlDNTVCRTE3QTBEQzNFQwpSV1Rzd3cxNjRWdkYyYkYzY1RNc21XSHdhWU1vQ1NmcWVqcVV4dWt6UGMyaXNEZzRrN2RwYjM4aQo=",
        .loopback_http = true,
        .stall_limit = std::chrono::milliseconds(stall && *stall ? std::atoll(stall) : 30'000),
    };
  }();
  return config;
}

}  // namespace pw::config
