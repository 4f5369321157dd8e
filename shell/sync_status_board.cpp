/*
 * Shows what the sync history holds, in two widgets that share one history object. The board has a
 * row for each configured terminal with its last attempt, last success, last error and open
 * alerts; the button in a row opens that terminal's history window, with a chart of punches sent
 * per day and a table of its turns. refresh() keeps a copy of the device list, and the buttons
 * find their terminal in it by row number. Both widgets show a failure of the history as a line of
 * text and stay usable.
 */
#include "shell/sync_status_board.h"
#include "core/plain_text.h"
#include <QRegularExpression>

#include "core/app_config.h"

#include "core/errors.h"
#include "core/persian_digits.h"
#include "core/progress.h"
#include "core/relative_time.h"
#include "shell/terminal_access.h"
#include "ui/jalali_date.h"
#include "ui/ui_theme.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QValueAxis>

#include <algorithm>

using namespace QtCharts;

namespace movra {

namespace {

// Takes the stored UTC time to local time for display; an invalid time gives an empty text.
QString when_text(const QDateTime &utc)
{
    return utc.isValid() ? jalali_timestamp(utc.toLocalTime()) : QString();
}

// The tooltip repeats the text for columns too narrow to show it whole. The item has no owner
// until the caller passes it to setItem().
QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setToolTip(text);
    return item;
}

// The message without its leading sign, as one line.
QString message_text(const QString &message)
{
    QString text = message;
    // Each sign is tried once, in this order, so a message that begins with the cross and then the
    // warning sign loses both.
    for (const QString &sign : {QStringLiteral("❌ "), QStringLiteral("⚠️ ")})
        if (text.startsWith(sign))
            text = text.mid(sign.size());
    // Rows written before the counts were Persian: the success line holds nothing but counts.
    static const QRegularExpression sent(QStringLiteral("^(✅ )?ارسال موفق \\d+ رکورد برای \\d+ کاربر$"));
    // The pattern must fit the whole text, so digits inside other messages are left as they are.
    // Without Unicode properties \d matches only 0 to 9, so a row already written in Persian
    // digits does not match.
    if (sent.match(text).hasMatch())
        text = persian_digits(text);
    // Isolation runs on the finished line, so the characters it adds are not part of what the
    // excerpt works on.
    return isolate_ltr_runs(one_line_excerpt(text));
}

} // namespace

QString outcome_label(SyncOutcome outcome)
{
    switch (outcome) {
    case SyncOutcome::ok:
        return QStringLiteral("موفق");
    case SyncOutcome::failed:
        return QStringLiteral("ناموفق");
    case SyncOutcome::busy:
        return QStringLiteral("دستگاه مشغول");
    // Leaves the switch for the return below, which also serves a value outside the enumeration.
    // With no default branch the compiler can warn when an enumerator is added and not handled
    // here.
    case SyncOutcome::skipped:
        break;
    }
    return QStringLiteral("انجام نشد");
}

QString clock_step_label(ClockStepOutcome outcome)
{
    switch (outcome) {
    case ClockStepOutcome::ok:
        return QStringLiteral("تنظیم شد");
    case ClockStepOutcome::failed:
        return QStringLiteral("ناموفق");
    // Shares the dash below with values outside the enumeration, as in outcome_label().
    case ClockStepOutcome::skipped:
        break;
    }
    return QStringLiteral("—");
}

