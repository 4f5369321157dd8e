#pragma once
// The activity log page: the lines as plain text, a filter by level, a search field, saving what
// is shown, and the repetition rule (a warning repeated for the same terminal within an hour stays
// one line with a count).
#include "core/log_deduper.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace movra {

class ActivityLogView : public QWidget {
    Q_OBJECT
public:
    // Filter choices, in the combo box's order: every line, warnings and failures, failures only.
    enum Filter { all_lines = 0, warnings_and_errors = 1, errors_only = 2 };

    explicit ActivityLogView(int line_limit, QWidget *parent = nullptr);

    // `message` as the caller wrote it (its sign gives the level, its "[name]" the terminal);
    // `text` the line to show after the time: the view cuts it, makes outside controls visible,
    // isolates its left-to-right runs and indents its further lines.
    void add(const QDateTime &when, const QString &message, const QString &text);
    void clear();
    void set_filter(Filter filter);
    void set_search(const QString &text);
    // The lines the filter and the search let through, as shown.
    QString visible_text() const;
    // Writes the visible lines as UTF-8 text, whole or not at all. False with `error` set (Persian)
    // when the file cannot be written.
    bool save_to(const QString &path, QString *error = nullptr);

    // Where "ذخیره گزارش" saves; empty when the operator cancels. Tests replace it.
    std::function<QString(const QString &proposed)> choose_save_path;
    // Tells the operator where the log was saved (a message box). Tests replace it.
    std::function<void(const QString &text)> confirm_saved;

    QPlainTextEdit *text_view() const { return view; }
    QComboBox *filter_box() const { return filter_combo; }
    QLineEdit *search_field() const { return search; }
    QPushButton *save_button() const { return save; }

signals:
    // The outcome of "ذخیره گزارش" for the log itself, with its sign.
    void report(const QString &message);

private:
    struct Line {
        qint64 id = 0;
        LogLevel level = LogLevel::info;
        QString stamp;
        QString text;
        int count = 1;
        QString last_stamp;
    };
    bool passes(const Line &line) const;
    QString render(const Line &line) const;
    void rebuild();
    void update_line(const Line &line);
    void save_clicked();
    void update_placeholder();

    int limit;
    std::deque<Line> lines;
    LogDeduper deduper;
    Filter filter = all_lines;
    QString needle; // search text, digits normalised

    QPlainTextEdit *view = nullptr;
    QComboBox *filter_combo = nullptr;
    QLineEdit *search = nullptr;
    QPushButton *save = nullptr;
};

} // namespace movra
