/*
 * Keys an HMAC with the machine id, taken from the first of two files that yields one, so nothing
 * needs storing.
 */
#include "system/installation_id.h"

#include <glib.h>

#include <fstream>

#include "config/app_config.h"
#include "core/text.h"

namespace pw::system {
namespace {

// A missing or unreadable file gives an empty string, which makes the caller try its second path.
std::string read_first_line(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return std::string(trim_unicode(line));
}

}  // namespace

std::string installation_fingerprint(const std::filesystem::path& data_dir) {
  std::string machine = read_first_line("/etc/machine-id");
  if (machine.empty()) machine = read_first_line("/var/lib/dbus/machine-id");
  // The path counts as spelled, unresolved: "/a/b" and "/a/b/" give different fingerprints.
  const std::string message = std::string(config::kIdentifier) + "\n" + data_dir.string();
  gchar* hex = g_compute_hmac_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(machine.data()),
                                       machine.size(), reinterpret_cast<const guchar*>(message.data()),
                                       message.size());
  // Copied first, because g_free ends the life of GLib's buffer.
  std::string out(hex);
  g_free(hex);
  return out;
}

}  // namespace pw::system
