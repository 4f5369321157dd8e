#include "single_instance.h"

#include "core/errors.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

namespace movra {

namespace {

QString resolved_folder(const QString &folder)
{
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    // canonicalFilePath resolves links but is empty for a folder that does not exist yet.
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? absolute : canonical);
}

} // namespace

QByteArray folder_identity(const QString &folder)
{
    QString text = resolved_folder(folder);
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return text.toLower().toUtf8();
}

QString instance_server_name(const QString &folder)
{
    const QByteArray digest = QCryptographicHash::hash(folder_identity(folder), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("sarvik-movra-") + QString::fromLatin1(digest.left(24));
}

SingleInstance::SingleInstance(const QString &folder, QObject *parent) : QObject(parent)
{
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    QDir().mkpath(absolute);
    const QString resolved = resolved_folder(absolute);
    name = instance_server_name(resolved);
    lock_path = QDir(resolved).filePath(QStringLiteral("application.lock"));
    lock = std::make_unique<QLockFile>(lock_path);
    // Age never makes a lock stale; only a dead owner process does.
    lock->setStaleLockTime(0);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::handle_connections);
}

SingleInstance::~SingleInstance()
{
    close();
}

bool SingleInstance::start(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        if (lock->tryLock(0)) {
            primary = true;
            QLocalServer::removeServer(name);
            if (!server->listen(name)) {
                close();
                throw OperationalError(QStringLiteral("راهاندازی ارتباط داخلی برنامه ناموفق بود."));
            }
            return true;
        }
        // A lock that cannot even be created (a folder that is not writable or not a folder)
        // is no other copy: waiting and then blaming one would mislead the operator.
        if (lock->error() == QLockFile::PermissionError || lock->error() == QLockFile::UnknownError)
            throw OperationalError(
                QStringLiteral("فایل قفل برنامه در پوشه تنظیمات ساخته نشد: %1").arg(QDir::toNativeSeparators(lock_path)));
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(200)) {
            // The connection itself is the request; nothing is sent.
            socket.disconnectFromServer();
            return false;
        }
        if (deadline.hasExpired())
            throw OperationalError(QStringLiteral(
                "نسخه دیگری از سارویک در حال اجرا یا بستهشدن است؛ چند لحظه بعد دوباره تلاش کنید."));
        QThread::msleep(100);
    }
}

void SingleInstance::close()
{
    if (!primary)
        return;
    server->close();
    lock->unlock();
    primary = false;
}

void SingleInstance::handle_connections()
{
    while (server->hasPendingConnections()) {
        QLocalSocket *connection = server->nextPendingConnection();
        if (!connection)
            break;
        connection->close();
        connection->deleteLater();
        emit activation_requested();
    }
}

} // namespace movra
