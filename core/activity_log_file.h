#pragma once
// The activity log on disk: every line is appended to a daily UTF-8 file "logs/yyyy-MM-dd.log"
// (local date) in the data folder, so the log outlives a restart. Files older than 30 days are
// deleted when the date changes and at start. Writing happens on the object's own thread: append()
// only queues the line, so the GUI thread never waits for the disk. The organisation token and the
// terminals' communication keys handed to set_secrets() are masked before a line is queued, so
// they never reach the file.
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>
#include <deque>
#include <functional>
#include <utility>

namespace movra {

// "<data folder>/logs".
QString log_folder(const QString &data_folder);

// `line` with every occurrence of `token` and every communication key (as a whole number: a key of
// 12 masks "12" but not the "12" inside "2012" or "10.0.0.12") replaced by "***". Key 0 means no
// key and is not masked.
QString redact_secrets(const QString &line, const QString &token, const QStringList &keys);

class ActivityLogFile : public QThread {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    static constexpr int kept_days = 30;

    // Starts the writer thread. `clock` gives the local time that dates each line (tests inject it).
    explicit ActivityLogFile(const QString &folder, Clock clock = {}, QObject *parent = nullptr);
    // Writes what is queued, then stops the thread.
    ~ActivityLogFile() override;

    const QString &folder() const { return folder_; }
    // The file that holds the lines of `date`.
    QString file_for(const QDate &date) const;

    // Thread-safe; never waits for the disk.
    void append(const QString &line);
    void set_secrets(const QString &token, const QStringList &communication_keys);
    // Blocks until every line queued so far is written (shutdown, tests).
    void flush();
    // Writes what is queued and ends the thread; later lines are dropped. Called by the destructor.
    void close();

signals:
    // The file could not be written; reported once until a write succeeds again.
    void write_failed(const QString &message);

protected:
    void run() override;

private:
    struct Entry {
        QDateTime when;
        QString line;
    };
    bool write_batch(const std::deque<Entry> &batch);
    void remove_old_files(const QDate &today);

    QString folder_;
    Clock clock_;

    QMutex mutex_;
    QWaitCondition wake_;
    QWaitCondition drained_;
    std::deque<Entry> queue_;
    QString token_;
    QStringList keys_;
    quint64 queued_ = 0;
    quint64 written_ = 0;
    bool closing_ = false;

    // Writer thread only.
    QDate cleaned_for_;
    bool failing_ = false;
};

} // namespace movra
