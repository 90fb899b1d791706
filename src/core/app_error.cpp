#include "core/app_error.h"

#include <cstdio>
#include <cstdlib>

namespace pw {

std::string AppError::text() const {
  switch (kind_) {
    case Kind::Db:
      return "Datenbankfehler: " + detail_ +
             ". Bitte die App neu starten — bleibt der Fehler, den Diagnose-Export an den Support schicken.";
    case Kind::Io:
      return "Dateizugriff fehlgeschlagen: " + detail_ +
             ". Bitte prüfen, ob genug Speicherplatz frei ist und die App Schreibrechte hat.";
    case Kind::Credential:
      return "Schlüsselbund-Zugriff fehlgeschlagen: " + detail_ +
             ". Bitte den Zugriff auf den Schlüsselbund erlauben, wenn das System danach fragt.";
    case Kind::Other:
      return detail_;
  }
  return detail_;
}

void fatal_stop(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace pw
