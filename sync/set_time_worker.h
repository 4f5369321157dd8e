#pragma once
// Sets one terminal's clock to the time the cloud gives for it (form-encoded getTime at the
// built-in default server base URL). Used as a thread by the devices page's clock button and,
// through set_terminal_clock, by every sync cycle after its upload. It holds the terminal's lock
// for its connection; a terminal that another operation holds fails at once with the busy message.
#include "build_config.h"
#include "core/app_config.h"
#include "core/json_io.h"

#include <QString>
#include <QThread>
#include <functional>
#include <optional>

namespace movra {

// The configuration's `server.token` exactly as stored; none when it holds no text there.
std::optional<QString> stored_token(const Json &config);

struct ClockLimits {
    int connect_timeout_s = 5; // terminal connect and every terminal operation
    int http_connect_s = 30;
    int http_read_s = 30;
};

// What a clock step came to: the values of SetTimeWorker's finished_signal.
struct ClockOutcome {
    bool success = false;
    QString message;
};

// The whole clock step for one terminal, on the calling thread: its own connection (the entry
// read the sync's and the clock step's way, EntryUse::direct), the serial, the cloud's time, and
// set_time. Every line goes to `log`; never throws. The lock is taken again by a thread that
// holds it already (the sync's turn).
ClockOutcome set_terminal_clock(const TerminalSettings &terminal, const std::optional<QString> &token,
                                const QString &base_url, const ClockLimits &limits,
                                const std::function<void(const QString &)> &log);

class SetTimeWorker : public QThread {
    Q_OBJECT
public:
    // `device` and `config` are read here, once; only `server.token` of the configuration is used.
    SetTimeWorker(const Json &device, const Json &config, QString base_url = QStringLiteral(MOVRA_DEFAULT_SERVER_URL),
                  ClockLimits limits = ClockLimits(), QObject *parent = nullptr);

    // Does the whole job once. start() runs it on the worker's thread.
    void run() override;

    // The outcome of the last run: the value of the last finished_signal.
    bool succeeded() const { return succeeded_; }

signals:
    void log_signal(const QString &text);
    void finished_signal(bool success, const QString &message);

private:
    TerminalSettings terminal_;
    std::optional<QString> token_;
    QString base_url_;
    ClockLimits limits_;
    bool succeeded_ = false;
};

} // namespace movra
