// Scoped, locked device connections and attendance records against the terminal simulator.
#include "bridge/attendance_records.h"
#include "bridge/device_connection.h"
#include "bridge/out_of_service.h"
#include "bridge/read_watch.h"
#include "tests/bridge/bridge_fixture.h"
#include "tests/support/test_main.h"

#include <QSemaphore>
#include <QThread>
#include <QtEndian>

using namespace movra;
using namespace bridge_test;
using movra::sim::cmd::ACK_OK;
namespace cmd = movra::sim::cmd;

namespace {

// The whole refusal is compared, not just its prefix: "operational: " also opens a failed connect
// or a refused key, so the text alone tells that the lock turned the caller away.
const QString kBusy = QStringLiteral("operational: دستگاه مشغول عملیات دیگری است؛ پس از پایان دوباره تلاش کنید");

// Holds a scope on `entry` on its own thread until released; records what it did inside.
class Holder : public QThread {
public:
    // The entry is taken by value, so the thread works on a copy of its own and the test may go on
    // using its entry while the scope is open.
    Holder(Json entry, bool write = false) : entry_(std::move(entry)), write_(write) {}
    // Both start at zero. The test takes `entered` to know that the scope is open, then gives
    // `release` to let it end, then calls wait(). Without that release the thread would stay
    // blocked inside the scope and wait() would run out.
    QSemaphore entered, release;
    // Written on the holder's thread without a lock, so the test reads them after wait() has
    // returned, when that thread can no longer write.
    QString serial_inside, serial_after_wait, result;

protected:
    void run() override
    {
        // An exception must not leave run(), so a failure of the scope is turned into text here
        // and the test reads it from `result`.
        result = outcome([&] {
            device_connection(
                entry_, write_,
                [&](ZKConnection &c) {
                    // One full exchange before `entered` is given: the test then knows that the
                    // session works, not merely that the lock is taken.
                    serial_inside = c.get_serialnumber();
                    entered.release();
                    release.acquire();
                    serial_after_wait = c.get_serialnumber(); // still usable: the refusal disturbed nothing
                },
                kTimeout);
        });
        // When the block ran, this is a second permit that nobody takes. When the scope failed
        // before the block, it is the first one, and the waiting test goes on at once to find the
        // failure in `result` instead of sitting out its ten seconds.
        entered.release(); // also when the scope itself failed
    }

private:
    Json entry_;
    bool write_;
};

// A terminal with one person and two punches whose platform name the caller picks. The punches
// differ in time, status and punch value, so a reader that takes the wrong record length cannot
// give both back by luck.
Json ak_fixture(const QString &platform)
{
    Json f = Json::object();
    f["options"] = {{"~Platform", platform.toStdString()}, {"~SerialNumber", "AKSER1"}};
    f["users"] = Json::array({user_json(1, "5", "A")});
    f["attendance"] = Json::array({
        {{"uid", 1}, {"user_id", "5"}, {"timestamp", "2024-03-15 08:01:00"}, {"status", 1}, {"punch", 0}},
        {{"uid", 1}, {"user_id", "5"}, {"timestamp", "2024-03-15 17:02:03"}, {"status", 15}, {"punch", 1}},
    });
    return f;
}

} // namespace

// Qt Test runs the private slots one after another on a single object, and a slot ending in _data
// fills the table for the slot it is named after. Out-of-service marks outlive a scope and are
// shared by the whole program: write_scope_disables_with_a_time_out_and_a_mark compares the full
// list, so a slot that runs before it must leave no mark behind.
class ConnectionTest : public QObject {
    Q_OBJECT
    DataFolder data_;

private slots:
    void second_thread_is_refused_at_once();
    void other_terminal_runs_meanwhile();
    void same_address_and_port_share_a_lock();
    void same_thread_reenters();
    void failing_write_block_enables_then_disconnects();
    void read_scope_never_disables();
    void write_scope_disables_with_a_time_out_and_a_mark();
    void disable_time_out_is_renewed_and_outlives_the_client();
    void leaving_failure_replaces_block_failure();
    void cancelled_block_leaves_without_waiting();
    void read_progress_in_records_or_kilobytes_data();
    void read_progress_in_records_or_kilobytes();
    void connection_failure_releases_lock();
    void entry_defaults_and_key_as_digits();
    void udp_entry_uses_udp();
    void reader_choice_by_platform_data();
    void reader_choice_by_platform();
    void records_take_entry_and_serial();
    void records_of_a_whole_log_match_the_attendance_form();
    void serial_rules();
};

