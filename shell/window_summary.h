#pragma once
// What the window's summary cards and its log file's masking take from the configuration,
// worked out apart from the widgets that show it.
#include "core/app_config.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace movra {

// The three card values, in card order, digits already Persian.
struct SummaryFigures {
    QString terminals; // configured entries
    QString enabled;   // entries that take part in the sync
    QString periodic;  // "در حال اجرا" while the periodic sync runs, otherwise "متوقف"
};
SummaryFigures summary_figures(const AppConfig &config, bool periodic_running);

// The texts the activity log file masks: the token and each terminal's communication key
// as it stands in the file (a number or a text; an absent or null key masks nothing).
struct LogSecrets {
    QString token;
    QStringList keys;
};
LogSecrets log_secrets(const AppConfig &config);

// The tray icon's tooltip: the program's name, then when the last sync cycle ended and how
// (`result` is the cycle's status line; empty before the first cycle).
QString tray_tooltip(const QString &result = QString(), const QDateTime &ended = QDateTime());
// Whether a sync worker's status line is a cycle's outcome rather than its start.
bool is_sync_outcome(const QString &status);

} // namespace movra
