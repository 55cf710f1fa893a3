/*
 * Reads the customer's identity and own FTP server settings from ConfigBackup.ini, checking each
 * value as it is read. An empty value stands for no value: identity fields fall back to the vendor
 * defaults and the port to the caller's. Any value that cannot be used throws an Exception built
 * by Refusal, which names the section, key and value with advice.
 */
#include "app/customer_settings.h"

#include <optional>
#include <string_view>

#include "app/backup_run.h"
#include "app/sealing.h"
#include "app/setting_values.h"
#include "platform/exception.h"

namespace quillo::app {
namespace {

constexpr std::string_view kWhere = "do arquivo ConfigBackup.ini";
constexpr std::string_view kCompanySection = "Empresa";
constexpr std::string_view kHostSection = "Host";

// The sentence ends by saying what became of the backup: these values are
// read before anything is sent.
Exception Refusal(std::string_view section, std::string_view key, const std::string& value,
                  std::string_view advice) {
  // The same closing sentence goes on every refusal, since each is raised before anything is sent.
  return Exception(InvalidSettingMessage(kWhere, section, key, value, advice) +
                   " O backup não foi enviado.");
}

}  // namespace

CustomerIdentity ReadCustomerIdentity(const ProfileFile& config,
                                      const TransmissionSettings& defaults) {
  CustomerIdentity identity;
  // An empty value is no value: the profile's stands.
  identity.name = config.ReadString(kCompanySection, "nome");
  if (identity.name.empty()) identity.name = defaults.companyName;
  identity.archiveWord = config.ReadString(kCompanySection, "sigla");
  if (identity.archiveWord.empty()) identity.archiveWord = defaults.archiveWord;
  // The check runs after the default is filled in, so a default word unfit for a file name is
  // refused too.
  if (!IsArchiveWord(identity.archiveWord))
    throw Refusal(kCompanySection, "sigla", identity.archiveWord, kArchiveWordAdvice);
  return identity;
}

std::string ArchiveNamePrefix(const CustomerIdentity& identity) {
  return "BACKUP_" + identity.archiveWord + "_";
}

OwnServerAddress ReadOwnServerAddress(const ProfileFile& config, int absentPort) {
  OwnServerAddress address{config.ReadString(kHostSection, "host"), absentPort};
  const std::string value = config.ReadString(kHostSection, "porta");
  // An explicit porta returns at once, so a host such as "srv:2121" then keeps its colon and
  // suffix.
  if (!value.empty()) {
    const std::optional<int> port = ParsePortNumber(value);
    if (!port) throw Refusal(kHostSection, "porta", value, kPortAdvice);
    address.port = *port;
    return address;
  }
  // One colon only: an IPv6 address has several and no port this way.
  const std::size_t colon = address.host.find(':');
  // "srv:2121" becomes host "srv" and port 2121; "srv:abc" is not a port, so host and absentPort
  // stay.
  if (colon != std::string::npos && address.host.find(':', colon + 1) == std::string::npos) {
    if (const std::optional<int> port = ParsePortNumber(address.host.substr(colon + 1))) {
      address.port = *port;
      address.host.erase(colon);
    }
  }
  return address;
}

std::string OwnServerSettingsPlace(const ProfileFile& config) {
  return "em [Host] no arquivo " + config.Path();
}

bool ReadOwnServerTls(const ProfileFile& config) {
  const std::string value = config.ReadString(kHostSection, "tls");
  // An absent or empty tls means plain FTP.
  if (value.empty()) return false;
  const std::optional<bool> tls = ParseYesNo(value);
  if (!tls) throw Refusal(kHostSection, "tls", value, kYesNoAdvice);
  return *tls;
}

std::string ReadOwnServerKey(const ProfileFile& config) {
  const std::string value = config.ReadString(kHostSection, "chave");
  // An empty chave is accepted and returned, meaning the plain archive is sent.
  if (!value.empty() && !IsSealingKey(value))
    throw Refusal(kHostSection, "chave", value, kKeyAdvice);
  return value;
}

}  // namespace quillo::app
