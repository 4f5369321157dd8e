/*
 * Moves attendance punches from terminals to the server on a worker thread. run either makes one
 * pass or loops, and sync_cycle visits the active terminals one after another. For each,
 * sync_terminal connects, reads serial, platform and punches, turns them into JSON records, groups
 * those by user and hands the body to send_all_to_server, which also sets the clock. Failures
 * travel back up as false return values and become a count in the final status text. config_ is
 * replaced only between cycles, while running_ is shared with the thread that calls stop and is
 * changed under wait_mutex_.
 */
#include "shell/sync_worker.h"

#include "bridge/buffered_attendance.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/persian_digits.h"

#include <QTime>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_map>

namespace movra {

namespace {

// Only a real JSON boolean counts: a missing section, a missing key, or a value such as 1 or
// "true" gives the fallback.
bool flag(const Json &config, const char *section, const char *key, bool fallback)
{
    if (!config.is_object() || !config.contains(section) || !config[section].is_object())
        return fallback;
    const Json &s = config[section];
    if (!s.contains(key) || !s[key].is_boolean())
        return fallback;
    return s[key].get<bool>();
}

// Gives the wait in seconds. A missing or non-numeric value keeps the 10 minute default, and
// fractions are cut off: 25 gives 1500, 12.9 gives 720, and 5 gives 300, which is raised to 600.
int interval_from(const Json &config)
{
    long long minutes = 10;
    if (config.is_object() && config.contains("sync") && config["sync"].is_object()) {
        const Json &sync = config["sync"];
        if (sync.contains("interval_minutes")) {
            const Json &v = sync["interval_minutes"];
            if (v.is_number_integer())
                minutes = v.get<long long>();
            else if (v.is_number_float())
                minutes = static_cast<long long>(v.get<double>());
        }
    }
    // Never more often than every 600 seconds; capped far above the page's 1440 minutes.
    const long long seconds = std::clamp(minutes, 0LL, 1000000LL) * 60;
    // The clamp above caps the value at 60,000,000 seconds, so the narrowing to int cannot
    // overflow.
    return static_cast<int>(std::max(seconds, 600LL));
}

// Returns copies of the entries, in configuration order. An entry without "enabled" counts as
// active; one whose "enabled" is false or not a boolean is left out.
std::vector<Json> active_terminals(const Json &config)
{
    std::vector<Json> active;
    if (!config.is_object() || !config.contains("devices") || !config["devices"].is_array())
        return active;
    for (const Json &entry : config["devices"]) {
        if (!entry.is_object())
            continue;
        const auto it = entry.find("enabled");
        if (it == entry.end() || (it->is_boolean() && it->get<bool>()))
            active.push_back(entry);
    }
    return active;
}

QString tag_of(const Json &entry)
{
    return QStringLiteral("[") + json_text(entry, "name") + QStringLiteral("]");
}

// The punch time as yyyy-MM-dd HH:mm:ss, without QDateTime::toString's pattern parsing
// (it runs once per punch, for whole logs).
std::string timestamp_text(const QDateTime &when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                  t.minute(), t.second());
    return text;
}

// One sync record; the members go straight to the end, in upload order.
Json make_record(const Attendance &punch, const Json &ip, const Json &name, const Json &serial)
{
    Json record = Json::object();
    // Reaches the vector beneath the ordered object, so appending skips the key search that
    // operator[] would make for each member. Nothing checks for duplicates on this path, so the
    // names below must stay distinct.
    auto &members = static_cast<Json::object_t::Container &>(record.get_ref<Json::object_t &>());
    members.reserve(7);
    members.emplace_back("user_id", punch.user_id.toStdString());
    members.emplace_back("timestamp", timestamp_text(punch.timestamp));
    members.emplace_back("status", punch.status);
    members.emplace_back("punch", punch.punch);
    members.emplace_back("device_ip", ip);
    members.emplace_back("device_name", name);
    members.emplace_back("serial_number", serial);
    return record;
}

// An unread serial becomes JSON null, so the serial_number member is present in every record.
Json serial_value(const std::optional<QString> &serial)
{
    return serial ? Json(to_std(*serial)) : Json(nullptr);
}

} // namespace