// A Holder keeps a read scope open on another thread while this thread tries the function form and
// the object form. Both must fail with the busy text, and after the release the same call must
// succeed.
void ConnectionTest::second_thread_is_refused_at_once()
{
    Terminal t = start_terminal();
    Holder holder(t.entry);
    holder.start();
    QVERIFY(holder.entered.tryAcquire(1, 10000));
    // Counted once the holder is inside, so its own connect is already included and a later
    // difference could come only from the refused attempts.
    const int connects = t->command_count(cmd::CONNECT);

    QCOMPARE(outcome([&] {
                 device_connection(
                     t.entry, false, [](ZKConnection &) {}, kTimeout);
             }),
             kBusy);
    // The holder has a read scope; this asks for a write scope and the call before it for a read
    // scope. Both are refused, so the lock is exclusive even between two readers.
    QCOMPARE(outcome([&] { DeviceConnection scope(t.entry, true, kTimeout); }), kBusy);
    QCOMPARE(t->command_count(cmd::CONNECT), connects); // refused before any connection
    QVERIFY(terminal_busy(t.entry));

    holder.release.release();
    QVERIFY(holder.wait(10000));
    QCOMPARE(holder.result, QStringLiteral("ok"));
    // Equal serial numbers before and after the refusals show that the holder's session still
    // answered correctly.
    QCOMPARE(holder.serial_after_wait, holder.serial_inside);
    QVERIFY(!terminal_busy(t.entry));
    QCOMPARE(outcome([&] {
                 device_connection(
                     t.entry, false, [](ZKConnection &c) { c.get_serialnumber(); }, kTimeout);
             }),
             QStringLiteral("ok"));
}

// Both simulators run at once on the same address, so their ports tell them apart. A lock taken by
// address alone would refuse the second scope here.
void ConnectionTest::other_terminal_runs_meanwhile()
{
    Terminal a = start_terminal();
    // A serial number of its own proves that the answer below came from this terminal and not from
    // the one the holder has open.
    Terminal b = start_terminal(Json{{"options", {{"~SerialNumber", "OTHER2"}}}});
    Holder holder(a.entry, true);
    holder.start();
    QVERIFY(holder.entered.tryAcquire(1, 10000));
    QString serial;
    QCOMPARE(outcome([&] {
                 serial = device_connection(
                     b.entry, true, [](ZKConnection &c) { return c.get_serialnumber(); }, kTimeout);
             }),
             QStringLiteral("ok"));
    QCOMPARE(serial, QStringLiteral("OTHER2"));
    QVERIFY(!a->device_enabled()); // the first terminal's write scope is still open
    holder.release.release();
    QVERIFY(holder.wait(10000));
    QCOMPARE(holder.result, QStringLiteral("ok"));
    QVERIFY(a->device_enabled());
}

// The key is the address text and the port number. A changed name or a port written as text gives
// the same key, while a different spelling of the address does not.
void ConnectionTest::same_address_and_port_share_a_lock()
{
    Terminal t = start_terminal();
    Json twin = t.entry;
    twin["name"] = "نام دیگر";
    twin["port"] = std::to_string(t->port()); // a port stored as text is the same key
    Holder holder(t.entry);
    holder.start();
    QVERIFY(holder.entered.tryAcquire(1, 10000));
    QCOMPARE(outcome([&] { DeviceConnection scope(twin, false, kTimeout); }), kBusy);
    // Addresses are compared as text: another spelling is another key.
    Json spelled = t.entry;
    // This reaches the same simulator, yet the scope opens while the holder's is still open,
    // because no name is resolved to build the key.
    spelled["ip"] = "localhost";
    QVERIFY(!terminal_busy(spelled));
    QCOMPARE(outcome([&] {
                 // Closed by hand so that a failure on leaving would reach outcome() as an
                 // exception.
                 DeviceConnection scope(spelled, false, kTimeout);
                 scope.close();
             }),
             QStringLiteral("ok"));
    holder.release.release();
    QVERIFY(holder.wait(10000));
}

