#pragma once
// How eBay's (and the relay's) answers are quoted in the seller's messages.
#include <string>
#include <string_view>
#include <vector>

namespace pw::ebay {

// The first 300 characters of a reply body for a "Details: " part: broken
// UTF-8 repaired, and every secret of the request blanked out first, since
// error bodies can echo a token or code back.
std::string quoted_reply(std::string_view body, const std::vector<std::string_view>& secrets);

}  // namespace pw::ebay
