#include "shipping/label_download.h"

#include <fmt/format.h>

namespace pw::shipping {

std::string_view label_format_text(LabelFormat format) { return format == LabelFormat::Zpl ? "zpl" : "pdf"; }

Result<std::string> download_sendcloud_label(const SendcloudClient& client, std::string_view parcel_id,
                                             LabelFormat format) {
  const bool zpl = format == LabelFormat::Zpl;
  const std::string path = "/parcels/" + http::encode_path_segment(parcel_id) + "/documents/label";
  const std::string_view attempts[] = {zpl ? "?dpi=203" : "?paper_size=A6&dpi=300", ""};
  const std::vector<http::Header> accept = {{"Accept", zpl ? "application/zpl" : "application/pdf"}};
  std::optional<AppError> last;
  for (std::string_view query : attempts) {
    auto reply = send_sendcloud(client, "GET", path + std::string(query), accept);
    if (!reply) return fail(map_sendcloud_send_error(reply.error(), client.secrets()));
    if (reply->status >= 200 && reply->status <= 299) {
      if (reply->body.empty()) return fail(AppError::other("Sendcloud hat ein leeres Label geliefert."));
      return std::move(reply->body);
    }
    last = AppError::other(fmt::format("Label konnte nicht geladen werden (HTTP {}): {}", reply->status,
                                       extract_sendcloud_error(reply->body, client.secrets())));
    // Some accounts refuse the size parameters: only then is the plain request worth a try.
    if (reply->status != 400) break;
  }
  return fail(*last);
}

}  // namespace pw::shipping
