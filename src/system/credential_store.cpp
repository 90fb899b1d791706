#include "system/credential_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>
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

// One call into the Secret Service at a time, with a main context of the
// store's own as the calling thread's default, run dry before the call
// returns. libsecret hands some of its D-Bus work to the thread's default
// context (the process-wide one when none is set), and nothing runs that
// one in serve mode: every lookup left a kilobyte or so queued there for
// good, which a seller buying labels all day would notice.
class KeyringCall {
 public:
  KeyringCall() : lock_(mutex()) { g_main_context_push_thread_default(context()); }
  ~KeyringCall() {
    while (g_main_context_iteration(context(), FALSE)) {
    }
    g_main_context_pop_thread_default(context());
  }
  KeyringCall(const KeyringCall&) = delete;
  KeyringCall& operator=(const KeyringCall&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static GMainContext* context() {
    static GMainContext* c = g_main_context_new();  // for the life of the process
    return c;
  }
  std::lock_guard<std::mutex> lock_;
};

struct GObjectFree {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ItemsFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
struct AttributesFree {
  void operator()(GHashTable* attributes) const { g_hash_table_unref(attributes); }
};
struct ValueFree {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

}  // namespace

Result<std::optional<std::string>> secret_get(std::string_view key) {
  const std::string service_name(config::kIdentifier), user(key);
  KeyringCall call;
  // Found and read item by item: libsecret's one-step lookup
  // (secret_password_lookup_sync) never frees the service's answer to it.
  GError* err = nullptr;
  std::unique_ptr<SecretService, GObjectFree> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err));
  if (!service) return fail(take_error(err));
  std::unique_ptr<GHashTable, AttributesFree> attributes(
      secret_attributes_build(schema(), "service", service_name.c_str(), "username", user.c_str(), nullptr));
  std::unique_ptr<GList, ItemsFree> items(
      secret_service_search_sync(service.get(), schema(), attributes.get(), SECRET_SEARCH_UNLOCK, nullptr, &err));
  if (err) return fail(take_error(err));
  if (!items) return std::optional<std::string>{};
  SecretItem* item = SECRET_ITEM(items->data);
  if (!secret_item_load_secret_sync(item, nullptr, &err)) return fail(take_error(err));
  std::unique_ptr<SecretValue, ValueFree> value(secret_item_get_secret(item));
  // Only text is a stored password (as the one-step lookup read it).
  const gchar* text = value ? secret_value_get_text(value.get()) : nullptr;
  if (!text) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(text)};
}

Status secret_set(std::string_view key, std::string_view value) {
  const std::string service(config::kIdentifier), user(key), secret(value);
  const std::string label = std::string(config::kProductName) + ": " + user;
  KeyringCall call;
  GError* err = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &err, "service", service.c_str(), "username", user.c_str(),
                                                 nullptr);
  if (err || !ok) return fail(take_error(err));
  return {};
}

Status secret_delete(std::string_view key) {
  const std::string service(config::kIdentifier), user(key);
  KeyringCall call;
  GError* err = nullptr;
  secret_password_clear_sync(schema(), nullptr, &err, "service", service.c_str(), "username", user.c_str(), nullptr);
  if (err) return fail(take_error(err));
  return {};
}

}  // namespace pw::system
