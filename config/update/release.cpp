// The shipped program's updater: the update service of the relay server,
// https only, and the public key of the release signing key.
#include "config/update_config.h"

namespace pw::config {

const UpdaterConfig& updater_config() {
  static const UpdaterConfig config{
      .endpoint = "https://relay.parcelwren.de/updates/{{target}}/{{arch}}/{{current_version}}",
      .pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOTE1QzkyMTI0MjdBRjMyRQpSV1F1ODNwQ0VwSmNrY2RTRnVCRktIVU1J"
                "K1Q2U3JGMFpXOVNXclNMWnR6WUduN0EvZUtBZDNZeQo=",
      .loopback_http = false,
  };
  return config;
}

}  // namespace pw::config