// The inner scope opens on the thread that already holds the terminal. With a lock that cannot be
// taken twice by its owner, a helper that opens its own scope would be refused by its own caller.
void ConnectionTest::same_thread_reenters()
{
    Terminal t = start_terminal();
    QString inner;
    device_connection(
        t.entry, true,
        [&](ZKConnection &) {
            inner = device_connection(
                t.entry, false, [](ZKConnection &c) { return c.get_serialnumber(); }, kTimeout);
        },
        kTimeout);
    // The simulator's default serial number, since the fixture sets none.
    QCOMPARE(inner, QStringLiteral("SIM0001"));
    // Both levels were released: another thread gets the terminal.
    Holder holder(t.entry);
    // This needs a second thread: the test's own thread could enter again even if one level were
    // still held, and would prove nothing.
    holder.start();
    QVERIFY(holder.entered.tryAcquire(1, 10000));
    holder.release.release();
    QVERIFY(holder.wait(10000));
    QCOMPARE(holder.result, QStringLiteral("ok"));
}

// The block throws in the middle of a write scope. The simulator's command log then shows how the
// scope was left, and its state and the lock show that nothing stayed behind.
void ConnectionTest::failing_write_block_enables_then_disconnects()
{
    Terminal t = start_terminal();
    // Drops earlier commands, so the order collected below belongs to this one scope.
    t->clear_received();
    const QString got = outcome([&] {
        device_connection(
            t.entry, true,
            [&](ZKConnection &) {
                // A failed QVERIFY returns from the lambda only. The throw is then skipped, the
                // outcome is no longer the expected text, and the comparison after the scope fails
                // as well.
                QVERIFY(!t->device_enabled());
                throw ValidationError(QStringLiteral("خطای آزمون"));
            },
            kTimeout);
    });
    QCOMPARE(got, QStringLiteral("validation: خطای آزمون"));
    QVector<quint16> order;
    for (const auto &r : t->received())
        if (r.command == cmd::DISABLEDEVICE || r.command == cmd::ENABLEDEVICE || r.command == cmd::EXIT)
            order.append(r.command);
    // Enabling has to come before EXIT, because EXIT ends the session over which the enable is
    // sent.
    QCOMPARE(order, (QVector<quint16>{cmd::DISABLEDEVICE, cmd::ENABLEDEVICE, cmd::EXIT}));
    QVERIFY(t->device_enabled());
    QVERIFY(!terminal_busy(t.entry));
    QCOMPARE(outcome([&] {
                 device_connection(
                     t.entry, true, [](ZKConnection &c) { c.get_serialnumber(); }, kTimeout);
             }),
             QStringLiteral("ok"));
}

// One read scope fails and one finishes normally. Neither may touch the enabled state, since a
// read has no reason to stop people from punching.
void ConnectionTest::read_scope_never_disables()
{
    Terminal t = start_terminal();
    t->clear_received();
    QCOMPARE(outcome([&] {
                 device_connection(
                     t.entry, false, [](ZKConnection &) { throw OperationalError("x"); }, kTimeout);
             }),
             QStringLiteral("operational: x"));
    device_connection(
        t.entry, false, [](ZKConnection &c) { c.get_users(); }, kTimeout);
    QCOMPARE(t->command_count(cmd::DISABLEDEVICE), 0);
    QCOMPARE(t->command_count(cmd::ENABLEDEVICE), 0);
    // One EXIT for the scope that threw and one for the scope that read the users: a read scope
    // disconnects on both ways out.
    QCOMPARE(t->command_count(cmd::EXIT), 2);
}

