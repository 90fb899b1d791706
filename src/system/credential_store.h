#pragma once
// The credential store: one Secret Service entry per secret, found by the
// application identifier (service) and the key (user). Never a plain file.
// These calls may block on D-Bus: never call them while holding Db's lock.
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"

namespace pw::system {

// None when no entry exists; every other failure is AppError::Credential.
Result<std::optional<std::string>> secret_get(std::string_view key);
Status secret_set(std::string_view key, std::string_view value);
// A missing entry counts as removed.
Status secret_delete(std::string_view key);

}  // namespace pw::system
