#pragma once
// The background thread that lets the cloud manage the terminals: about every 30 seconds it
// claims the commands queued for each enabled terminal, journals, executes and acknowledges each
// one, and every 300 seconds per terminal sends a snapshot of its information and personnel.
// Its only output is log lines.
#include "core/config_store.h"
#include "core/json_io.h"

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QThread>
#include <functional>

namespace movra {

class CloudClient;
class CommandJournal;

class RemoteWorker : public QThread, public ConfigReceiver {
    Q_OBJECT
public:
    struct Timing {
        int wait_steps = 30;                  // steps of the wait between cycles
        int step_ms = 1000;                   // one step; interruption is checked before each
        qint64 snapshot_interval_ms = 300000; // per serial number, on a monotonic clock
        int connection_timeout = 15;          // seconds, every terminal connection
    };

    // Points of one command's road, for crash tests of the journal's guarantees.
    enum class Step { Begun, Finished, AckSent, Acknowledged };
    using StepHook = std::function<void(Step, const QString &command_id)>;

    RemoteWorker(const Json &config, const QString &journal_path, QObject *parent = nullptr);
    RemoteWorker(const Json &config, const QString &journal_path, Timing timing, QObject *parent = nullptr);

    // Replaces the worker's configuration (a whole copy, under a lock); read at each cycle start.
    void set_pending_config(const Json &config) override;

    // One cycle on the calling thread (the run loop calls it). Throws the failure that ends the
    // cycle (a journal or replay failure); per-terminal failures are logged and do not escape. A
    // replayed acknowledgement the cloud refuses for good (the command gone, its lease passed on)
    // is logged and taken as acknowledged, so that it cannot block the cycles after it.
    void run_cycle();

    void set_step_hook(StepHook hook) { hook_ = std::move(hook); }

    // The interruption message of a row found still "running".
    static QString interrupted_result();

signals:
    void log(const QString &text);

protected:
    void run() override;

private:
    void replay(CommandJournal &journal, const CloudClient &client);
    void poll_terminal(const Json &device, const Json &config, CommandJournal &journal, const CloudClient &client);
    void step(Step s, const QString &id) const;

    PendingConfig config_;
    QString journal_path_;
    Timing timing_;
    QElapsedTimer clock_;
    QHash<QString, qint64> snapshot_at_;
    StepHook hook_;
};

} // namespace movra
