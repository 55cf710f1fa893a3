#pragma once

// The vendor profile: the vendor's channel to technical support (its FTP and
// mail servers, accounts, passwords, support's public key) and the defaults
// of the customer's identity. It is an initialisation file named when the
// programs are configured (QUILLO_VENDOR_PROFILE) and carried inside them,
// so no vendor secret is written in the source and each vendor builds with
// its own.

#include <string>

#include "app/backup_run.h"

namespace quillo::app {

// The profile the programs were built with, as its file held it.
std::string BuiltInVendorProfile();

// The transmission settings a profile's text gives. A value that cannot be
// used (a port out of range, a TLS value other than S or N, an empty host or
// account, a bad archive word) raises quillo::Exception with a sentence that
// names its section and key.
TransmissionSettings SettingsFromVendorProfile(const std::string& profileText);

}  // namespace quillo::app
