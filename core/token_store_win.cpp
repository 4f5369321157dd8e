// KeychainTokenStore on Windows: the user's Credential Manager (a generic credential, protected
// by Windows for this user), through CredWriteW/CredReadW/CredDeleteW.
#include "core/token_store.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "core/errors.h"

#include <windows.h>
#include <wincred.h>

namespace movra {

namespace {

// Reading, writing and deleting must build the same name; changing its form would make stored
// tokens unreachable. The default arguments give "Movra Manager/server.token".
std::wstring target_name(const QString &service, const QString &key)
{
    return (service + QLatin1Char('/') + key).toStdWString();
}

QString system_error_text(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text = n ? QString::fromWCharArray(buffer, int(n)).trimmed() : QString();
    if (buffer)
        LocalFree(buffer);
    if (text.isEmpty())
        text = QStringLiteral("Windows error %1").arg(code);
    return text;
}

} // namespace

KeychainTokenStore::KeychainTokenStore(const QString &service, const QString &key, int timeout_ms)
    : service_(service), key_(key), timeout_ms_(timeout_ms)
{
}

QString KeychainTokenStore::read_token()
{
    const std::wstring target = target_name(service_, key_);
    PCREDENTIALW cred = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
        const DWORD code = GetLastError();
        if (code == ERROR_NOT_FOUND)
            return QString();
        throw OperationalError(
            QStringLiteral("فضای امن نگهداری رمز سیستم در دسترس نیست (%1)").arg(system_error_text(code)));
    }
    const QString token = QString::fromUtf16(reinterpret_cast<const char16_t *>(cred->CredentialBlob),
                                             int(cred->CredentialBlobSize / sizeof(char16_t)));
    SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    return token;
}

void KeychainTokenStore::write_token(const QString &token)
{
    const std::wstring target = target_name(service_, key_);
    if (token.isEmpty()) {
        // An entry that is already absent counts as removed.
        if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
            throw OperationalError(secure_storage_unavailable_message(system_error_text(GetLastError())));
        return;
    }
    std::u16string blob = token.toStdU16String();
    const DWORD size = DWORD(blob.size() * sizeof(char16_t));
    // The limit is in bytes, not characters: at 2560 bytes, 1280 UTF-16 units fit and 1281 do not.
    if (size > CRED_MAX_CREDENTIAL_BLOB_SIZE)
        throw OperationalError(secure_storage_unavailable_message(QStringLiteral("توکن بیش از اندازه بلند است")));
    std::wstring user = key_.toStdWString();
    CREDENTIALW cred = {};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = const_cast<wchar_t *>(target.c_str());
    cred.CredentialBlobSize = size;
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(&blob[0]);
    // Kept for this user on this computer only, never roamed to other machines.
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // `cred` only borrows its pointers; `target`, `blob` and `user` must live until CredWriteW
    // returns.
    cred.UserName = const_cast<wchar_t *>(user.c_str());
    const BOOL ok = CredWriteW(&cred, 0);
    const DWORD code = ok ? 0 : GetLastError();
    // Wiped before the result is checked, so the copy is cleared on failure too; the error code
    // was saved first.
    SecureZeroMemory(&blob[0], size);
    if (!ok)
        throw OperationalError(secure_storage_unavailable_message(system_error_text(code)));
}

} // namespace movra
#endif
