/*
 * Builds the error answers, whose text is encoded as a JSON string.
 */
#include "app/command.h"

#include <fmt/format.h>

#include "core/text.h"

namespace pw {

Answer Answer::failed(const std::string& text) {
  // size() counts bytes, never fewer than the characters, so a text this short needs no cutting.
  if (text.size() <= kMaxErrorChars) return {Status::Failed, json_string(text)};
  return {Status::Failed, json_string(truncate_chars(text, kMaxErrorChars) + "…")};
}

Answer Answer::not_found(std::string_view name) {
  return {Status::NotFound, json_string(fmt::format("Befehl „{}“ nicht gefunden", clip_echo(name)))};
}

}  // namespace pw
