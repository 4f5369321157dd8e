#pragma once
// The activity log on disk: every line is appended to a daily UTF-8 file "logs/yyyy-MM-dd.log"
// (local date) in the data folder, so the log outlives a restart. Files older than 30 days are
// deleted when the date changes and at start. Writing happens on the object's own thread: append()
// only queues the line, so the GUI thread never waits for the disk. The organisation token and the
// terminals' communication keys handed to set_secrets() are masked before a line is queued, so
// they never reach the file. Each line is written in the form programs read: digits in ASCII,
// outside controls made visible, long lines cut, further lines of a message indented (so nothing
// inside a message starts a line of its own). A day's file stops growing at `day_cap_bytes`: one
// last line then says how many lines of that day were left out, and keeps that count current.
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
    static constexpr qint64 default_day_cap = 20LL * 1024 * 1024;
    static constexpr int line_chars = 2000;

    // Starts the writer thread. `clock` gives the local time that dates each line (tests inject it).
    explicit ActivityLogFile(const QString &folder, Clock clock = {}, QObject *parent = nullptr,
                             qint64 day_cap_bytes = default_day_cap);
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
    bool write_day(const QDate &date, const std::deque<Entry> &batch, size_t begin, size_t end);
    void start_day(const QDate &date);
    QByteArray cap_notice() const;
    void remove_old_files(const QDate &today);

    QString folder_;
    Clock clock_;
    qint64 day_cap_;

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
    QDate day_;             // the day whose size is known
    qint64 day_size_ = 0;   // bytes in that day's file
    qint64 notice_at_ = -1; // where the cap's line starts, once the cap is reached
    QString notice_time_;   // its time, that of the first line left out
    qint64 left_out_ = 0;   // lines of that day left out
};

} // namespace movra
