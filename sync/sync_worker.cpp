#include "sync/sync_worker.h"

#include "bridge/buffered_attendance.h"
#include "bridge/cloud_client.h"
#include "bridge/device_connection.h"
#include "bridge/punch.h"
#include "bridge/read_watch.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/persian_digits.h"
#include "core/plain_text.h"
#include "zk/zk_codec.h"

#include <QHash>
#include <QThreadPool>
#include <QTime>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <unordered_map>

namespace movra {

namespace {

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

// A JSON value as the compact dump writes it; used for the few texts of a body that are not
// fixed (codes, address, name, serial), so the escaping is exactly the document's.
std::string compact_json(const Json &value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Writes raw bytes into a buffer sized beforehand (an upper bound), without per-piece checks.
struct TextWriter {
    char *at;
    void put(const char *text, size_t n)
    {
        std::memcpy(at, text, n);
        at += n;
    }
    void put(const std::string &text) { put(text.data(), text.size()); }
    void put(char c) { *at++ = c; }
    void put_int(int value) { at = std::to_chars(at, at + 12, value).ptr; }
    void put_two(int value)
    {
        at[0] = char('0' + value / 10);
        at[1] = char('0' + value % 10);
        at += 2;
    }
};

constexpr size_t timestamp_bound = 32;

// The cycle's sync.parallel slots for reading and uploading. A terminal takes one only once its
// connect has answered, so terminals that never answer (each waits out the whole connect time-out)
// keep no live terminal from starting. A connected terminal waiting for a slot keeps its session
// alive with a harmless request every `keep_alive_ms`, as an idle session may be dropped.
class ReadSlots {
public:
    explicit ReadSlots(int width) : free_(std::max(1, width)) {}

    void take(int keep_alive_ms, const std::function<void()> &keep_alive)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (free_ == 0) {
            if (cv_.wait_for(lock, std::chrono::milliseconds(std::max(1, keep_alive_ms)), [this] { return free_ > 0; }))
                break;
            lock.unlock();
            keep_alive(); // a failure ends the turn as any other failure on this terminal
            lock.lock();
        }
        --free_;
    }
    void give_back()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++free_;
        }
        cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int free_;
};

// One turn's slot, held from when it is taken to the end of the turn.
class HeldSlot {
public:
    HeldSlot(ReadSlots &read_slots, int keep_alive_ms, const std::function<void()> &keep_alive) : slots_(read_slots)
    {
        slots_.take(keep_alive_ms, keep_alive);
    }
    ~HeldSlot() { slots_.give_back(); }
    HeldSlot(const HeldSlot &) = delete;
    HeldSlot &operator=(const HeldSlot &) = delete;

private:
    ReadSlots &slots_;
};

// Punch times as timestamp_text writes them. Punches of one day mostly follow each other, so for
// times with a fixed offset (what bulk reads give) the date part is worked out once per day.
class TimestampWriter {
public:
    void write(TextWriter &out, const QDateTime &when)
    {
        const Qt::TimeSpec time_spec = when.timeSpec();
        if (time_spec == Qt::OffsetFromUTC || time_spec == Qt::UTC) {
            // The wall-clock milliseconds, which date() and time() split.
            const qint64 local = when.toMSecsSinceEpoch() + qint64(when.offsetFromUtc()) * 1000;
            constexpr qint64 day_ms = 86400000;
            constexpr qint64 year_10000 = 253402300800000; // 10000-01-01 00:00, past which the form widens
            if (local >= 0 && local < year_10000) {
                const qint64 day = local / day_ms;
                if (day != day_) {
                    const QDate d = QDate::fromJulianDay(2440588 + day); // 1970-01-01 is day 2440588
                    TextWriter date{date_};
                    date.put_two(d.year() / 100);
                    date.put_two(d.year() % 100);
                    date.put('-');
                    date.put_two(d.month());
                    date.put('-');
                    date.put_two(d.day());
                    day_ = day;
                }
                const int second = int(local % day_ms / 1000);
                out.put(date_, sizeof date_);
                out.put(' ');
                out.put_two(second / 3600);
                out.put(':');
                out.put_two(second / 60 % 60);
                out.put(':');
                out.put_two(second % 60);
                return;
            }
        }
        const std::string text = timestamp_text(when);
        out.put(text.data(), std::min(text.size(), timestamp_bound));
    }

private:
    qint64 day_ = -1;
    char date_[10] = {};
};
} // namespace

// One terminal's report. Live, its lines and serial go out as signals as they happen (the
// terminal runs on the thread that emits); otherwise they are kept in order and emitted as one
// block by the cycle's thread. Its result is filled in as the turn goes.
class SyncWorker::Turn {
public:
    explicit Turn(SyncWorker *live = nullptr) : live_(live) {}

