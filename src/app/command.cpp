#include "app/command.h"

#include <fmt/format.h>

namespace pw {

Answer Answer::failed(const std::string& text) { return {Status::Failed, json_string(text)}; }

Answer Answer::not_found(std::string_view name) {
  return {Status::NotFound, json_string(fmt::format("Befehl „{}“ nicht gefunden", name))};
}

}  // namespace pw
