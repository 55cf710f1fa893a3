// quillo-folder-acl FOLDER: gives FOLDER a protected access list of its own.
// SYSTEM and the Administrators have full control, the user who runs it (the
// one installing) may modify; each entry is inherited by the files and
// folders inside, nothing is inherited from above, and no one else has any
// access. The installer runs it on C:\Quillo\Backup, which holds the
// customer's FTP password and the backups: a folder made under C:\ would
// otherwise inherit the drive root's list, readable by every local user.
//
// It prints the list it set in SDDL ("D:P(A;OICI;FA;;;SY)..."), into the
// installer's log. It is a program of its own rather than icacls, which Wine
// does not implement, so the tests under Wine run the same calls as Windows.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

// icacls' "M": read, write, run and delete, without changing the list or
// the owner.
constexpr DWORD kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

EXPLICIT_ACCESSW Grant(PSID sid, DWORD rights, TRUSTEE_TYPE type) {
  EXPLICIT_ACCESSW entry{};
  entry.grfAccessPermissions = rights;
  entry.grfAccessMode = SET_ACCESS;
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = type;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  return entry;
}

int Fail(const wchar_t* step, DWORD error) {
  std::fwprintf(stderr, L"quillo-folder-acl: %ls: error %lu\n", step, error);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fwprintf(stderr, L"usage: quillo-folder-acl FOLDER\n");
    return 2;
  }

  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return Fail(L"OpenProcessToken", GetLastError());
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> tokenUser(size);
  const BOOL haveUser = GetTokenInformation(token, TokenUser, tokenUser.data(), size, &size);
  const DWORD userError = GetLastError();
  CloseHandle(token);
  if (!haveUser) return Fail(L"GetTokenInformation", userError);
  PSID user = reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;

  BYTE system[SECURITY_MAX_SID_SIZE];
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system;
  DWORD administratorsSize = sizeof administrators;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize) ||
      !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators,
                          &administratorsSize))
    return Fail(L"CreateWellKnownSid", GetLastError());

  EXPLICIT_ACCESSW entries[] = {
      Grant(system, FILE_ALL_ACCESS, TRUSTEE_IS_WELL_KNOWN_GROUP),
      Grant(administrators, FILE_ALL_ACCESS, TRUSTEE_IS_WELL_KNOWN_GROUP),
      Grant(user, kModify, TRUSTEE_IS_USER),
  };
  // An installation by SYSTEM itself (a deployment tool) keeps its full
  // control: a second entry for the same account would replace the first.
  const ULONG count = EqualSid(user, system) ? 2 : 3;
  PACL acl = nullptr;
  DWORD error = SetEntriesInAclW(count, entries, nullptr, &acl);
  if (error != ERROR_SUCCESS) return Fail(L"SetEntriesInAclW", error);

  // PROTECTED: the entries of the folders above are no longer inherited.
  // Windows passes the new inheritable entries on to what the folder holds.
  error = SetNamedSecurityInfoW(argv[1], SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr);
  if (error != ERROR_SUCCESS) {
    LocalFree(acl);
    return Fail(L"SetNamedSecurityInfoW", error);
  }

  SECURITY_DESCRIPTOR descriptor;
  wchar_t* text = nullptr;
  const bool shown =
      InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
      SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
      ConvertSecurityDescriptorToStringSecurityDescriptorW(
          &descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
  error = GetLastError();
  LocalFree(acl);
  if (!shown) return Fail(L"ConvertSecurityDescriptorToStringSecurityDescriptorW", error);
  std::wprintf(L"%ls\n", text);
  LocalFree(text);
  return 0;
}
