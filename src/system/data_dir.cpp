#include "system/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "config/app_config.h"

namespace pw::system {

Result<std::filesystem::path> resolve_data_dir() {
  // The base-directory rules ignore relative values.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    return std::filesystem::path(xdg) / config::kIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || *home != '/') return fail(AppError::other("weder XDG_DATA_HOME noch HOME ist gesetzt"));
  return std::filesystem::path(home) / ".local" / "share" / config::kIdentifier;
}

}  // namespace pw::system