// While a write scope is open the terminal refuses punches and its key is on the list of marks.
// Leaving normally undoes both; a refused enable leaves the mark in place.
void ConnectionTest::write_scope_disables_with_a_time_out_and_a_mark()
{
    Terminal t = start_terminal();
    t->clear_received();
    const TerminalKey key = terminal_key(t.entry);
    sim::SimPunch p;
    p.uid = 1;
    device_connection(
        t.entry, true,
        [&](ZKConnection &) {
            // Out of service, and known to be, should the program die here.
            QVERIFY(!t->punch(p));
            // The whole list is compared, so a mark left by an earlier slot would fail here too.
            QCOMPARE(out_of_service_marks(), (std::vector<TerminalKey>{key}));
        },
        kTimeout);
    QCOMPARE(t->command_count(cmd::DISABLEDEVICE), 1);
    for (const auto &r : t->received())
        if (r.command == cmd::DISABLEDEVICE) {
            // The time-out travels as one 32-bit little-endian number. The size is checked first
            // because the next line reads four bytes, and a failed QCOMPARE returns before that
            // read.
            QCOMPARE(r.data.size(), 4);
            QCOMPARE(int(qFromLittleEndian<quint32>(r.data.constData())), device_disable_timeout(kTimeout));
        }
    // The client renews the disable once a quarter of the time-out has passed. With at least four
    // times kTimeout, that quarter is no shorter than kTimeout itself.
    QVERIFY(device_disable_timeout(kTimeout) >= 4 * kTimeout);
    QVERIFY(out_of_service_marks().empty());
    QVERIFY(t->punch(p));

    // A terminal that may still be disabled keeps its mark.
    t->set_refused_command(cmd::ENABLEDEVICE);
    // The block does nothing, so the failure can come only from opening or leaving the scope; here
    // it is the refused enable on the way out.
    QVERIFY(outcome([&] {
                device_connection(
                    t.entry, true, [](ZKConnection &) {}, kTimeout);
            }).startsWith("operational"));
    QCOMPARE(out_of_service_marks(), (std::vector<TerminalKey>{key}));
    // The terminal accepts the command again and the mark is removed by hand, because no later
    // scope on this terminal would do it and the list is shared with the other slots.
    t->set_refused_command(cmd::ENABLEDEVICE, false);
    clear_out_of_service(key);
}

// The client is used directly here. A write scope would send ENABLEDEVICE on leaving, and this
// test is about a client that goes away without sending it.
void ConnectionTest::disable_time_out_is_renewed_and_outlives_the_client()
{
    Terminal t = start_terminal();
    sim::SimPunch p;
    p.uid = 1;
    {
        ZK zk(QStringLiteral("127.0.0.1"), t->port(), kTimeout);
        auto conn = zk.connect();
        conn->disable_device(1);
        QVERIFY(!t->punch(p));
        // Renewed before a later command once a quarter of the time-out has passed.
        QTRY_VERIFY_WITH_TIMEOUT((conn->get_serialnumber(), t->command_count(cmd::DISABLEDEVICE) >= 2), 5000);
        QVERIFY(!t->device_enabled());
    }
    // The client is gone without ENABLEDEVICE: disabled until the time-out runs out, then back.
    QVERIFY(!t->punch(p));
    // punch() returns false while the terminal is disabled, so polling it until it succeeds finds
    // the moment the time-out has run out.
    QTRY_VERIFY_WITH_TIMEOUT(t->punch(p), 5000);

    // Without a time-out the disabled state outlives the client for good.
    {
        ZK zk(QStringLiteral("127.0.0.1"), t->port(), kTimeout);
        // The connection is a temporary and is gone at the end of this statement, again without an
        // enable.
        zk.connect()->disable_device();
    }
    QVERIFY(!t->device_enabled());
    QVERIFY(!t->punch(p));
}

// Two failures compete: the block throws a ValidationError and the enable on the way out is
// refused. The caller must get the second one, because it concerns the terminal's state and the
// first would hide it.
void ConnectionTest::leaving_failure_replaces_block_failure()
{
    Terminal t = start_terminal();
    t->set_refused_command(cmd::ENABLEDEVICE);
    t->clear_received();
    const QString got = outcome([&] {
        device_connection(
            t.entry, true, [](ZKConnection &) { throw ValidationError(QStringLiteral("خطای آزمون")); }, kTimeout);
    });
    QVERIFY2(got.startsWith(QLatin1String("operational: ")), qPrintable(got)); // the terminal may be out of service
    QCOMPARE(t->command_count(cmd::EXIT), 1);                                  // disconnected all the same
    QVERIFY(!terminal_busy(t.entry));
    // The scope object reports it from close() too, and still unlocks.
    QVERIFY(outcome([&] {
                DeviceConnection s(t.entry, true, kTimeout);
                // The enable is sent from here, so here the refusal turns into an exception.
                s.close();
            }).startsWith("operational: "));
    QVERIFY(!terminal_busy(t.entry));
    t->set_refused_command(cmd::ENABLEDEVICE, false);
}