    ReadSlots *read_slots = nullptr; // side by side: where the turn takes its slot once connected

    void log(const QString &line)
    {
        if (!message_from_failure_ && line.startsWith(QStringLiteral("❌ "))) {
            result.message = line.mid(2);
            message_from_failure_ = true;
        }
        if (live_)
            emit live_->log_signal(line);
        else
            events_.push_back(Event{line, QString(), 0, false, QDateTime::currentDateTime()});
    }
    // The line that tells how the turn went, unless a failure already told.
    void outcome(const QString &line)
    {
        if (!message_from_failure_)
            result.message = line.section(QLatin1Char(' '), 1);
        log(line);
    }
    void serial(const QString &ip, int port, const QString &serial)
    {
        if (live_)
            emit live_->serial_updated(ip, port, serial);
        else
            events_.push_back(Event{serial, ip, port, true, QDateTime()});
    }
    // Emits the kept block, on the calling thread.
    void emit_block(SyncWorker &worker)
    {
        for (const Event &e : events_) {
            if (e.is_serial)
                emit worker.serial_updated(e.ip, e.port, e.text);
            else
                emit worker.log_signal(e.text, e.when);
        }
        events_.clear();
    }

    TerminalSyncResult result;

private:
    struct Event {
        QString text; // the line, or the serial
        QString ip;
        int port;
        bool is_serial;
        QDateTime when; // a line's local time
    };
    SyncWorker *live_;
    std::vector<Event> events_;
    bool message_from_failure_ = false;
};

SyncWorker::SyncWorker(Json config, bool once, QString base_url, SyncLimits limits, QObject *parent)
    : QThread(parent), config_(std::move(config)), once_(once), base_url_(std::move(base_url)), limits_(limits)
{
    qRegisterMetaType<movra::TerminalSyncResult>("movra::TerminalSyncResult");
    interval_s_ = limits_.interval_override_s >= 0 ? limits_.interval_override_s
                                                   : AppConfig(config_).interval_seconds();
}

SyncWorker::~SyncWorker()
{
    stop();
    wait();
}

void SyncWorker::stop()
{
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        running_ = false;
    }
    wait_cv_.notify_all();
}

void SyncWorker::cancel()
{
    cancel_.cancel();
    stop();
}

void SyncWorker::set_pending_config(const Json &config)
{
    pending_.put(config);
}

void SyncWorker::run()
{
    if (once_) {
        sync_cycle();
        return;
    }
    while (running_) {
        if (std::optional<Json> fresh = pending_.take())
            config_ = std::move(*fresh);
        bool left_busy = false;
        if (AppConfig(config_).sync_enabled()) {
            sync_cycle();
            for (const TerminalSyncResult &result : last_cycle_)
                left_busy = left_busy || result.busy;
        }
        wait_interval(left_busy ? std::min(interval_s_, std::max(0, limits_.busy_retry_s)) : interval_s_);
    }
}

