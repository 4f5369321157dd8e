#pragma once
// The attendance sync: reads the whole log of every enabled terminal, posts it to the cloud
// grouped by personnel code (sendAtt at the built-in default server base URL), and then sets the
// terminal's clock from the cloud. Periodic (until stopped) or once.
//
// The worker works on its own copy of the configuration; a newer copy handed over by the
// configuration store is taken at the top of the next loop, never in the middle of a cycle.
// It reports only through its signals, which reach the GUI thread queued.
//
// Each terminal's turn holds that terminal's lock, as every other operation does; a terminal that
// another operation holds is left for the next cycle, not waited for and not counted as failed.
#include "build_config.h"
#include "core/config_store.h"
#include "core/json_io.h"
#include "core/progress.h"
#include "history/sync_history.h"
#include "shell/set_time_worker.h"
#include "zk/zk.h"

#include <QList>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace movra {

struct SyncLimits {
    int terminal_timeout_s = 60;    // connect and every terminal operation
    int upload_connect_s = 300;
    int upload_read_s = 300;
    int wait_step_ms = 1000;        // the wait between cycles sleeps in steps of this length
    int interval_override_s = -1;   // >= 0 replaces the configured interval (tests, benchmarks)
    ClockLimits clock;              // the clock step after each upload
};

class SyncWorker : public QThread, public ConfigReceiver {
    Q_OBJECT
public:
    // `config` is the worker's own copy. Starts nothing.
    explicit SyncWorker(Json config, bool once = false,
                        QString base_url = QStringLiteral(MOVRA_DEFAULT_SERVER_URL),
                        SyncLimits limits = SyncLimits(), QObject *parent = nullptr);
    ~SyncWorker() override;

    // Ends the periodic loop: within one wait step while waiting, after the cycle in progress
    // otherwise. Thread-safe.
    void stop();
    bool is_active() const { return running_.load(); }

    // Where each terminal's turn is recorded (none: not recorded). Set before start().
    void set_history(std::shared_ptr<SyncHistory> history);

    // Hands over a newer configuration (GUI thread); the loop takes it before its next cycle.
    void set_pending_config(const Json &config) override;

    // The wait between cycles: interval_minutes x 60 s, at least 600 s, from the configuration
    // the worker was made with.
    int interval_seconds() const { return interval_s_; }

    // One pass over all enabled terminals, on the calling thread.
    void sync_cycle();
    // The serial number, or no value when it cannot be read (logged).
    std::optional<QString> get_serial(ZKConnection &conn, const Json &entry);
    // Personnel code -> that person's records, codes in the order of their first record.
    static Json group_by_user(std::vector<Json> records);
    // Posts one terminal's body, then runs the clock step unless sync.set_time is false.
    // True on HTTP status 200. `clock_ok`, when given, receives the clock step's outcome
    // (true when it was skipped).
    bool send_all_to_server(const Json &body, const Json &entry, bool *clock_ok = nullptr);
    // The buffered reader of AK3750-platform terminals, logging through log_signal.
    QList<Attendance> get_attendance_ak3750(ZKConnection &conn, const Json &entry, bool *failed = nullptr);

    // The sync record of one punch (members in upload order); a null serial when none was read.
    static Json sync_record(const Attendance &punch, const Json &entry, const std::optional<QString> &serial);

    // One terminal's upload body as JSON text, byte for byte the compact dump of
    // {"data": group_by_user(sync records)}, written without building that document (for a whole
    // log the document costs several times the time of reading the log and tens of MB).
    struct UploadBody {
        QByteArray text;
        size_t records = 0; // punches in the body
        size_t persons = 0; // personnel codes in the body
    };
    static UploadBody upload_body(const QList<Attendance> &punches, const Json &entry,
                                  const std::optional<QString> &serial);

signals:
    void log_signal(const QString &text);
    void status_signal(const QString &text, bool is_error);
    // The serial just read from the terminal at this address and port.
    void serial_updated(const QString &ip, int port, const QString &serial);
    // Terminals done of the cycle's total, and the terminal in turn.
    void progress_signal(const movra::Progress &progress);

protected:
    void run() override;

private:
    // One terminal's turn; false when anything in it failed.
    bool sync_terminal(const Json &entry);
    // The two halves of send_all_to_server. upload posts a body already in text form and logs
    // the outcome (true on status 200); clock_step runs the clock step unless sync.set_time is
    // false and gives its outcome (true when skipped).
    bool upload(const QByteArray &text, size_t records, size_t persons);
    bool clock_step(const Json &entry);
    void wait_interval();
    // One terminal's turn as the history records it: begin_turn before, record_turn after.
    void begin_turn(const Json &entry);
    void record_turn(bool ok);

    std::shared_ptr<SyncHistory> history_;
    SyncCycleRecord turn_;

    Json config_;
    const bool once_;
    QString base_url_;
    SyncLimits limits_;
    int interval_s_ = 600;
    std::atomic<bool> running_{true};
    PendingConfig pending_;
    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
};

} // namespace movra
