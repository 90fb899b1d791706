#pragma once
// The program's fixed configuration: identity, window, content security
// policy, granted plugin commands and the embedded front end. Nothing here
// changes while the program runs; user settings live in the database.
#include <array>
#include <optional>
#include <string_view>

namespace pw::config {

inline constexpr std::string_view kProductName = "Parcelwren";
inline constexpr std::string_view kVersion = "0.1.22";
inline constexpr std::string_view kIdentifier = "de.parcelwren.app";
inline constexpr std::string_view kPackageName = "parcelwren";
inline constexpr std::string_view kDescription =
    "Live-Shopping-Verkäufe sofort etikettieren, nach Kunde gruppieren und versenden";

struct WindowOptions {
  std::string_view label = "main";
  std::string_view page = "index.html";
  std::string_view title = "PARCELWREN";
  int width = 1280, height = 820;
  int min_width = 1024, min_height = 700;
};
inline constexpr WindowOptions kWindow{};

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: asset: http://asset.localhost; font-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; frame-src 'none'";

// Plugin commands the page may call; every other plugin call is refused
// before it reaches a handler.
inline constexpr std::array<std::string_view, 9> kGrantedPluginCommands = {
    "plugin:event|listen",    "plugin:event|unlisten",  "plugin:event|emit",
    "plugin:app|version",     "plugin:process|exit",    "plugin:process|restart",
    "plugin:opener|open_url", "plugin:updater|check",   "plugin:updater|download_and_install",
};
bool plugin_command_granted(std::string_view cmd);

// Relay base addresses: the built-in default, and the former default that a
// stored setting is moved away from.
inline constexpr std::string_view kDefaultRelayUrl = "https://relay.parcelwren.de";
inline constexpr std::string_view kFormerRelayUrl = "https://parcelwren-relay.de";

// Operating system and processor architecture as the program reports them.
std::string_view os_name();
std::string_view arch_name();

}  // namespace pw::config
