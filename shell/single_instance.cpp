#include "shell/single_instance.h"

#include "core/errors.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMutex>
#include <QSet>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

namespace movra {

namespace {

QString resolved_folder(const QString &folder)
{
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    // canonicalFilePath resolves links but is empty for a folder that does not exist yet.
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? absolute : canonical);
}

// Lock files that a guard of this process holds: only these may name this process as owner.
QMutex held_mutex;
QSet<QString> &held_here()
{
    static QSet<QString> paths;
    return paths;
}

// Whether a lock file's host is this machine, named as QLockFile names it: by COMPUTERNAME (the
// NetBIOS name, upper case) on Windows, by the host name elsewhere. Names compare without case.
bool names_this_machine(const QString &host)
{
    const QString netbios = qEnvironmentVariable("COMPUTERNAME");
    return host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0
           || (!netbios.isEmpty() && host.compare(netbios, Qt::CaseInsensitive) == 0);
}

const char *const quit_request = "quit";
// How long an open connection may stay silent before it counts as a plain activation.
constexpr int request_wait_ms = 2000;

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
        if (try_lock()) {
            primary = true;
            {
                QMutexLocker held(&held_mutex);
                held_here().insert(lock_path);
            }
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
            throw OperationalError(QStringLiteral("فایل قفل برنامه در پوشه تنظیمات ساخته نشد: %1")
                                       .arg(QDir::toNativeSeparators(lock_path)));
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(200)) {
            // The connection itself asks for the window; nothing is sent.
            socket.disconnectFromServer();
            return false;
        }
        if (deadline.hasExpired())
            throw OperationalError(
                QStringLiteral("نسخه دیگری از سارویک در حال اجرا یا بستهشدن است؛ چند لحظه بعد دوباره تلاش کنید."));
        QThread::msleep(100);
    }
}

bool SingleInstance::try_lock()
{
    if (lock->tryLock(0))
        return true;
    if (lock->error() != QLockFile::LockFailedError)
        return false;
    // After a crash the system may give a later process the dead owner's number (Wine does so
    // at once, Windows after a power cut), and the lock then reads as held by a live copy. A
    // lock that names this very process while no guard of this process holds it is such a
    // leftover.
    qint64 pid = 0;
    QString host, application;
    if (!lock->getLockInfo(&pid, &host, &application) || pid != QCoreApplication::applicationPid()
        || !names_this_machine(host))
        return false;
    {
        QMutexLocker held(&held_mutex);
        if (held_here().contains(lock_path))
            return false;
    }
    return lock->removeStaleLockFile() && lock->tryLock(0);
}

bool SingleInstance::request_quit(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    bool asked = false;
    for (;;) {
        if (try_lock()) {
            // Nobody owns the folder (or its owner has just let it go).
            lock->unlock();
            return true;
        }
        if (lock->error() == QLockFile::PermissionError || lock->error() == QLockFile::UnknownError)
            return false;
        if (!asked) {
            QLocalSocket socket;
            socket.connectToServer(name);
            if (socket.waitForConnected(200)) {
                socket.write(quit_request);
                socket.write("\n");
                asked = socket.waitForBytesWritten(1000);
                socket.disconnectFromServer();
                if (socket.state() != QLocalSocket::UnconnectedState)
                    socket.waitForDisconnected(1000);
            }
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
}

void SingleInstance::close()
{
    if (!primary)
        return;
    server->close();
    lock->unlock();
    {
        QMutexLocker held(&held_mutex);
        held_here().remove(lock_path);
    }
    primary = false;
}

void SingleInstance::handle_connections()
{
    while (server->hasPendingConnections()) {
        QLocalSocket *connection = server->nextPendingConnection();
        if (!connection)
            break;
        // A second start connects and leaves at once; the quit option writes its request first.
        connect(connection, &QLocalSocket::readyRead, this, [this, connection] { take_request(connection); });
        connect(connection, &QLocalSocket::disconnected, this, [this, connection] { take_request(connection); });
        QTimer::singleShot(request_wait_ms, connection, [this, connection] { take_request(connection, true); });
        if (connection->bytesAvailable() > 0 || connection->state() != QLocalSocket::ConnectedState)
            take_request(connection);
    }
}

void SingleInstance::take_request(QLocalSocket *connection, bool timed_out)
{
    if (connection->property("taken").toBool())
        return;
    QByteArray text = connection->property("request").toByteArray() + connection->readAll();
    const bool complete = text.contains('\n') || text.size() > 64 || connection->state() != QLocalSocket::ConnectedState
                          || timed_out;
    if (!complete) {
        connection->setProperty("request", text);
        return;
    }
    connection->setProperty("taken", true);
    disconnect(connection, nullptr, this, nullptr);
    connection->close();
    connection->deleteLater();
    if (text.trimmed() == quit_request)
        emit quit_requested();
    else
        emit activation_requested();
}

} // namespace movra