// A read the operator stopped: the session is dropped rather than waited on, and a terminal the
// scope disabled is enabled over a fresh one, its mark cleared; a failure there is reported.
void ConnectionTest::cancelled_block_leaves_without_waiting()
{
    Terminal t = start_terminal();
    t->clear_received();
    // The caller sees the plain cancellation text, which also says that enabling the terminal
    // succeeded: the second half of this test shows a different text when it does not.
    QCOMPARE(outcome([&] {
                 device_connection(
                     t.entry, true,
                     [&](ZKConnection &) {
                         QVERIFY(!t->device_enabled());
                         throw OperationCancelled();
                     },
                     kTimeout);
             }),
             QStringLiteral("operational: عملیات لغو شد"));
    QVERIFY(t->device_enabled());
    QCOMPARE(t->command_count(cmd::ENABLEDEVICE), 1);
    QCOMPARE(t->command_count(cmd::CONNECT), 2); // the enable went over a session of its own
    const TerminalKey key = terminal_key(t.entry);
    // Searches for this terminal's key instead of expecting an empty list, since marks of other
    // terminals may still be there.
    const auto marked = [&key] {
        const std::vector<TerminalKey> marks = out_of_service_marks();
        return std::find(marks.begin(), marks.end(), key) != marks.end();
    };
    QVERIFY(!marked());
    QVERIFY(!terminal_busy(t.entry));
    // The dropped session gets no orderly goodbye that the test could wait for, so the simulator's
    // session count is polled until it has noticed.
    QTRY_COMPARE_WITH_TIMEOUT(t->session_count(), 0, 10000);

    t->set_refused_command(cmd::ENABLEDEVICE);
    const QString refused = outcome([&] {
        device_connection(
            t.entry, true, [](ZKConnection &) { throw OperationCancelled(); }, kTimeout);
    });
    // A prefix check alone would not do, because the cancellation text starts with "operational"
    // too. The text must differ from it, so that the operator learns of the failed enable.
    QVERIFY2(refused.startsWith("operational") && refused != QStringLiteral("operational: عملیات لغو شد"),
             qPrintable(refused));
    QVERIFY(marked());
    QVERIFY(!terminal_busy(t.entry));
    t->set_refused_command(cmd::ENABLEDEVICE, false);
    clear_out_of_service(key);
}

// Progress is shown in records when both the record count and the total size are known, otherwise
// in kilobytes. In kilobytes the total is rounded up; the part done is rounded down until
// everything is read, and then equals the total.
void ConnectionTest::read_progress_in_records_or_kilobytes_data()
{
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("records");
    QTest::addColumn<qint64>("shown_done");
    QTest::addColumn<qint64>("shown_total");
    QTest::addColumn<QString>("unit");
    const QString punches = QStringLiteral("تردد");
    const QString kb = QStringLiteral("کیلوبایت");
    // 30000 records in 1200004 bytes are 40 bytes each with 4 bytes over. At 400004 bytes a third
    // has arrived, which is shown as 10000 records.
    QTest::newRow("records, part way") << qint64(400004) << qint64(1200004) << qint64(30000) << qint64(10000)
                                       << qint64(30000) << punches;
    QTest::newRow("records, whole") << qint64(1200004) << qint64(1200004) << qint64(30000) << qint64(30000)
                                    << qint64(30000) << punches;
    // 65536 bytes are exactly 64 kilobytes. 1200004 / 1024 is about 1171.9, so the total shows as
    // 1172.
    QTest::newRow("no count: kilobytes") << qint64(65536) << qint64(1200004) << qint64(0) << qint64(64) << qint64(1172)
                                         << kb;
    // Rounding down would show 1171 of 1172 for a finished read; a whole read must show equal
    // numbers.
    QTest::newRow("no count, whole") << qint64(1200004) << qint64(1200004) << qint64(0) << qint64(1172) << qint64(1172)
                                     << kb;
    // The record count is known, but without a total there is no share to work out, so kilobytes
    // are used. 3000 / 1024 is about 2.9 and shows as 2, with 0 for the unknown total.
    QTest::newRow("size not known yet") << qint64(3000) << qint64(0) << qint64(30000) << qint64(2) << qint64(0) << kb;
    // Ten bytes round down to 0 kilobytes, but the read is complete, so it shows 1 of 1.
    QTest::newRow("a tiny set") << qint64(10) << qint64(10) << qint64(0) << qint64(1) << qint64(1) << kb;
}

