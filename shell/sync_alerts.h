#pragma once
// The alerts that need the operator although the window may be hidden: a terminal not synced
// for a set time, the cloud refusing the organisation's token, a terminal's attendance log or
// user list past 90 % of its capacity (a full log stops recording punches). Each incident is
// told once when it starts and once when it ends; while any is open the window counts as failing
// (the tray icon shows it). Widget-free: the window turns notices into tray messages and marks.
#include "core/app_config.h"
#include "sync/sync_worker.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

namespace movra {

class SyncHistory;

class SyncAlerts : public QObject {
    Q_OBJECT
public:
    explicit SyncAlerts(QObject *parent = nullptr);

    // Every enabled terminal of `config` whose last successful sync (in `history`, or the first
    // check that saw the terminal when it has none) is older than sync.alert_after_minutes.
    void check_stale(const AppConfig &config, const SyncHistory *history, const QDateTime &now);
    // A terminal's finished turn: recovery from staleness, the token, the capacities.
    void observe(const TerminalSyncResult &result);

    bool failing() const { return !open_.isEmpty(); }
    // The texts of the incidents open for the terminal with this key (address, port).
    QStringList marks(const QString &ip, int port) const;

signals:
    // A new incident (`recovered` false) or its end.
    void notice(const QString &title, const QString &text, bool recovered);
    void failing_changed(bool failing);

private:
    struct Incident {
        QString ip; // empty for an incident of no terminal (the token)
        int port = 0;
        QString text;
    };
    void open(const QString &id, const Incident &incident);
    void close(const QString &id, const QString &text);
    void capacity(const TerminalSyncResult &result, const QString &what, int count, int cap);

    QHash<QString, Incident> open_;
    // When a terminal without any successful sync was first watched.
    QHash<QString, QDateTime> first_seen_;
};

} // namespace movra
