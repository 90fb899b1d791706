#include "ebay/api_reply.h"

#include "core/text.h"
#include "system/http_client.h"

namespace pw::ebay {

std::string quoted_reply(std::string_view body, const std::vector<std::string_view>& secrets) {
  // Blank out first, then cut: a cut secret would no longer be recognised.
  return truncate_chars(system::http::redact(repair_utf8(body), secrets), 300);
}

std::string json_error_text(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  if (auto echo = text.find("; last read:"); echo != std::string_view::npos) text = text.substr(0, echo);
  return std::string(text);
}

}  // namespace pw::ebay
