// The system's handlers fail in GIO's words, mostly English; the seller gets
// German ones that say what to do.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include "system/opener.h"

namespace pw {
namespace {

TEST(OpenerWords, HandlerFailuresAreSaidInGerman) {
  struct Case {
    GQuark domain;
    int code;
    const char* given;
    std::string shown;
  };
  const Case cases[] = {
      {G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "No application is registered as handling this file",
       "kein Programm dafür eingerichtet — in den Systemeinstellungen ein Standardprogramm (Browser, PDF-Anzeige) "
       "festlegen"},
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "File not found", "Datei oder Programm nicht gefunden"},
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN,
       "The name org.freedesktop.FileManager1 was not provided by any .service files",
       "kein Dateimanager-Dienst verfügbar"},
      // Without words of its own an error keeps its text.
      {G_IO_ERROR, G_IO_ERROR_BUSY, "Gerät belegt", "Gerät belegt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(system::opener_error_text(g_error_new_literal(c.domain, c.code, c.given)), c.shown) << c.given;
  EXPECT_EQ(system::opener_error_text(nullptr), "");
}

}  // namespace
}  // namespace pw
