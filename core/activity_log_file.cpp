/*
 * Writes log lines to one file per local date on a background thread. append() masks and formats a
 * line on the caller's thread and queues it; run() takes the whole queue at once and writes it
 * with the mutex released. Below it, write_batch() splits the lines by date and write_day()
 * applies the size limit. The queue, the secrets, the counters and closing_ are shared and need
 * mutex_; the file state belongs to the writer thread.
 */
#include "core/activity_log_file.h"

#include "core/persian_digits.h"
#include "core/plain_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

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
        // Keys are compared by value, so " 12 " is searched as 12. Zero is skipped, or a lone 0 in
        // a message would be masked.
        const qlonglong value = key.trimmed().toLongLong(&numeric);
        if (!numeric || value == 0)
            continue;
        // Whole numbers only: ASCII or Persian digits on either side, or a dot between digits (an
        // address such as 10.0.0.43, a version), make it part of a longer number.
        const QRegularExpression whole(QStringLiteral("(?<![0-9\\x{06F0}-\\x{06F9}])(?<![0-9\\x{06F0}-\\x{06F9}]\\.)%1"
                                                      "(?![0-9\\x{06F0}-\\x{06F9}])(?!\\.[0-9\\x{06F0}-\\x{06F9}])")
                                           .arg(QString::number(value)));
        // With key 43 this masks the number in "key 43." but leaves 143 and a dotted address
        // ending in .43 as they are.
        out.replace(whole, QStringLiteral("***"));
    }
    return out;
}

namespace {

// A line in the form programs read (see the header).
QString file_form(const QString &line)
{
    QStringList lines = ascii_digits(shown_text(line, ActivityLogFile::line_chars)).split(QLatin1Char('\n'));
    for (int i = 1; i < lines.size(); ++i)
        lines[i].prepend(QStringLiteral("    "));
    return lines.join(QStringLiteral("\r\n"));
}

// Must match the text cap_notice() writes. Its two groups, the time and the count, let start_day()
// carry on with an existing notice after a restart.
const QRegularExpression &notice_pattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\[(\\d\\d:\\d\\d:\\d\\d)\\] ⚠️ گزارش این روز به سقف "
                                                           "\\d+ مگابایت رسید؛ (\\d+) خط"));
    return pattern;
}

} // namespace

ActivityLogFile::ActivityLogFile(const QString &folder, Clock clock, QObject *parent, qint64 day_cap_bytes)
    : QThread(parent), folder_(folder), clock_(std::move(clock)), day_cap_(day_cap_bytes)
{
    start();
}

ActivityLogFile::~ActivityLogFile()
{
    close();
}

QString ActivityLogFile::file_for(const QDate &date) const
{
    return QDir(folder_).filePath(date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log"));
}

void ActivityLogFile::append(const QString &line)
{
    const QDateTime when = clock_ ? clock_() : QDateTime::currentDateTime();
    QString token;
    QStringList keys;
    {
        // The secrets are copied under the lock and applied outside it, so the masking holds up
        // neither the writer nor other callers.
        QMutexLocker lock(&mutex_);
        if (closing_)
            return;
        token = token_;
        keys = keys_;
    }
    Entry entry{when, file_form(redact_secrets(line, token, keys))};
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
    // The target is fixed here, so lines queued later do not prolong the wait. The 100 ms limit
    // makes the loop look at isRunning() again, so it also ends when the thread has stopped.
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
    // Joined with the mutex released, since run() needs it to see closing_ and finish. A second
    // call returns at once.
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
                emit write_failed(
                    QStringLiteral("نوشتن فایل گزارش در «%1» ممکن نشد").arg(QDir::toNativeSeparators(folder_)));
            failing_ = !ok;
        }
        {
            QMutexLocker lock(&mutex_);
            // Counted even when the write failed; otherwise flush() would wait on lines that are
            // never written.
            written_ += batch.size();
            drained_.wakeAll();
        }
        if (last) {
            // A line may have been queued while the last batch was written, so the thread leaves
            // only on an empty queue.
            QMutexLocker lock(&mutex_);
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
        // cleaned_for_ starts as a null date, so the first batch also cleans up.
        if (cleaned_for_ != date) {
            remove_old_files(date);
            cleaned_for_ = date;
        }
        const size_t begin = i;
        while (i < batch.size() && batch[i].when.toLocalTime().date() == date)
            ++i;
        if (!write_day(date, batch, begin, i))
            ok = false;
    }
    return ok;
}

