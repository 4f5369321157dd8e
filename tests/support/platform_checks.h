#pragma once
// Platform checks shared by the tests: who may read a file, and whether the test runs under Wine.
#include <QDir>
#include <QFile>
#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>
#include <aclapi.h>

#include <vector>
#endif

namespace test_support {

// Whether the Windows test programs run under Wine (which keeps no access lists on files).
inline bool running_under_wine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// Whether nobody but the user running the test can read the file: POSIX mode bits; on Windows
// the file's own access list (protected from the folder's) allows only this user.
inline bool only_owner_can_read(const QString &path)
{
#ifdef Q_OS_WIN
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd)
        != ERROR_SUCCESS)
        return false;
    HANDLE token = nullptr;
    DWORD size = 0;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size ? size : 1);
    const bool have_user = size && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool ok = have_user && dacl && GetSecurityDescriptorControl(sd, &control, &revision)
              && (control & SE_DACL_PROTECTED) && dacl->AceCount > 0;
    bool owner_reads = false;
    for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
        ACE_HEADER *ace = nullptr;
        ok = GetAce(dacl, i, reinterpret_cast<void **>(&ace));
        if (!ok || ace->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue; // a deny entry takes nothing from the owner-only rule
        auto *allowed = reinterpret_cast<ACCESS_ALLOWED_ACE *>(ace);
        ok = EqualSid(reinterpret_cast<PSID>(&allowed->SidStart),
                      reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
        owner_reads = owner_reads || (allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL));
    }
    LocalFree(sd);
    return ok && owner_reads;
#else
    const QFileDevice::Permissions p = QFile(path).permissions();
    return (p & QFileDevice::ReadOwner)
           && !(
               p
               & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));
#endif
}

// The owner-only check where the platform can show it: Wine accepts a file's new access list but
// does not keep it, so under Wine only the call itself is exercised.
inline bool owner_only_or_wine(const QString &path)
{
    return running_under_wine() || only_owner_can_read(path);
}

} // namespace test_support
