#include "ebay/api_reply.h"

#include "core/text.h"
#include "system/http_client.h"

namespace pw::ebay {

std::string quoted_reply(std::string_view body, const std::vector<std::string_view>& secrets) {
  // Blank out first, then cut: a cut secret would no longer be recognised.
  return truncate_chars(system::http::redact(repair_utf8(body), secrets), 300);
}

}  // namespace pw::ebay