void ActivityLogFile::start_day(const QDate &date)
{
    day_ = date;
    const QFileInfo info(file_for(date));
    day_size_ = info.exists() ? info.size() : 0;
    notice_at_ = -1;
    left_out_ = 0;
    notice_time_.clear();
    if (day_size_ < day_cap_)
        return;
    // Started again on a day whose file is full: go on counting on its last line.
    notice_at_ = day_size_;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    const qint64 tail = std::min<qint64>(day_size_, 4096);
    file.seek(day_size_ - tail);
    const QByteArray bytes = file.read(tail);
    // The file's own final CRLF starts at size - 2, so the search begins one byte before it. In
    // "a\r\nb\r\n" (6 bytes) it starts at 3 and finds the break at 1, so the last line begins at
    // 3.
    const int line_start = bytes.lastIndexOf("\r\n", bytes.size() - 3);
    const QString last = QString::fromUtf8(bytes.mid(line_start < 0 ? 0 : line_start + 2)).trimmed();
    const auto match = notice_pattern().match(last);
    if (line_start >= 0 && match.hasMatch()) {
        notice_at_ = day_size_ - tail + line_start + 2;
        notice_time_ = match.captured(1);
        left_out_ = match.captured(2).toLongLong();
    }
}

QByteArray ActivityLogFile::cap_notice() const
{
    return QStringLiteral("[%1] ⚠️ گزارش این روز به سقف %2 مگابایت رسید؛ %3 خط پس از آن در این فایل نوشته "
                          "نشد\r\n")
        .arg(notice_time_)
        .arg(std::max<qint64>(1, day_cap_ / (1024 * 1024)))
        .arg(left_out_)
        .toUtf8();
}

bool ActivityLogFile::write_day(const QDate &date, const std::deque<Entry> &batch, size_t begin, size_t end)
{
    // The file may have been removed or changed by hand since: its size is read again then.
    if (day_ != date || QFileInfo(file_for(date)).size() != day_size_)
        start_day(date);
    QByteArray bytes;
    const qint64 left_before = left_out_;
    for (size_t i = begin; i < end; ++i) {
        QByteArray line = batch[i].line.toUtf8();
        line += "\r\n";
        // With a cap of 100 and 90 bytes in the file, take lines of 8, 5 and 2 bytes, breaks
        // included: the first fits and makes 98, the second would make 103 and sets notice_at_ to
        // 98, and the third is only counted, although it would fit.
        if (notice_at_ < 0 && day_size_ + bytes.size() + line.size() <= day_cap_) {
            bytes += line;
            continue;
        }
        if (notice_at_ < 0)
            notice_at_ = day_size_ + bytes.size();
        if (notice_time_.isEmpty())
            notice_time_ = batch[i].when.toLocalTime().time().toString(QStringLiteral("HH:mm:ss"));
        ++left_out_;
    }
    QFile file(file_for(date));
    if (left_out_ == left_before) {
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(bytes) != bytes.size() || !file.flush())
            return false;
        day_size_ += bytes.size();
        return true;
    }
    // The lines that fit, then the cap's line written over its earlier count.
    const QByteArray notice = cap_notice();
    if (!file.open(QIODevice::ReadWrite))
        return false;
    // notice_at_ already includes the new bytes, so they start that far before it: 98 - 8 = 90 in
    // the example above. With a notice already in place, bytes is empty and the old notice is
    // overwritten; resize then ends the file right after it.
    const qint64 at = std::min(file.size(), notice_at_ - bytes.size());
    const bool ok = file.seek(std::max<qint64>(0, at)) && file.write(bytes) == bytes.size()
                    && file.write(notice) == notice.size() && file.resize(notice_at_ + notice.size()) && file.flush();
    day_size_ = notice_at_ + notice.size();
    return ok;
}

void ActivityLogFile::remove_old_files(const QDate &today)
{
    static const QRegularExpression name(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})\\.log$"));
    // Today is one of the kept days: with 30 kept, the 30th of a month keeps files back to the
    // 1st.
    const QDate oldest_kept = today.addDays(-(kept_days - 1));
    const QDir dir(folder_);
    for (const QString &file : dir.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        const auto match = name.match(file);
        if (!match.hasMatch())
            continue;
        const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
        // A name whose month is 13 fits the pattern but gives an invalid date, and that file
        // stays.
        if (date.isValid() && date < oldest_kept)
            QFile::remove(dir.filePath(file));
    }
}

} // namespace movra
