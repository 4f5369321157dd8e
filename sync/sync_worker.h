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
// another operation holds is waited for a bounded while (SyncLimits::busy_wait_s; not at all for a
// long hold), then left for the next cycle, not counted as failed.
//
// A cycle works on up to sync.parallel terminals at once, each on a pool thread with its own
// connections (the clock step runs on the thread that holds the lock). Every terminal's connect
// starts at once; a terminal takes one of the sync.parallel places only once its connect has
// answered, so terminals that never answer hold up no live one. Every terminal's lines are
// kept together and reach log_signal as one block as soon as that terminal is done, so a silent
// terminal holds back only its own; each kept line carries the time it happened. With
// sync.parallel 1 the lines go out as they happen.
#include "build_config.h"
#include "core/config_store.h"
#include "core/json_io.h"
#include "core/progress.h"
#include "history/sync_history.h"
#include "sync/set_time_worker.h"
#include "zk/zk.h"

#include <QDateTime>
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
    int terminal_timeout_s = 60; // connect and every terminal operation
    int upload_connect_s = 300;
    int upload_read_s = 300;
    int wait_step_ms = 1000;      // the wait between cycles sleeps in steps of this length
    int interval_override_s = -1; // >= 0 replaces the configured interval (tests, benchmarks)
    // A cycle that left a terminal out because another operation held it (the cloud's poll, a
    // restore) is followed by the next one after at most this, so that terminal is not left
    // unsynced for a whole long interval; 600 s, as no timer cycle may come sooner.
    int busy_retry_s = 600;
    // A terminal that another operation holds is waited for this long (the stop request ends the
    // wait) before it is left out: the cloud's poll or a serial read lets go within seconds. A
    // long hold (restore, live view) is left out at once.
    int busy_wait_s = 60;
    // Side by side, a connected terminal waiting for one of the sync.parallel slots sends a harmless
    // request (the clock read) this often, so its session does not go idle.
    int slot_keep_alive_ms = 10000;
    ClockLimits clock; // the clock step after each upload
};

// What one terminal's turn in a cycle came to, complete when its job has ended.
struct TerminalSyncResult {
    enum class Clock { not_run, set, failed };

    QString name;
    TerminalKey terminal;
    QDateTime started;      // UTC
    QDateTime ended;        // UTC
    bool busy = false;      // another operation held the terminal: left for the next cycle
    bool cancelled = false; // the run was cancelled before this turn's upload: nothing of it was sent
    bool connected = false;
    bool ok = true; // false when anything in the turn failed; the status line counts these
    std::optional<QString> serial;
    int punches_read = 0;
    int punches_sent = 0; // in an upload the cloud answered with status 200
    Clock clock = Clock::not_run;
    QString message; // the first failure's line, else the line that tells the outcome
    // The counts and capacities the turn read (CMD_GET_FREE_SIZES); -1 when not read.
    int users = -1, users_cap = -1, records = -1, records_cap = -1;
    int upload_status = 0; // the cloud's HTTP status for the upload; 0 when none was answered
};

class SyncWorker : public QThread, public ConfigReceiver {
    Q_OBJECT
public:
    // `config` is the worker's own copy. Starts nothing.
    explicit SyncWorker(Json config, bool once = false, QString base_url = QStringLiteral(MOVRA_DEFAULT_SERVER_URL),
                        SyncLimits limits = SyncLimits(), QObject *parent = nullptr);
    ~SyncWorker() override;

    // Ends the periodic loop: within one wait step while waiting, after the cycle in progress
    // otherwise. Thread-safe.
    void stop();
    bool is_active() const { return running_.load(); }
    // Ends a run after the step in progress: a terminal's read stops within about a second, an
    // upload under way is finished and reported, and no further upload, clock step or terminal
    // starts; the cycle's end says what was sent and what was not. Thread-safe.
    void cancel();
    const CancelToken &cancel_token() const { return cancel_; }

    // Where each terminal's turn is recorded (none: not recorded). Set before start().
    void set_history(std::shared_ptr<SyncHistory> history);

    // Hands over a newer configuration (GUI thread); the loop takes it before its next cycle.
    void set_pending_config(const Json &config) override;

