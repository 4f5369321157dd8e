#pragma once
// The devices page's status board and each terminal's history window, both read from the sync
// history: reachable at the last attempt, the last successful sync (Jalali, and how long ago), the
// punches sent then, the last error; the cycles and a chart of punches sent per day.
#include "core/json_io.h"
#include "history/sync_history.h"

#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QTableWidget;

namespace QtCharts {
class QBarSet;
class QChartView;
} // namespace QtCharts

namespace movra {

// How a cycle's outcome and clock step read on screen.
QString outcome_label(SyncOutcome outcome);
QString clock_step_label(ClockStepOutcome outcome);

class SyncHistoryWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int chart_days = 30;
    // `entry` is the terminal's configuration entry; the window reads the history once.
    SyncHistoryWindow(std::shared_ptr<SyncHistory> history, const Json &entry, QWidget *parent = nullptr);

    void reload();

    QTableWidget *cycles = nullptr;
    QtCharts::QChartView *chart = nullptr;
    QtCharts::QBarSet *sent_per_day = nullptr;
    QLabel *status = nullptr;

private:
    std::shared_ptr<SyncHistory> history_;
    TerminalKey key_;
};

class SyncStatusBoard : public QWidget {
    Q_OBJECT
public:
    // `now` gives the time the "how long ago" texts count from (tests fix it).
    explicit SyncStatusBoard(std::shared_ptr<SyncHistory> history, QWidget *parent = nullptr,
                             std::function<QDateTime()> now = {});

    // One row per terminal of `devices`, in their order.
    void refresh(const Json &devices);
    // Reads the history again for the terminals last given.
    void reload() { refresh(devices_); }
    // Opens the history window of row `row`; a terminal's window already open is read again and
    // raised instead of stacking a second copy.
    SyncHistoryWindow *open_history(int row);

    QTableWidget *table = nullptr;
    QLabel *note = nullptr;
    // The open alerts of a terminal: its name is marked and they are its tooltip.
    std::function<QStringList(const TerminalKey &)> alerts;

private:
    std::shared_ptr<SyncHistory> history_;
    std::function<QDateTime()> now_;
    Json devices_ = Json::array();
    QHash<TerminalKey, QPointer<SyncHistoryWindow>> windows_;
};

} // namespace movra
