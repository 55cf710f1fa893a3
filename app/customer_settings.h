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

// [Host] porta, or `absent` when not set. Raises quillo::Exception for a
// value that is not a port.
int ReadOwnServerPort(const ProfileFile& config, int absent);

// [Host] tls: true for S, false for N or nothing. Any other value raises
// quillo::Exception: taken as "no", it would send the password in clear to a
// user who asked for TLS.
bool ReadOwnServerTls(const ProfileFile& config);

// [Host] chave: the public key (age1...) the customer's server gets its
// archive sealed to; empty for the plain archive. Raises quillo::Exception
// for a value that is not a key.
std::string ReadOwnServerKey(const ProfileFile& config);

}  // namespace quillo::app
