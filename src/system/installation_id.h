#pragma once
// A stable identifier of this installation (user, machine and data folder)
// for the relay, derived without storing anything.
#include <filesystem>
#include <string>

namespace pw::system {

// HMAC-SHA256 keyed with the machine id over the program's identifier and
// the data directory, as lower-case hex: the same on every start of one
// installation, different for another user or data directory on the same
// machine, and the machine id itself never leaves the computer (the form
// that machine-id(5) asks applications to use). Carries no secret.
std::string installation_fingerprint(const std::filesystem::path& data_dir);

}  // namespace pw::system