SyncWorker::SyncWorker(Json config, bool once, QString base_url, SyncLimits limits, QObject *parent)
    : QThread(parent), config_(std::move(config)), once_(once), base_url_(std::move(base_url)),
      limits_(limits)
{
    // The request path appended later starts with a slash, so all trailing ones are removed here;
    // a base ending in "//" loses both.
    while (base_url_.endsWith(QLatin1Char('/')))
        base_url_.chop(1);
    // An override of 0 is accepted and means no wait at all between cycles; only a negative one
    // falls back to the configuration, and with it to the 600 second minimum.
    interval_s_ = limits_.interval_override_s >= 0 ? limits_.interval_override_s : interval_from(config_);
}

// The thread uses this object's members, so destruction blocks until run has returned. A cycle in
// progress is finished first, which can take as long as its terminals and uploads need.
SyncWorker::~SyncWorker()
{
    stop();
    wait();
}

void SyncWorker::stop()
{
    {
        // The flag changes under the mutex the waiting loop holds while testing it. Without the
        // lock, the change and the notify could fall between that test and the sleep, and the
        // wake-up would be lost for a whole step.
        std::lock_guard<std::mutex> lock(wait_mutex_);
        running_ = false;
    }
    wait_cv_.notify_all();
}

void SyncWorker::set_pending_config(const Json &config)
{
    pending_.put(config);
}

// A single pass ignores both sync.enabled and any pending configuration. The loop takes the
// pending copy before testing sync.enabled, so switching the sync on or off there already counts
// for this round; while disabled it keeps waiting and looking again.
void SyncWorker::run()
{
    if (once_) {
        sync_cycle();
        return;
    }
    while (running_) {
        if (std::optional<Json> fresh = pending_.take())
            config_ = std::move(*fresh);
        if (flag(config_, "sync", "enabled", false))
            sync_cycle();
        wait_interval();
    }
}

void SyncWorker::wait_interval()
{
    // At least 1 ms, since the next line divides by it.
    const int step = std::max(1, limits_.wait_step_ms);
    // Rounds up so the wait is never cut short: 1 s in steps of 300 ms gives (1000 + 299) / 300 =
    // 4 steps. The product is formed in long long because the largest interval in milliseconds
    // does not fit an int.
    const long long steps = (static_cast<long long>(interval_s_) * 1000 + step - 1) / step;
    for (long long i = 0; i < steps; ++i) {
        // Taken anew for each step; wait_for releases it while sleeping, which lets stop get in.
        std::unique_lock<std::mutex> lock(wait_mutex_);
        if (!running_)
            return;
        // A stop wakes the step early, so it is noticed at once rather than within the step.
        wait_cv_.wait_for(lock, std::chrono::milliseconds(step), [this] { return !running_.load(); });
    }
}

