#pragma once
// One copy of the program per settings folder: a lock file decides the owner, and a
// user-only local server lets later copies ask the owner to show its window.
#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>

class QLocalSocket;
#include <QString>

#include <memory>

namespace movra {

// The folder identity: absolute, links resolved, backslashes, lower case, UTF-8.
// Two spellings of one folder give the same bytes.
QByteArray folder_identity(const QString &folder);
// "sarvik-movra-" + the first 24 hex digits of SHA-256(folder identity).
QString instance_server_name(const QString &folder);

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Creates the folder (and its parents) and prepares the lock and the server;
    // takes neither.
    explicit SingleInstance(const QString &folder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this copy now owns the folder, false when another copy owns it and has
    // been asked to show its window. Throws OperationalError when listening fails, when
    // the owner holds the lock but cannot be reached within `timeout_ms`, or at once when
    // the lock file cannot be created at all.
    bool start(int timeout_ms = 5000);
    // Gives up ownership; does nothing unless this copy is the owner.
    void close();
    // Asks the copy that owns the folder to run its ordered quit and waits until it has let the
    // folder go. True when no copy owns it (any more) within `timeout_ms`.
    bool request_quit(int timeout_ms = 10000);

    bool is_primary() const { return primary; }
    const QString &server_name() const { return name; }
    QString lock_file_path() const { return lock_path; }

signals:
    void activation_requested();
    // Another copy was started with the quit option (an installer about to replace the files).
    void quit_requested();

private:
    void handle_connections();
    void take_request(QLocalSocket *connection, bool timed_out = false);
    bool try_lock();

    QString name;
    QString lock_path;
    std::unique_ptr<QLockFile> lock;
    QLocalServer *server = nullptr;
    bool primary = false;
};

} // namespace movra