    // The wait between cycles: interval_minutes x 60 s, at least 600 s, from the configuration
    // the worker was made with.
    int interval_seconds() const { return interval_s_; }

    // One pass over all enabled terminals, started from the calling thread, which also emits
    // every signal; it returns once every terminal's job has ended.
    void sync_cycle();
    // Each terminal's result in the last cycle, in configured order (the calling thread's, or
    // read once the worker has ended), whatever order the terminals finished in.
    const std::vector<TerminalSyncResult> &last_cycle() const { return last_cycle_; }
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
    // The same body of a log as the read keeps it (what the cycle uploads), without an Attendance
    // or QDateTime per punch: the text of each time comes from its packed fields.
    static UploadBody upload_body(const AttendanceLog &punches, const Json &entry,
                                  const std::optional<QString> &serial);
    // The same of a terminal entry already read: its address and name fill every record.
    static UploadBody upload_body(const QList<Attendance> &punches, const TerminalSettings &terminal,
                                  const std::optional<QString> &serial);
    static UploadBody upload_body(const AttendanceLog &punches, const TerminalSettings &terminal,
                                  const std::optional<QString> &serial);

signals:
    // `when`: the local time a line of a kept block happened; invalid for a line that goes out as
    // it happens.
    void log_signal(const QString &text, const QDateTime &when = QDateTime());
    void status_signal(const QString &text, bool is_error);
    // The serial just read from the terminal at this address and port.
    void serial_updated(const QString &ip, int port, const QString &serial);
    // Terminals done of the cycle's total, and the terminal in turn.
    void progress_signal(const movra::Progress &progress);
    // A terminal's attendance read as its chunks arrive: punches (or kilobytes) of its total.
    void read_progress(const movra::Progress &progress);
    // A terminal's turn is over (its block is out), for the alerts of the window.
    void terminal_result(const movra::TerminalSyncResult &result);

protected:
    void run() override;

private:
    // Where one terminal's lines and serial go: out at once, or kept as its block.
    class Turn;
    // One active entry as the cycle reads it, once (DeviceEntry::settings), with its "[name]".
    struct Terminal {
        TerminalSettings settings;
        QString tag;
    };
    static Terminal terminal_of(const DeviceEntry &entry);

    // Every active terminal's turn, sync.parallel at a time; blocks emitted in configured order.
    void run_terminals(const std::vector<Terminal> &active, int &failed);
    // One terminal's turn, on the calling thread; never throws.
    void run_turn(const Terminal &terminal, Turn &turn);
    void sync_terminal(const Terminal &terminal, Turn &turn);
    // A terminal's turn is over and its block is out; `next` is the index of the terminal in turn.
    void terminal_finished(const TerminalSyncResult &result, size_t next);
    std::optional<QString> read_serial(ZKConnection &conn, const Terminal &terminal, Turn &turn);
    // The two halves of send_all_to_server. upload posts a body already in text form and logs
    // the outcome (true on status 200); clock_step runs the clock step unless sync.set_time is
    // false and gives its outcome (true when skipped).
    bool upload(const QByteArray &text, size_t records, size_t persons, Turn &turn);
    bool clock_step(const Terminal &terminal, Turn &turn);
    void wait_interval(int seconds);
    // One row of the sync history per terminal turn, written on the worker thread.
    void record_history(const TerminalSyncResult &result);
    // Reports the connection's data reads on read_progress and stops them once the run is cancelled.
    void watch_read(ZKConnection &conn, const QString &tag);
    // The end of a cancelled cycle: what was sent and what was not, in the log and the status.
    void report_cancelled();

    std::shared_ptr<SyncHistory> history_;
    size_t cycle_total_ = 0;
    std::vector<QString> cycle_tags_; // "[name]" of each active terminal, in configured order

    Json config_;
    std::optional<QString> token_; // config_'s, read with it
    const bool once_;
    QString base_url_;
    SyncLimits limits_;
    int interval_s_ = 600;
    std::atomic<bool> running_{true};
    CancelToken cancel_;
    PendingConfig pending_;
    std::vector<TerminalSyncResult> last_cycle_;
    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
};

} // namespace movra

Q_DECLARE_METATYPE(movra::TerminalSyncResult)
