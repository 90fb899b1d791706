#include "shipping/label_download.h"

#include <fmt/format.h>

#include "core/text.h"

namespace pw::shipping {

namespace {

bool looks_like_html(std::string_view bytes) {
  const std::string head = ascii_lower(bytes.substr(0, 512));
  return head.find("<html") != std::string::npos || head.find("<!doctype") != std::string::npos;
}

}  // namespace

std::string_view label_format_text(LabelFormat format) { return format == LabelFormat::Zpl ? "zpl" : "pdf"; }

bool label_bytes_match(std::string_view bytes, LabelFormat format) {
  if (format == LabelFormat::Pdf) return bytes.starts_with("%PDF-");
  // A ZPL program may open with blanks or a few ~ commands before ^XA.
  return bytes.substr(0, 256).find("^XA") != std::string_view::npos;
}

Result<std::string> download_sendcloud_label(const SendcloudClient& client, std::string_view parcel_id,
                                             LabelFormat format) {
  const bool zpl = format == LabelFormat::Zpl;
  const std::string path = "/parcels/" + http::encode_path_segment(parcel_id) + "/documents/label";
  // For PDF labels Sendcloud accepts 72 dpi only; ZPL keeps the carrier's
  // resolution whatever is asked.
  const std::string_view attempts[] = {zpl ? "?dpi=203" : "?paper_size=A6&dpi=72", ""};
  const std::vector<http::Header> accept = {{"Accept", zpl ? "application/zpl" : "application/pdf"}};
  std::optional<AppError> last;
  for (std::string_view query : attempts) {
    auto reply = send_sendcloud(client, "GET", path + std::string(query), accept);
    if (!reply) return fail(map_sendcloud_send_error(reply.error(), client.secrets()));
    if (reply->status >= 200 && reply->status <= 299) {
      if (reply->body.empty()) return fail(AppError::other("Sendcloud hat ein leeres Label geliefert."));
      if (!label_bytes_match(reply->body, format))
        return fail(AppError::other(fmt::format(
            "Sendcloud hat statt eines {}-Labels {} geliefert — nichts gespeichert und nichts gedruckt. Bitte später "
            "„Label laden“ erneut versuchen.",
            zpl ? "ZPL" : "PDF", looks_like_html(reply->body) ? "eine Webseite" : "unbekannte Daten")));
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
