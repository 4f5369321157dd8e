/*
 * Puts a thread-safe face on one terminal state that callers share with a network thread.
 * Accessors and setters lock the server's mutex, then copy out of or write into TerminalState or
 * LinkProfile, while the sockets belong to a SimNet object living on its own QThread. start()
 * builds that pair and asks it to listen; stop() detaches it under the lock, shuts it down and
 * joins the thread, leaving users, punches and settings in place for the next start(). Work for
 * the sockets is posted to the network object's event loop, and posting happens under the lock
 * wherever stop() could run at the same time.
 */
#include "tools/terminal-simulator/terminal_simulator.h"

#include "tools/terminal-simulator/sim_net.h"
#include "tools/terminal-simulator/sim_records.h"
#include "tools/terminal-simulator/sim_state.h"

#include <QMutexLocker>
#include <QThread>

#include <QTimer>
#include <algorithm>

namespace movra::sim {

// What the callers' threads and the network thread share. SimNet gets pointers to mu, st and link,
// so this object must outlive it. thread and net are set together and cleared together; both are
// null while stopped.
class SimServer {
public:
    // Recursive, so a thread already holding it can lock again: session_count() calls into SimNet,
    // which was given this same mutex, with the lock held.
    mutable QRecursiveMutex mu;
    TerminalState st;
    LinkProfile link;
    QThread *thread = nullptr;
    SimNet *net = nullptr;
    quint16 port = 0;
    // Read only by start(), so a change while running waits for the next start.
    int live_punch_ms = 0; // 0: no punches of its own
    // Not reset by stop(), so the turn among the users carries on after a restart.
    int live_punches_made = 0;
};

#define LOCKED_SERVER QMutexLocker server_lock_(&server_->mu)

TerminalSimulator::TerminalSimulator(const Json &fixture) : server_(std::make_unique<SimServer>())
{
    // A null fixture loads the built-in terminal as state, but the link profile below is still
    // parsed from the argument as passed.
    server_->st.load(fixture.is_null() ? default_fixture() : fixture);
    server_->link = parse_link_profile(fixture);
    // Only an integer counts: 5 becomes 5000 ms, a negative value becomes 0 (off), and 2.5 is
    // ignored, which also leaves it off.
    if (fixture.is_object() && fixture.contains("live_punch_seconds")
        && fixture["live_punch_seconds"].is_number_integer())
        server_->live_punch_ms = int(std::max<qint64>(0, fixture["live_punch_seconds"].get<qint64>())) * 1000;
}

void TerminalSimulator::set_live_punches(int every_ms)
{
    LOCKED_SERVER;
    server_->live_punch_ms = std::max(0, every_ms);
}

// Runs on the network thread from the timer made in start(). It picks the user under the lock,
// then hands the punch to inject_punch(), which stamps it with the terminal's clock because
// neither time nor raw_time is set here.
void TerminalSimulator::live_punch_tick()
{
    SimPunch p;
    {
        QMutexLocker l(&server_->mu);
        TerminalState &st = server_->st;
        bool listening = false;
        for (const auto &entry : st.masks)
            listening |= (entry.second & ef::ATTLOG) != 0;
        // Only while someone watches: a log that grows on its own would change what every
        // other read of the demo finds.
        if (!listening || st.users.empty())
            return;
        // Counted only after the checks above, so ticks with nobody listening use up no turn. With
        // 3 users, n = 0, 1, 2 gives each user punch 0, n = 3, 4, 5 gives each punch 1, and n = 6
        // starts again with 0. The empty-list check also keeps both uses of users.size() from
        // dividing by zero.
        const int n = server_->live_punches_made++;
        const SimUser &u = st.users[size_t(n) % st.users.size()];
        p.uid = u.uid;
        p.user_id = u.user_id;
        static const quint8 methods[] = {1, 15, 4, 1};
        p.status = methods[n % 4];
        p.punch = quint8((size_t(n) / st.users.size()) % 2); // a round of arrivals, then of departures
    }
    inject_punch(p);
}

TerminalSimulator::~TerminalSimulator()
{
    // Must finish before server_ is destroyed, since the network object and its timer still point
    // into it.
    stop();
}

// The uid ties the three lists together, so edit them as one: uid 1 owns two templates and two
// punches, while uid 5 has neither.
Json TerminalSimulator::default_fixture()
{
    Json f = Json::object();
    f["name"] = "sim";
    f["user_record_size"] = 72;
    f["encoding"] = "UTF-8";
    f["users"] = Json::array({
        {{"uid", 1},
         {"user_id", "1001"},
         {"name", "علی رضایی"},
         {"privilege", 0},
         {"password", ""},
         {"card", 0},
         {"group_id", "1"}},
        {{"uid", 2},
         {"user_id", "1002"},
         {"name", "مریم احمدی"},
         {"privilege", 0},
         {"password", "1234"},
         {"card", 0},
         {"group_id", "1"}},
        {{"uid", 3},
         {"user_id", "1003"},
         {"name", "حسین محمدی"},
         {"privilege", 0},
         {"password", ""},
         {"card", 12345678},
         {"group_id", "1"}},
        {{"uid", 4},
         {"user_id", "1004"},
         {"name", "زهرا کریمی\u200Cنژاد"},
         {"privilege", 0},
         {"password", ""},
         {"card", 0},
         {"group_id", "2"}},
        {{"uid", 5},
         {"user_id", "9000"},
         {"name", "مدیر سیستم"},
         {"privilege", 14},
         {"password", "4321"},
         {"card", 0},
         {"group_id", "1"}},
    });
    f["templates"] = Json::array({
        {{"uid", 1}, {"fid", 0}, {"valid", 1}, {"size", 512}},
        {{"uid", 1}, {"fid", 1}, {"valid", 1}, {"size", 512}},
        {{"uid", 2}, {"fid", 0}, {"valid", 1}, {"size", 512}},
    });
    f["attendance"] = Json::array({
        {{"uid", 1}, {"timestamp", "2024-03-15 07:58:12"}, {"status", 1}, {"punch", 0}},
        {{"uid", 2}, {"timestamp", "2024-03-15 08:03:40"}, {"status", 1}, {"punch", 0}},
        {{"uid", 3}, {"timestamp", "2024-03-15 08:15:05"}, {"status", 2}, {"punch", 0}},
        {{"uid", 1}, {"timestamp", "2024-03-15 16:30:00"}, {"status", 1}, {"punch", 1}},
        {{"uid", 2}, {"timestamp", "2024-03-15 16:45:21"}, {"status", 0}, {"punch", 1}},
        {{"uid", 4}, {"timestamp", "2024-03-16 08:00:59"}, {"status", 15}, {"punch", 0}},
    });
    return f;
}

// Calling it while running is a restart, because the old network pair is torn down first. On
// failure everything created here is torn down again, so running() is false afterwards.
bool TerminalSimulator::start(quint16 port, const QString &address)
{
    stop();
    SimServer &s = *server_;
    {
        QMutexLocker l(&s.mu);
        s.thread = new QThread;
        s.thread->setObjectName(QStringLiteral("terminal-simulator"));
        s.net = new SimNet(&s.mu, &s.st, &s.link);
        // Moved before the thread starts, so that calls queued to net run on the new thread rather
        // than on the caller's.
        s.net->moveToThread(s.thread);
        // This is what frees net: Qt carries out the deferred deletion as the thread ends, so
        // stop() never deletes it directly.
        QObject::connect(s.thread, &QThread::finished, s.net, &QObject::deleteLater);
    }
    s.thread->start();
    quint16 chosen = 0;
    SimNet *net = s.net;
    // Blocking makes the captures by reference valid and has chosen filled in on return. The lock
    // is released beforehand, because waiting with it held could deadlock with network code that
    // needs the same mutex. For the same reason of waiting on oneself, start() must not be called
    // from the network thread.
    QMetaObject::invokeMethod(
        net, [&] { chosen = net->listen(port, address); }, Qt::BlockingQueuedConnection);
    if (chosen == 0) {
        stop();
        return false;
    }
    QMutexLocker l(&s.mu);
    // Published only now, so port() stays 0 while the sockets are being opened, although running()
    // is already true.
    s.port = chosen;
    if (s.live_punch_ms > 0) {
        // On the network thread, owned by its network object: gone with it at stop().
        const int every = s.live_punch_ms;
        // The timer is created inside the posted call because a QTimer can only be started from
        // the thread it lives in.
        QMetaObject::invokeMethod(
            net,
            [this, net, every] {
                auto *timer = new QTimer(net);
                QObject::connect(timer, &QTimer::timeout, net, [this] { live_punch_tick(); });
                timer->start(every);
            },
            Qt::QueuedConnection);
    }
    return true;
}

// Harmless when already stopped: the second call finds no thread and returns. It must not run on
// the network thread, which would then wait for itself.
void TerminalSimulator::stop()
{
    SimServer &s = *server_;
    QThread *thread = nullptr;
    SimNet *net = nullptr;
    {
        // Detached under the lock first, so no other thread can post to a network object
        // that is about to go away.
        QMutexLocker l(&s.mu);
        thread = s.thread;
        net = s.net;
        s.thread = nullptr;
        s.net = nullptr;
        s.port = 0;
    }
    if (!thread)
        return;
    // Broadcasts posted earlier run before this, since Qt handles posted events of equal priority
    // in order. The lock is not held here, so the network thread can still take it while
    // finishing.
    QMetaObject::invokeMethod(
        net, [net] { net->shutdown(); }, Qt::BlockingQueuedConnection);
    thread->quit();
    // The wait has to come before the delete, because destroying a QThread that is still running
    // aborts the program.
    thread->wait();
    delete thread;
}

quint16 TerminalSimulator::port() const
{
    QMutexLocker l(&server_->mu);
    return server_->port;
}

bool TerminalSimulator::running() const
{
    QMutexLocker l(&server_->mu);
    return server_->thread != nullptr;
}

// Expands to two statements, so it needs a block of its own and cannot be the body of an if
// without braces. The lock lasts to the end of that block, which means a returned copy is complete
// before the mutex is released.
#define LOCKED \
    QMutexLocker lock_(&server_->mu); \
    TerminalState &st = server_->st

QVector<SimUser> TerminalSimulator::users() const
{
    LOCKED;
    return QVector<SimUser>(st.users.begin(), st.users.end());
}

QVector<SimTemplate> TerminalSimulator::templates() const
{
    LOCKED;
    return QVector<SimTemplate>(st.templates.begin(), st.templates.end());
}

QVector<SimPunch> TerminalSimulator::attendance() const
{
    QVector<SimPunch> out;
    {
        LOCKED;
        out = QVector<SimPunch>(st.punches.begin(), st.punches.end());
    }
    // Works on the copy, after the lock is gone, so decoding a long log does not hold up the
    // network thread. A punch whose raw_time is an impossible date keeps an invalid time.
    for (SimPunch &p : out)
        if (!p.time.isValid())
            p.time = wire::unpack_time(p.raw_time);
    return out;
}

int TerminalSimulator::attendance_count() const
{
    LOCKED;
    return int(st.punches.size());
}

QMap<QString, QString> TerminalSimulator::options() const
{
    LOCKED;
    return st.options;
}

QString TerminalSimulator::option(const QString &key) const
{
    LOCKED;
    // An absent key yields a null string, which isEmpty() does not tell apart from an option set
    // to empty text.
    return st.options.value(key);
}

QDateTime TerminalSimulator::clock() const
{
    LOCKED;
    return st.clock();
}

bool TerminalSimulator::device_enabled() const
{
    LOCKED;
    return st.enabled();
}

bool TerminalSimulator::door_open() const
{
    LOCKED;
    return st.door_open();
}

int TerminalSimulator::user_record_size() const
{
    LOCKED;
    return st.user_size;
}

int TerminalSimulator::attendance_record_size() const
{
    LOCKED;
    return st.attendance_record_size();
}

QString TerminalSimulator::encoding() const
{
    LOCKED;
    return st.encoding;
}

QMap<int, QString> TerminalSimulator::lcd_lines() const
{
    LOCKED;
    return st.lcd;
}

int TerminalSimulator::command_count(quint16 command) const
{
    LOCKED;
    return st.counts.value(command);
}

int TerminalSimulator::round_trips() const
{
    LOCKED;
    return st.round_trips;
}

QVector<ReceivedCommand> TerminalSimulator::received() const
{
    LOCKED;
    return QVector<ReceivedCommand>(st.log.begin(), st.log.end());
}

// Also zeroes round_trips and events_sent. Anomalies stay until clear_anomalies().
void TerminalSimulator::clear_received()
{
    LOCKED;
    st.counts.clear();
    st.round_trips = 0;
    st.log.clear();
    st.events_sent = 0;
}

QStringList TerminalSimulator::anomalies() const
{
    LOCKED;
    return st.anomalies;
}

void TerminalSimulator::clear_anomalies()
{
    LOCKED;
    st.anomalies.clear();
}

void TerminalSimulator::set_strict(bool strict)
{
    LOCKED;
    st.b.strict = strict;
}

int TerminalSimulator::session_count() const
{
    LOCKED;
    Q_UNUSED(st);
    // Called directly from the caller's thread. Holding the lock keeps net alive, since stop()
    // must take the same lock to detach it before deletion.
    return server_->net ? server_->net->session_count() : 0;
}

int TerminalSimulator::event_listener_count(quint32 flags) const
{
    LOCKED;
    int n = 0;
    // A session counts once if it has at least one of the flags: with flags 3 (ATTLOG and FINGER),
    // a mask of 2 adds 1 and a mask of 4 adds 0.
    for (const auto &entry : st.masks)
        n += (entry.second & flags) != 0;
    return n;
}

int TerminalSimulator::events_sent() const
{
    LOCKED;
    return st.events_sent;
}

void TerminalSimulator::set_users(const QVector<SimUser> &users)
{
    LOCKED;
    // Only the user list is cleared here; templates and punches are not cleared with it. Refilling
    // through put_user() keeps the uid order and lets a later duplicate uid overwrite an earlier
    // one.
    st.users.clear();
    for (const SimUser &u : users)
        st.put_user(u);
}

void TerminalSimulator::add_user(const SimUser &user)
{
    LOCKED;
    st.put_user(user);
}

void TerminalSimulator::set_templates(const QVector<SimTemplate> &templates)
{
    LOCKED;
    st.templates.clear();
    for (const SimTemplate &t : templates)
        st.put_template(t);
}

void TerminalSimulator::add_template(const SimTemplate &t)
{
    LOCKED;
    st.put_template(t);
}

void TerminalSimulator::set_attendance(const QVector<SimPunch> &punches)
{
    LOCKED;
    st.punches.clear();
    st.punches.reserve(size_t(punches.size()));
    // Taken by value because normalize() edits the punch. The order given is kept, without sorting
    // by time.
    for (SimPunch p : punches) {
        st.normalize(p);
        st.punches.push_back(p);
    }
    st.invalidate_attendance();
}

// Stores without telling any session and without filling in a missing time from the clock;
// inject_punch() does both.
void TerminalSimulator::add_punch(const SimPunch &p)
{
    LOCKED;
    SimPunch q = p;
    st.normalize(q);
    st.punches.push_back(q);
    st.invalidate_attendance();
}

void TerminalSimulator::generate_attendance(int count, const QDateTime &start, int step_seconds)
{
    LOCKED;
    st.generate(count, start, step_seconds, 1);
}

void TerminalSimulator::set_option(const QString &key, const QString &value)
{
    LOCKED;
    st.options[key] = value;
    st.invalidate_attendance(); // the platform decides the attendance layout
}

void TerminalSimulator::remove_option(const QString &key)
{
    LOCKED;
    st.options.remove(key);
    st.invalidate_attendance();
}

void TerminalSimulator::set_comm_key(quint32 key)
{
    LOCKED;
    st.key = key;
}

void TerminalSimulator::set_clock(const QDateTime &t)
{
    LOCKED;
    st.set_clock(t);
}

void TerminalSimulator::set_capacities(int users, int fingers, int records, int faces)
{
    LOCKED;
    st.cap_users = users;
    st.cap_fingers = fingers;
    st.cap_records = records;
    st.cap_faces = faces;
}

void TerminalSimulator::set_face_count(int faces)
{
    LOCKED;
    st.face_count = faces;
}

int TerminalSimulator::inject_punch(const SimPunch &p)
{
    LOCKED;
    SimPunch q = p;
    // The clock is used only when the caller gave neither form of time, so a raw_time meant as an
    // impossible date is left alone.
    if (!q.time.isValid() && q.raw_time == 0)
        q.time = st.clock();
    // Done before both storing and encoding, so the stored punch and the live event carry the same
    // values.
    st.normalize(q);
    st.punches.push_back(q);
    st.invalidate_attendance();
    SimNet *net = server_->net;
    // When stopped, the punch is already stored and only the event is skipped.
    if (!net)
        return 0;
    int listeners = 0;
    for (const auto &entry : st.masks)
        listeners += (entry.second & ef::ATTLOG) != 0;
    // Posted while the lock is held: stop() cannot delete the network object in between.
    const QByteArray event = records::live_event(q, q.raw_time, st.event_size, st.encoding);
    // Queued, so it also works when called from the network thread by live_punch_tick(), where a
    // blocking call would deadlock. The event is captured by value because it outlives this
    // function. The returned count is of sessions registered at this moment, not of confirmed
    // deliveries.
    QMetaObject::invokeMethod(
        net, [net, event] { net->broadcast(ef::ATTLOG, event); }, Qt::QueuedConnection);
    return listeners;
}

void TerminalSimulator::set_next_enroll_outcome(EnrollOutcome outcome)
{
    LOCKED;
    st.b.enroll_outcome = outcome;
}

void TerminalSimulator::set_enroll_step_ms(int ms)
{
    LOCKED;
    st.b.enroll_step_ms = qMax(0, ms);
}

void TerminalSimulator::set_refused_command(quint16 command, bool refused)
{
    LOCKED;
    if (refused)
        st.b.refused.insert(command);
    else
        st.b.refused.remove(command);
}

void TerminalSimulator::set_refused_nth(quint16 command, int n)
{
    LOCKED;
    if (n >= 1)
        st.b.refuse_nth[command] = n;
    else
        st.b.refuse_nth.remove(command);
}

void TerminalSimulator::set_garbage_reply(quint16 command, bool garbage)
{
    LOCKED;
    if (garbage)
        st.b.garbage.insert(command);
    else
        st.b.garbage.remove(command);
}

void TerminalSimulator::set_scripted_answer(quint16 command, const ScriptedAnswer &answer)
{
    LOCKED;
    st.b.scripted.insert(command, answer);
}

void TerminalSimulator::clear_scripted_answer(quint16 command)
{
    LOCKED;
    st.b.scripted.remove(command);
}

void TerminalSimulator::set_drop_after_bytes(qint64 bytes)
{
    LOCKED;
    st.b.drop_after_bytes = bytes;
}

void TerminalSimulator::set_reply_delay_ms(int ms)
{
    LOCKED;
    st.b.reply_delay_ms = qMax(0, ms);
}

void TerminalSimulator::set_command_delay_ms(quint16 command, int ms)
{
    LOCKED;
    // Zero is a real override, making this command ignore a general delay; only a negative value
    // removes the entry.
    if (ms < 0)
        st.b.command_delay_ms.remove(command);
    else
        st.b.command_delay_ms[command] = ms;
}

void TerminalSimulator::set_network(int rtt_ms, qint64 bandwidth_kbps)
{
    QMutexLocker l(&server_->mu);
    // SimNet holds a pointer to this profile, so no restart is needed for it to see new values.
    // Negative arguments become 0.
    server_->link.rtt_ms = qMax(0, rtt_ms);
    server_->link.bandwidth_kbps = qMax<qint64>(0, bandwidth_kbps);
}

bool TerminalSimulator::punch(const SimPunch &p)
{
    {
        LOCKED;
        if (!st.enabled() && !st.records_while_disabled)
            return false;
    }
    // The listener count is dropped on purpose of the return value: true means the punch was
    // stored, even with no session listening or the simulator stopped.
    inject_punch(p);
    return true;
}

void TerminalSimulator::set_records_while_disabled(bool records)
{
    LOCKED;
    st.records_while_disabled = records;
}

void TerminalSimulator::store_punch_after(quint16 command, const SimPunch &p)
{
    LOCKED;
    // Only queued here: the attendance list is unchanged, so there is nothing to invalidate yet.
    st.punches_after.emplace_back(command, p);
}

void TerminalSimulator::set_silent(bool silent)
{
    QMutexLocker l(&server_->mu);
    server_->link.silent = silent;
}

void TerminalSimulator::set_device_enabled(bool enabled)
{
    LOCKED;
    st.disabled = !enabled;
    // Clears any time-out left by an earlier DISABLEDEVICE, so that it does not carry over to the
    // state set here.
    st.disabled_until = -1;
}

void TerminalSimulator::set_strict_checksum(bool strict)
{
    LOCKED;
    st.b.strict_checksum = strict;
}

void TerminalSimulator::set_restart_reply(bool reply)
{
    LOCKED;
    st.b.restart_reply = reply;
}

void TerminalSimulator::set_inline_threshold(int bytes)
{
    LOCKED;
    st.b.inline_threshold = bytes;
}

void TerminalSimulator::set_tcp_chunk_reply_inline(bool inline_reply)
{
    LOCKED;
    st.b.tcp_inline_chunks = inline_reply;
}

void TerminalSimulator::set_tcp_data_packet_size(int bytes)
{
    LOCKED;
    // At least 1, since data cut into packets of 0 bytes would never be used up.
    st.b.tcp_data_packet_size = qMax(1, bytes);
}

void TerminalSimulator::set_tcp_data_sequence(bool on)
{
    LOCKED;
    st.b.tcp_data_sequence = on;
}

void TerminalSimulator::set_tcp_fragment_size(int bytes)
{
    LOCKED;
    st.b.tcp_fragment_size = qMax(0, bytes);
}

void TerminalSimulator::set_punches_after_count(int count)
{
    LOCKED;
    st.read_faults.punches_after_count = qMax(0, count);
}

void TerminalSimulator::set_punch_every_ms(int ms)
{
    LOCKED;
    st.read_faults.punch_every_ms = qMax(0, ms);
    // The new interval is stored first, then the network thread is told to act on it. When
    // stopped, only the value is kept.
    if (SimNet *net = server_->net)
        QMetaObject::invokeMethod(
            net, [net] { net->arm_punching(); }, Qt::QueuedConnection);
}

void TerminalSimulator::set_read_buffer_out_of_order(int n)
{
    LOCKED;
    // Negative values become 0, which cancels a pending fault; a new positive n replaces the one
    // still counting.
    st.read_faults.out_of_order_in = qMax(0, n);
}

void TerminalSimulator::set_read_buffer_dropped(int n)
{
    LOCKED;
    st.read_faults.dropped_in = qMax(0, n);
}

#undef LOCKED

} // namespace movra::sim