void ConnectionTest::read_progress_in_records_or_kilobytes()
{
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(qint64, records);
    QFETCH(qint64, shown_done);
    QFETCH(qint64, shown_total);
    QFETCH(QString, unit);
    // The caller passes the unit for records and the step text. The step comes back unchanged,
    // while the kilobyte unit is put in by read_progress itself.
    const Progress p = read_progress(done, total, records, QStringLiteral("تردد"), QStringLiteral("گام"));
    QCOMPARE(p.done, shown_done);
    QCOMPARE(p.total, shown_total);
    QCOMPARE(p.unit, unit);
    QCOMPARE(p.step, QStringLiteral("گام"));
}

// A scope that fails while opening has no block and no later close, so its lock must be given back
// by the failing attempt itself. Two failures are tried: nobody listening, and a refused key.
void ConnectionTest::connection_failure_releases_lock()
{
    Terminal t = start_terminal();
    Json entry = t.entry;
    t->stop(); // nothing listens on that port any more
    const QString first = outcome([&] { DeviceConnection s(entry, false, 1); });
    QVERIFY2(first.startsWith(QLatin1String("operational: ")) && first != kBusy, qPrintable(first));
    QVERIFY(!terminal_busy(entry));
    // The second attempt must fail for the same reason as the first, and not with some leftover of
    // it.
    QCOMPARE(outcome([&] { DeviceConnection s(entry, false, 1); }), first);

    // A refused communication key: the client's failure, and the lock is free again.
    Terminal keyed = start_terminal(Json{{"comm_key", 4242}});
    const QString refused = outcome([&] { DeviceConnection s(keyed.entry, true, kTimeout); });
    QVERIFY2(refused.startsWith(QLatin1String("operational: ")) && refused != kBusy, qPrintable(refused));
    QVERIFY(!terminal_busy(keyed.entry));
    // A write scope was asked for, but disabling comes after a successful connection, so a
    // terminal that refuses the key is never taken out of service.
    QCOMPARE(keyed->command_count(cmd::DISABLEDEVICE), 0);
}

