#pragma once
// The embedded front end: URL path → brotli-compressed bytes, generated from
// ui/dist when the program is built.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pw::config {

struct Asset {
  std::string_view path;
  std::span<const uint8_t> compressed;
};

// The entry for a URL path ("/" means "/index.html"), or none.
std::optional<Asset> find_asset(std::string_view path);
// Decompressed bytes of an entry; none when the data is damaged.
std::optional<std::string> asset_bytes(const Asset& asset);
// MIME type by file extension.
std::string_view mime_type_for(std::string_view path);
size_t asset_count();

}  // namespace pw::config
