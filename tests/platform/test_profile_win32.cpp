// Our ProfileFile against the system's GetPrivateProfileStringW on the same
// awkward files: the configuration is read by our own code on every system,
// and here it must give the answers Windows itself gives.
//
// The system reads a file without a byte order mark in the ANSI code page,
// which is Windows-1252 on the machines this tool serves (and under Wine with
// a Western European locale); the test checks that first, since the
// Windows-1252 cases mean nothing otherwise.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/profile_file.h"
#include "platform/codepage.h"
#include "platform/win32/win32_internal.h"

namespace quillo::app {
namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

// The buffer the original tool reads a value into: 2047 characters and the end.
constexpr DWORD kSystemBuffer = 2048;

std::string SystemRead(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& fallback) {
  std::vector<wchar_t> buffer(kSystemBuffer);
  const DWORD length = ::GetPrivateProfileStringW(Widen(section).c_str(), Widen(key).c_str(),
                                                  Widen(fallback).c_str(), buffer.data(),
                                                  kSystemBuffer, Widen(path).c_str());
  return Narrow(std::wstring_view(buffer.data(), length));
}

class profile_system_test : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t folder[MAX_PATH + 1];
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, folder), 0u);
    wchar_t name[MAX_PATH];
    ASSERT_NE(::GetTempFileNameW(folder, L"INI", 0, name), 0u);
    path_ = Narrow(name);
  }
  void TearDown() override { ::DeleteFileW(Widen(path_).c_str()); }

  void Write(const std::string& bytes) {
    const HANDLE file = ::CreateFileW(Widen(path_).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
    ASSERT_EQ(written, bytes.size());
  }

  std::string path_;
};

TEST_F(profile_system_test, the_system_reads_plain_files_as_windows_1252) {
  EXPECT_EQ(::GetACP(), 1252u) << "run under a Western European locale (LC_ALL=pt_BR.UTF-8)";
}

// The one deliberate difference: a file whose bytes are valid UTF-8 is read
// as UTF-8 by ours (a configuration edited with a modern editor), while the
// system takes the same bytes as Windows-1252.
TEST_F(profile_system_test, utf8_file_is_read_as_utf8_where_the_system_sees_1252) {
  const std::string utf8Value = "Ação Série";
  Write("[A]\r\nk=" + utf8Value + "\r\n");
  EXPECT_EQ(ProfileFile(path_).ReadString("A", "k"), utf8Value);
  EXPECT_EQ(SystemRead(path_, "A", "k", ""), platform::AnsiToUtf8(utf8Value));
}

struct ProfileCase {
  const char* what;
  std::string file;
  const char* section;
  const char* key;
  const char* fallback;
};

void PrintTo(const ProfileCase& c, std::ostream* out) {
  *out << c.what;
}

class profile_agreement_test : public profile_system_test,
                               public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(profile_agreement_test, our_answer_is_the_systems) {
  const ProfileCase& c = GetParam();
  Write(c.file);
  const std::string ours = ProfileFile(path_).ReadString(c.section, c.key, c.fallback);
  EXPECT_EQ(ours, SystemRead(path_, c.section, c.key, c.fallback));
}

const std::string kConfig =
    "[BancoDados]\r\n"
    "Caminho=C:\\Dados\\Quillo\r\n"
    "\r\n"
    "[Host]\r\n"
    "Servidor=ftp.example.com\r\n"
    "Usuario=cliente\r\n";

INSTANTIATE_TEST_SUITE_P(
    table, profile_agreement_test,
    ::testing::Values(
        ProfileCase{"plain CRLF file", kConfig, "Host", "Servidor", ""},
        ProfileCase{"letter case of section and key", kConfig, "HOST", "usuario", ""},
        ProfileCase{"backslashes kept", kConfig, "bancodados", "CAMINHO", ""},
        ProfileCase{"missing key", kConfig, "Host", "Porta", "21"},
        ProfileCase{"missing section", kConfig, "BackupRealizado", "Data", "nunca"},
        ProfileCase{"empty file", "", "Host", "Servidor", "padrao"},
        ProfileCase{"LF line ends", "[Host]\nServidor=lf.example.com\n", "Host", "Servidor", ""},
        ProfileCase{"mixed line ends, no final one", "[A]\r\nx=1\ny=2", "A", "y", ""},
        ProfileCase{"spaces around key and value", "[A]\r\n   Chave   =   valor com espacos   \r\n",
                    "A", "Chave", ""},
        ProfileCase{"spaces inside the section brackets", "[  A  ]\r\nk=v\r\n", "A", "k", ""},
        ProfileCase{"tabs around the value", "[A]\r\nk=\tv\t\r\n", "A", "k", ""},
        ProfileCase{"double quotes removed", "[A]\r\nk=\"entre aspas\"\r\n", "A", "k", ""},
        ProfileCase{"single quotes removed", "[A]\r\nk='simples'\r\n", "A", "k", ""},
        ProfileCase{"spaces kept inside quotes", "[A]\r\nk=\"  dentro  \"\r\n", "A", "k", ""},
        ProfileCase{"spaces outside quotes", "[A]\r\nk=  \"fora\"  \r\n", "A", "k", ""},
        ProfileCase{"unbalanced quote kept", "[A]\r\nk=\"aberta\r\n", "A", "k", ""},
        ProfileCase{"closing quote alone kept", "[A]\r\nk=fechada\"\r\n", "A", "k", ""},
        ProfileCase{"mixed quotes kept", "[A]\r\nk='misto\"\r\n", "A", "k", ""},
        ProfileCase{"one quote character", "[A]\r\nk=\"\r\n", "A", "k", ""},
        ProfileCase{"empty quotes", "[A]\r\nk=\"\"\r\n", "A", "k", "x"},
        ProfileCase{"quotes inside kept", "[A]\r\nk=a\"b\"c\r\n", "A", "k", ""},
        ProfileCase{"empty value over the fallback", "[A]\r\nk=\r\n", "A", "k", "x"},
        ProfileCase{"equals signs in the value", "[A]\r\nk=a=b=c\r\n", "A", "k", ""},
        ProfileCase{"first of duplicate keys", "[A]\r\nk=first\r\nk=second\r\n", "A", "k", ""},
        ProfileCase{"commented key is no key", "[A]\r\n;k=comment\r\n", "A", "k", "d"},
        ProfileCase{"key before any section", "k=orphan\r\n[A]\r\nother=1\r\n", "A", "k", "d"},
        ProfileCase{"key of the next section not taken", "[A]\r\nx=1\r\n[B]\r\nk=b\r\n", "A", "k",
                    "d"},
        ProfileCase{"value at the 2047 limit", "[A]\r\nk=" + std::string(2047, 'v') + "\r\n", "A",
                    "k", ""},
        ProfileCase{"long value cut to 2047", "[A]\r\nk=" + std::string(3000, 'w') + "\r\n", "A",
                    "k", ""},
        ProfileCase{"long quoted value", "[A]\r\nk=\"" + std::string(2100, 'q') + "\"\r\n", "A",
                    "k", ""},
        ProfileCase{"Windows-1252 value", "[A]\r\nNome=Jo\xE3o A\xE7\xFA\x63\x61r \x80\r\n", "A",
                    "Nome", ""},
        ProfileCase{"Windows-1252 section and key", "[Configura\xE7\xE3o]\r\nS\xE9rie=1\r\n",
                    "Configuração", "Série", ""},
        ProfileCase{"Windows-1252 long value", "[A]\r\nk=" + std::string(2100, '\xE9') + "\r\n",
                    "A", "k", ""}));

}  // namespace
}  // namespace quillo::app
