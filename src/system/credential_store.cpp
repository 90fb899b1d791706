#include "system/credential_store.h"

#include <libsecret/secret.h>

#include <string>

#include "config/app_config.h"
#include "system/gerror.h"

namespace pw::system {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "de.parcelwren.app.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &s;
}

AppError take_error(GError* err) { return AppError::credential(take_gerror(err)); }

}  // namespace

Result<std::optional<std::string>> secret_get(std::string_view key) {
  const std::string service(config::kIdentifier), user(key);
  GError* err = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &err, "service", service.c_str(), "username",
                                             user.c_str(), nullptr);
  if (err) return fail(take_error(err));
  if (!value) return std::optional<std::string>{};
  std::string out(value);
  secret_password_free(value);
  return std::optional<std::string>{std::move(out)};
}

Status secret_set(std::string_view key, std::string_view value) {
  const std::string service(config::kIdentifier), user(key), secret(value);
  const std::string label = std::string(config::kProductName) + ": " + user;
  GError* err = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &err, "service", service.c_str(), "username", user.c_str(),
                                                 nullptr);
  if (err || !ok) return fail(take_error(err));
  return {};
}

Status secret_delete(std::string_view key) {
  const std::string service(config::kIdentifier), user(key);
  GError* err = nullptr;
  secret_password_clear_sync(schema(), nullptr, &err, "service", service.c_str(), "username", user.c_str(), nullptr);
  if (err) return fail(take_error(err));
  return {};
}

}  // namespace pw::system
