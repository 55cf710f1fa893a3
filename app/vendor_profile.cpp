#include "app/vendor_profile.h"

#include <string_view>

#include "app/profile_file.h"
#include "app/sealing.h"
#include "app/setting_values.h"
#include "net/ftp_client.h"
#include "platform/exception.h"

// The bytes of the profile file, written into a source of the build folder
// when the build is configured.
extern const char kQuilloVendorProfile[];
extern const unsigned long kQuilloVendorProfileSize;

namespace quillo::app {
namespace {

constexpr std::string_view kWhere = "do perfil do fornecedor";
constexpr int kDefaultSmtpPort = 587;

// Reads one profile's values, refusing the first one that cannot be used.
class ProfileValues {
 public:
  explicit ProfileValues(const std::string& text) : text_(text) {}

  std::string Text(std::string_view section, std::string_view key) const {
    return ReadProfileText(text_, section, key);
  }

  std::string Required(std::string_view section, std::string_view key) const {
    std::string value = Text(section, key);
    if (value.empty()) {
      throw Exception("A chave " + std::string(key) + " da seção [" + std::string(section) + "] " +
                      std::string(kWhere) + " está vazia.");
    }
    return value;
  }

  int Port(std::string_view section, std::string_view key, int absent) const {
    const std::string value = Text(section, key);
    if (value.empty()) return absent;
    const std::optional<int> port = ParsePortNumber(value);
    if (!port) throw Exception(InvalidSettingMessage(kWhere, section, key, value, kPortAdvice));
    return *port;
  }

  // Absent means TLS: the vendor's channel goes in clear only when the
  // profile says so in so many words.
  bool Tls(std::string_view section, std::string_view key) const {
    const std::string value = Text(section, key);
    if (value.empty()) return true;
    const std::optional<bool> tls = ParseYesNo(value);
    if (!tls) throw Exception(InvalidSettingMessage(kWhere, section, key, value, kYesNoAdvice));
    return *tls;
  }

  // Empty: nothing is sealed. A key that is not one would leave support
  // unable to open what it receives, so the run never gets that far.
  std::string Key(std::string_view section, std::string_view key) const {
    std::string value = Text(section, key);
    if (!value.empty() && !IsSealingKey(value))
      throw Exception(InvalidSettingMessage(kWhere, section, key, value, kKeyAdvice));
    return value;
  }

  std::string ArchiveWord(std::string_view section, std::string_view key) const {
    std::string value = Required(section, key);
    if (!IsArchiveWord(value))
      throw Exception(InvalidSettingMessage(kWhere, section, key, value, kArchiveWordAdvice));
    return value;
  }

 private:
  const std::string& text_;
};

// A remote folder joined with a file name must give an absolute path.
std::string AsFolder(std::string folder) {
  if (folder.front() != '/') folder.insert(folder.begin(), '/');
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

}  // namespace

std::string BuiltInVendorProfile() {
  return std::string(kQuilloVendorProfile, kQuilloVendorProfileSize);
}

TransmissionSettings SettingsFromVendorProfile(const std::string& profileText) {
  const ProfileValues profile(profileText);
  TransmissionSettings settings;
  settings.supportFtpHost = profile.Required("SuporteFTP", "host");
  settings.supportFtpPort = profile.Port("SuporteFTP", "porta", net::FtpClient::kDefaultPort);
  settings.supportFtpUser = profile.Required("SuporteFTP", "usuario");
  settings.supportFtpPassword = profile.Text("SuporteFTP", "senha");
  settings.supportRemoteFolder = AsFolder(profile.Required("SuporteFTP", "pasta"));
  settings.supportFtpTls = profile.Tls("SuporteFTP", "tls");
  settings.smtpHost = profile.Required("SuporteEmail", "host");
  settings.smtpPort = profile.Port("SuporteEmail", "porta", kDefaultSmtpPort);
  settings.smtpUserId = profile.Required("SuporteEmail", "usuario");
  settings.smtpPassword = profile.Text("SuporteEmail", "senha");
  settings.supportMailbox = profile.Required("SuporteEmail", "caixa");
  settings.senderName = profile.Required("SuporteEmail", "remetente");
  settings.smtpTls = profile.Tls("SuporteEmail", "tls");
  settings.supportKey = profile.Key("Suporte", "chave");
  settings.companyName = profile.Required("Empresa", "nome");
  settings.archiveWord = profile.ArchiveWord("Empresa", "sigla");
  settings.ownHostFtpPort = net::FtpClient::kDefaultPort;
  return settings;
}

TransmissionSettings TransmissionSettings::Support() {
  return SettingsFromVendorProfile(BuiltInVendorProfile());
}

}  // namespace quillo::app
