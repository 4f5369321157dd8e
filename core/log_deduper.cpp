#include "core/log_deduper.h"

#include "core/persian_digits.h"

#include <QRegularExpression>

namespace movra {

namespace {

QString without_time(const QString &message)
{
    static const QRegularExpression time(QStringLiteral("^\\[\\d{2}:\\d{2}:\\d{2}\\] "));
    const auto match = time.match(message);
    return match.hasMatch() ? message.mid(match.capturedLength()) : message;
}

} // namespace

LogLevel log_level(const QString &message)
{
    const QString text = without_time(message);
    // The bare sign is also a prefix of the sign plus a variation selector, so both forms match.
    if (text.startsWith(QStringLiteral("⚠")))
        return LogLevel::warning;
    if (text.startsWith(QStringLiteral("❌")))
        return LogLevel::error;
    return LogLevel::info;
}

QString LogDeduper::terminal_of(const QString &message)
{
    const QString text = without_time(message);
    const int open = text.indexOf(QLatin1Char('['));
    if (open < 0)
        return QString();
    const int close = text.indexOf(QLatin1Char(']'), open + 1);
    // A missing "]" gives -1 and "[]" gives open + 1; both yield an empty name.
    return close > open + 1 ? text.mid(open + 1, close - open - 1) : QString();
}

QString LogDeduper::key_of(const QString &message)
{
    // Without Unicode properties \d matches ASCII digits only, so ascii_digits must run first.
    static const QRegularExpression number(QStringLiteral("\\d+"));
    const QString name = terminal_of(message);
    QString text = ascii_digits(without_time(message));
    text.replace(number, QStringLiteral("#"));
    // The name keeps its digits: "[Gate 1] 5 errors" and "[Gate 2] 5 errors" both reduce to "[Gate
    // #] # errors", yet their keys differ.
    return name + QChar(0) + text;
}

LogDedupe LogDeduper::offer(const QDateTime &time, const QString &message)
{
    LogDedupe out;
    const LogLevel level = log_level(message);
    if (level == LogLevel::info || terminal_of(message).isEmpty()) {
        out.line_id = next_id_++;
        return out;
    }
    // Forget what has left the window, so the table stays as small as the set of live warnings.
    for (auto it = seen_.begin(); it != seen_.end();) {
        // Age counts from the first occurrence, which repeats do not move: with 3600, a repeat at
        // 3599 seconds raises the count and one at 3600 starts a new line.
        if (it->first.secsTo(time) >= window_seconds_)
            it = seen_.erase(it);
        else
            ++it;
    }
    const QString key = key_of(message);
    auto it = seen_.find(key);
    if (it != seen_.end()) {
        out.show_new = false;
        out.line_id = it->line_id;
        out.count = ++it->count;
        return out;
    }
    out.line_id = next_id_++;
    seen_.insert(key, Seen{out.line_id, time, 1});
    return out;
}

} // namespace movra
