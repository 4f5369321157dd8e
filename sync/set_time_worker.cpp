#include "sync/set_time_worker.h"
#include "core/plain_text.h"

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
    if (text.size() != 19 || text.at(10) != QLatin1Char(' '))
        return QDateTime();
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return local_wall_clock(date, time);
}

} // namespace

TerminalAddress terminal_address(const Json &entry)
{
    if (!entry.is_object())
        throw ValidationError(QStringLiteral("تعریف دستگاه معتبر نیست"));
    const DeviceEntry device(entry);
    TerminalAddress a;
    a.ip = device.address();
    if (a.ip.isEmpty())
        throw ValidationError(QStringLiteral("آدرس دستگاه تعریف نشده است"));
    if (!device.has_port() || !device.port_usable())
        throw ValidationError(QStringLiteral("پورت دستگاه معتبر نیست"));
    a.port = device.port();
    if (!device.key_usable())
        throw ValidationError(QStringLiteral("کلید ارتباطی دستگاه معتبر نیست"));
    a.password = device.key();
    a.force_udp = device.force_udp();
    return a;
}

QString stored_token(const Json &config)
{
    const AppConfig view(config);
    if (!view.has_token())
        throw ValidationError(QStringLiteral("توکن سرور تنظیم نشده است"));
    return view.token();
}

SetTimeWorker::SetTimeWorker(Json device, Json config, QString base_url, ClockLimits limits, QObject *parent)
    : QThread(parent), device_(std::move(device)), config_(std::move(config)),
      base_url_(std::move(base_url)), limits_(limits)
{
    while (base_url_.endsWith(QLatin1Char('/')))
        base_url_.chop(1);
}

void SetTimeWorker::finish(bool success, const QString &message)
{
    succeeded_ = success;
    emit finished_signal(success, message);
}

void SetTimeWorker::run()
{
    succeeded_ = false;
    const QString name = DeviceEntry(device_).name();
    const QString tag = QStringLiteral("[") + name + QStringLiteral("]");
    emit log_signal(QStringLiteral("🔌 ") + tag + QStringLiteral(" در حال اتصال..."));
    try {
        const TerminalAddress address = terminal_address(device_);
        // Like every operation on a terminal, and never waited for. Inside a sync cycle the sync
        // thread already holds it and takes it again.
        const TerminalLock lock(device_);
        if (!lock.held())
            throw OperationalError(terminal_busy_message());
        ZK zk(address.ip, address.port, limits_.connect_timeout_s, address.password, address.force_udp);
        std::unique_ptr<ZKConnection> conn = zk.connect();
        std::exception_ptr failure;
        try {
            const QString serial = conn->get_serialnumber();
            emit log_signal(QStringLiteral("🔢 ") + tag + QStringLiteral(" سریال: ") + one_line_excerpt(serial));
            emit log_signal(QStringLiteral("⏰ ") + tag + QStringLiteral(" دریافت زمان از سرور..."));
            const FormFields fields{
                {QStringLiteral("ip"), address.ip},
                {QStringLiteral("port"), QString::number(address.port)},
                {QStringLiteral("connect_key"), QString::number(address.password)},
                {QStringLiteral("serial"), serial},
            };
            const HttpHeaders headers{{QStringLiteral("token"), stored_token(config_)}};
            const HttpResponse response =
                http_post_form(base_url_ + QStringLiteral("/api/v2/devices/getTime"), fields, headers,
                               limits_.http_connect_s, limits_.http_read_s);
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
                        throw ValidationError(
                            QStringLiteral("زمان سرور در قالب yyyy-MM-dd HH:mm:ss نیست: ") + one_line_excerpt(text));
                    conn->set_time(when);
                    emit log_signal(QStringLiteral("✅ ") + tag + QStringLiteral(" زمان با موفقیت تنظیم شد: ") + one_line_excerpt(text));
                    finish(true, QStringLiteral("زمان دستگاه '") + name + QStringLiteral("' با موفقیت تنظیم شد"));
                } else {
                    emit log_signal(QStringLiteral("❌ ") + tag + QStringLiteral(" زمان از سرور دریافت نشد"));
                    finish(false, QStringLiteral("زمان از سرور دریافت نشد"));
                }
            } else {
                const QString code = QString::number(response.status);
                emit log_signal(QStringLiteral("❌ ") + tag + QStringLiteral(" خطای سرور: ") + code);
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
        emit log_signal(QStringLiteral("❌ ") + tag + QStringLiteral(" خطا: ") + error);
        finish(false, QStringLiteral("خطا: ") + error);
    } catch (...) {
        const QString error = QStringLiteral("خطای ناشناخته");
        emit log_signal(QStringLiteral("❌ ") + tag + QStringLiteral(" خطا: ") + error);
        finish(false, QStringLiteral("خطا: ") + error);
    }
}

} // namespace movra
