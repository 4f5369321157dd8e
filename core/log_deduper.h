#pragma once
// The log view's repetition rule: a warning or failure repeated for the same terminal within an
// hour is shown once, with a count, instead of once per cycle. Two lines are the same when they
// name the same terminal ("[{name}]") and their texts are equal once every number is disregarded
// (so a changing count or time does not make a new line). Lines that name no terminal are always
// shown.
#include <QDateTime>
#include <QHash>
#include <QString>

namespace movra {

enum class LogLevel { info, warning, error };

// By the line's leading sign: "⚠️" a warning, "❌" a failure, anything else information.
// A leading "[HH:MM:SS] " time is skipped.
LogLevel log_level(const QString &message);

struct LogDedupe {
    bool show_new = true; // true: show a new line; false: update the count of line `line_id`
    qint64 line_id = 0;   // the id of the new line, or of the earlier line to update
    int count = 1;        // how often the shown line's message has occurred
};

class LogDeduper {
public:
    explicit LogDeduper(int window_seconds = 3600) : window_seconds_(window_seconds) {}

    // `message` as the workers emit it (a leading "[HH:MM:SS] " is skipped).
    LogDedupe offer(const QDateTime &time, const QString &message);
    void clear() { seen_.clear(); }

    // The terminal name in the first "[...]" after the sign, or an empty text.
    static QString terminal_of(const QString &message);
    // The key two repeated lines share: the terminal name and the text with numbers disregarded.
    static QString key_of(const QString &message);

private:
    struct Seen {
        qint64 line_id;
        QDateTime first;
        int count;
    };
    int window_seconds_;
    qint64 next_id_ = 1;
    QHash<QString, Seen> seen_;
};

} // namespace movra
