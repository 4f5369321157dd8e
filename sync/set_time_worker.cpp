#include "sync/set_time_worker.h"
#include "core/plain_text.h"

#include "bridge/cloud_client.h"
#include "bridge/device_connection.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/wall_clock.h"
#include "zk/zk.h"

#include <QDateTime>
#include <exception>

namespace movra {

namespace {

// The text as a wall-clock time (local_wall_clock), yyyy-MM-dd HH:mm:ss exactly; invalid when it
// is not one.
QDateTime wall_clock_time(const QString &text)
{
    // The split below relies on these positions: 10 characters of date, one space and 8 of time
    // make 19. For "2024-03-05 07:08:09", left(10) is the date and mid(11) is "07:08:09"; a "T"
    // separator or added milliseconds is rejected.
    if (text.size() != 19 || text.at(10) != QLatin1Char(' '))
        return QDateTime();
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return local_wall_clock(date, time);
}

} // namespace

std::optional<QString> stored_token(const Json &config)
{
    const AppConfig view(config);
    return view.has_token() ? std::optional<QString>(view.token()) : std::nullopt;
}

ClockOutcome set_terminal_clock(const TerminalSettings &terminal, const std::optional<QString> &token,
                                const QString &base_url, const ClockLimits &limits,
                                const std::function<void(const QString &)> &log)
{
    ClockOutcome outcome;
    const QString &name = terminal.name;
    const QString tag = QStringLiteral("[") + name + QStringLiteral("]");
    const auto finish = [&outcome](bool success, const QString &message) {
        outcome.success = success;
        outcome.message = message;
    };
    log(QStringLiteral("🔌 ") + tag + QStringLiteral(" در حال اتصال..."));
    try {
        terminal.check(EntryUse::direct);
        // Like every operation on a terminal, and never waited for. Inside a sync cycle the sync
        // thread already holds it and takes it again.
        const TerminalLock lock(terminal.key);
        if (!lock.held())
            throw OperationalError(terminal_busy_message());
        ZK zk(terminal.key.ip, terminal.key.port, limits.connect_timeout_s, terminal.password, terminal.force_udp);
        std::unique_ptr<ZKConnection> conn = zk.connect();
        std::exception_ptr failure;
        try {
            const QString serial = conn->get_serialnumber();
            log(QStringLiteral("🔢 ") + tag + QStringLiteral(" سریال: ") + one_line_excerpt(serial));
            log(QStringLiteral("⏰ ") + tag + QStringLiteral(" دریافت زمان از سرور..."));
            const FormFields fields{
                {QStringLiteral("ip"), terminal.key.ip},
                {QStringLiteral("port"), QString::number(terminal.key.port)},
                {QStringLiteral("connect_key"), QString::number(terminal.password)},
                {QStringLiteral("serial"), serial},
            };
            const HttpResponse response = cloud_post(
                CloudRoute::clock_time(base_url, limits.http_connect_s, limits.http_read_s), QStringLiteral("getTime"),
                token, fields);
            if (response.status == 200) {
                const Json body = response.json_or_throw();
                if (!body.is_object())
                    throw ValidationError(QStringLiteral("پاسخ زمان سرور یک شیء JSON نیست"));
                QString text;
                const auto it = body.find("time");
                if (it != body.end() && !it->is_null()) {
                    if (!it->is_string())
                        throw ValidationError(QStringLiteral("زمان سرور متن نیست"));
                    text = to_q(it->get<std::string>());
                }
                if (!text.isEmpty()) {
                    const QDateTime when = wall_clock_time(text);
                    if (!when.isValid())
                        throw ValidationError(QStringLiteral("زمان سرور در قالب yyyy-MM-dd HH:mm:ss نیست: ")
                                              + one_line_excerpt(text));
                    conn->set_time(when);
                    log(QStringLiteral("✅ ") + tag + QStringLiteral(" زمان با موفقیت تنظیم شد: ")
                        + one_line_excerpt(text));
                    finish(true, QStringLiteral("زمان دستگاه '") + name + QStringLiteral("' با موفقیت تنظیم شد"));
                } else {
                    log(QStringLiteral("❌ ") + tag + QStringLiteral(" زمان از سرور دریافت نشد"));
                    finish(false, QStringLiteral("زمان از سرور دریافت نشد"));
                }
            } else {
                const QString code = QString::number(response.status);
                log(QStringLiteral("❌ ") + tag + QStringLiteral(" خطای سرور: ") + code);
                finish(false, QStringLiteral("خطای سرور: ") + code);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The first failure is the one worth reporting; the close is best effort then.
            try {
                conn->disconnect();
            } catch (...) {
            }
            std::rethrow_exception(failure);
        }
        conn->disconnect();
    } catch (const std::exception &e) {
        const QString error = failure_text(e);
        log(QStringLiteral("❌ ") + tag + QStringLiteral(" خطا: ") + error);
        finish(false, QStringLiteral("خطا: ") + error);
    } catch (...) {
        const QString error = QStringLiteral("خطای ناشناخته");
        log(QStringLiteral("❌ ") + tag + QStringLiteral(" خطا: ") + error);
        finish(false, QStringLiteral("خطا: ") + error);
    }
    return outcome;
}

SetTimeWorker::SetTimeWorker(const Json &device, const Json &config, QString base_url, ClockLimits limits,
                             QObject *parent)
    : QThread(parent), terminal_(DeviceEntry(device).settings()), token_(stored_token(config)),
      base_url_(std::move(base_url)), limits_(limits)
{
}

void SetTimeWorker::run()
{
    succeeded_ = false;
    const ClockOutcome outcome = set_terminal_clock(terminal_, token_, base_url_, limits_,
                                                    [this](const QString &line) { emit log_signal(line); });
    succeeded_ = outcome.success;
    emit finished_signal(outcome.success, outcome.message);
}

} // namespace movra