void SyncWorker::sync_cycle()
{
    int failed = 0;
    try {
        emit log_signal(QStringLiteral("🔄 شروع همگامسازی - ") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
        emit status_signal(QStringLiteral("در حال همگامسازی..."), false);

        // With no active terminal the cycle ends here with a neutral status, not an error.
        const std::vector<Json> active = active_terminals(config_);
        if (active.empty()) {
            emit log_signal(QStringLiteral("⚠️ هیچ دستگاه فعالی وجود ندارد"));
            emit status_signal(QStringLiteral("آماده"), false);
            return;
        }
        emit log_signal(QStringLiteral("📱 تعداد دستگاههای فعال: ") + QString::number(active.size()));

        for (const Json &entry : active) {
            // Caught per terminal, so one that fails does not keep the rest from their turn.
            try {
                if (!sync_terminal(entry))
                    ++failed;
            } catch (...) {
                ++failed; // only memory exhaustion gets here; the terminal's turn is over
            }
        }

        emit log_signal(QStringLiteral("✅ همگامسازی تکمیل شد"));
        if (failed == 0)
            emit status_signal(QStringLiteral("همگامسازی موفق"), false);
        else
            emit status_signal(QStringLiteral("همگامسازی با خطا در ") + persian_digits(failed) +
                                   QStringLiteral(" دستگاه؛ گزارش فعالیتها را ببینید"),
                               true);
    } catch (const std::exception &e) {
        // Nothing escapes the worker (memory exhaustion while building a body, for instance).
        emit log_signal(QStringLiteral("❌ خطا: ") + failure_text(e));
        // An exception can arrive before any terminal was counted as failed; the minimum of 1
        // keeps the text from reporting an error on zero devices.
        emit status_signal(QStringLiteral("همگامسازی با خطا در ") + persian_digits(std::max(failed, 1)) +
                               QStringLiteral(" دستگاه؛ گزارش فعالیتها را ببینید"),
                           true);
    } catch (...) {
        emit log_signal(QStringLiteral("❌ خطا: خطای ناشناخته"));
        emit status_signal(QStringLiteral("همگامسازی با خطا در ") + persian_digits(std::max(failed, 1)) +
                               QStringLiteral(" دستگاه؛ گزارش فعالیتها را ببینید"),
                           true);
    }
}

// A failure does not always end the turn: an unreadable serial or platform is tolerated, and a
// partial failure only clears ok while the work goes on. An exception skips the remaining steps
// but still reaches the cleanup at the end.
bool SyncWorker::sync_terminal(const Json &entry)
{
    const QString tag = tag_of(entry);
    // Declared outside the try block so the cleanup can reach the connection after an exception;
    // it stays null when connecting failed.
    std::unique_ptr<ZKConnection> conn;
    bool ok = true;
    try {
        const TerminalAddress address = terminal_address(entry);
        ZK zk(address.ip, address.port, limits_.terminal_timeout_s, address.password, address.force_udp);
        conn = zk.connect();
        emit log_signal(QStringLiteral("✅ ") + tag + QStringLiteral(" اتصال موفق"));

        const std::optional<QString> serial = get_serial(*conn, entry);

        QString platform;
        try {
            platform = conn->get_platform();
        } catch (...) {
            // An empty platform matches no special case, so the terminal is read through the
            // ordinary branch below.
            platform.clear();
        }
        emit log_signal(QStringLiteral("🖥️ ") + tag + QStringLiteral(" platform: ") + platform);

        QList<Attendance> punches;
        if (platform.contains(QLatin1String("AK3750"))) {
            // A reported read failure marks the turn as failed, but the punches that were returned
            // are still uploaded.
            bool read_failed = false;
            punches = get_attendance_ak3750(*conn, entry, &read_failed);
            if (read_failed)
                ok = false;
        } else {
            // Must come before records is tested, because that count decides whether the log is
            // downloaded at all.
            conn->read_sizes();
            emit log_signal(QStringLiteral("📊 ") + tag + QStringLiteral(" records=") + QString::number(conn->records));
            if (conn->records > 0)
                punches = conn->get_attendance_strict();
        }

        std::vector<Json> records;
        records.reserve(static_cast<size_t>(punches.size()));
        // These values are the same for every punch of the terminal, so they are converted once
        // and not per record.
        const Json ip(to_std(json_text(entry, "ip")));
        const Json name(to_std(json_text(entry, "name")));
        const Json serial_json = serial_value(serial);
        for (const Attendance &punch : punches)
            records.push_back(make_record(punch, ip, name, serial_json));
        // The records now hold everything needed, so the list is let go before the body is built
        // and sent.
        punches.clear();

        // A terminal without punches gets neither an upload nor a clock step, and its turn still
        // counts as successful.
        if (!records.empty()) {
            Json body = Json::object();
            body["data"] = group_by_user(std::move(records));
            bool clock_ok = true;
            if (!send_all_to_server(body, entry, &clock_ok))
                ok = false;
            // Kept apart from the upload result: a clock step that fails marks the turn as failed
            // even when the punches reached the server.
            if (!clock_ok)
                ok = false;
        } else {
            emit log_signal(QStringLiteral("⚠️ ") + tag + QStringLiteral(" هیچ رکوردی دریافت نشد"));
        }
    } catch (const std::exception &e) {
        emit log_signal(QStringLiteral("❌ ") + tag + QStringLiteral(" خطا: ") + failure_text(e));
        ok = false;
    }
    if (conn) {
        // The terminal is never disabled here; enabling is only a safeguard, and both are best effort.
        try {
            conn->enable_device();
        } catch (...) {
        }
        // Has its own try block so that a failure to enable the device does not skip the
        // disconnect.
        try {
            conn->disconnect();
        } catch (...) {
        }
    }
    return ok;
}

// Failure is not fatal to the turn: the caller carries on and the records get a null serial.
std::optional<QString> SyncWorker::get_serial(ZKConnection &conn, const Json &entry)
{
    const QString tag = tag_of(entry);
    try {
        const QString serial = conn.get_serialnumber();
        emit log_signal(QStringLiteral("🔢 ") + tag + QStringLiteral(" سریال: ") + serial);
        emit serial_updated(json_text(entry, "ip"), serial);
        return serial;
    } catch (const std::exception &e) {
        emit log_signal(QStringLiteral("⚠️ ") + tag + QStringLiteral(" نتوانستیم سریال را دریافت کنیم: ") +
                        failure_text(e));
        return std::nullopt;
    }
}


Json SyncWorker::sync_record(const Attendance &punch, const Json &entry, const std::optional<QString> &serial)
{
    return make_record(punch, Json(to_std(json_text(entry, "ip"))), Json(to_std(json_text(entry, "name"))),
                       serial_value(serial));
}

// Records 7, 3, 7 fill slot with 7 -> 0 and 3 -> 1, giving the groups [first, third] and [second]
// in that order. Within a group the input order is kept, and empty input gives an empty object.
Json SyncWorker::group_by_user(std::vector<Json> records)
{
    Json grouped = Json::object();
    // ordered_json looks keys up linearly; an index keeps grouping linear in the record count.
    std::unordered_map<std::string, size_t> slot;
    std::vector<std::string> order;
    std::vector<Json> groups;
    for (Json &record : records) {
        const Json &id = record["user_id"];
        // Copied before the record is moved away below, since id refers into that record. An id
        // that is not a string is keyed by its JSON text, so the number 5 and the string "5" share
        // a group.
        std::string key = id.is_string() ? id.get<std::string>() : id.dump();
        // groups.size() is the index the new group will get if the key is new; for a known key the
        // stored index is left alone. The map keeps its own copy of the key, so the original may
        // be moved into order.
        auto [it, inserted] = slot.emplace(key, groups.size());
        if (inserted) {
            order.push_back(std::move(key));
            groups.push_back(Json::array());
        }
        groups[it->second].push_back(std::move(record));
    }
    // Keys are unique by construction, so they go straight to the end of the member list.
    auto &members = static_cast<std::vector<std::pair<const std::string, Json>> &>(
        grouped.get_ref<Json::object_t &>());
    members.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        members.emplace_back(std::move(order[i]), std::move(groups[i]));
    return grouped;
}

// The upload and clock results are reported separately, and an upload that fails or throws does
// not stop the clock step from running.
bool SyncWorker::send_all_to_server(const Json &body, const Json &entry, bool *clock_ok)
{
    // The counts serve only the log line: codes with 3 and 1 records are reported as 4 records for
    // 2 users.
    size_t record_count = 0;
    size_t person_count = 0;
    if (body.contains("data") && body["data"].is_object()) {
        person_count = body["data"].size();
        for (const auto &item : body["data"].items())
            record_count += item.value().size();
    }

    bool uploaded = false;
    try {
        const HttpHeaders headers{
            {QStringLiteral("token"), stored_token(config_)},
            {QStringLiteral("Content-Type"), QStringLiteral("application/json")},
            {QStringLiteral("Accept"), QStringLiteral("application/json")},
        };
        const HttpResponse response = http_post_json(base_url_ + QStringLiteral("/api/v2/devices/sendAtt"), body,
                                                     headers, limits_.upload_connect_s, limits_.upload_read_s);
        // Only 200 counts as uploaded; any other status, 201 and 204 included, is logged with the
        // response text and returns false.
        if (response.status == 200) {
            emit log_signal(QStringLiteral("✅ ارسال موفق %1 رکورد برای %2 کاربر")
                                .arg(QString::number(record_count), QString::number(person_count)));
            uploaded = true;
        } else {
            emit log_signal(QStringLiteral("❌ خطای سرور: ") + QString::number(response.status));
            emit log_signal(QStringLiteral("❌ خطای سرور: ") + response.text());
        }
    } catch (const std::exception &e) {
        emit log_signal(QStringLiteral("❌ خطا در ارسال: ") + failure_text(e));
    }

    // The clock step follows every upload attempt, unless the operator turned it off.
    bool clock = true;
    if (flag(config_, "sync", "set_time", true)) {
        SetTimeWorker step(entry, config_, base_url_, limits_.clock);
        // Direct, so the step's lines are passed on from this thread as they occur and keep their
        // place among the worker's own. An automatic connection could queue them to the thread
        // this object belongs to.
        connect(&step, &SetTimeWorker::log_signal, this, &SyncWorker::log_signal, Qt::DirectConnection);
        // Calls run itself rather than start, so the step finishes on this thread before its
        // result is read.
        step.run();
        clock = step.succeeded();
    }
    if (clock_ok)
        *clock_ok = clock;
    return uploaded;
}

QList<Attendance> SyncWorker::get_attendance_ak3750(ZKConnection &conn, const Json &entry, bool *failed)
{
    // The qualifier is needed: inside the class the plain name finds this member and not the free
    // function.
    return movra::get_attendance_ak3750(
        conn, entry, [this](const QString &text) { emit log_signal(text); }, failed);
}

} // namespace movra
