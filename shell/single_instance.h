#pragma once
// One copy of the program per settings folder: a lock file decides the owner, and a
// user-only local server lets later copies ask the owner to show its window.
#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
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

    bool is_primary() const { return primary; }
    const QString &server_name() const { return name; }
    QString lock_file_path() const { return lock_path; }

signals:
    void activation_requested();

private:
    void handle_connections();

    QString name;
    QString lock_path;
    std::unique_ptr<QLockFile> lock;
    QLocalServer *server = nullptr;
    bool primary = false;
};

} // namespace movra
