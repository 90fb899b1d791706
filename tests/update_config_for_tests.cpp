// The updater of the test build: the test key pair of tests/fakes/update_key
// and a fake update server on loopback, named by PARCELWREN_TEST_UPDATE_URL
// (the server's base address). Linked only into the test programs.
#include <cstdlib>
#include <string>

#include "config/update_config.h"

namespace pw::config {

const UpdaterConfig& updater_config() {
  static const UpdaterConfig config = [] {
    const char* base = std::getenv("PARCELWREN_TEST_UPDATE_URL");
    return UpdaterConfig{
        .endpoint = std::string(base && *base ? base : "http://127.0.0.1:9") +
                    "/updates/{{target}}/{{arch}}/{{current_version}}",
        .pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDlDNTVCRTE3QTBEQzNFQwpSV1Rzd3cxNjRWdkYyYkYzY1RNc21XSHdhWU1vQ1NmcWVqcVV4dWt6UGMyaXNEZzRrN2RwYjM4aQo=",
        .loopback_http = true,
    };
  }();
  return config;
}

}  // namespace pw::config