// Reads the defaults straight from a bare entry, then shows their effect on the wire, then follows
// a communication key stored as text: a number is used, anything else is refused.
void ConnectionTest::entry_defaults_and_key_as_digits()
{
    const Json bare = Json{{"name", "x"}, {"ip", "10.0.0.9"}};
    QCOMPARE(DeviceEntry(bare).port(), 4370);
    // The lock key fills in the same default port as the entry. An entry without a port and one
    // that spells out 4370 therefore share a lock.
    QCOMPARE(terminal_key(bare).port, 4370);
    QCOMPARE(DeviceEntry(bare).key(), 0);
    QCOMPARE(DeviceEntry(bare).force_udp(), false);
    QCOMPARE(DeviceEntry(bare).encoding(), QStringLiteral("UTF-8"));

    // Only name, ip and port: TCP, no key, and names read as UTF-8.
    Terminal t = start_terminal(Json{{"users", Json::array({user_json(1, "1", "زهرا")})}});
    // The port has to be given, because the simulator listens on one of its own choosing.
    Json minimal = Json{{"name", "x"}, {"ip", "127.0.0.1"}, {"port", t->port()}};
    QString name;
    device_connection(
        minimal, false, [&](ZKConnection &c) { name = c.get_users().value(0).name; }, kTimeout);
    QCOMPARE(name, QStringLiteral("زهرا"));
    QCOMPARE(t->command_count(cmd::AUTH), 0);
    for (const auto &r : t->received())
        QVERIFY(!r.udp);

    Terminal keyed = start_terminal(Json{{"comm_key", 123456}}, Json{{"password", "123456"}});
    QCOMPARE(DeviceEntry(keyed.entry).key(), 123456);
    QCOMPARE(outcome([&] {
                 device_connection(
                     keyed.entry, false, [](ZKConnection &c) { c.get_serialnumber(); }, kTimeout);
             }),
             QStringLiteral("ok"));
    // This terminal asks for a key, so one AUTH is sent; the terminal without a key above received
    // none.
    QCOMPARE(keyed->command_count(cmd::AUTH), 1);

    // A key that is no number is refused before connecting, without quoting the key.
    Json bad = keyed.entry;
    bad["password"] = "12ab34";
    const QString refused = outcome([&] { DeviceConnection s(bad, false, kTimeout); });
    QVERIFY2(refused.startsWith(QLatin1String("validation: ")) && !refused.contains(QLatin1String("12ab34")),
             qPrintable(refused));
    // Still the one CONNECT of the scope before: the key is converted to a number before any
    // connection is made.
    QCOMPARE(keyed->command_count(cmd::CONNECT), 1);
}

void ConnectionTest::udp_entry_uses_udp()
{
    Terminal t = start_terminal(Json::object(), Json{{"force_udp", true}});
    t->clear_received();
    device_connection(
        t.entry, true, [](ZKConnection &c) { c.get_serialnumber(); }, kTimeout);
    // The loop below would pass on an empty list, so there must be something to check. The scope
    // is a write scope, so the disable and the enable have to go over UDP as well.
    QVERIFY(!t->received().isEmpty());
    for (const auto &r : t->received())
        QVERIFY(r.udp);
    QVERIFY(t->device_enabled());
}

void ConnectionTest::reader_choice_by_platform_data()
{
    QTest::addColumn<QString>("platform"); // "-" removes the option, so the platform query fails
    QTest::addColumn<bool>("buffered");
    // The match is a search within the platform name, so text before and after AK3750 does not
    // matter.
    QTest::newRow("AK3750 inside the name") << "ZAK3750_TFT" << true;
    QTest::newRow("exact letter case only") << "ak3750" << false;
    QTest::newRow("empty platform") << "" << false;
    QTest::newRow("platform query fails") << "-" << false;
}

void ConnectionTest::reader_choice_by_platform()
{
    QFETCH(QString, platform);
    QFETCH(bool, buffered);
    // Serve the 22-byte layout only when the buffered reader is expected; a terminal that is not
    // AK3750 keeps its ordinary layout whatever the program asks.
    Json fixture = ak_fixture(buffered ? platform : QStringLiteral("ZMM220"));
    Terminal t = start_terminal(fixture);
    QCOMPARE(t->attendance_record_size() == 22, buffered);
    // A removed option makes the query fail, while an empty one succeeds with empty text. Both
    // must lead to the ordinary reader and neither may fail the read.
    if (platform == QLatin1String("-"))
        t->remove_option(QStringLiteral("~Platform"));
    else
        t->set_option(QStringLiteral("~Platform"), platform);
    std::vector<Json> records;
    device_connection(
        t.entry, false, [&](ZKConnection &c) { records = to_records(read_attendance_records(c, t.entry)); }, kTimeout);
    QCOMPARE(records.size(), size_t(2));
    QCOMPARE(QString::fromStdString(records[1]["timestamp"].get<std::string>()), QStringLiteral("2024-03-15 17:02:03"));
    // Each reader understands only its own layout, so two whole records prove which one ran.
    QCOMPARE(records[0]["status"].get<int>(), 1);
    QCOMPARE(records[1]["punch"].get<int>(), 1);
}

