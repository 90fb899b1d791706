#pragma once
// The Sendcloud key pair of the shipping settings: the public key in the
// settings table, the secret key in the credential store (never read back
// out), and the time of the last successful connection check.
#include <optional>
#include <string>

#include "app/endpoints.h"
#include "core/app_error.h"
#include "core/json.h"
#include "db/db.h"

namespace pw::shipping {

struct SendcloudStatus {
  std::optional<std::string> public_key;
  bool secret_stored = false;
  std::optional<std::string> validated_at;  // UTC "YYYY-MM-DD HH:MM:SS"
};
Json sendcloud_status_to_json(const SendcloudStatus& status);

// Reads the settings under Db's lock and asks the credential store after
// releasing it.
Result<SendcloudStatus> load_sendcloud_status(db::Db& db);
// Stores the trimmed public key and, when given and not blank, the trimmed
// secret key; forgets the last successful check.
Result<SendcloudStatus> save_sendcloud_keys(db::Db& db, std::string_view public_key,
                                            const std::optional<std::string>& secret_key);
// One authenticated request to Sendcloud (its base in `endpoints`); its
// success time is stored.
Result<SendcloudStatus> validate_sendcloud(db::Db& db, const Endpoints& endpoints);

}  // namespace pw::shipping