void SyncWorker::wait_interval(int seconds)
{
    const int step = std::max(1, limits_.wait_step_ms);
    const long long steps = (static_cast<long long>(seconds) * 1000 + step - 1) / step;
    for (long long i = 0; i < steps; ++i) {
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
    last_cycle_.clear();
    try {
        emit log_signal(QStringLiteral("🔄 شروع همگامسازی - ")
                        + persian_digits(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
        emit status_signal(QStringLiteral("در حال همگامسازی..."), false);

        // Each entry is read once, here; the turns work on what was read.
        token_ = stored_token(config_);
        std::vector<Terminal> active;
        for (const Json &entry : AppConfig(config_).devices()) {
            const DeviceEntry view(entry);
            if (entry.is_object() && view.syncs())
                active.push_back(terminal_of(view));
        }
        if (active.empty()) {
            emit log_signal(QStringLiteral("⚠️ هیچ دستگاه فعالی وجود ندارد"));
            emit status_signal(QStringLiteral("آماده"), false);
            return;
        }
        emit log_signal(QStringLiteral("📱 تعداد دستگاههای فعال: ") + persian_digits(qint64(active.size())));

        run_terminals(active, failed);
        if (cancel_.cancelled()) {
            report_cancelled();
            return;
        }

        emit log_signal(QStringLiteral("✅ همگامسازی تکمیل شد"));
        if (failed == 0)
            emit status_signal(QStringLiteral("همگامسازی موفق"), false);
        else
            emit status_signal(QStringLiteral("همگامسازی با خطا در ") + persian_digits(failed)
                                   + QStringLiteral(" دستگاه؛ گزارش فعالیتها را ببینید"),
                               true);
    } catch (const std::exception &e) {
        // Nothing escapes the worker (memory exhaustion while building a body, for instance).
        emit log_signal(QStringLiteral("❌ خطا: ") + failure_text(e));
        emit status_signal(QStringLiteral("همگامسازی با خطا در ") + persian_digits(std::max(failed, 1))
                               + QStringLiteral(" دستگاه؛ گزارش فعالیتها را ببینید"),
                           true);
    } catch (...) {
        emit log_signal(QStringLiteral("❌ خطا: خطای ناشناخته"));
        emit status_signal(QStringLiteral("همگامسازی با خطا در ") + persian_digits(std::max(failed, 1))
                               + QStringLiteral(" دستگاه؛ گزارش فعالیتها را ببینید"),
                           true);
    }
}

SyncWorker::Terminal SyncWorker::terminal_of(const DeviceEntry &entry)
{
    Terminal t{entry.settings(), QString()};
    t.tag = QStringLiteral("[") + t.settings.name + QStringLiteral("]");
    return t;
}

void SyncWorker::run_terminals(const std::vector<Terminal> &active, int &failed)
{
    const size_t count = active.size();
    cycle_total_ = count;
    cycle_tags_.clear();
    for (const Terminal &terminal : active)
        cycle_tags_.push_back(terminal.tag);
    emit progress_signal(Progress{0, qint64(count), cycle_tags_.front(), QStringLiteral("دستگاه")});
    const int width = int(std::min<size_t>(size_t(sync_parallel(config_)), count));
    std::vector<size_t> order; // the terminals in the order they finished (side by side)
    size_t next = count;       // side by side: the first terminal not done yet
    const auto finished = [&](Turn &turn) {
        turn.emit_block(*this);
        if (!turn.result.ok)
            ++failed;
        terminal_finished(turn.result, order.empty() ? last_cycle_.size() + 1 : next);
    };
    if (width <= 1) {
        for (const Terminal &terminal : active) {
            Turn turn(this);
            run_turn(terminal, turn);
            finished(turn);
        }
        return;
    }

    // Entries with one terminal key share its lock, so they take their turns one after the other
    // in one job, as in a serial cycle, instead of finding each other busy.
    std::vector<std::vector<size_t>> jobs;
    std::map<TerminalKey, size_t> job_of;
    for (size_t i = 0; i < count; ++i) {
        const auto slot = job_of.emplace(active[i].settings.key, jobs.size());
        if (slot.second)
            jobs.emplace_back();
        jobs[slot.first->second].push_back(i);
    }

    std::vector<std::unique_ptr<Turn>> turns;
    turns.reserve(count);
    ReadSlots read_slots(width);
    for (size_t i = 0; i < count; ++i) {
        turns.push_back(std::make_unique<Turn>());
        turns.back()->read_slots = &read_slots;
    }
    std::mutex done_mutex;
    std::condition_variable done_cv;
    std::vector<char> done(count, 0);
    {
        // Every job starts at once, so every terminal's connect does; `width` of them read and
        // upload at a time (ReadSlots). Declared after what its jobs use: its destructor waits
        // for every job, on any exit.
        QThreadPool pool;
        pool.setMaxThreadCount(int(jobs.size()));
        for (const std::vector<size_t> &job : jobs) {
            pool.start([this, job, &active, &turns, &done, &done_mutex, &done_cv] {
                for (const size_t i : job) {
                    run_turn(active[i], *turns[i]);
                    {
                        std::lock_guard<std::mutex> lock(done_mutex);
                        done[i] = 1;
                    }
                    done_cv.notify_all();
                }
            });
        }
        // Each block goes out as soon as its terminal is done, whichever that is.
        std::vector<char> out(count, 0);
        order.reserve(count);
        for (size_t n = 0; n < count; ++n) {
            size_t i = 0;
            {
                std::unique_lock<std::mutex> lock(done_mutex);
                done_cv.wait(lock, [&] {
                    for (i = 0; i < count; ++i)
                        if (done[i] && !out[i])
                            return true;
                    return false;
                });
            }
            out[i] = 1;
            order.push_back(i);
            // The terminal in turn is the first one not done yet.
            next = size_t(std::find(out.begin(), out.end(), 0) - out.begin());
            finished(*turns[i]);
        }
    }
    // Results in configured order, as the serial cycle gives them.
    std::vector<TerminalSyncResult> in_order(count);
    for (size_t k = 0; k < order.size() && k < last_cycle_.size(); ++k)
        in_order[order[k]] = std::move(last_cycle_[k]);
    last_cycle_ = std::move(in_order);
}

void SyncWorker::run_turn(const Terminal &terminal, Turn &turn)
{
    TerminalSyncResult &result = turn.result;
    result.started = QDateTime::currentDateTimeUtc();
    try {
        result.name = terminal.settings.name;
        result.terminal = terminal.settings.key; // port -1 when unusable: the turn refuses it with its own line
        if (cancel_.cancelled())
            result.cancelled = true; // not started; the cycle's end names it
        else
            sync_terminal(terminal, turn);
    } catch (...) {
        // Only memory exhaustion gets here; the terminal's turn is over.
        result.ok = false;
    }
    result.ended = QDateTime::currentDateTimeUtc();
}

void SyncWorker::terminal_finished(const TerminalSyncResult &result, size_t next)
{
    last_cycle_.push_back(result);
    record_history(result);
    const size_t done = last_cycle_.size();
    emit progress_signal(Progress{qint64(done), qint64(cycle_total_),
                                  next < cycle_tags_.size() ? cycle_tags_[next] : QString(), QStringLiteral("دستگاه")});
    emit terminal_result(result);
}

void SyncWorker::set_history(std::shared_ptr<SyncHistory> history)
{
    history_ = std::move(history);
}

void SyncWorker::record_history(const TerminalSyncResult &result)
{
    // A terminal the cancelled run never reached has no turn to record.
    if (!history_ || (result.cancelled && !result.connected))
        return;
    SyncCycleRecord row;
    row.terminal = result.terminal;
    row.name = result.name;
    row.serial = result.serial.value_or(QString());
    row.started = result.started;
    row.ended = result.ended;
    row.reachable = result.connected;
    row.punches_read = result.punches_read;
    row.punches_sent = result.punches_sent;
    row.clock_step = result.clock == TerminalSyncResult::Clock::set      ? ClockStepOutcome::ok
                     : result.clock == TerminalSyncResult::Clock::failed ? ClockStepOutcome::failed
                                                                         : ClockStepOutcome::skipped;
    row.outcome = result.busy                     ? SyncOutcome::busy
                  : result.cancelled && result.ok ? SyncOutcome::skipped
                  : result.ok                     ? SyncOutcome::ok
                                                  : SyncOutcome::failed;
    row.message = result.message;
    try {
        history_->insert(row);
    } catch (const Failure &f) {
        emit log_signal(QStringLiteral("⚠️ ثبت سابقه همگامسازی ممکن نشد: ") + f.message());
    }
}

void SyncWorker::sync_terminal(const Terminal &terminal, Turn &turn)
{
    TerminalSyncResult &result = turn.result;
    const TerminalSettings &settings = terminal.settings;
    const QString &tag = terminal.tag;
    // Held across the whole turn, the clock step included: a locked operation (a remote clear
    // uploading while the terminal is out of service, for one) must not see this worker connect,
    // read or put the terminal back into service under it.
    std::optional<HeldSlot> slot; // given back after the connection below is closed
    std::optional<TerminalLock> lock;
    std::unique_ptr<ZKConnection> conn;
    try {
        settings.check(EntryUse::direct);
        lock.emplace(settings.key);
        if (!lock->held() && limits_.busy_wait_s > 0 && !terminal_held_long(settings.key))
            turn.log(QStringLiteral("⏳ ") + tag
                     + QStringLiteral(" دستگاه مشغول عملیات دیگری است؛ تا پایان آن صبر میشود"));
        if (!lock->held() && !lock->wait(std::max(0, limits_.busy_wait_s) * 1000, [this] {
                return !running_.load() || cancel_.cancelled();
            })) {
            // Not a failure: the next cycle reads the whole log anyway.
            result.busy = true;
            turn.outcome(QStringLiteral("⚠️ ") + tag
                         + QStringLiteral(" دستگاه مشغول عملیات دیگری است؛ در دور بعد همگامسازی میشود"));
            return;
        }
        ZK zk(settings.key.ip, settings.key.port, limits_.terminal_timeout_s, settings.password, settings.force_udp);
        conn = zk.connect();
        result.connected = true;
        turn.log(QStringLiteral("✅ ") + tag + QStringLiteral(" اتصال موفق"));
        if (turn.read_slots)
            slot.emplace(*turn.read_slots, limits_.slot_keep_alive_ms, [&conn] { conn->get_time(); });
        watch_read(*conn, tag);

        const std::optional<QString> serial = read_serial(*conn, terminal, turn);
        result.serial = serial;

        QString platform;
        try {
            platform = conn->get_platform();
        } catch (...) {
            platform.clear();
        }
        turn.log(QStringLiteral("🖥️ ") + tag + QStringLiteral(" platform: ") + one_line_excerpt(platform));

        AttendanceLog punches;
        if (platform.contains(QLatin1String("AK3750"))) {
            bool read_failed = false;
            punches = movra::get_attendance_ak3750_log(
                *conn, settings.name, [&turn](const QString &text) { turn.log(text); }, &read_failed);
            if (read_failed)
                result.ok = false;
        } else {
            conn->read_sizes();
            result.users = conn->users;
            result.users_cap = conn->users_cap;
            result.records = conn->records;
            result.records_cap = conn->rec_cap;
            turn.log(QStringLiteral("📊 ") + tag + QStringLiteral(" records=") + persian_digits(conn->records));
            if (conn->records > 0)
                punches = conn->get_attendance_log();
        }
        result.punches_read = punches.size();

        if (cancel_.cancelled()) {
            result.cancelled = true;
            turn.outcome(QStringLiteral("⚠️ ") + tag
                         + QStringLiteral(" همگامسازی لغو شد؛ ترددهای این دستگاه ارسال نشد"));
        } else if (!punches.empty()) {
            UploadBody body = upload_body(punches, settings, serial);
            punches = AttendanceLog(); // not needed during the upload
            if (upload(body.text, body.records, body.persons, turn))
                result.punches_sent = int(body.records);
            else
                result.ok = false;
            body.text = QByteArray();
            if (cancel_.cancelled())
                turn.log(QStringLiteral("⚠️ ") + tag + QStringLiteral(" همگامسازی لغو شد؛ ساعت دستگاه تنظیم نشد"));
            else if (!clock_step(terminal, turn))
                result.ok = false;
        } else {
            turn.outcome(QStringLiteral("⚠️ ") + tag + QStringLiteral(" هیچ رکوردی دریافت نشد"));
        }
    } catch (const OperationCancelled &) {
        result.cancelled = true;
        turn.outcome(QStringLiteral("⚠️ ") + tag
                     + QStringLiteral(" خواندن ترددها لغو شد؛ ترددی از این دستگاه ارسال نشد"));
    } catch (const std::exception &e) {
        turn.log(QStringLiteral("❌ ") + tag + QStringLiteral(" خطا: ") + failure_text(e));
        result.ok = false;
    }
    if (conn && result.cancelled) {
        // Answers to a stopped read may still be on their way: drop the socket rather than wait
        // behind them (the terminal was never disabled).
        conn.reset();
    } else if (conn) {
        // The terminal is never disabled here; enabling is only a safeguard, and both are best effort.
        try {
            conn->enable_device();
        } catch (...) {
        }
        try {
            conn->disconnect();
        } catch (...) {
        }
    }
}

void SyncWorker::watch_read(ZKConnection &conn, const QString &tag)
{
    auto throttle = std::make_shared<ThrottledProgress>([this](const Progress &p) { emit read_progress(p); }, 200);
    auto log_bytes = std::make_shared<qint64>(0); // the attendance set's size, the first one seen
    const QString step = tag + QStringLiteral(" خواندن ترددها");
    conn.set_read_observer([this, throttle, log_bytes, step, &conn](qint64 done, qint64 total) {
        cancel_.check();
        if (done <= 0 && total <= 0)
            return;
        if (*log_bytes == 0 && total > 0)
            *log_bytes = total;
        // The count read just before scales the log's bytes; a later read (the personnel list
        // of a short record format) is shown in kilobytes.
        const qint64 records = total == *log_bytes ? qint64(std::max(0, conn.records)) : 0;
        (*throttle)(movra::read_progress(done, total, records, QStringLiteral("تردد"), step));
    });
}

void SyncWorker::report_cancelled()
{
    QStringList sent, unsent;
    qint64 punches = 0;
    for (const TerminalSyncResult &r : last_cycle_) {
        const QString tag = QStringLiteral("[") + r.name + QStringLiteral("]");
        if (r.punches_sent > 0) {
            sent << tag + QLatin1Char(' ') + persian_count(r.punches_sent) + QStringLiteral(" تردد");
            punches += r.punches_sent;
        } else {
            unsent << tag;
        }
    }
    const QString separator = QStringLiteral("، ");
    emit log_signal(QStringLiteral("⏹️ همگامسازی دستی لغو شد"));
    emit log_signal(QStringLiteral("✅ ارسال شد: ")
                    + (sent.isEmpty() ? QStringLiteral("هیچ ترددی ارسال نشد") : sent.join(separator)));
    if (!unsent.isEmpty())
        emit log_signal(QStringLiteral("⚠️ ارسال نشد: ") + unsent.join(separator));
    emit status_signal(
        QStringLiteral("همگامسازی لغو شد؛ ترددهای %1 از %2 دستگاه ارسال شد (%3 تردد)")
            .arg(persian_count(sent.size()), persian_count(qint64(last_cycle_.size())), persian_count(punches)),
        false);
}

std::optional<QString> SyncWorker::get_serial(ZKConnection &conn, const Json &entry)
{
    Turn live(this);
    return read_serial(conn, terminal_of(DeviceEntry(entry)), live);
}

std::optional<QString> SyncWorker::read_serial(ZKConnection &conn, const Terminal &terminal, Turn &turn)
{
    const QString &tag = terminal.tag;
    try {
        const QString serial = conn.get_serialnumber();
        turn.log(QStringLiteral("🔢 ") + tag + QStringLiteral(" سریال: ") + one_line_excerpt(serial));
        turn.serial(terminal.settings.key.ip, terminal.settings.key.port, serial);
        return serial;
    } catch (const std::exception &e) {
        turn.log(QStringLiteral("⚠️ ") + tag + QStringLiteral(" نتوانستیم سریال را دریافت کنیم: ")
                 + failure_text(e));
        return std::nullopt;
    }
}

Json SyncWorker::sync_record(const Attendance &punch, const Json &entry, const std::optional<QString> &serial)
{
    return Punch::from_terminal(punch, DeviceEntry(entry), serial).to_sync_json();
}

Json SyncWorker::group_by_user(std::vector<Json> records)
{
    Json grouped = Json::object();
    // ordered_json looks keys up linearly; an index keeps grouping linear in the record count.
    std::unordered_map<std::string, size_t> slot;
    std::vector<std::string> order;
    std::vector<Json> groups;
    for (Json &record : records) {
        const Json &id = record["user_id"];
        std::string key = id.is_string() ? id.get<std::string>() : id.dump();
        auto [it, inserted] = slot.emplace(key, groups.size());
        if (inserted) {
            order.push_back(std::move(key));
            groups.push_back(Json::array());
        }
        groups[it->second].push_back(std::move(record));
    }
    // Keys are unique by construction, so they go straight to the end of the member list.
    auto &members = static_cast<std::vector<std::pair<const std::string, Json>> &>(grouped.get_ref<Json::object_t &>());
    members.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        members.emplace_back(std::move(order[i]), std::move(groups[i]));
    return grouped;
}

namespace {

// Writes one terminal's body from each punch's group (`group_of`, groups numbered in the order
// of their first punch, `keys` their codes as JSON text). Punches of each group go in log order
// (a stable counting sort), so the text is written front to back in one pass. `put_time(out, i)`
// writes punch i's time, `values(i)` gives its status and attendance state.
template <typename PutTime, typename Values>
SyncWorker::UploadBody write_body(const std::vector<int> &group_of, const std::vector<std::string> &keys,
                                  const std::vector<int> &group_size, const TerminalSettings &terminal,
                                  const std::optional<QString> &serial, PutTime &&put_time, Values &&values)
{
    std::vector<int> next(keys.size(), 0);
    for (size_t g = 1; g < keys.size(); ++g)
        next[g] = next[g - 1] + group_size[g - 1];
    std::vector<int> order(group_of.size());
    for (size_t i = 0; i < group_of.size(); ++i)
        order[size_t(next[size_t(group_of[i])]++)] = int(i);

    // The members that are the same in every record of the terminal are written into the layout's text.
    const SyncRecordLayout layout = SyncRecordLayout::for_terminal(terminal.key.ip, terminal.name, serial);

    // Upper bound: every record with its code, the widest time and two 12-character numbers.
    const size_t fixed = layout.fixed_size() + timestamp_bound + 24 + 1;
    size_t bound = 16;
    for (size_t g = 0; g < keys.size(); ++g)
        bound += keys[g].size() + 4 + size_t(group_size[g]) * (fixed + keys[g].size());
    if (bound >= size_t(std::numeric_limits<int>::max()))
        throw OperationalError(QStringLiteral("حجم دادههای حضور و غیاب برای یک ارسال بیش از حد است"));

    // A record is its head (the layout's pieces up to its time), its time and its tail (the pieces
    // after it). Both are the same for every punch of a group with the same two numbers, so they
    // are made once for each such pair (a small table, emptied at each group) and a record costs
    // two copies and its time.
    size_t time_piece = 0;
    while (time_piece < layout.pieces.size() && layout.pieces[time_piece].then != SyncRecordLayout::Value::timestamp)
        ++time_piece;
    const bool has_time = time_piece < layout.pieces.size();
    const auto segment = [&layout](size_t from, size_t to, const std::string &key, int status, int punch,
                                   std::string &into) {
        for (size_t p = from; p < to; ++p) {
            const SyncRecordLayout::Piece &piece = layout.pieces[p];
            into += piece.text;
            char digits[12];
            switch (piece.then) {
            case SyncRecordLayout::Value::user_id:
                into += key;
                break;
            case SyncRecordLayout::Value::status:
                into.append(digits, std::to_chars(digits, digits + sizeof digits, status).ptr);
                break;
            case SyncRecordLayout::Value::punch:
                into.append(digits, std::to_chars(digits, digits + sizeof digits, punch).ptr);
                break;
            case SyncRecordLayout::Value::timestamp:
            case SyncRecordLayout::Value::none:
                break;
            }
        }
    };
    struct Texts {
        quint64 numbers = 0;
        bool made = false;
        std::string head, tail;
    };
    std::array<Texts, 64> texts;

    SyncWorker::UploadBody body;
    body.records = order.size();
    body.persons = keys.size();
    body.text = QByteArray(int(bound), Qt::Uninitialized);
    TextWriter out{body.text.data()};
    out.put("{\"data\":{", 9);
    size_t at = 0;
    for (size_t g = 0; g < keys.size(); ++g) {
        if (g > 0)
            out.put(',');
        const std::string &key = keys[g];
        out.put(key);
        out.put(":[", 2);
        for (Texts &t : texts)
            t.made = false;
        for (int n = 0; n < group_size[g]; ++n, ++at) {
            const int i = order[at];
            const std::pair<int, int> numbers = values(i);
            const quint64 pair = (quint64(quint32(numbers.first)) << 32) | quint32(numbers.second);
            Texts &t = texts[(quint32(numbers.first) * 7u + quint32(numbers.second)) & 63u];
            if (!t.made || t.numbers != pair) {
                t.head.clear();
                t.tail.clear();
                segment(0, has_time ? time_piece + 1 : layout.pieces.size(), key, numbers.first, numbers.second,
                        t.head);
                if (has_time)
                    segment(time_piece + 1, layout.pieces.size(), key, numbers.first, numbers.second, t.tail);
                t.numbers = pair;
                t.made = true;
            }
            if (n > 0)
                out.put(',');
            out.put(t.head);
            if (has_time)
                put_time(out, i);
            out.put(t.tail);
        }
        out.put(']');
    }
    out.put("}}", 2);
    body.text.truncate(int(out.at - body.text.constData()));
    return body;
}

// Packed terminal times as timestamp_text writes them, straight from their fields; the date part
// is worked out once per day.
class PackedTimeWriter {
public:
    void write(TextWriter &out, quint32 packed)
    {
        const quint32 day = packed / 86400u;
        if (day != day_) {
            const auto [y, m, d] = zkwire::packed_date(day);
            TextWriter date{date_};
            date.put_two(y / 100);
            date.put_two(y % 100);
            date.put('-');
            date.put_two(m);
            date.put('-');
            date.put_two(d);
            day_ = day;
        }
        const int second = int(packed % 86400u);
        const Clock &clock = clock_texts();
        out.put(date_, sizeof date_);
        out.put(' ');
        out.put(clock.minutes[second / 60], 6);
        out.put(clock.seconds[second % 60], 2);
    }

private:
    // "HH:MM:" of every minute of a day and "SS" of every second, so a time is two short copies.
    struct Clock {
        char minutes[1440][6];
        char seconds[60][2];
    };
    static const Clock &clock_texts()
    {
        static const Clock texts = [] {
            Clock c{};
            for (int m = 0; m < 1440; ++m) {
                TextWriter w{c.minutes[m]};
                w.put_two(m / 60);
                w.put(':');
                w.put_two(m % 60);
                w.put(':');
            }
            for (int sec = 0; sec < 60; ++sec) {
                TextWriter w{c.seconds[sec]};
                w.put_two(sec);
            }
            return c;
        }();
        return texts;
    }

    quint32 day_ = std::numeric_limits<quint32>::max();
    char date_[10] = {};
};

} // namespace

SyncWorker::UploadBody SyncWorker::upload_body(const QList<Attendance> &punches, const Json &entry,
                                               const std::optional<QString> &serial)
{
    return upload_body(punches, DeviceEntry(entry).settings(), serial);
}

SyncWorker::UploadBody SyncWorker::upload_body(const AttendanceLog &punches, const Json &entry,
                                               const std::optional<QString> &serial)
{
    return upload_body(punches, DeviceEntry(entry).settings(), serial);
}

SyncWorker::UploadBody SyncWorker::upload_body(const QList<Attendance> &punches, const TerminalSettings &terminal,
                                               const std::optional<QString> &serial)
{
    // Codes in the order of their first punch. Codes are told apart by their UTF-8 text, as
    // group_by_user does; the index by QString only saves converting every punch's code.
    QHash<QString, int> slot;
    std::unordered_map<std::string, int> slot_by_text;
    std::vector<std::string> keys; // each code as JSON text
    std::vector<int> group_of(static_cast<size_t>(punches.size()));
    std::vector<int> group_size;
    for (int i = 0; i < punches.size(); ++i) {
        const QString &code = punches[i].user_id;
        auto it = slot.constFind(code);
        if (it == slot.constEnd()) {
            std::string text = code.toStdString();
            const auto known = slot_by_text.emplace(text, int(keys.size()));
            if (known.second) {
                keys.push_back(compact_json(Json(std::move(text))));
                group_size.push_back(0);
            }
            it = slot.insert(code, known.first->second);
        }
        group_of[size_t(i)] = *it;
        ++group_size[size_t(*it)];
    }
    TimestampWriter times;
    return write_body(
        group_of, keys, group_size, terminal, serial,
        [&](TextWriter &out, int i) { times.write(out, punches[i].timestamp); },
        [&](int i) { return std::make_pair(punches[i].status, punches[i].punch); });
}

SyncWorker::UploadBody SyncWorker::upload_body(const AttendanceLog &punches, const TerminalSettings &terminal,
                                               const std::optional<QString> &serial)
{
    // The log numbers its codes; a code's group is found once per code, not once per punch. Codes
    // are told apart by their UTF-8 text, as group_by_user does (the table may hold one text twice).
    std::vector<int> group_of_code;
    std::unordered_map<std::string, int> slot_by_text;
    std::vector<std::string> keys;
    const int count = punches.size();
    std::vector<int> group_of(static_cast<size_t>(count));
    std::vector<int> group_size;
    size_t codes_known = 0;
    for (int i = 0; i < count; ++i) {
        const size_t code = size_t(punches.record(i).code);
        if (code >= codes_known) {
            group_of_code.resize(code + 1, -1);
            codes_known = code + 1;
        }
        int &group = group_of_code[code];
        if (group < 0) {
            std::string text = punches.user_id(i).toStdString();
            const auto known = slot_by_text.emplace(text, int(keys.size()));
            if (known.second) {
                keys.push_back(compact_json(Json(std::move(text))));
                group_size.push_back(0);
            }
            group = known.first->second;
        }
        group_of[size_t(i)] = group;
        ++group_size[size_t(group)];
    }
    PackedTimeWriter times;
    return write_body(
        group_of, keys, group_size, terminal, serial,
        [&](TextWriter &out, int i) { times.write(out, punches.record(i).time); },
        [&](int i) {
            const AttendanceLog::Record &r = punches.record(i);
            return std::make_pair(int(r.status), int(r.punch));
        });
}

bool SyncWorker::send_all_to_server(const Json &body, const Json &entry, bool *clock_ok)
{
    size_t record_count = 0;
    size_t person_count = 0;
    if (body.contains("data") && body["data"].is_object()) {
        person_count = body["data"].size();
        for (const auto &item : body["data"].items())
            record_count += item.value().size();
    }
    Turn live(this);
    token_ = stored_token(config_);
    bool uploaded = false;
    try {
        uploaded = upload(QByteArray::fromStdString(compact_json(body)), record_count, person_count, live);
    } catch (const std::exception &e) {
        live.log(QStringLiteral("❌ خطا در ارسال: ") + failure_text(e));
    }
    const bool clock = clock_step(terminal_of(DeviceEntry(entry)), live);
    if (clock_ok)
        *clock_ok = clock;
    return uploaded;
}

bool SyncWorker::upload(const QByteArray &text, size_t record_count, size_t person_count, Turn &turn)
{
    try {
        const HttpResponse response = cloud_post(
            CloudRoute::attendance_upload(base_url_, limits_.upload_connect_s, limits_.upload_read_s),
            QStringLiteral("sendAtt"), token_, text);
        turn.result.upload_status = response.status;
        if (response.status == 200) {
            turn.outcome(QStringLiteral("✅ ارسال موفق %1 رکورد برای %2 کاربر")
                             .arg(persian_digits(qint64(record_count)), persian_digits(qint64(person_count))));
            return true;
        }
        turn.log(QStringLiteral("❌ خطای سرور: ") + QString::number(response.status));
        // The answer may be a whole page: one line of it is enough, and it must not flood the log.
        // An answer without a body (a redirect) has nothing to quote.
        const QString excerpt = one_line_excerpt(response.text(), 300);
        if (!excerpt.trimmed().isEmpty())
            turn.log(QStringLiteral("❌ خطای سرور: ") + excerpt);
    } catch (const std::exception &e) {
        turn.log(QStringLiteral("❌ خطا در ارسال: ") + failure_text(e));
    }
    return false;
}

bool SyncWorker::clock_step(const Terminal &terminal, Turn &turn)
{
    // The clock step follows every upload attempt, unless the operator turned it off.
    if (!AppConfig(config_).set_time())
        return true;
    // Run here, on the thread that holds the terminal's lock, which the step takes again.
    const ClockOutcome outcome = set_terminal_clock(terminal.settings, token_, base_url_, limits_.clock,
                                                    [&turn](const QString &line) { turn.log(line); });
    turn.result.clock = outcome.success ? TerminalSyncResult::Clock::set : TerminalSyncResult::Clock::failed;
    return outcome.success;
}

QList<Attendance> SyncWorker::get_attendance_ak3750(ZKConnection &conn, const Json &entry, bool *failed)
{
    return movra::get_attendance_ak3750(
        conn, entry, [this](const QString &text) { emit log_signal(text); }, failed);
}

} // namespace movra