// The records are made from the compact log; across days, months and a leap day they are those
// the client's Attendance form gives.
void ConnectionTest::records_of_a_whole_log_match_the_attendance_form()
{
    Json fixture = Json::object();
    fixture["users"] = Json::array({user_json(1, "7", "A"), user_json(2, "1001", "B")});
    Terminal t = start_terminal(fixture);
    // The log starts late in the evening of 27 February in a leap year, so it soon passes
    // midnight, then 29 February, then the change of month.
    t->generate_attendance(500, QDateTime(QDate(2024, 2, 27), QTime(22, 59, 58)), 1237);
    std::vector<Json> records;
    std::vector<Json> expected;
    device_connection(
        t.entry, false,
        [&](ZKConnection &c) {
            records = to_records(read_attendance_records(c, t.entry));
            const QString serial = c.get_serialnumber();
            // The expected list goes the longer way, through one Attendance object per punch, over
            // the same session and the same log.
            for (const Attendance &a : c.get_attendance_strict())
                expected.push_back(attendance_dict(a, t.entry, serial).to_json());
        },
        kTimeout);
    QCOMPARE(records.size(), size_t(500));
    // Comparing the dumped text covers all fields and the order of the records in one step.
    QCOMPARE(dump(Json(records)), dump(Json(expected)));
}

void ConnectionTest::records_take_entry_and_serial()
{
    Json fixture = Json::object();
    fixture["user_record_size"] = 28;
    // The uid (3) and the code ("42") differ on purpose: the record must carry the code, and a
    // mix-up of the two would show.
    fixture["users"] = Json::array({user_json(3, "42", "A")});
    fixture["attendance"] = Json::array(
        {{{"uid", 3}, {"user_id", "42"}, {"timestamp", "2024-01-02 03:04:05"}, {"status", 2}, {"punch", 4}}});
    Terminal t = start_terminal(fixture, Json{{"name", "ورودی"}});
    std::vector<Json> records;
    device_connection(
        t.entry, false,
        [&](ZKConnection &c) { records = to_records(read_attendance_records(c, t.entry, Json::object())); }, kTimeout);
    QCOMPARE(records.size(), size_t(1));
    // The first four values come from the punch, the serial number from the session, and the
    // address and name from the entry. The uid does not appear in the record.
    const Json expected = {{"user_id", "42"},
                           {"timestamp", "2024-01-02 03:04:05"},
                           {"status", 2},
                           {"punch", 4},
                           {"serial_number", "SIM0001"},
                           {"device_ip", "127.0.0.1"},
                           {"device_name", "ورودی"}};
    QCOMPARE(dump(records[0]), dump(expected));
}

// An empty serial number is refused as soon as there is a punch to label with it. This is tried
// first on attendance_dict alone, then on a whole read.
void ConnectionTest::serial_rules()
{
    Attendance punch{QStringLiteral("7"), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)), 1, 0, 7};
    QCOMPARE(outcome([&] {
                 attendance_dict(punch, Json{{"ip", "1.2.3.4"}, {"name", "n"}}, QString());
             }),
             QStringLiteral("validation: شماره سریال دستگاه دریافت نشده است"));

    Terminal t = start_terminal(ak_fixture(QStringLiteral("ZMM220")));
    // The option is still there but empty: the query succeeds and the value is what gets refused.
    // Removing the option further down makes the query itself fail.
    t->set_option(QStringLiteral("~SerialNumber"), QString());
    // Reads the log afresh on each call, so the same steps can be repeated after the simulator's
    // state has been changed.
    const auto read = [&] {
        return outcome([&] {
            device_connection(
                t.entry, false, [&](ZKConnection &c) { read_attendance_records(c, t.entry); }, kTimeout);
        });
    };
    QCOMPARE(read(), QStringLiteral("validation: شماره سریال دستگاه دریافت نشده است"));
    t->set_attendance({});
    QCOMPARE(read(), QStringLiteral("ok")); // an empty serial without punches is no failure
    t->remove_option(QStringLiteral("~SerialNumber"));
    QVERIFY(read().startsWith(QLatin1String("operational: "))); // unreadable serial: the client's failure
}

// The class with Q_OBJECT is declared in a .cpp, so its moc output has to be included after it in
// the same source.
MOVRA_TEST_GUILESS_MAIN(ConnectionTest)
#include "test_bridge_connection.moc"
