/*
 * Answers whether a command name is on the fixed grant list, by exact comparison, and names the
 * platform, with the architecture chosen at compile time.
 */
#include "config/app_config.h"

#include <algorithm>

namespace pw::config {

bool plugin_command_granted(std::string_view cmd) {
  return std::find(kGrantedPluginCommands.begin(), kGrantedPluginCommands.end(), cmd) !=
         kGrantedPluginCommands.end();
}

std::string_view os_name() { return "linux"; }

std::string_view arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

}  // namespace pw::config
