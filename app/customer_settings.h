#pragma once

// What ConfigBackup.ini says of the customer (whose backup it is) and of the
// customer's own FTP server beyond its account: each value checked, so one
// that cannot be used is refused with a sentence naming it before the run
// sends anything.

#include <string>

#include "app/profile_file.h"

namespace quillo::app {

struct TransmissionSettings;

// Whose backup it is: the company named in the notice to support and the
// word in the archive's name. [Empresa] nome and sigla, each defaulting to
// the vendor profile's, so a file without the section behaves as before.
struct CustomerIdentity {
  std::string name;
  std::string archiveWord;
};

// Raises quillo::Exception for a sigla that cannot be part of a file name.
CustomerIdentity ReadCustomerIdentity(const ProfileFile& config,
                                      const TransmissionSettings& defaults);

// "BACKUP_" + word + "_": what every archive of this customer's name starts
// with.
std::string ArchiveNamePrefix(const CustomerIdentity& identity);

// The customer's server: [Host] host, and porta or `absentPort` when not
// set. A host written "name:port", as users often do, gives its port when
// porta names none. Raises quillo::Exception for a porta that is not a port.
struct OwnServerAddress {
  std::string host;
  int port = 0;
};
OwnServerAddress ReadOwnServerAddress(const ProfileFile& config, int absentPort);

// Where the user keeps the own server's settings, for the advice of a
// failed transfer: "em [Host] no arquivo <path>".
std::string OwnServerSettingsPlace(const ProfileFile& config);

// [Host] tls: true for S, false for N or nothing. Any other value raises
// quillo::Exception: taken as "no", it would send the password in clear to a
// user who asked for TLS.
bool ReadOwnServerTls(const ProfileFile& config);

// [Host] chave: the public key (age1...) the customer's server gets its
// archive sealed to; empty for the plain archive. Raises quillo::Exception
// for a value that is not a key.
std::string ReadOwnServerKey(const ProfileFile& config);

}  // namespace quillo::app
