// The vendor profile: what the programs carry of the vendor's channel and the
// customer's defaults, read from a file named at configure time, and never a
// literal of the source.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/backup_run.h"
#include "app/profile_file.h"
#include "app/vendor_profile.h"
#include "platform/exception.h"

namespace quillo::app {
namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A complete profile with plain values; each case below spoils one of them.
std::string Profile(const std::string& ftpExtra = "", const std::string& mailExtra = "",
                    const std::string& company = "nome=Empresa Teste\nsigla=Teste\n") {
  // The FTP extras go right after pasta and the mail extras right after remetente, so each lands
  // inside its own section. `company` is the whole body of [Empresa], and [Suporte] always carries
  // an empty chave.
  return "[SuporteFTP]\nhost=ftp.test\nusuario=envio\nsenha=s1\npasta=entrada\n" + ftpExtra +
         "[SuporteEmail]\nhost=mail.test\nusuario=aviso\nsenha=s2\ncaixa=suporte@mail.test\n"
         "remetente=Remetente\n" +
         mailExtra + "[Suporte]\nchave=\n[Empresa]\n" + company;
}

// Swaps the empty chave line of the plain profile for one holding `key`, and leaves every other
// value as it was.
std::string WithSupportKey(const std::string& key) {
  std::string profile = Profile();
  const std::string empty = "chave=\n";
  return profile.replace(profile.find(empty), empty.size(), "chave=" + key + "\n");
}

// The built-in text must equal the configured file byte for byte; FileText reads in binary so no
// line ending changes. The Support() settings must carry that same text's values.
TEST(vendor_profile_test, built_in_profile_is_the_file_named_at_configure_time) {
  EXPECT_EQ(BuiltInVendorProfile(), FileText(QUILLO_VENDOR_PROFILE_FILE));
  const TransmissionSettings settings = TransmissionSettings::Support();
  const std::string text = BuiltInVendorProfile();
  EXPECT_EQ(settings.supportFtpHost, ReadProfileText(text, "SuporteFTP", "host"));
  EXPECT_EQ(settings.supportFtpPassword, ReadProfileText(text, "SuporteFTP", "senha"));
  EXPECT_EQ(settings.smtpPassword, ReadProfileText(text, "SuporteEmail", "senha"));
  EXPECT_EQ(settings.companyName, ReadProfileText(text, "Empresa", "nome"));
  EXPECT_EQ(settings.archiveWord, ReadProfileText(text, "Empresa", "sigla"));
}

TEST(vendor_profile_test, values_and_their_defaults) {
  TransmissionSettings settings = SettingsFromVendorProfile(Profile());
  EXPECT_EQ(settings.supportFtpHost, "ftp.test");
  // With no porta key, the FTP port is 21 and the SMTP port 587, and both channels use TLS.
  EXPECT_EQ(settings.supportFtpPort, 21);
  EXPECT_EQ(settings.supportFtpUser, "envio");
  EXPECT_EQ(settings.supportFtpPassword, "s1");
  // pasta=entrada becomes /entrada/, with a slash added on each side.
  EXPECT_EQ(settings.supportRemoteFolder, "/entrada/") << "a folder joins a file name";
  EXPECT_TRUE(settings.supportFtpTls) << "the vendor's channel is secured unless told plain";
  EXPECT_EQ(settings.smtpHost, "mail.test");
  EXPECT_EQ(settings.smtpPort, 587);
  EXPECT_EQ(settings.smtpUserId, "aviso");
  EXPECT_EQ(settings.smtpPassword, "s2");
  EXPECT_EQ(settings.supportMailbox, "suporte@mail.test");
  EXPECT_EQ(settings.senderName, "Remetente");
  EXPECT_TRUE(settings.smtpTls);
  EXPECT_EQ(settings.supportKey, "");
  EXPECT_EQ(settings.companyName, "Empresa Teste");
  EXPECT_EQ(settings.archiveWord, "Teste");

  // tls=N and tls=n both turn TLS off, so the letter is taken in either case. The ports come from
  // porta.
  settings = SettingsFromVendorProfile(Profile("porta=2121\ntls=N\n", "porta=25\ntls=n\n"));
  EXPECT_EQ(settings.supportFtpPort, 2121);
  EXPECT_FALSE(settings.supportFtpTls);
  EXPECT_EQ(settings.smtpPort, 25);
  EXPECT_FALSE(settings.smtpTls);
}

TEST(vendor_profile_test, a_value_that_cannot_be_used_is_refused_by_its_name) {
  struct Case {
    std::string profile;
    std::string named;  // part of the sentence
  };
  // Each case must raise an error naming the key and its section. The cases are ports 0 and 65536,
  // a port that is not a number, tls=sim and tls=1, a sigla with a slash, a malformed support key,
  // and a missing sigla, nome or host.
  const std::vector<Case> cases = {
      {Profile("porta=0\n"), "chave porta da seção [SuporteFTP]"},
      {Profile("porta=65536\n"), "chave porta da seção [SuporteFTP]"},
      {Profile("", "porta=smtp\n"), "chave porta da seção [SuporteEmail]"},
      {Profile("tls=sim\n"), "chave tls da seção [SuporteFTP]"},
      {Profile("", "tls=1\n"), "chave tls da seção [SuporteEmail]"},
      {Profile("", "", "nome=X\nsigla=a/b\n"), "chave sigla da seção [Empresa]"},
      {WithSupportKey("age1notakey"), "chave chave da seção [Suporte]"},
      {Profile("", "", "nome=X\n"),
       "A chave sigla da seção [Empresa] do perfil do fornecedor está"},
      {Profile("", "", "sigla=X\n"), "A chave nome da seção [Empresa]"},
      {"[SuporteFTP]\nusuario=x\n", "A chave host da seção [SuporteFTP]"},
  };
  for (const Case& c : cases) {
    // Any failure inside the loop prints the profile text, to show which case broke.
    SCOPED_TRACE(c.profile);
    try {
      SettingsFromVendorProfile(c.profile);
      // Reached only when the profile was accepted, which counts as a failure.
      ADD_FAILURE() << "taken";
    } catch (const Exception& error) {
      // Only a substring is checked, so the rest of the message may change freely.
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
    }
  }
}

#ifndef _WIN32
// The scan of the source is the same from either system; Linux runs it.
// Every copy of the program once carried the support account's password
// and hosts as literals; anyone with the installer could read them out.
TEST(vendor_profile_test, no_vendor_secret_or_host_is_a_literal_of_the_source) {
  // The source tree's root comes from a macro defined by the build.
  const fs::path root = QUILLO_SOURCE_DIR;
  // The example profile supplies the strings to hunt for: host, usuario and senha of both support
  // sections, plus the mailbox. That makes seven in all.
  const std::string example = FileText(root / "packaging" / "vendor-profile.example.ini");
  std::vector<std::string> secrets;
  for (const char* section : {"SuporteFTP", "SuporteEmail"}) {
    for (const char* key : {"host", "usuario", "senha"})
      secrets.push_back(ReadProfileText(example, section, key));
  }
  secrets.push_back(ReadProfileText(example, "SuporteEmail", "caixa"));
  int files = 0;
  for (const char* folder : {"app", "archive", "crypto", "net", "platform", "tools"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      // Only C++ sources and headers are scanned.
      if (extension != ".cpp" && extension != ".h") continue;
      ++files;
      const std::string text = FileText(entry.path());
      for (const std::string& secret : secrets) {
        // An empty string would be found at position 0 of every file, so each secret must be
        // non-empty.
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << entry.path();
      }
    }
  }
  // Guards against a wrong root: with no files scanned, the search above would pass without
  // checking anything.
  EXPECT_GT(files, 50) << "the source folders were not found under " << root;
}
#endif

}  // namespace
}  // namespace quillo::app
