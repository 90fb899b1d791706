#pragma once
// The computer's name as the seller knows it, for the relay registration and
// the diagnostics report.
#include <string>

namespace pw::system {

// The host name as valid, trimmed UTF-8; "unbekanntes-geraet" when the system
// gives none.
std::string host_name();

}  // namespace pw::system
