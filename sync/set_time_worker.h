#pragma once
// Sets one terminal's clock to the time the cloud gives for it (form-encoded getTime at the
// built-in default server base URL). Used as a thread by the devices page's clock button and,
// with run() called directly, by every sync cycle after its upload. It holds the terminal's lock
// for its connection; a terminal that another operation holds fails at once with the busy message.
#include "build_config.h"
#include "core/json_io.h"

#include <QString>
#include <QThread>
#include <exception>

namespace movra {

// The connection settings of a terminal entry as the sync and the clock step read them, by
// DeviceEntry's rules; unlike the scoped connection these need a stored `port`.
// ValidationError when `ip` or `port` is missing, or the port or key is not usable.
struct TerminalAddress {
    QString ip;
    int port = 0;
    int password = 0;
    bool force_udp = false;
};
TerminalAddress terminal_address(const Json &entry);

// The configuration's `server.token` exactly as stored. ValidationError
// "توکن سرور تنظیم نشده است" when the configuration has none.
QString stored_token(const Json &config);

struct ClockLimits {
    int connect_timeout_s = 5;   // terminal connect and every terminal operation
    int http_connect_s = 30;
    int http_read_s = 30;
};

class SetTimeWorker : public QThread {
    Q_OBJECT
public:
    // `device` and `config` are copies; only `server.token` of the configuration is read.
    SetTimeWorker(Json device, Json config,
                  QString base_url = QStringLiteral(MOVRA_DEFAULT_SERVER_URL),
                  ClockLimits limits = ClockLimits(), QObject *parent = nullptr);

    // Does the whole job once. start() runs it on the worker's thread; the sync cycle calls it
    // directly on its own thread.
    void run() override;

    // The outcome of the last run: the value of the last finished_signal.
    bool succeeded() const { return succeeded_; }

signals:
    void log_signal(const QString &text);
    void finished_signal(bool success, const QString &message);

private:
    void finish(bool success, const QString &message);

    Json device_;
    Json config_;
    QString base_url_;
    ClockLimits limits_;
    bool succeeded_ = false;
};

} // namespace movra