// `history` must not be null: reload(), called at the end, uses it unchecked, and open_history()
// tests it beforehand. Of `entry` only the key is kept, so the name in the titles stays the one at
// opening time.
SyncHistoryWindow::SyncHistoryWindow(std::shared_ptr<SyncHistory> history, const Json &entry, QWidget *parent)
    : QDialog(parent), history_(std::move(history)), key_(terminal_key(entry))
{
    setWindowTitle(QStringLiteral("سابقه همگامسازی %1").arg(json_text(entry, "name")));
    setLayoutDirection(Qt::RightToLeft);
    resize(980, 680);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(
        label(QStringLiteral("سابقه همگامسازی «%1» (%2)").arg(json_text(entry, "name"), ltr_isolate(key_.ip)),
              QStringLiteral("sectionTitle"), this));

    auto *series = new QBarSeries;
    // The set passes to the series, the series to the chart and the chart to its view, so this
    // pointer stays good for as long as the view lives and reload() can refill the same set.
    sent_per_day = new QBarSet(QStringLiteral("ترددهای ارسالی"));
    sent_per_day->setColor(QColor(0x7e, 0x19, 0x75));
    series->append(sent_per_day);
    auto *plot = new QChart;
    plot->addSeries(series);
    // Stands until reload() has days to show and puts their actual first and last date here.
    plot->setTitle(QStringLiteral("ترددهای ارسالی در هر روز، %1 روز اخیر").arg(persian_digits(chart_days)));
    plot->legend()->hide();
    plot->setAnimationOptions(QChart::NoAnimation);
    // Persian digits on the value axis too.
    plot->setLocale(QLocale(QLocale::Persian, QLocale::Iran));
    // The locale set above reaches the axis labels only with this switched on.
    plot->setLocalizeNumbers(true);
    chart = new QChartView(plot, this);
    chart->setRenderHint(QPainter::Antialiasing);
    chart->setMinimumHeight(280);
    layout->addWidget(chart, 3);

    cycles = new QTableWidget(0, 8, this);
    // The order of these headings is the column numbering that reload() fills by, 0 to 7.
    cycles->setHorizontalHeaderLabels({QStringLiteral("شروع"), QStringLiteral("مدت (ثانیه)"), QStringLiteral("دسترسی"),
                                       QStringLiteral("خوانده"), QStringLiteral("ارسال"), QStringLiteral("تنظیم ساعت"),
                                       QStringLiteral("نتیجه"), QStringLiteral("پیام")});
    cycles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    cycles->setSelectionBehavior(QAbstractItemView::SelectRows);
    polish_table(cycles);
    cycles->verticalHeader()->setDefaultSectionSize(40);
    cycles->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The message, the longest text, takes the width the other columns leave.
    cycles->horizontalHeader()->setSectionResizeMode(7, QHeaderView::Stretch);
    layout->addWidget(cycles, 2);

    auto *bottom = new QHBoxLayout;
    status = label(QString(), QStringLiteral("muted"), this);
    auto *close = new QPushButton(QStringLiteral("بستن"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    bottom->addWidget(status, 1);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    // Last, since it fills the chart, the table and the status line made above.
    reload();
}

void SyncHistoryWindow::reload()
{
    std::vector<SyncCycleRecord> rows;
    std::vector<std::pair<QDate, int>> days;
    try {
        // Both reads come before any widget is touched: if either fails, the earlier rows and
        // chart stay in view and only the status line changes.
        rows = history_->cycles(key_);
        days = history_->punches_per_day(key_, chart_days);
    } catch (const Failure &f) {
        status->setText(f.message());
        return;
    }
    cycles->setRowCount(int(rows.size()));
    for (int row = 0; row < int(rows.size()); ++row) {
        const SyncCycleRecord &r = rows[size_t(row)];
        // A missing time gives 0, and so does a clock set back during the turn: started 10:00:05
        // and ended 10:00:02 would be -3 seconds.
        const qint64 seconds = r.started.isValid() && r.ended.isValid() ? std::max<qint64>(0, r.started.secsTo(r.ended))
                                                                        : 0;
        cycles->setItem(row, 0, cell(when_text(r.started)));
        cycles->setItem(row, 1, cell(persian_count(seconds)));
        cycles->setItem(row, 2, cell(r.reachable ? QStringLiteral("در دسترس") : QStringLiteral("در دسترس نبود")));
        cycles->setItem(row, 3, cell(persian_count(r.punches_read)));
        cycles->setItem(row, 4, cell(persian_count(r.punches_sent)));
        cycles->setItem(row, 5, cell(clock_step_label(r.clock_step)));
        cycles->setItem(row, 6, cell(outcome_label(r.outcome)));
        cycles->setItem(row, 7, cell(message_text(r.message)));
    }

    // Empties the set but keeps it in the series, so only its values are new.
    sent_per_day->remove(0, sent_per_day->count());
    QStringList categories;
    int highest = 0;
    for (const auto &[day, sent] : days) {
        // The Jalali day of the month (the title gives the range); with its month where a day number
        // would repeat, since categories must differ.
        const QString jalali = jalali_text(day);
        // Cuts by position from year/month/day: 1403/05/20 gives "20". If a later day of the range
        // is 1403/06/20, "20" is taken and it becomes "06/20".
        QString name = jalali.mid(8);
        if (categories.contains(name))
            name = jalali.mid(5);
        // Bars and categories are matched by position, so each day adds exactly one of both.
        categories << name;
        *sent_per_day << sent;
        highest = std::max(highest, sent);
    }
    QChart *plot = chart->chart();
    // With no days there is no first or last date to name, and the title stays as it was. The
    // characters 0x2066 and 0x2069 isolate each date as left-to-right, so its parts keep their
    // order inside the Persian sentence.
    if (!days.empty())
        plot->setTitle(QStringLiteral("ترددهای ارسالی در هر روز، از %1 تا %2")
                           .arg(QChar(0x2066) + jalali_text(days.front().first) + QChar(0x2069),
                                QChar(0x2066) + jalali_text(days.back().first) + QChar(0x2069)));
    // removeAxis hands an axis back to its caller; the old ones go with the old figures.
    for (QAbstractAxis *axis : plot->axes()) {
        // axes() returns a list of its own, so taking axes off the chart does not disturb the
        // loop. At the first call the list is empty.
        plot->removeAxis(axis);
        delete axis;
    }
    auto *x = new QBarCategoryAxis;
    x->append(categories);
    auto *y = new QValueAxis;
    // At least 0 to 1, so that days without a single punch still give the axis a height.
    y->setRange(0, std::max(1, highest));
    // Works on the range already set, widening it to round limits, so it has to follow setRange().
    y->applyNiceNumbers();
    y->setLabelFormat(QStringLiteral("%.0f"));
    plot->addAxis(x, Qt::AlignBottom);
    plot->addAxis(y, Qt::AlignLeft);
    // A series can be attached only to axes the chart already has, hence after both addAxis()
    // calls.
    for (QAbstractSeries *series : plot->series()) {
        series->attachAxis(x);
        series->attachAxis(y);
    }
    status->setText(rows.empty()
                        ? QStringLiteral("هنوز همگامسازی برای این دستگاه ثبت نشده است.")
                        : QStringLiteral("%1 نوبت همگامسازی ثبت شده است.").arg(persian_count(qint64(rows.size()))));
}

SyncStatusBoard::SyncStatusBoard(std::shared_ptr<SyncHistory> history, QWidget *parent, std::function<QDateTime()> now)
    : QWidget(parent), history_(std::move(history)), now_(std::move(now))
{
    // A caller may pass its own clock; an empty function is replaced here, so refresh() can call
    // now_ without a test.
    if (!now_)
        now_ = [] { return QDateTime::currentDateTimeUtc(); };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label(QStringLiteral("وضعیت همگامسازی دستگاهها"), QStringLiteral("sectionTitle"), this));
    table = new QTableWidget(0, 6, this);
    table->setLayoutDirection(Qt::RightToLeft);
    table->setHorizontalHeaderLabels({QStringLiteral("دستگاه"), QStringLiteral("آخرین تلاش"),
                                      QStringLiteral("آخرین همگامسازی موفق"), QStringLiteral("ترددهای ارسالی"),
                                      QStringLiteral("آخرین خطا"), QStringLiteral("سابقه")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    polish_table(table);
    table->verticalHeader()->setDefaultSectionSize(44);
    // Under the terminal list and in sight with it on a short screen: two rows at least, more
    // as the page has room.
    keep_rows_visible(table, 2);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Fixed);
    table->setColumnWidth(5, 110);
    layout->addWidget(table);
    note = label(QString(), QStringLiteral("muted"), this);
    note->setWordWrap(true);
    layout->addWidget(note);
}

// Rebuilds the whole table from `devices`; nothing of the earlier rows is reused.
void SyncStatusBoard::refresh(const Json &devices)
{
    // Anything but an array counts as an empty list. The copy is kept because open_history() looks
    // up its row in it later.
    devices_ = devices.is_array() ? devices : Json::array();
    // Going through zero rows drops the old items and buttons, so no mark, colour or tooltip of an
    // earlier terminal stays behind.
    table->setRowCount(0);
    table->setRowCount(int(devices_.size()));
    if (!history_) {
        note->setText(QStringLiteral("سابقه همگامسازی در دسترس نیست."));
        note->show();
    } else {
        note->hide();
    }
    // Read once, so the ages in all rows are measured from the same moment.
    const QDateTime now = now_();
    for (int row = 0; row < int(devices_.size()); ++row) {
        const Json &entry = devices_[size_t(row)];
        // The terminal's key by the sync worker's own rule, so its rows are found whatever form
        // the port is stored in.
        const TerminalKey key = terminal_key(entry);
        table->setItem(row, 0, cell(json_text(entry, "name")));
        // A terminal the sync leaves out has no alert of its own, not even the token's.
        const bool synced = DeviceEntry(entry).syncs();
        // `alerts` may be unset, and is then not called; an empty list leaves the name plain.
        if (const QStringList open = alerts && synced ? alerts(key) : QStringList(); !open.isEmpty()) {
            QTableWidgetItem *name = table->item(row, 0);
            name->setText(QStringLiteral("⚠️ ") + name->text());
            // The alert texts, one to a line, take the place of the name that cell() put in the
            // tooltip.
            name->setToolTip(open.join(QLatin1Char('\n')));
            name->setForeground(QColor(0xb4, 0x3c, 0x58));
            name->setData(Qt::UserRole, true); // marked
        }
        // Empty stands alike for no history, no such turn and a failed read; the cells below show
        // their placeholder for each of these.
        std::optional<SyncCycleRecord> attempt, success, failure;
        if (history_) {
            try {
                attempt = history_->last_attempt(key);
                success = history_->last_success(key);
                failure = history_->last_error(key);
            } catch (const Failure &f) {
                // What was read before the failure is still shown, and the loop goes on with the
                // next terminal. If several fail, the note holds the last message.
                note->setText(f.message());
                note->show();
            }
        }
        // Tells only whether the terminal was reached; a turn that reached it and then failed
        // still reads as reachable.
        table->setItem(row, 1,
                       cell(!attempt             ? QStringLiteral("هنوز همگامسازی نشده")
                            : attempt->reachable ? QStringLiteral("در دسترس بود")
                                                 : QStringLiteral("در دسترس نبود")));
        table->setItem(
            row, 2,
            cell(success ? QStringLiteral("%1 (%2)").arg(when_text(success->ended), time_ago_text(success->ended, now))
                         : QStringLiteral("—")));
        // The punches of the last successful turn alone, not a running total.
        table->setItem(row, 3, cell(success ? persian_count(success->punches_sent) : QStringLiteral("—")));
        table->setItem(row, 4,
                       cell(failure ? QStringLiteral("%1: %2").arg(time_ago_text(failure->ended, now),
                                                                   message_text(failure->message))
                                    : QStringLiteral("—")));
        auto *open = new QPushButton(QStringLiteral("سابقه"), table);
        open->setObjectName(QStringLiteral("syncHistory"));
        open->setProperty("role", QStringLiteral("tableAction"));
        open->setToolTip(QStringLiteral("سابقه همگامسازی %1").arg(json_text(entry, "name")));
        open->setEnabled(bool(history_));
        // The row is captured by value. It stays right because refresh() replaces the buttons and
        // devices_ together.
        connect(open, &QPushButton::clicked, this, [this, row] { open_history(row); });
        table->setCellWidget(row, 5, open);
    }
}

// Returns the terminal's window, or null without a history or for a row outside the current list.
SyncHistoryWindow *SyncStatusBoard::open_history(int row)
{
    if (!history_ || row < 0 || row >= int(devices_.size()))
        return nullptr;
    const Json &entry = devices_[size_t(row)];
    // Kept by terminal key and not by row, so an open window is found again after the list changes
    // order. A key not seen before gets an empty pointer here.
    QPointer<SyncHistoryWindow> &window = windows_[terminal_key(entry)];
    if (window) {
        // Only a window already open needs this; a new one loads its figures in its constructor.
        window->reload();
    } else {
        window = new SyncHistoryWindow(history_, entry, this);
        // Closing deletes the window and QPointer then turns null by itself, so the next click
        // builds a new one. One left open goes with the board, its parent.
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    // For a window that was already open behind others, show() alone would not bring it to the
    // front.
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace movra
