#include "shell/activity_log_view.h"

#include "core/persian_digits.h"
#include "core/plain_text.h"
#include "ui/message_boxes.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace movra {

namespace {

// The longest line the view lays out, and the most lines of one message: a 5 MB line or a
// message of thousands of lines would hold the page for minutes.
constexpr int shown_line_chars = 1000;
constexpr int shown_message_lines = 60;

QString normalised(const QString &text)
{
    QString out = ascii_digits(text).toCaseFolded();
    // The isolates and marks the view adds are not part of what the operator searches for.
    out.remove(QRegularExpression(QStringLiteral("[\\x{200E}\\x{200F}\\x{2066}-\\x{2069}]")));
    return out;
}

// A message as the view shows it: cut and made safe (outside controls visible) first, then the
// program's isolates around every left-to-right run, and each further line indented, so that no
// text inside a message can pass for a line of its own.
QString display_text(const QString &message)
{
    QStringList lines = isolate_ltr_runs(shown_text(message, shown_line_chars)).split(QLatin1Char('\n'));
    if (lines.size() > shown_message_lines) {
        const int left_out = lines.size() - shown_message_lines;
        lines = lines.mid(0, shown_message_lines);
        lines << QStringLiteral("… %1 خط دیگر نشان داده نشد").arg(persian_digits(left_out));
    }
    for (int i = 1; i < lines.size(); ++i)
        lines[i] = rtl_lines(QStringLiteral("    ") + lines[i]);
    return lines.join(QLatin1Char('\n'));
}

const char *const empty_log_text = "گزارش عملیات برنامه در این قسمت نمایش داده میشود.";
const char *const no_match_text = "هیچ سطری با این فیلتر یا جستجو پیدا نشد.";

} // namespace

ActivityLogView::ActivityLogView(int line_limit, QWidget *parent) : QWidget(parent), limit(line_limit)
{
    setLayoutDirection(Qt::RightToLeft);
    auto *layout = new QVBoxLayout(this);

    auto *bar = new QHBoxLayout;
    filter_combo = new QComboBox(this);
    filter_combo->addItems({QStringLiteral("همه"), QStringLiteral("هشدارها"), QStringLiteral("خطاها")});
    filter_combo->setAccessibleName(QStringLiteral("نمایش گزارش"));
    search = new QLineEdit(this);
    search->setPlaceholderText(QStringLiteral("جستجو در گزارش..."));
    search->setClearButtonEnabled(true);
    save = new QPushButton(QStringLiteral("ذخیره گزارش"), this);
    bar->addWidget(filter_combo);
    bar->addWidget(search, 1);
    bar->addWidget(save);
    layout->addLayout(bar);

    view = new QPlainTextEdit(this);
    view->setReadOnly(true);
    view->setLayoutDirection(Qt::RightToLeft);
    view->setMaximumBlockCount(limit);
    view->setPlaceholderText(QString::fromUtf8(empty_log_text));
    layout->addWidget(view);

    auto *clear_button = new QPushButton(QStringLiteral("پاک کردن گزارش فعالیتها"), this);
    clear_button->setMaximumWidth(220);
    layout->addWidget(clear_button);

    connect(filter_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { set_filter(Filter(index)); });
    connect(search, &QLineEdit::textChanged, this, &ActivityLogView::set_search);
    connect(save, &QPushButton::clicked, this, &ActivityLogView::save_clicked);
    connect(clear_button, &QPushButton::clicked, this, &ActivityLogView::clear);

    confirm_saved = [this](const QString &text) { show_information(this, QStringLiteral("ذخیره گزارش"), text); };
    connect(search, &QLineEdit::returnPressed, this, [this] { set_search(search->text()); });
    choose_save_path = [this](const QString &proposed) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("ذخیره گزارش"), proposed,
                                            QStringLiteral("فایل متنی (*.txt)"));
    };
}

void ActivityLogView::add(const QDateTime &when, const QString &message, const QString &text)
{
    const QString stamp = when.time().toString(QStringLiteral("HH:mm:ss"));
    // A line as long as a whole answer is told apart by its start, as the view shows it.
    const LogDedupe seen = deduper.offer(when, message.left(shown_line_chars));
    if (!seen.show_new) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->id != seen.line_id)
                continue;
            it->count = seen.count;
            it->last_stamp = stamp;
            if (passes(*it))
                update_line(*it);
            return;
        }
        // The first line has left the view already: show the repetition as a new line.
    }
    Line line;
    line.id = seen.line_id;
    line.level = log_level(message);
    line.stamp = stamp;
    line.text = display_text(text);
    line.count = seen.count;
    lines.push_back(line);
    while (int(lines.size()) > limit)
        lines.pop_front();
    if (passes(line))
        view->appendPlainText(render(line));
    else
        update_placeholder();
}

void ActivityLogView::update_placeholder()
{
    // Lines the filter or the search hides are not an empty log.
    const bool hidden_lines = !lines.empty() && view->document()->isEmpty();
    view->setPlaceholderText(QString::fromUtf8(hidden_lines ? no_match_text : empty_log_text));
}

void ActivityLogView::clear()
{
    lines.clear();
    deduper.clear();
    view->clear();
    update_placeholder();
}

