/*
 * Reads, stores and checks the Sendcloud key pair: the public key and the time of the last
 * successful check are settings in the Db, the secret key lies in the credential store. Saving and
 * checking both end by loading the status afresh, so callers get what is really stored. The Db
 * lock is held only around the settings, never during credential store access or a request.
 */
#include "shipping/sendcloud_status.h"

#include "core/text.h"
#include "core/time_text.h"
#include "db/settings_store.h"
#include "shipping/sendcloud_client.h"
#include "system/credential_store.h"

namespace pw::shipping {

// Tells only whether a secret is stored, never the secret itself.
Json sendcloud_status_to_json(const SendcloudStatus& s) {
  return JsonObject(3)
      .add("public_key", s.public_key)
      .add("secret_stored", s.secret_stored)
      .add("validated_at", s.validated_at)
      .take();
}

Result<SendcloudStatus> load_sendcloud_status(db::Db& db) {
  SendcloudStatus s;
  {
    auto conn = db.lock();
    s.public_key = read_setting(*conn, "sendcloud_public_key");
    s.validated_at = read_setting(*conn, "sendcloud_validated_at");
  }
  // A missing entry is no error but secret_stored = false; only a failed read is one.
  auto secret = system::secret_get("sendcloud_secret_key");
  if (!secret) return fail(secret.error());
  s.secret_stored = secret->has_value();
  return s;
}

Result<SendcloudStatus> save_sendcloud_keys(db::Db& db, std::string_view public_key,
                                            const std::optional<std::string>& secret_key) {
  const std::string key(trim_unicode(public_key));
  if (key.empty()) return fail(AppError::other("Der Public Key darf nicht leer sein."));
  // No secret, or one of blanks only, leaves the stored secret as it is, so the public key can be
  // changed alone.
  if (secret_key) {
    const std::string_view secret = trim_unicode(*secret_key);
    if (!secret.empty())
      if (auto stored = system::secret_set("sendcloud_secret_key", secret); !stored) return fail(stored.error());
  }
  {
    auto conn = db.lock();
    if (auto w = write_setting(*conn, "sendcloud_public_key", key); !w) return fail(w.error());
    // New keys count as unchecked until the next successful check.
    if (auto w = write_setting(*conn, "sendcloud_validated_at", ""); !w) return fail(w.error());
  }
  return load_sendcloud_status(db);
}

Result<SendcloudStatus> validate_sendcloud(db::Db& db, const Endpoints& endpoints) {
  auto client = load_sendcloud_client(db, endpoints);
  if (!client) return fail(client.error());
  // A failed check returns here and leaves the earlier validated_at in place.
  if (auto ok = check_sendcloud_connection(*client); !ok) return fail(ok.error());
  {
    auto conn = db.lock();
    if (auto w = write_setting(*conn, "sendcloud_validated_at", now_timestamp()); !w) return fail(w.error());
  }
  return load_sendcloud_status(db);
}

}  // namespace pw::shipping
