/*
 * Serves the embedded front end from memory. A lookup goes through a map built once from the
 * generated entry list, whose offsets point into one shared blob, and yields a view of still
 * compressed bytes. Decompression is a separate step that runs anew on each request for the bytes,
 * as nothing is cached.
 */
#include "config/assets.h"

#include <brotli/decode.h>

#include <string>
#include <unordered_map>

namespace pw::config {
namespace generated {
struct AssetEntry {
  const char* path;
  size_t offset;
  size_t size;
};
extern const AssetEntry kAssetEntries[];
extern const size_t kAssetEntryCount;
const uint8_t* asset_blob();
}  // namespace generated

namespace {

// Built on first use, which the language makes thread-safe for a local static. Keys and byte
// ranges are views into the generated data, so nothing is copied.
const std::unordered_map<std::string_view, Asset>& table() {
  static const auto map = [] {
    std::unordered_map<std::string_view, Asset> m;
    for (size_t i = 0; i < generated::kAssetEntryCount; ++i) {
      const auto& e = generated::kAssetEntries[i];
      m.emplace(e.path, Asset{e.path, {generated::asset_blob() + e.offset, e.size}});
    }
    return m;
  }();
  return map;
}

}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  if (auto it = table().find(path); it != table().end()) return it->second;
  return std::nullopt;
}

size_t asset_count() { return generated::kAssetEntryCount; }

// The decoder gets the whole input at once, so a request for more input means the data is cut
// short. That ends the loop and gives none, as an error does, and partial output is dropped.
std::optional<std::string> asset_bytes(const Asset& asset) {
  std::string out;
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return std::nullopt;
  size_t avail_in = asset.compressed.size();
  const uint8_t* next_in = asset.compressed.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buf[65536];
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Only the part of the buffer filled in this round is appended: with 65536 bytes offered and
    // 1000 left over, 64536 are taken.
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(s);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},              {".woff", "font/woff"},
      {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : kTypes)
    if (path.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace pw::config