void ActivityLogView::set_filter(Filter chosen)
{
    // The nested call stores the filter and rebuilds. Back here the filter already equals
    // `chosen`, so there is only one rebuild.
    if (filter_combo->currentIndex() != int(chosen))
        filter_combo->setCurrentIndex(int(chosen)); // comes back here through the signal
    if (filter == chosen)
        return;
    filter = chosen;
    rebuild();
}

void ActivityLogView::set_search(const QString &text)
{
    if (search->text() != text)
        search->setText(text);
    const QString folded = normalised(text.trimmed());
    // Typing a space at the end or changing only the case leaves the needle as it was and costs no
    // rebuild.
    if (folded == needle)
        return;
    needle = folded;
    rebuild();
}

// The warnings filter lets errors through too. The search looks at the message text alone, not at
// the time or the repetition note.
bool ActivityLogView::passes(const Line &line) const
{
    if (filter == warnings_and_errors && line.level == LogLevel::info)
        return false;
    if (filter == errors_only && line.level != LogLevel::error)
        return false;
    return needle.isEmpty() || normalised(line.text).contains(needle);
}

QString ActivityLogView::render(const Line &line) const
{
    // A right-to-left mark first, so the time stays at the right even when the message starts
    // with a Latin name or a number.
    QString shown = QChar(0x200F) + QStringLiteral("[%1] %2").arg(line.stamp, line.text);
    if (line.count > 1)
        shown += QStringLiteral(" (%1 بار، آخرین بار %2)")
                     .arg(persian_digits(line.count), ltr_isolate(persian_digits(line.last_stamp)));
    return shown;
}

// `line` must be the element of `lines` itself, since it is found by its address; a copy would
// lead to a rebuild every time.
void ActivityLogView::update_line(const Line &line)
{
    // Only the line's own blocks are replaced: a repeated warning from each of many terminals
    // every cycle must not lay the whole view out again each time.
    int first = 0;
    int shown = 0;
    bool found = false;
    for (const Line &other : lines) {
        if (!passes(other))
            continue;
        // One block per row of text. If the visible lines take 1, 2 and 1 blocks, the third starts
        // at block 3 and the total is 4.
        const int blocks = 1 + other.text.count(QLatin1Char('\n'));
        if (&other == &line) {
            first = shown;
            found = true;
        }
        shown += blocks;
    }
    QTextDocument *doc = view->document();
    const int blocks = 1 + line.text.count(QLatin1Char('\n'));
    if (!found || shown != doc->blockCount()) {
        rebuild(); // the view dropped lines of its own: lay it out from the list
        return;
    }
    const QTextBlock begin = doc->findBlockByNumber(first);
    const QTextBlock end = doc->findBlockByNumber(first + blocks - 1);
    QTextCursor cursor(doc);
    cursor.setPosition(begin.position());
    // A block's length includes its separator. Leaving that out of the selection keeps the
    // following line in a block of its own.
    cursor.setPosition(end.position() + end.length() - 1, QTextCursor::KeepAnchor);
    cursor.insertText(render(line));
}

void ActivityLogView::rebuild()
{
    QScrollBar *bar = view->verticalScrollBar();
    const bool at_end = bar->value() == bar->maximum();
    const int kept = bar->value();
    QStringList shown;
    for (const Line &line : lines)
        if (passes(line))
            shown << render(line);
    view->setPlainText(shown.join(QLatin1Char('\n')));
    bar->setValue(at_end ? bar->maximum() : kept);
    update_placeholder();
}

QString ActivityLogView::visible_text() const
{
    return view->toPlainText();
}

bool ActivityLogView::save_to(const QString &path, QString *error)
{
    QSaveFile file(path);
    QByteArray text = visible_text().toUtf8();
    if (!text.isEmpty())
        text += '\n';
    // Text mode: CR LF on Windows, where the file is read with Notepad.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(text) != text.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("ذخیره گزارش در %1 ناموفق بود: %2")
                         .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

void ActivityLogView::save_clicked()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString proposed = QDir(folder).filePath(
        QStringLiteral("activity-log-%1.txt").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    const QString path = choose_save_path ? choose_save_path(proposed) : QString();
    if (path.isEmpty())
        return;
    QString error;
    if (save_to(path, &error)) {
        QString done = QStringLiteral("✅ گزارش فعالیتها در %1 ذخیره شد").arg(QDir::toNativeSeparators(path));
        // A file of the filtered lines must not pass for the whole log.
        if (filter != all_lines || !needle.isEmpty()) {
            int shown = 0;
            for (const Line &line : lines)
                shown += passes(line) ? 1 : 0;
            done += QStringLiteral("؛ فقط %1 سطر از %2 سطر (بر اساس فیلتر و جستجوی فعلی)")
                        .arg(persian_digits(shown), persian_digits(qint64(lines.size())));
        }
        emit report(done);
        if (confirm_saved)
            confirm_saved(done.mid(2));
    } else {
        emit report(QStringLiteral("❌ ") + error);
        show_warning(this, QStringLiteral("ذخیره گزارش"), error);
    }
}

} // namespace movra
