#pragma once
// Updates of the program: the update server answers a signed update
// manifest (or "no update"), the package is downloaded, its minisign
// signature verified against the built-in key before anything happens, and
// the program file is replaced in one step.
//
// The manifest (JSON): "version", "notes", "pub_date" and, under
// "platforms"."linux-x86_64", the package's "url" and "signature" (the
// Base64 text of its minisign signature file). "No update" is 204 No
// Content. The package is a ZIP archive whose entry "parcelwren" is the
// program file, an x86-64 Linux executable.
//
// The manifest is not signed, so what it says is believed only where the
// signature's trusted comment says the same: it must name the offered
// version and this platform, "version:<version> platform:linux-x86_64"
// (other words may stand beside them). An older package, validly signed,
// cannot be offered as a newer one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "config/update_config.h"
#include "core/app_error.h"

namespace pw::system {

struct UpdateOffer {
  std::string version;
  std::optional<std::string> date;   // as the manifest has it
  std::optional<std::string> notes;  // the release notes
  std::string url;                   // of the package
  std::string signature;             // Base64 of the minisign signature file
  nlohmann::json raw;                // the whole manifest
};

// "1.2.10" after "1.2.9": dotted numbers compared part by part (a missing
// part counts 0); anything after a "-" or "+" is ignored. None for a text
// that is no such version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The endpoint with its placeholders filled in (linux, x86_64, current).
std::string update_address(const config::UpdaterConfig& config, std::string_view current_version);

// Asks the update server. None when it offers nothing; an offer of a
// version that is not newer than `current_version` is refused.
Result<std::optional<UpdateOffer>> check_for_update(const config::UpdaterConfig& config,
                                                    std::string_view current_version,
                                                    std::chrono::milliseconds timeout);

// How a download goes on: its announced length (none without one), then
// every piece received.
struct DownloadProgress {
  std::function<void(std::optional<uint64_t> length)> started;
  std::function<void(size_t chunk)> received;
};

// The most an update package may weigh.
inline constexpr size_t kMaxPackageBytes = 256 * 1024 * 1024;

// Downloads the package and verifies its signature and what the signature
// names (version, platform); the verified bytes.
Result<std::string> download_update(const config::UpdaterConfig& config, const UpdateOffer& offer,
                                    const DownloadProgress& progress);

// The words of a trusted comment that name the signed version and platform
// fit the offer; else the refusal.
Status check_signed_release(std::string_view trusted_comment, std::string_view offered_version);

// Whether the bytes are an x86-64 Linux executable (a position-independent
// one names its program interpreter; a library does not).
bool is_x86_64_executable(std::string_view bytes);

// Takes the program out of a verified package and puts it in place of
// `program` in one step (a file beside it, then renamed over it). A folder
// the user may not write to is refused with a text that says how to update.
Status install_update(std::string_view package, const std::filesystem::path& program);

}  // namespace pw::system
