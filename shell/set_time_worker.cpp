/*
 * Sets one terminal's clock to the time a server names, on a thread of its own. run() checks the
 * stored device entry, takes the terminal's lock, connects, reads the serial number, posts it to
 * the server and writes the returned time to the terminal. Problems on the way are thrown and meet
 * at the end of run(), which turns them into a log line and a failed result. The helpers turn
 * loosely typed JSON into checked values, so a bad address or port stops the run before a
 * connection is tried.
 */
#include "shell/set_time_worker.h"

#include "bridge/device_connection.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "zk/zk.h"

#include <QDateTime>
#include <exception>
#include <optional>

namespace movra {

namespace {

// A whole number stored as a JSON number or as a text of decimal digits.
std::optional<long long> whole_number(const Json &value)
{
    if (value.is_number_integer())
        return value.get<long long>();
    // The fraction is dropped, so a port stored as 4370.0 still reads as 4370.
    if (value.is_number_float())
        return static_cast<long long>(value.get<double>());
    if (value.is_string()) {
        bool ok = false;
        // Blanks around the digits are accepted: " 4370 " gives 4370, while "4370x" or an empty
        // text leaves ok false and ends as no value.
        const long long n = to_q(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

// The text as a wall-clock time, yyyy-MM-dd HH:mm:ss exactly; invalid when it is not one. The
// terminal keeps no zone, so a time that a daylight-saving change skips on this machine is still
// the time the text names (kept as UTC, whose date and time are the text's).
QDateTime wall_clock_time(const QString &text)
{
    // The fixed length and the blank at index 10 are checked first, so the cuts below fall in the
    // right places: "2024-03-10 02:30:00" splits into "2024-03-10" and "02:30:00".
    if (text.size() != 19 || text.at(10) != QLatin1Char(' '))
        return QDateTime();
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    const QDateTime local(date, time);
    // In a skipped hour the local value is either invalid or moved to another time. Comparing the
    // time catches the second case, and UTC, which skips no hours, then keeps 02:30:00 as written.
    return local.isValid() && local.time() == time ? local : QDateTime(date, time, Qt::UTC);
}

} // namespace

// Turns a stored device entry into connection values, or throws ValidationError at the first one
// that cannot be used. The address and port are required; the password and the UDP choice keep the
// defaults of TerminalAddress when absent.
TerminalAddress terminal_address(const Json &entry)
{
    TerminalAddress a;
    if (!entry.is_object())
        throw ValidationError(QStringLiteral("تعریف دستگاه معتبر نیست"));
    a.ip = json_text(entry, "ip");
    if (a.ip.isEmpty())
        throw ValidationError(QStringLiteral("آدرس دستگاه تعریف نشده است"));
    const auto port = entry.contains("port") ? whole_number(entry["port"]) : std::nullopt;
    // The range is checked while the number is still a long long, so the narrowing to int below
    // cannot change it: 70000 is refused, not wrapped.
    if (!port || *port < 1 || *port > 65535)
        throw ValidationError(QStringLiteral("پورت دستگاه معتبر نیست"));
    a.port = static_cast<int>(*port);
    // A missing or null password means the default, but one that is present must be a whole number
    // from 0 to the largest 32-bit signed int. A text such as "abc" is an error, not a silent
    // fallback.
    if (entry.contains("password") && !entry["password"].is_null()) {
        const auto key = whole_number(entry["password"]);
        if (!key || *key < 0 || *key > 0x7fffffff)
            throw ValidationError(QStringLiteral("کلید ارتباطی دستگاه معتبر نیست"));
        a.password = static_cast<int>(*key);
    }
    if (entry.contains("force_udp") && entry["force_udp"].is_boolean())
        a.force_udp = entry["force_udp"].get<bool>();
    return a;
}

// Walks down to server.token, testing the type at each level, so a damaged configuration gives the
// same "not set" error as a missing token and not a JSON exception.
QString stored_token(const Json &config)
{
    if (config.is_object() && config.contains("server") && config["server"].is_object()) {
        const Json &server = config["server"];
        if (server.contains("token") && server["token"].is_string())
            return to_q(server["token"].get<std::string>());
    }
    throw ValidationError(QStringLiteral("توکن سرور تنظیم نشده است"));
}

QString failure_text(const std::exception &e)
{
    // A Failure carries its message as Qt text; what() of other exceptions is plain bytes, read
    // here in the machine's local encoding.
    if (auto failure = dynamic_cast<const Failure *>(&e))
        return failure->message();
    return QString::fromLocal8Bit(e.what());
}

SetTimeWorker::SetTimeWorker(Json device, Json config, QString base_url, ClockLimits limits, QObject *parent)
    : QThread(parent), device_(std::move(device)), config_(std::move(config)),
      base_url_(std::move(base_url)), limits_(limits)
{
    // The request path begins with a slash, so a base ending in "/" or "//" is cut back to join
    // with exactly one.
    while (base_url_.endsWith(QLatin1Char('/')))
        base_url_.chop(1);
}

void SetTimeWorker::finish(bool success, const QString &message)
{
    // Stored before the signal goes out, so a receiver that looks at the result on hearing it
    // finds this run's value.
    succeeded_ = success;
    emit finished_signal(success, message);
}

void SetTimeWorker::run()
{
    // Cleared first, so a run that is restarted does not show the previous result while it works.
    succeeded_ = false;
    const QString name = json_text(device_, "name");
    const QString tag = QStringLiteral("[") + name + QStringLiteral("]");
    emit log_signal(QStringLiteral("🔌 ") + tag + QStringLiteral(" در حال اتصال..."));
    try {
        const TerminalAddress address = terminal_address(device_);
        // Like every operation on a terminal, and never waited for. Inside a sync cycle the sync
        // thread already holds it and takes it again.
        const TerminalLock lock(device_);
        // Another holder ends the run here with the busy message, before a connection is tried.
        // The lock lives to the end of the outer try block, so the disconnect is still made under
        // it.
        if (!lock.held())
            throw OperationalError(terminal_busy_message());
        ZK zk(address.ip, address.port, limits_.connect_timeout_s, address.password, address.force_udp);
        std::unique_ptr<ZKConnection> conn = zk.connect();
        // Failures while connected are kept here and not handled at once, so that the connection
        // is closed before they are reported.
        std::exception_ptr failure;
        try {
            const QString serial = conn->get_serialnumber();
            emit log_signal(QStringLiteral("🔢 ") + tag + QStringLiteral(" سریال: ") + serial);
            emit log_signal(QStringLiteral("⏰ ") + tag + QStringLiteral(" دریافت زمان از سرور..."));
            const FormFields fields{
                {QStringLiteral("ip"), address.ip},
                {QStringLiteral("port"), QString::number(address.port)},
                {QStringLiteral("connect_key"), QString::number(address.password)},
                {QStringLiteral("serial"), serial},
            };
            // A missing token throws here, after the serial was read but before a request is sent,
            // and the connection is still closed below.
            const HttpHeaders headers{{QStringLiteral("token"), stored_token(config_)}};
            const HttpResponse response =
                http_post_form(base_url_ + QStringLiteral("/api/v2/devices/getTime"), fields, headers,
                               limits_.http_connect_s, limits_.http_read_s);
            if (response.status == 200) {
                const Json body = response.json_or_throw();
                if (!body.is_object())
                    throw ValidationError(QStringLiteral("پاسخ زمان سرور یک شیء JSON نیست"));
                // Stays empty when "time" is missing, null or an empty text, and those three share
                // the "no time received" result. A value of another type is a malformed answer and
                // throws.
                QString text;
                const auto it = body.find("time");
                if (it != body.end() && !it->is_null()) {
                    if (!it->is_string())
                        throw ValidationError(QStringLiteral("زمان سرور متن نیست"));
                    text = to_q(it->get<std::string>());
                }
                if (!text.isEmpty()) {
                    const QDateTime when = wall_clock_time(text);
                    // Checked before set_time, so a time in another format never reaches the
                    // terminal; the refused text is put in the error for the operator.
                    if (!when.isValid())
                        throw ValidationError(
                            QStringLiteral("زمان سرور در قالب yyyy-MM-dd HH:mm:ss نیست: ") + text);
                    conn->set_time(when);
                    emit log_signal(QStringLiteral("✅ ") + tag + QStringLiteral(" زمان با موفقیت تنظیم شد: ") + text);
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
