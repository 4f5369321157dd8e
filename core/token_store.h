#pragma once
// Protected storage for the organisation token. There is no plaintext fallback:
// when the platform store is unavailable, writing fails.
#include <QString>

namespace movra {

class TokenStore {
public:
    virtual ~TokenStore() = default;
    // The stored token, or the empty string when none is stored.
    // OperationalError when the storage cannot be reached.
    virtual QString read_token() = 0;
    // Stores `token` (an empty token removes the entry).
    // OperationalError when the storage is unavailable or refuses.
    virtual void write_token(const QString &token) = 0;
};

// The system keychain: the Windows credential store (CredWriteW/CredReadW, token_store_win.cpp),
// or the Secret Service through QtKeychain elsewhere. QtKeychain's jobs are asynchronous; each
// call waits in a local event loop bounded by `timeout_ms`, so it can run on the GUI thread at start.
class KeychainTokenStore : public TokenStore {
public:
    explicit KeychainTokenStore(const QString &service = QStringLiteral("Movra Manager"),
                                const QString &key = QStringLiteral("server.token"), int timeout_ms = 15000);
    QString read_token() override;
    void write_token(const QString &token) override;

    QString service() const { return service_; }

private:
    QString service_;
    QString key_;
    int timeout_ms_;
};

// "The secure storage of the system is not available" with the technical reason.
QString secure_storage_unavailable_message(const QString &reason);

} // namespace movra
