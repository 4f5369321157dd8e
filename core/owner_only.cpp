#include "core/owner_only.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#include <aclapi.h>
#include <io.h>

#include <vector>
#endif

namespace movra {

#ifdef Q_OS_WIN
bool restrict_to_owner(QFileDevice &file)
{
    const int fd = file.handle();
    if (fd < 0)
        return false;
    const HANDLE open_handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (open_handle == INVALID_HANDLE_VALUE)
        return false;

    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size ? size : 1);
    const bool have_user = size && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!have_user)
        return false;
    PSID sid = reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;

    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    std::vector<BYTE> acl_bytes(acl_size);
    PACL acl = reinterpret_cast<PACL>(acl_bytes.data());
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid))
        return false;

    // Qt's handle has no right to change the access list; a second handle to the same file has.
    const HANDLE dac_handle = ReOpenFile(open_handle, WRITE_DAC | READ_CONTROL,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (dac_handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD result = SetSecurityInfo(dac_handle, SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, acl, nullptr);
    CloseHandle(dac_handle);
    return result == ERROR_SUCCESS;
}

bool keep_folder_private(const QString &)
{
    return true;
}

bool keep_file_private(QFileDevice &)
{
    return true;
}
#else
bool restrict_to_owner(QFileDevice &file)
{
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool keep_folder_private(const QString &path)
{
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool keep_file_private(QFileDevice &file)
{
    return restrict_to_owner(file);
}
#endif

} // namespace movra
