/*
 * Masks secrets in log lines, queues them in memory and writes them in batches from one worker
 * thread, one file per local date. append() stamps and masks a line on the caller's thread; run()
 * swaps the whole queue out and hands it to write_batch(), which also prunes old files when the
 * date changes. mutex_ guards the queue, the secrets, the two counters and closing_, and is not
 * held during disk work. flush() compares the counters, and close() sets closing_ and waits for
 * run() to drain the queue.
 */
#include "activity_log_file.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace movra {

QString log_folder(const QString &data_folder)
{
    return QDir(data_folder).filePath(QStringLiteral("logs"));
}

QString redact_secrets(const QString &line, const QString &token, const QStringList &keys)
{
    QString out = line;
    if (!token.isEmpty())
        out.replace(token, QStringLiteral("***"));
    for (const QString &key : keys) {
        bool numeric = false;
        // Going through a number makes a stored " 0043 " search for 43; a text that is not a
        // number is skipped.
        const qlonglong value = key.trimmed().toLongLong(&numeric);
        if (!numeric || value == 0)
            continue;
        // Whole numbers only: ASCII or Persian digits on either side, or a dot between digits (an
        // address such as 10.0.0.43, a version), make it part of a longer number.
        const QRegularExpression whole(
            QStringLiteral("(?<![0-9\\x{06F0}-\\x{06F9}])(?<![0-9\\x{06F0}-\\x{06F9}]\\.)%1"
                           "(?![0-9\\x{06F0}-\\x{06F9}])(?!\\.[0-9\\x{06F0}-\\x{06F9}])")
                .arg(QString::number(value)));
        // With key 12, the sentence end "12." is masked because no digit follows the dot, while
        // "12.5" and "1.12" stay.
        out.replace(whole, QStringLiteral("***"));
    }
    return out;
}

ActivityLogFile::ActivityLogFile(const QString &folder, Clock clock, QObject *parent)
    : QThread(parent), folder_(folder), clock_(std::move(clock))
{
    // Started last, once the members that run() uses are built.
    start();
}

ActivityLogFile::~ActivityLogFile()
{
    // The thread must end before the members it uses are destroyed.
    close();
}

QString ActivityLogFile::file_for(const QDate &date) const
{
    return QDir(folder_).filePath(date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log"));
}

void ActivityLogFile::append(const QString &line)
{
    // Taken on the caller's thread, so a line carries the time it was logged, not the time it was
    // written.
    const QDateTime when = clock_ ? clock_() : QDateTime::currentDateTime();
    QString token;
    QStringList keys;
    {
        QMutexLocker lock(&mutex_);
        if (closing_)
            return;
        // Copied so that the regular expressions run without the lock and do not hold up the
        // writer.
        token = token_;
        keys = keys_;
    }
    Entry entry{when, redact_secrets(line, token, keys)};
    QMutexLocker lock(&mutex_);
    queue_.push_back(std::move(entry));
    ++queued_;
    wake_.wakeOne();
}

void ActivityLogFile::set_secrets(const QString &token, const QStringList &communication_keys)
{
    QMutexLocker lock(&mutex_);
    token_ = token;
    keys_ = communication_keys;
}

void ActivityLogFile::flush()
{
    QMutexLocker lock(&mutex_);
    // Fixed on entry, so lines appended meanwhile do not prolong the wait: with 7 queued and 5
    // written it returns at 7.
    const quint64 target = queued_;
    while (written_ < target && isRunning())
        drained_.wait(&mutex_, 100);
}

void ActivityLogFile::close()
{
    {
        QMutexLocker lock(&mutex_);
        closing_ = true;
        wake_.wakeOne();
    }
    // Outside the lock, because run() needs mutex_ to finish.
    wait();
}

void ActivityLogFile::run()
{
    for (;;) {
        std::deque<Entry> batch;
        bool last = false;
        {
            QMutexLocker lock(&mutex_);
            while (queue_.empty() && !closing_)
                wake_.wait(&mutex_);
            batch.swap(queue_);
            last = closing_;
        }
        if (!batch.empty()) {
            const bool ok = write_batch(batch);
            if (!ok && !failing_)
                emit write_failed(QStringLiteral("نوشتن فایل گزارش در «%1» ممکن نشد").arg(QDir::toNativeSeparators(folder_)));
            failing_ = !ok;
        }
        {
            QMutexLocker lock(&mutex_);
            // Lines of a failed batch count too; they are not retried, and flush() would otherwise
            // keep waiting for them.
            written_ += batch.size();
            drained_.wakeAll();
        }
        if (last) {
            QMutexLocker lock(&mutex_);
            // Lines that arrived during the last write get another round before the thread ends.
            if (queue_.empty())
                return;
        }
    }
}

bool ActivityLogFile::write_batch(const std::deque<Entry> &batch)
{
    if (!QDir().mkpath(folder_))
        return false;
    bool ok = true;
    size_t i = 0;
    while (i < batch.size()) {
        // One open per date: the lines of a batch that crosses midnight go to two files.
        const QDate date = batch[i].when.toLocalTime().date();
        // cleaned_for_ starts as a null date, so the first batch after a start also prunes.
        if (cleaned_for_ != date) {
            remove_old_files(date);
            cleaned_for_ = date;
        }
        QByteArray bytes;
        for (; i < batch.size() && batch[i].when.toLocalTime().date() == date; ++i) {
            bytes += batch[i].line.toUtf8();
            bytes += "\r\n";
        }
        QFile file(file_for(date));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size()
            || !file.flush())
            ok = false;
    }
    return ok;
}

void ActivityLogFile::remove_old_files(const QDate &today)
{
    static const QRegularExpression name(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})\\.log$"));
    // Today counts as one of the kept days: on 30 March the oldest file kept is 1 March.
    const QDate oldest_kept = today.addDays(-(kept_days - 1));
    const QDir dir(folder_);
    for (const QString &file : dir.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        const auto match = name.match(file);
        if (!match.hasMatch())
            continue;
        const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
        if (date.isValid() && date < oldest_kept)
            QFile::remove(dir.filePath(file));
    }
}

} // namespace movra
