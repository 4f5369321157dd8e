// The sync worker and the clock step against the terminal simulator (normal, AK3750 and
// UDP-only terminals) and the cloud simulator, all in-process on loopback with short time-outs.
#include "bridge/buffered_attendance.h"
#include "bridge/device_connection.h"
#include "core/persian_digits.h"
#include "sync/set_time_worker.h"
#include "sync/sync_worker.h"
#include "tests/support/test_main.h"
#include "tests/terminal-simulator/strict_check.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <algorithm>
#include <ctime>
#include <memory>

using namespace movra;

namespace {

// Drives real worker threads and judges them by three kinds of evidence: the signals they emit,
// the requests the cloud simulator recorded and the commands the terminal simulators received.
// Many tests build a terminal from terminal_fixture(), wrap its port in entry() and config_with(),
// and run one cycle through run_once(), which returns a Report. Tests that must act while a worker
// runs build it themselves and call collect(), start() and finish(), in that order. init() makes a
// cloud that expects this token, and config_with() sends the same one. The later tests run the
// clock step alone through SetTimeWorker.
const QString token = QStringLiteral("org-token");
const QString ok_status = QStringLiteral("همگامسازی موفق");
const QString done_line = QStringLiteral("✅ همگامسازی تکمیل شد");

QString error_status(int count)
{
    // U+06F0 is the Persian zero and the other digits follow it in order, so count 1 gives U+06F1,
    // ۱. The result is a single character, which holds for 0 to 9; a test with ten or more failing
    // terminals needs a real number conversion here.
    return QStringLiteral("همگامسازی با خطا در %1 دستگاه؛ گزارش فعالیتها را ببینید")
        .arg(QString(QChar(0x06F0 + count)));
}

// Punches of personnel codes 7, 3 and 7, in that order.
Json terminal_fixture(const QString &serial)
{
    // Expected texts and numbers throughout the tests rest on this data: three punches by two
    // people give "۳ رکورد برای ۲ کاربر", and code 7 coming first puts its group before 3 in the
    // upload. The clock starts in 2022, far from the 2024 times the cloud hands out, so a clock
    // that was set and one that was left alone are easy to tell apart.
    return Json{{"options", {{"~SerialNumber", to_std(serial)}}},
                {"clock", "2022-05-05 10:00:00"},
                {"users", Json::array({{{"uid", 1}, {"user_id", "7"}, {"name", "علی رضایی"}},
                                       {{"uid", 2}, {"user_id", "3"}, {"name", "مریم احمدی"}}})},
                {"attendance",
                 Json::array({
                     {{"uid", 1}, {"user_id", "7"}, {"timestamp", "2024-03-01 08:00:00"}, {"status", 1}, {"punch", 0}},
                     {{"uid", 2}, {"user_id", "3"}, {"timestamp", "2024-03-01 08:05:00"}, {"status", 15}, {"punch", 0}},
                     {{"uid", 1}, {"user_id", "7"}, {"timestamp", "2024-03-01 17:00:00"}, {"status", 1}, {"punch", 1}},
                 })}};
}

Json entry(const QString &name, quint16 port, bool force_udp = false)
{
    // The simulators share the loopback address, so the port is what tells one terminal from
    // another. The serial is left empty; one that shows up in a log line or an upload was
    // therefore read from the terminal. Tests overwrite single members when they need an entry
    // that is disabled or faulty.
    return Json{{"name", to_std(name)}, {"ip", "127.0.0.1"},      {"port", port},        {"password", 0},
                {"enabled", true},      {"force_udp", force_udp}, {"encoding", "UTF-8"}, {"serial", ""}};
}

Json config_with(const Json &devices)
{
    // sync.enabled is false and sync.parallel is absent: tests of the repeating mode switch the
    // first on, and tests that depend on the order of turns set the second.
    return Json{{"devices", devices},
                // Never contacted: the upload and the clock step use the built-in base URL.
                {"server", {{"url", "http://192.0.2.1"}, {"token", to_std(token)}}},
                {"sync", {{"enabled", false}, {"interval_minutes", 10}}}};
}

SyncLimits short_limits()
{
    // Kept small so that terminals meant to fail do so within seconds. Tests about waiting change
    // single fields of the copy they get.
    SyncLimits l;
    l.terminal_timeout_s = 5;
    l.upload_connect_s = 5;
    l.upload_read_s = 10;
    l.clock = ClockLimits{5, 5, 10};
    l.busy_wait_s = 1; // a terminal held throughout is left out after a short wait
    return l;
}

quint16 closed_port()
{
    QTcpServer s;
    // Port 0 lets the system pick a free port. Once the server is closed nobody listens on that
    // number, so a connect on loopback is refused at once and does not run into a time-out, which
    // keeps the tests with a dead terminal quick.
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

// Everything a worker reported, collected on the test's thread as the window would get it.
struct Report {
    // lines, stamps and arrivals are appended together in collect(), so one index names the same
    // line in all three. Code that adds to one must add to the others, or the time comparisons
    // pair a line with another line's times.
    QStringList lines;
    QList<QDateTime> stamps;   // as the line carried it (invalid: it went out as it happened)
    QList<QDateTime> arrivals; // when the line reached the test's thread
    // Text and error flag, in the order they were shown. Tests that judge a whole cycle look at
    // the last pair, which is its verdict.
    QList<QPair<QString, bool>> statuses;
    QList<QPair<QString, QString>> serials; // ("ip:port", serial)
    int count(const QString &line) const { return lines.count(line); }
    bool has_prefix(const QString &prefix) const
    {
        // For lines whose tail is not known beforehand, such as a failure text from the network;
        // count() above needs the whole line.
        for (const auto &l : lines)
            if (l.startsWith(prefix))
                return true;
        return false;
    }
};

void collect(SyncWorker &w, QObject &ctx, Report &r)
{
    // ctx lives on the test's thread while the signals come from the worker's, so the calls are
    // queued and r is touched by one thread alone. They run when the test spins its event loop or
    // calls finish(). Connect before start(), or the first lines can be lost, and keep r alive
    // longer than ctx, whose end drops the connections.
    QObject::connect(&w, &SyncWorker::log_signal, &ctx, [&r](const QString &l, const QDateTime &when) {
        r.lines << l;
        r.stamps << when;
        // Taken when the queued call runs, not when the line was logged, so it can never be
        // earlier than the stamp the line carries.
        r.arrivals << QDateTime::currentDateTime();
    });
    QObject::connect(&w, &SyncWorker::status_signal, &ctx, [&r](const QString &t, bool e) {
        r.statuses.append({t, e});
    });
    QObject::connect(&w, &SyncWorker::serial_updated, &ctx, [&r](const QString &ip, int port, const QString &s) {
        r.serials.append({ip + QLatin1Char(':') + QString::number(port), s});
    });
}

void finish(QThread &w, QSignalSpy &finished, int ms)
{
    // QThread::wait, not the spy's: the spy records in the worker's thread, so a finish between
    // a look at the spy and its wait would be missed.
    QVERIFY(w.wait(ulong(ms)));
    // The spy was written to from the worker's thread. It is read after wait() has returned, when
    // that thread is over and cannot change it any more.
    QCOMPARE(finished.size(), 1);
    // wait() blocks without running the event loop, so a Report read after finish() would lack its
    // last lines, or all of them, if the queue were not emptied here.
    QCoreApplication::sendPostedEvents(); // lines queued before the thread's end
}

// Terminals run strict: the test fails when one saw a protocol fault of the client.
sim_test::StrictTerminal start_terminal(const Json &fixture)
{
    sim_test::StrictTerminal t(new sim::TerminalSimulator(fixture));
    // A terminal that cannot listen comes back null. Callers test it with QVERIFY before they use
    // its port, because a failed check in the test function ends the test, while one in this
    // helper would end the helper alone.
    if (!t->start())
        return nullptr;
    return t;
}

QStringList member_names(const Json &obj)
{
    // Follows the object's own member order. The tests expect "7" before "3" from it, so they rely
    // on Json keeping members as they were inserted and not sorting them by name.
    QStringList names;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        names << to_q(it.key());
    return names;
}

} // namespace

// QtTest runs the private slots one after another on a single instance, so data_dir serves the
// whole run. A slot whose name ends in _data supplies the rows for the slot of the same name
// without the ending, which then runs once for each row.
class SyncWorkerTest : public QObject {
    Q_OBJECT

    QTemporaryDir data_dir;
    // Null between tests: init() makes it and cleanup() drops it, so request counts and scripted
    // replies start from nothing in each test and each data row.
    std::unique_ptr<sim::CloudSimulator> cloud;

    Report run_once(const Json &config, SyncLimits limits = short_limits())
    {
        // The order of the locals makes the worker go first at the end, then ctx with its
        // connections; r, which those connections write to, outlasts both. The worker is gone when
        // this returns, so a test that needs last_cycle() or has to act during the run builds its
        // own.
        Report r;
        QObject ctx;
        // true selects once mode: the thread ends by itself after one cycle, which finish()
        // depends on.
        SyncWorker w(config, true, cloud->base_url(), limits);
        collect(w, ctx, r);
        QSignalSpy finished(&w, &QThread::finished);
        w.start();
        finish(w, finished, 60000);
        return r;
    }

private slots:
    void init()
    {
        QVERIFY(data_dir.isValid());
        // Files looked up through APPDATA land in the temporary folder and stay out of the real
        // profile. This has to be set before a worker or a connection is built.
        qputenv("APPDATA", data_dir.path().toUtf8());
        cloud = std::make_unique<sim::CloudSimulator>(token);
        cloud->start();
    }
    void cleanup() { cloud.reset(); }

    // A cancel that comes while a terminal's upload is on its way: the upload ends and is
    // reported, the clock step and the next terminal do not start, and the end says which
    // terminal's punches were sent and which were not.
    void cancel_during_an_upload_finishes_it_and_stops()
    {
        auto first = start_terminal(terminal_fixture("CANC001"));
        auto second = start_terminal(terminal_fixture("CANC002"));
        QVERIFY(first && second);
        Json config = config_with(Json::array(
            {entry(QStringLiteral("دفتر"), first->port()), entry(QStringLiteral("انبار"), second->port())}));
        // One slot keeps the second terminal from starting before the cancel arrives. Side by side
        // it could already be connected, and the CONNECT count of 0 below would not hold.
        config["sync"]["parallel"] = 1;
        Report r;
        QObject ctx;
        SyncWorker w(config, true, cloud->base_url(), short_limits());
        collect(w, ctx, r);
        // Runs when the upload request reaches the simulator, so the cancel is tied to the upload
        // itself and not to a sleep that might be too short or too long. Other requests pass
        // through without effect.
        cloud->set_request_hook([&w](const sim::CloudRequest &request) {
            if (request.action == QLatin1String("sendAtt"))
                w.cancel();
        });
        QSignalSpy finished(&w, &QThread::finished);
        w.start();
        finish(w, finished, 60000);
        // The hook holds a reference to w, a local. It is taken out here because cloud outlives
        // this function.
        cloud->set_request_hook({});

        QCOMPARE(cloud->request_count(QStringLiteral("sendAtt")), 1);
        QCOMPARE(cloud->request_count(QStringLiteral("getTime")), 0);
        QCOMPARE(second->command_count(sim::cmd::CONNECT), 0);
        QCOMPARE(r.count(QStringLiteral("✅ ارسال موفق ۳ رکورد برای ۲ کاربر")), 1);
        QCOMPARE(r.count(QStringLiteral(
                     "⚠️ [دفتر] همگامسازی لغو شد؛ ساعت دستگاه تنظیم نشد")),
                 1);
        QCOMPARE(r.count(QStringLiteral("⏹️ همگامسازی دستی لغو شد")), 1);
        QCOMPARE(r.count(QStringLiteral("✅ ارسال شد: [دفتر] ۳ تردد")), 1);
        QCOMPARE(r.count(QStringLiteral("⚠️ ارسال نشد: [انبار]")), 1);
        QCOMPARE(r.count(QStringLiteral("✅ همگامسازی تکمیل شد")), 0);
        // The totals cover the terminals whose punches arrived: 1 of 2, with 3 punches. Losing its
        // clock step does not take the first terminal out of that count.
        QCOMPARE(r.statuses.last().first, QStringLiteral("همگامسازی لغو شد؛ ترددهای ۱ از ۲ دستگاه ارسال شد (۳ تردد)"));
        QCOMPARE(w.last_cycle().size(), size_t(2));
        // Cancelled is said of a terminal whose turn never came. The first one delivered its
        // punches before the cycle stopped, so it does not carry the mark although its clock was
        // not set.
        QVERIFY(!w.last_cycle()[0].cancelled);
        QVERIFY(w.last_cycle()[1].cancelled && !w.last_cycle()[1].connected);
    }

    // Each terminal's turn leaves one history row: reachable, counts, clock step, outcome and the
    // failure's message; progress counts the terminals done.
    void cycle_leaves_history_rows_and_progress()
    {
        auto terminal = start_terminal(terminal_fixture("HIST001"));
        QVERIFY(terminal);
        cloud->set_time("HIST001", "2024-03-01 08:30:00");
        const quint16 dead = closed_port();
        auto history = std::make_shared<SyncHistory>(data_dir.filePath("bridge.sqlite3"));
        const Json config = config_with(
            Json::array({entry(QStringLiteral("دفتر"), terminal->port()), entry(QStringLiteral("انبار"), dead)}));
        Report r;
        QObject ctx;
        SyncWorker w(config, true, cloud->base_url(), short_limits());
        collect(w, ctx, r);
        // Handed over before start(), since rows are written while the cycle runs. The test keeps
        // its own share of the pointer and reads the rows once the thread has ended.
        w.set_history(history);
        // Progress must be known to Qt's meta-type system before it can travel through a queued
        // connection between threads; without that the steps would not be delivered.
        register_progress_type();
        QList<Progress> steps;
        QObject::connect(&w, &SyncWorker::progress_signal, &ctx, [&steps](const Progress &p) { steps << p; });
        QSignalSpy finished(&w, &QThread::finished);
        // A second of slack, so that a start time stored without its milliseconds still compares
        // as not earlier than this moment.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        w.start();
        finish(w, finished, 60000);

        // Two terminals give three reports: 0 of 2 at the start, then one more as each terminal is
        // done.
        QCOMPARE(steps.size(), 3);
        QCOMPARE(steps[0].done, 0);
        QCOMPARE(steps[0].total, 2);
        QCOMPARE(steps[0].step, QStringLiteral("[دفتر]"));
        // Side by side the terminal in turn is the one not done yet, whichever finished first.
        QCOMPARE(steps[1].done, 1);
        QVERIFY(steps[1].step == QStringLiteral("[انبار]") || steps[1].step == QStringLiteral("[دفتر]"));
        QCOMPARE(steps[2].done, 2);

        const auto good = history->last_attempt({"127.0.0.1", terminal->port()});
        QVERIFY(good);
        QCOMPARE(good->name, QStringLiteral("دفتر"));
        QCOMPARE(good->serial, QStringLiteral("HIST001"));
        QVERIFY(good->reachable);
        QCOMPARE(good->punches_read, 3);
        QCOMPARE(good->punches_sent, 3);
        QCOMPARE(good->clock_step, ClockStepOutcome::ok);
        QCOMPARE(good->outcome, SyncOutcome::ok);
        QVERIFY(good->started >= before && good->started <= good->ended);

        const auto bad = history->last_attempt({"127.0.0.1", dead});
        QVERIFY(bad);
        QVERIFY(!bad->reachable);
        QCOMPARE(bad->punches_sent, 0);
        QCOMPARE(bad->outcome, SyncOutcome::failed);
        QVERIFY2(bad->message.startsWith(QStringLiteral("[انبار] خطا: ")), qPrintable(bad->message));
        // A failed turn is an attempt but no success: last_attempt() finds it while last_success()
        // stays empty.
        QVERIFY(!history->last_success({"127.0.0.1", dead}));
        QCOMPARE(int(history->last_attempts().size()), 2);
    }

    void uploads_grouped_body_then_sets_clock()
    {
        auto terminal = start_terminal(terminal_fixture("SYNC001"));
        QVERIFY(terminal);
        cloud->set_time("SYNC001", "2024-03-01 08:30:00");
        const QString name = QStringLiteral("دفتر مرکزی");
        // Once mode runs although sync.enabled is false.
        const Report r = run_once(config_with(Json::array({entry(name, terminal->port())})));

        const QString t = QStringLiteral("[") + name + QStringLiteral("]");
        QCOMPARE(r.lines.size(), 12);
        QVERIFY(r.lines[0].startsWith(QStringLiteral("🔄 شروع همگامسازی - ")));
        // The time in Persian digits, as every time on screen.
        QVERIFY(QTime::fromString(ascii_digits(r.lines[0].section(QStringLiteral(" - "), 1)), "HH:mm:ss").isValid());
        // The serial appears twice because the clock step opens a connection of its own after the
        // upload and reads the serial again, which it then sends to the cloud with its time
        // request.
        QCOMPARE(r.lines.mid(1), (QStringList{
                                     "📱 تعداد دستگاههای فعال: ۱",
                                     "✅ " + t + " اتصال موفق",
                                     "🔢 " + t + " سریال: SYNC001",
                                     "🖥️ " + t + " platform: ZMM220_TFT",
                                     "📊 " + t + " records=۳",
                                     "✅ ارسال موفق ۳ رکورد برای ۲ کاربر",
                                     "🔌 " + t + " در حال اتصال...",
                                     "🔢 " + t + " سریال: SYNC001",
                                     "⏰ " + t + " دریافت زمان از سرور...",
                                     "✅ " + t + " زمان با موفقیت تنظیم شد: 2024-03-01 08:30:00",
                                     done_line,
                                 }));
        QCOMPARE(r.statuses, (QList<QPair<QString, bool>>{{"در حال همگامسازی...", false}, {ok_status, false}}));
        // Two serial lines but one signal: the reading in the clock step is logged without being
        // announced a second time.
        QCOMPARE(r.serials,
                 (QList<QPair<QString, QString>>{{QStringLiteral("127.0.0.1:%1").arg(terminal->port()), "SYNC001"}}));

        const auto uploads = cloud->requests("sendAtt");
        QCOMPARE(uploads.size(), 1);
        const sim::CloudRequest &up = uploads.first();
        QCOMPARE(up.headers.value("token"), token);
        QVERIFY(up.content_type.startsWith("application/json"));
        QCOMPARE(up.headers.value("accept"), QStringLiteral("application/json"));
        QCOMPARE(member_names(up.body), QStringList{"data"});
        const Json &data = up.body["data"];
        // Groups stand in the order of first appearance. The punches come as 7, 3, 7, so the group
        // of 7 opens first and takes the third punch too, which leaves two records under 7 and one
        // under 3.
        QCOMPARE(member_names(data), (QStringList{"7", "3"}));
        QCOMPARE(data["7"].size(), size_t(2));
        QCOMPARE(data["3"].size(), size_t(1));
        const Json &first = data["7"][0];
        // The order of the members is part of the check; the tests of upload_body() further down
        // hold the text to the document's order byte by byte.
        QCOMPARE(member_names(first),
                 (QStringList{"user_id", "timestamp", "status", "punch", "device_ip", "device_name", "serial_number"}));
        QCOMPARE(first, (Json{{"user_id", "7"},
                              {"timestamp", "2024-03-01 08:00:00"},
                              {"status", 1},
                              {"punch", 0},
                              {"device_ip", "127.0.0.1"},
                              {"device_name", to_std(name)},
                              {"serial_number", "SYNC001"}}));
        QCOMPARE(data["7"][1]["timestamp"], Json("2024-03-01 17:00:00"));
        QCOMPARE(data["7"][1]["punch"], Json(1));
        QCOMPARE(data["3"][0]["status"], Json(15));

        const auto times = cloud->requests("getTime");
        QCOMPARE(times.size(), 1);
        // The time request is a form and not JSON. Its raw bytes are compared, so the order of the
        // fields and their encoding are covered as well.
        QCOMPARE(times.first().raw_body,
                 QStringLiteral("ip=127.0.0.1&port=%1&connect_key=0&serial=SYNC001").arg(terminal->port()).toUtf8());
        QCOMPARE(times.first().headers.value("token"), token);
        // Time passes between the set command and this check, so two minutes are allowed. A clock
        // left at its 2022 start value would be off by more than a year.
        QVERIFY(qAbs(terminal->clock().secsTo(QDateTime(QDate(2024, 3, 1), QTime(8, 30)))) < 120);
        // The worker never takes the terminal out of service, and leaves it in service.
        QCOMPARE(terminal->command_count(sim::cmd::DISABLEDEVICE), 0);
        QVERIFY(terminal->device_enabled());
        // The worker's thread can end before the simulator has dealt with the disconnect, so the
        // count is polled. Reaching 0 shows that the sync connection and the clock connection were
        // both closed.
        QTRY_COMPARE_WITH_TIMEOUT(terminal->session_count(), 0, 30000);
    }

    void unreadable_serial_uploads_null()
    {
        Json fixture = terminal_fixture("X");
        // With null here the serial cannot be read, as the warning below shows. The upload goes
        // ahead all the same and carries a JSON null as serial_number, not an empty text.
        fixture["options"]["~SerialNumber"] = nullptr;
        auto terminal = start_terminal(fixture);
        QVERIFY(terminal);
        const Report r = run_once(config_with(Json::array({entry("A", terminal->port())})));
        QVERIFY(r.has_prefix("⚠️ [A] نتوانستیم سریال را دریافت کنیم: "));
        QVERIFY(r.serials.isEmpty());
        const auto uploads = cloud->requests("sendAtt");
        QCOMPARE(uploads.size(), 1);
        for (const auto &item : uploads.first().body["data"].items())
            for (const Json &rec : item.value())
                QVERIFY(rec["serial_number"].is_null());
        QCOMPARE(r.count("✅ ارسال موفق ۳ رکورد برای ۲ کاربر"), 1);
        // The clock step cannot read the serial either; that is this terminal's failure.
        QVERIFY(r.has_prefix("❌ [A] خطا: "));
        // The time request carries the serial, so the clock step gives up before it asks the
        // cloud. The terminal thus logs a successful upload and still ends the cycle with an error
        // status.
        QCOMPARE(cloud->request_count("getTime"), 0);
        QCOMPARE(r.statuses.last(), qMakePair(error_status(1), true));
    }

    // A failed upload is logged, counts as the terminal's failure, and the clock step still runs.
    void failed_upload_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("upload_lines");
        // Compared both with the time requests at the cloud and with the set-clock commands at the
        // terminal. It is 0 in the row without a token, because the time request needs the token
        // too.
        QTest::addColumn<int>("time_requests");
        // Not every 2xx status is a success: 201 is reported as a server error, with the status on
        // one line and the answer's text on the next.
        QTest::newRow("status 201") << "201" << QStringList{"❌ خطای سرور: 201", "❌ خطای سرور: created"} << 1;
        QTest::newRow("connection dropped") << "drop" << QStringList{"❌ خطا در ارسال: "} << 1;
        // A redirect is not followed and has no body: one line, not an empty quote after it.
        QTest::newRow("redirect") << "302" << QStringList{"❌ خطای سرور: 302"} << 1;
        QTest::newRow("no token in the configuration")
            << "token" << QStringList{"❌ خطا در ارسال: توکن سرور تنظیم نشده است"} << 0;
    }
    void failed_upload()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, upload_lines);
        QFETCH(int, time_requests);
        auto terminal = start_terminal(terminal_fixture("S201"));
        QVERIFY(terminal);
        Json config = config_with(Json::array({entry("A", terminal->port())}));
        sim::ScriptedReply reply;
        reply.status = 201;
        reply.body = "created";
        reply.content_type = "text/plain";
        reply.drop = fault == "drop";
        if (fault == "302") {
            reply.status = 302;
            reply.body.clear();
        }
        // This row scripts no reply, as its failure comes from the configuration and not from the
        // cloud.
        if (fault == "token")
            config["server"].erase("token");
        else
            cloud->script("sendAtt", reply);
        const Report r = run_once(config);
        // indexOf() gives -1 when the line is absent, and the added 1 turns that into 0, which the
        // check refuses. Otherwise at points to the line right after the record count, where the
        // lines of the upload begin.
        int at = r.lines.indexOf("📊 [A] records=۳") + 1;
        QVERIFY(at > 0);
        for (const QString &line : upload_lines) {
            // Compared by prefix, because the row for the dropped connection leaves the network's
            // own error text open.
            QVERIFY2(r.lines.value(at).startsWith(line), qPrintable(r.lines.value(at)));
            ++at;
        }
        // The line after the expected ones must already belong to the clock step. This is what
        // catches a surplus upload line, such as an empty quote after the 302.
        QCOMPARE(r.lines.value(at), QStringLiteral("🔌 [A] در حال اتصال..."));
        QCOMPARE(cloud->request_count("getTime"), time_requests);
        QCOMPARE(terminal->command_count(sim::cmd::SET_TIME), time_requests);
        QCOMPARE(r.count(done_line), 1);
        QCOMPARE(r.statuses.last(), qMakePair(error_status(1), true));
    }

    // A failed upload's answer body is quoted in one line of at most 300 characters.
    void failed_upload_quotes_one_line_of_the_answer()
    {
        auto terminal = start_terminal(terminal_fixture("S202"));
        QVERIFY(terminal);
        sim::ScriptedReply reply;
        reply.status = 502;
        // Line breaks near the start and far more than 300 characters, so the answer has to be
        // both folded and cut.
        reply.body = "<html>\n<body>\n<h1 style=\"color:#0a0\">" + QByteArray(2000, 'x') + "</h1>\n</body></html>";
        reply.content_type = "text/html";
        cloud->script("sendAtt", reply);
        const Report r = run_once(config_with(Json::array({entry("A", terminal->port())})));
        const int at = r.lines.indexOf("❌ خطای سرور: 502") + 1;
        QVERIFY(at > 0);
        const QString quoted = r.lines.value(at);
        const QString prefix = QStringLiteral("❌ خطای سرور: ");
        QVERIFY2(quoted.startsWith(prefix + "<html> <body> <h1"), qPrintable(quoted.left(80)));
        QVERIFY(!quoted.contains(QLatin1Char('\n')));
        QVERIFY2(quoted.size() - prefix.size() <= 300, qPrintable(QString::number(quoted.size())));
        // The cut is marked with U+2026, and that character counts towards the 300.
        QVERIFY(quoted.endsWith(QChar(0x2026)));
    }

    void empty_log_gives_no_upload_and_no_clock_step()
    {
        Json fixture = terminal_fixture("E1");
        fixture["attendance"] = Json::array();
        auto terminal = start_terminal(fixture);
        QVERIFY(terminal);
        const Report r = run_once(config_with(Json::array({entry("A", terminal->port())})));
        const int at = r.lines.indexOf("📊 [A] records=۰");
        QVERIFY(at > 0);
        QCOMPARE(r.lines.value(at + 1), QStringLiteral("⚠️ [A] هیچ رکوردی دریافت نشد"));
        QCOMPARE(r.lines.value(at + 2), done_line);
        // request_count() without a name counts requests of any action, so neither an upload nor a
        // time request was made. An empty log ends the terminal's turn early and still counts as a
        // success.
        QCOMPARE(cloud->request_count(), 0);
        QCOMPARE(r.statuses.last(), qMakePair(ok_status, false));
    }

    void no_active_terminal_data()
    {
        // The configuration travels as text, since a test column needs a type that Qt's meta-type
        // system knows; the test parses it back.
        QTest::addColumn<QByteArray>("config");
        Json disabled = entry("A", 4370);
        disabled["enabled"] = false;
        QTest::newRow("only a disabled terminal")
            << QByteArray::fromStdString(config_with(Json::array({disabled})).dump());
        // The key is removed, not left empty: a configuration without a terminal list has to
        // behave like one in which nothing is enabled.
        Json no_list = config_with(Json::array());
        no_list.erase("devices");
        QTest::newRow("no terminal list") << QByteArray::fromStdString(no_list.dump());
    }
    void no_active_terminal()
    {
        QFETCH(QByteArray, config);
        const Report r = run_once(Json::parse(config.toStdString()));
        QCOMPARE(r.lines.size(), 2);
        QVERIFY(r.lines[0].startsWith(QStringLiteral("🔄 شروع همگامسازی - ")));
        QCOMPARE(r.lines[1], QStringLiteral("⚠️ هیچ دستگاه فعالی وجود ندارد"));
        // Nothing to do is neither success nor failure: the status goes back to the ready text
        // with the error flag off.
        QCOMPARE(r.statuses.last(), qMakePair(QStringLiteral("آماده"), false));
        QCOMPARE(cloud->request_count(), 0);
    }

    void set_time_false_skips_clock_step()
    {
        auto terminal = start_terminal(terminal_fixture("NT1"));
        QVERIFY(terminal);
        Json config = config_with(Json::array({entry("A", terminal->port())}));
        // Without this key the clock step runs, as in the tests above, so an explicit false is
        // needed to turn it off. The 🔌 line opens the clock step; its absence below shows that no
        // second connection was tried.
        config["sync"]["set_time"] = false;
        const Report r = run_once(config);
        QCOMPARE(cloud->request_count("sendAtt"), 1);
        QCOMPARE(cloud->request_count("getTime"), 0);
        QVERIFY(!r.has_prefix("🔌 "));
        QCOMPARE(terminal->command_count(sim::cmd::SET_TIME), 0);
        QCOMPARE(r.statuses.last(), qMakePair(ok_status, false));
    }

    // A UDP-only terminal is reached through its entry's force_udp, by the sync connection and by
    // the clock step; the same terminal without force_udp fails, and so does the cycle's status.
    void udp_terminal_and_one_failure_of_two()
    {
        Json fixture = terminal_fixture("UDP1");
        fixture["transport"] = "udp";
        auto terminal = start_terminal(fixture);
        QVERIFY(terminal);
        cloud->set_time("UDP1", "2024-03-01 08:30:00");
        // Both entries point to the same simulator and port. Apart from the name force_udp is
        // their one difference, so the second entry's failure comes from the transport.
        const Report r = run_once(
            config_with(Json::array({entry("U", terminal->port(), true), entry("TCP", terminal->port(), false)})));
        QCOMPARE(r.count("✅ [U] اتصال موفق"), 1);
        QCOMPARE(r.count("✅ [U] زمان با موفقیت تنظیم شد: 2024-03-01 08:30:00"), 1);
        QCOMPARE(cloud->attendance("UDP1").size(), 3);
        QVERIFY(r.has_prefix("❌ [TCP] خطا: "));
        QCOMPARE(r.count("✅ [TCP] اتصال موفق"), 0);
        QCOMPARE(r.count(done_line), 1);
        QCOMPARE(r.statuses.last(), qMakePair(error_status(1), true));
    }

    void ak3750_terminal_uses_buffered_reader()
    {
        Json fixture = terminal_fixture("AK1");
        // The platform name decides how the log is read: one with AK3750 in it leads to the
        // buffered reader and its own log lines, while the ZMM220_TFT of the plain fixture does
        // not.
        fixture["options"]["~Platform"] = "ZEM600_AK3750_TFT";
        fixture["attendance"].push_back(Json{{"uid", 2}, {"user_id", "3"}, {"raw_time", 0}}); // year 2000
        auto terminal = start_terminal(fixture);
        QVERIFY(terminal);
        const Report r = run_once(config_with(Json::array({entry("AK", terminal->port())})));
        const int at = r.lines.indexOf("🖥️ [AK] platform: ZEM600_AK3750_TFT");
        QVERIFY(at > 0);
        // Four records are read and the one with raw time 0 is dropped as invalid, so 4 - 1 = 3
        // are uploaded. Code 3 still has its valid punch, which is why the upload counts two
        // people.
        QCOMPARE(r.lines.mid(at + 1, 5), (QStringList{"📡 [AK] در حال خواندن داده...", "📊 [AK] ۴ رکورد",
                                                      "⚠️ [AK] ۱ رکورد نامعتبر",
                                                      "📊 [AK] دریافت ۳ رکورد", "✅ ارسال موفق ۳ رکورد برای ۲ کاربر"}));
        // Shows that the buffered path was really taken, and that the read was not started a
        // second time.
        QCOMPARE(terminal->command_count(sim::cmd::PREPARE_BUFFER), 1);
        const Json data = cloud->requests("sendAtt").first().body["data"];
        QCOMPARE(member_names(data), (QStringList{"7", "3"}));
        QCOMPARE(r.statuses.last(), qMakePair(ok_status, false));
    }

    // A failed buffered read looks like an empty log to the cycle, but the status tells.
    void failed_buffered_read_is_reported()
    {
        Json fixture = terminal_fixture("AK2");
        fixture["options"]["~Platform"] = "AK3750";
        // The terminal connects and names its platform as usual and refuses just this command, so
        // the failure falls inside the reading of the log.
        fixture["behaviour"] = {{"refused_commands", Json::array({sim::cmd::PREPARE_BUFFER})}};
        auto terminal = start_terminal(fixture);
        QVERIFY(terminal);
        const Report r = run_once(config_with(Json::array({entry("AK", terminal->port())})));
        const int at = r.lines.indexOf("❌ [AK] خطا در آمادهسازی بافر");
        QVERIFY(at > 0);
        QCOMPARE(r.lines.value(at + 1), QStringLiteral("⚠️ [AK] هیچ رکوردی دریافت نشد"));
        QCOMPARE(cloud->request_count(), 0);
        QCOMPARE(r.statuses.last(), qMakePair(error_status(1), true));
    }

    // The body is written as text without a document; it must be byte for byte the compact dump
    // of the document built from the sync records, whatever the texts and times hold.
    void upload_body_is_the_document_dump_data()
    {
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("has_serial");
        QTest::addColumn<int>("time_spec"); // Qt::TimeSpec of the punch times
        QTest::addColumn<int>("offset_s");
        // Offsets are in seconds: 12600 is +03:30, and -18000 in the next row is -05:00.
        QTest::newRow("plain, bulk-read times")
            << QStringList{"7", "3", "7", "1001", "3"} << "دفتر مرکزی" << true << int(Qt::OffsetFromUTC) << 12600;
        // The codes cover a quote, a backslash, a control character, Persian text and an empty
        // string. a"b occurs twice, so escaping must not get in the way of grouping equal codes.
        QTest::newRow("texts that need escapes, no serial")
            << QStringList{"a\"b", "\\", "x\u0001y", "a\"b", "كد ۷", ""} << "in \"quotes\"\t\\ \u007f ☺" << false
            << int(Qt::OffsetFromUTC) << -18000;
        QTest::newRow("UTC times") << QStringList{"1", "2"} << "A" << true << int(Qt::UTC) << 0;
        QTest::newRow("local times") << QStringList{"1", "2", "1"} << "A" << true << int(Qt::LocalTime) << 0;
    }
    void upload_body_is_the_document_dump()
    {
        QFETCH(QStringList, codes);
        QFETCH(QString, name);
        QFETCH(bool, has_serial);
        QFETCH(int, time_spec);
        QFETCH(int, offset_s);
        // Times across days and years, before 1970, at the ends of a day and with milliseconds.
        const QList<QDateTime> local_times = {
            QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)),
            QDateTime(QDate(2024, 3, 1), QTime(0, 0)),
            QDateTime(QDate(2024, 3, 1), QTime(8, 30, 5)),
            QDateTime(QDate(1969, 12, 31), QTime(23, 0)),
            QDateTime(QDate(2000, 1, 1), QTime(12, 0)),
            QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59)),
        };
        QList<Attendance> punches;
        // The lists have different lengths and are walked with remainders, so the values meet in
        // changing combinations. In the first row i = 7 takes code 7 (7 % 5 = 2), midnight of 1
        // March 2024 (7 % 6 = 1), status -1 (7 % 3 = 1) and punch 0 (7 % 7 = 0).
        for (int i = 0; i < 40; ++i) {
            Attendance a;
            a.user_id = codes[i % codes.size()];
            const QDateTime t = local_times[i % local_times.size()];
            // A fixed offset needs the constructor that takes the seconds; UTC and local time are
            // told apart by the time spec alone.
            if (time_spec == Qt::OffsetFromUTC)
                a.timestamp = QDateTime(t.date(), t.time(), Qt::OffsetFromUTC, offset_s);
            else
                a.timestamp = QDateTime(t.date(), t.time(), Qt::TimeSpec(time_spec));
            a.status = i % 3 == 0 ? 255 : (i % 3 == 1 ? -1 : 15);
            a.punch = i % 7;
            punches << a;
        }
        const Json device = entry(name, 4370);
        const std::optional<QString> serial = has_serial ? std::optional<QString>(QStringLiteral("SN\"1"))
                                                         : std::nullopt;

        std::vector<Json> records;
        for (const Attendance &a : punches)
            records.push_back(SyncWorker::sync_record(a, device, serial));
        // The reference goes through the document: sync_record() for each punch, then
        // group_by_user(). A change to the record's members must reach both this way and
        // upload_body(), or the texts part.
        const Json expected{{"data", SyncWorker::group_by_user(std::move(records))}};

        const SyncWorker::UploadBody body = SyncWorker::upload_body(punches, device, serial);
        // Indent -1 writes no white space, false leaves non-ASCII text as UTF-8, and replace puts
        // a substitute character for invalid UTF-8 where the default would throw. upload_body()
        // has to agree with these settings as well as with the content.
        QCOMPARE(body.text, QByteArray::fromStdString(expected.dump(-1, ' ', false, Json::error_handler_t::replace)));
        QCOMPARE(body.records, size_t(punches.size()));
        // persons counts distinct codes, not punches: the first row has 40 punches and 3 persons,
        // 7, 3 and 1001.
        QCOMPARE(body.persons, expected["data"].size());
    }

    // The body of the compact log (what a cycle uploads) is byte for byte the dump of the document
    // built from the log's Attendance form, codes repeated under two table entries included.
    void upload_body_of_log_is_the_document_dump()
    {
        AttendanceLog log;
        const QStringList codes{"7", "3", "a\"b", "7", "", "كد ۷"};
        QList<int> index;
        // add_code() returns the index that a record stores in place of the text. "7" is added
        // twice, so two table entries stand for one person.
        for (const QString &c : codes)
            index << log.add_code(c);
        const QList<QDateTime> times = {
            QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59)), QDateTime(QDate(2024, 3, 1), QTime(0, 0)),
            QDateTime(QDate(2000, 1, 1), QTime(0, 0, 1)),     QDateTime(QDate(2099, 12, 31), QTime(12, 5, 9)),
            QDateTime(QDate(2024, 3, 1), QTime(8, 30, 5)),
        };
        log.reserve(50);
        for (int i = 0; i < 50; ++i) {
            AttendanceLog::Record r;
            r.time = ak3750_pack_time(times[i % times.size()]);
            r.uid = quint16(i);
            r.status = quint8(i % 3 == 0 ? 255 : 15);
            r.punch = quint8(i % 7);
            // 5 and 6 have no common divisor, so i * 5 % 6 runs through all six entries: 0, 5, 4,
            // 3, 2, 1 and again. At i = 3 the second entry for 7 turns up, and its record has to
            // join the group that the first one opened at i = 0.
            r.code = index[(i * 5) % index.size()];
            log.append(r);
        }
        const Json device = entry("in \"quotes\"\t☺", 4370);
        const std::optional<QString> serial = QStringLiteral("SN\"1");
        std::vector<Json> records;
        for (const Attendance &a : log.to_list())
            records.push_back(SyncWorker::sync_record(a, device, serial));
        const Json expected{{"data", SyncWorker::group_by_user(std::move(records))}};

        const SyncWorker::UploadBody body = SyncWorker::upload_body(log, device, serial);
        QCOMPARE(body.text, QByteArray::fromStdString(expected.dump(-1, ' ', false, Json::error_handler_t::replace)));
        QCOMPARE(body.records, size_t(50));
        // Six table entries but five different texts, as the two for 7 make one person. Grouping
        // by index in place of text would give 6.
        QCOMPARE(body.persons, size_t(5));
        QCOMPARE(body.persons, expected["data"].size());
    }

    void interval_rule_data()
    {
        QTest::addColumn<QByteArray>("sync");
        QTest::addColumn<int>("seconds");
        // Together the rows describe minutes times 60 with a floor of 600 s: 5 minutes would be
        // 300 and is raised to 600, while 30 give 1800. An absent value comes to 600 too.
        QTest::newRow("5 minutes waits 600 s") << QByteArray(R"({"interval_minutes": 5})") << 600;
        QTest::newRow("10 minutes") << QByteArray(R"({"interval_minutes": 10})") << 600;
        QTest::newRow("30 minutes waits 1800 s") << QByteArray(R"({"interval_minutes": 30})") << 1800;
        QTest::newRow("1440 minutes") << QByteArray(R"({"interval_minutes": 1440})") << 86400;
        QTest::newRow("absent") << QByteArray(R"({})") << 600;
    }
    void interval_rule()
    {
        QFETCH(QByteArray, sync);
        QFETCH(int, seconds);
        Json config = config_with(Json::array());
        config["sync"] = Json::parse(sync.toStdString());
        // The worker is never started here; the interval follows from the configuration alone.
        QCOMPARE(SyncWorker(config).interval_seconds(), seconds);
    }

    void stop_during_wait_ends_within_a_second()
    {
        auto terminal = start_terminal(terminal_fixture("W1"));
        QVERIFY(terminal);
        Json config = config_with(Json::array({entry("A", terminal->port())}));
        config["sync"]["enabled"] = true;
        Report r;
        QObject ctx;
        SyncWorker w(config, false, cloud->base_url(), short_limits()); // the real 600 s wait
        collect(w, ctx, r);
        QSignalSpy finished(&w, &QThread::finished);
        w.start();
        // The closing status of the first cycle is the sign that the worker has gone, or is about
        // to go, into its wait. Stopping earlier would test the cycle and not the wait.
        QTRY_VERIFY_WITH_TIMEOUT(!r.statuses.isEmpty() && r.statuses.last().first == ok_status, 30000);
        QElapsedTimer clock;
        clock.start();
        w.stop();
        finish(w, finished, 5000);
        // Up to 3 s are accepted, which leaves a loaded machine some room and is still far from
        // the 600 s the wait would last.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(r.count(done_line), 1);
    }

    // Side by side too: every terminal's job runs to its end before the thread ends.
    void stop_during_cycle_lets_it_finish()
    {
        Json fixture = terminal_fixture("W2");
        fixture["behaviour"] = {{"reply_delay_ms", 30}};
        auto terminal = start_terminal(fixture);
        fixture["options"]["~SerialNumber"] = "W3";
        auto other = start_terminal(fixture);
        QVERIFY(terminal && other);
        Json config = config_with(Json::array({entry("A", terminal->port()), entry("B", other->port())}));
        config["sync"]["enabled"] = true;
        Report r;
        QObject ctx;
        SyncLimits limits = short_limits();
        // With no wait between cycles, a stop that went unnoticed would lead straight into a
        // second cycle, and done_line would be counted more than once.
        limits.interval_override_s = 0;
        SyncWorker w(config, false, cloud->base_url(), limits);
        // A direct connection runs the lambda in the thread that emits, inside the very first log
        // line, so the stop is in place before the cycle goes on. Queued to the test's thread it
        // would arrive at some varying later point. It runs again for each further line, so stop()
        // has to bear being repeated.
        QObject::connect(
            &w, &SyncWorker::log_signal, &w, [&w](const QString &) { w.stop(); }, Qt::DirectConnection);
        collect(w, ctx, r);
        QSignalSpy finished(&w, &QThread::finished);
        w.start();
        finish(w, finished, 30000);
        QCOMPARE(r.count(done_line), 1);
        QCOMPARE(cloud->request_count("sendAtt"), 2);
        // Here a stop differs from a cancel: the terminals' clock steps are still carried out.
        QVERIFY(r.has_prefix("✅ [B] زمان با موفقیت تنظیم شد: "));
        QCOMPARE(r.statuses.last(), qMakePair(ok_status, false));
    }

    void pending_config_applies_from_next_cycle()
    {
        auto a = start_terminal(terminal_fixture("PA"));
        auto b = start_terminal(terminal_fixture("PB"));
        QVERIFY(a && b);
        Json config = config_with(Json::array({entry("A", a->port()), entry("B", b->port())}));
        config["sync"]["enabled"] = true;
        Json without_b = config;
        without_b["devices"] = Json::array({entry("A", a->port())});

        Report r;
        QObject ctx;
        SyncLimits limits = short_limits();
        limits.interval_override_s = 1;
        SyncWorker w(config, false, cloud->base_url(), limits);
        collect(w, ctx, r);
        // Handed over once the first cycle has begun, as a save during a cycle would.
        QObject::connect(&w, &SyncWorker::log_signal, &ctx, [&](const QString &line) {
            if (line.startsWith(QStringLiteral("🔄 ")) && r.count(done_line) == 0)
                w.set_pending_config(without_b);
        });
        QSignalSpy finished(&w, &QThread::finished);
        w.start();
        // The macro spins the event loop while it polls, so the queued lines and the hand-over
        // above are carried out on this thread in the meantime.
        QTRY_COMPARE_WITH_TIMEOUT(r.count(done_line), 2, 60000);
        w.stop();
        finish(w, finished, 60000);

        const int first_end = r.lines.indexOf(done_line);
        // Split at the first closing line. B has to be in the part before it, although the new
        // configuration was handed over during that cycle, and must be gone from the part after
        // it.
        const QStringList first = r.lines.mid(0, first_end);
        const QStringList second = r.lines.mid(first_end + 1);
        QCOMPARE(first.count("✅ [B] اتصال موفق"), 1);
        QCOMPARE(first.count("📱 تعداد دستگاههای فعال: ۲"), 1);
        QCOMPARE(second.count("✅ [A] اتصال موفق"), 1);
        QCOMPARE(second.count("📱 تعداد دستگاههای فعال: ۱"), 1);
        QCOMPARE(second.filter("[B]").size(), 0);
        QCOMPARE(cloud->attendance("PB").size(), 3);
        QCOMPARE(cloud->attendance("PA").size(), 6); // every cycle sends the whole log
    }

    void held_terminal_is_left_for_the_next_cycle()
    {
        auto held = start_terminal(terminal_fixture("BUSY1"));
        auto free = start_terminal(terminal_fixture("FREE1"));
        QVERIFY(held && free);
        const Json busy = entry("B", held->port());
        const Json config = config_with(Json::array({busy, entry("F", free->port())}));
        const QString busy_line = QStringLiteral("⚠️ [B] دستگاه مشغول عملیات دیگری است؛ در دور بعد همگامسازی "
                                                 "میشود");
        {
            // A locked write operation (a remote clear uploading its punches, say) keeps the
            // terminal out of service; nothing may put it back or read it meanwhile.
            DeviceConnection scope(busy, true, 5);
            QVERIFY(!held->device_enabled());
            // Forgets the commands of the scope's own connection, so the counts of 0 further down
            // speak of the worker alone.
            held->clear_received();
            // run_once() uses short_limits(), where busy_wait_s is 1: the worker waits about a
            // second for B and then leaves it out.
            const Report r = run_once(config);
            QCOMPARE(r.count(busy_line), 1);
            QCOMPARE(r.lines.filter("[B]").size(), 2);                 // the short wait, then the skip
            QCOMPARE(r.count("✅ ارسال موفق ۳ رکورد برای ۲ کاربر"), 1); // the free terminal
            QCOMPARE(r.count(done_line), 1);
            QCOMPARE(r.statuses.last(), qMakePair(ok_status, false)); // busy is not a failure
            // The worker learns of the hold without talking to the terminal: no connect, and no
            // enable command that would put it back in service under the other operation.
            QCOMPARE(held->command_count(sim::cmd::CONNECT), 0);
            QCOMPARE(held->command_count(sim::cmd::ENABLEDEVICE), 0);
            QVERIFY(!held->device_enabled());
            QCOMPARE(cloud->attendance("BUSY1").size(), 0);

            // The devices page's clock button on that terminal gets the busy failure.
            SetTimeWorker clock(busy, config, cloud->base_url(), ClockLimits{5, 5, 10});
            QSignalSpy result(&clock, &SetTimeWorker::finished_signal);
            QSignalSpy finished(&clock, &QThread::finished);
            clock.start();
            finish(clock, finished, 30000);
            QCOMPARE(result.size(), 1);
            QCOMPARE(result.first().at(0).toBool(), false);
            QCOMPARE(result.first().at(1).toString(), QStringLiteral("خطا: ") + terminal_busy_message());
            QCOMPARE(held->command_count(sim::cmd::CONNECT), 0);
            QCOMPARE(cloud->request_count("getTime"), 1); // the free terminal's only
            scope.close();
        }
        // close() gave up the hold and put the terminal back in service.
        QVERIFY(held->device_enabled());

        // The next cycle takes it, with its whole log.
        const Report r = run_once(config);
        QCOMPARE(r.count(busy_line), 0);
        QCOMPARE(cloud->attendance("BUSY1").size(), 3);
        QCOMPARE(r.statuses.last(), qMakePair(ok_status, false));
    }

    // A short hold (the cloud's poll, the start-up serial read) is waited for; a long one
    // (restore, live view) is left out at once; a stop ends the wait.
    void held_terminal_is_waited_for_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::newRow("short hold, released") << "short";
        QTest::newRow("long hold") << "long";
        QTest::newRow("stop while waiting") << "stop";
    }
    void held_terminal_is_waited_for()
    {
        QFETCH(QString, hold);
        auto held = start_terminal(terminal_fixture("WAIT1"));
        QVERIFY(held);
        const Json busy = entry("B", held->port());
        Json config = config_with(Json::array({busy}));
        config["sync"]["enabled"] = true;
        SyncLimits limits = short_limits();
        // The long and the stop row must be through within 30 s, half of the wait allowed here, so
        // they cannot pass by letting the wait run out. The interval of an hour keeps a second
        // cycle out of the stop row.
        limits.busy_wait_s = 60;
        limits.interval_override_s = 3600;
        const QString wait_line = QStringLiteral("⏳ [B] دستگاه مشغول عملیات دیگری است؛ تا پایان آن صبر میشود");
        const QString busy_line = QStringLiteral("⚠️ [B] دستگاه مشغول عملیات دیگری است؛ در دور بعد همگامسازی "
                                                 "میشود");
        std::optional<LongHold> long_hold;
        // In this row the terminal carries the long-hold mark in addition to the connection below,
        // which holds it in all three rows. Declared before scope, the mark is released after it.
        if (hold == QLatin1String("long"))
            long_hold.emplace(busy);
        auto scope = std::make_unique<DeviceConnection>(busy, true, 5);
        Report r;
        QObject ctx;
        // The stop row runs in repeating mode; the other two run in once mode, where the thread
        // ends by itself.
        SyncWorker w(config, hold != QLatin1String("stop"), cloud->base_url(), limits);
        collect(w, ctx, r);
        QSignalSpy finished(&w, &QThread::finished);
        QElapsedTimer clock;
        clock.start();
        w.start();
        if (hold == QLatin1String("long")) {
            finish(w, finished, 30000);
            QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(r.count(wait_line), 0);
            QCOMPARE(r.count(busy_line), 1);
            QCOMPARE(cloud->attendance("WAIT1").size(), 0);
            return;
        }
        // The waiting line has to come out while the hold still lasts, not together with the rest
        // of the terminal's lines. The test takes it as the signal that the worker is waiting now.
        QTRY_COMPARE_WITH_TIMEOUT(r.count(wait_line), 1, 30000);
        if (hold == QLatin1String("stop")) {
            clock.restart();
            w.stop();
            finish(w, finished, 30000);
            QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
            // A wait ended by a stop is reported with the same line as one that ran out: the
            // terminal is left out as busy.
            QCOMPARE(r.count(busy_line), 1);
            QCOMPARE(held->command_count(sim::cmd::CONNECT), 1); // the scope's own
            return;
        }
        // The operation ends: the waiting turn takes the terminal and syncs it in this cycle.
        scope.reset();
        finish(w, finished, 60000);
        QCOMPARE(r.count(busy_line), 0);
        QCOMPARE(r.count("✅ ارسال موفق ۳ رکورد برای ۲ کاربر"), 1);
        QCOMPARE(cloud->attendance("WAIT1").size(), 3);
        QCOMPARE(w.last_cycle().front().busy, false);
    }

    // A terminal left out as busy is not left for a whole interval: the next cycle comes after
    // the short retry (at start the serial read or the cloud's first poll often holds a terminal).
    void busy_terminal_is_retried_soon()
    {
        auto held = start_terminal(terminal_fixture("BUSY2"));
        QVERIFY(held);
        const Json busy = entry("B", held->port());
        Json config = config_with(Json::array({busy}));
        config["sync"]["enabled"] = true;
        SyncLimits limits = short_limits();
        // An hour between cycles against a retry after one second: a second cycle within the 30 s
        // allowed below can only be the retry.
        limits.interval_override_s = 3600;
        limits.busy_retry_s = 1;
        Report r;
        QObject ctx;
        auto scope = std::make_unique<DeviceConnection>(busy, true, 5);
        SyncWorker w(config, false, cloud->base_url(), limits);
        collect(w, ctx, r);
        QSignalSpy finished(&w, &QThread::finished);
        w.start();
        QTRY_COMPARE_WITH_TIMEOUT(r.count(done_line), 1, 30000);
        QCOMPARE(r.count(QStringLiteral("⚠️ [B] دستگاه مشغول عملیات دیگری است؛ در دور بعد همگامسازی "
                                        "میشود")),
                 1);
        // Released after the first cycle has ended, so that cycle is sure to have met the hold.
        scope.reset();
        QTRY_COMPARE_WITH_TIMEOUT(r.count(done_line), 2, 30000);
        w.stop();
        finish(w, finished, 30000);
        QCOMPARE(cloud->attendance("BUSY2").size(), 3);
        QCOMPARE(w.interval_seconds(), 3600); // the configured interval itself is unchanged
    }

    // Terminals side by side: each terminal's lines come out as one block, in configured order,
    // and the cycle reads as the serial one does, though a slow first terminal finishes last.
    void parallel_cycle_data()
    {
        QTest::addColumn<int>("parallel");
        QTest::newRow("one after the other") << 1;
        QTest::newRow("two at once, more terminals than threads") << 2;
        // 0 is not written into the configuration; cycle() below sets the key for widths above 0.
        QTest::newRow("the default") << 0; // key absent
        QTest::newRow("more threads than terminals") << 16;
    }
    void parallel_cycle()
    {
        QFETCH(int, parallel);
        Json slow_fixture = terminal_fixture("PSLOW");
        // Slow before its upload, so every other terminal is done by the time it uploads.
        slow_fixture["behaviour"] = {{"command_delay_ms", {{std::to_string(sim::cmd::GET_FREE_SIZES), 1200}}}};
        Json empty_fixture = terminal_fixture("PEMPTY");
        empty_fixture["attendance"] = Json::array();
        auto slow = start_terminal(slow_fixture);
        auto fast = start_terminal(terminal_fixture("PFAST"));
        auto held = start_terminal(terminal_fixture("PHELD"));
        auto empty = start_terminal(empty_fixture);
        auto last = start_terminal(terminal_fixture("PLAST"));
        QVERIFY(slow && fast && held && empty && last);
        for (const char *serial : {"PSLOW", "PFAST", "PHELD", "PEMPTY", "PLAST"})
            cloud->set_time(serial, "2024-03-01 08:30:00");
        const Json busy = entry("C", held->port());
        // A, B and F can sync, A slowly; C is held by another operation, nobody listens for D, and
        // E has an empty log. That makes three uploads and one failure, whatever the width.
        Json config = config_with(
            Json::array({entry("A", slow->port()), entry("B", fast->port()), busy, entry("D", closed_port()),
                         entry("E", empty->port()), entry("F", last->port())}));
        const QStringList names{"A", "B", "C", "D", "E", "F"};
        DeviceConnection scope(busy, false, 5); // another operation holds C throughout
        held->clear_received();

        // Runs one whole cycle at the given width and returns its Report. The results per terminal
        // go out through the second argument, as they have to be fetched while the worker still
        // exists.
        const auto cycle = [&](int width, std::vector<TerminalSyncResult> &results) {
            Json c = config;
            if (width > 0)
                c["sync"]["parallel"] = width;
            Report r;
            QObject ctx;
            SyncWorker w(c, true, cloud->base_url(), short_limits());
            collect(w, ctx, r);
            QSignalSpy finished(&w, &QThread::finished);
            w.start();
            finish(w, finished, 60000);
            results = w.last_cycle();
            return r;
        };
        std::vector<TerminalSyncResult> serial_results;
        // The cycle at width 1 is the reference: lines, statuses, serials and results of the width
        // under test are held against it. The row with width 1 compares two serial runs with each
        // other.
        const Report serial = cycle(1, serial_results);
        // The cloud keeps the requests of both cycles; this marks where those of the second one
        // begin.
        const int uploads_before = cloud->request_count("sendAtt");
        std::vector<TerminalSyncResult> results;
        const Report r = cycle(parallel, results);

        // Every line names its terminal or belongs to the block it sits in; each terminal's lines
        // come together, in the order the terminals finished: side by side the slow first
        // terminal comes last.
        const auto blocks = [&names](const Report &report) {
            // Reduces the lines to the sequence of names they mention, with repeats in a row
            // counted once. A, A, B, A gives A, B, A, so a split block shows as a name that turns
            // up twice and makes the sequence longer than six. Lines without a name, such as the
            // upload's success, are passed over.
            QStringList order;
            for (const QString &line : report.lines) {
                for (const QString &name : names) {
                    if (line.contains(QLatin1Char('[') + name + QLatin1Char(']'))) {
                        if (order.isEmpty() || order.last() != name)
                            order << name;
                    }
                }
            }
            return order;
        };
        const QStringList order = blocks(r);
        QCOMPARE(QStringList(order).size(), names.size()); // no terminal's lines split
        QCOMPARE(blocks(serial), names);
        if (parallel == 1) {
            QCOMPARE(order, names);
        } else {
            // The delay of 1.2 s before its upload puts A last. The others finish in no fixed
            // order, so after sorting they are checked as a set.
            QCOMPARE(order.last(), QStringLiteral("A"));
            QStringList sorted = order;
            sorted.sort();
            QCOMPARE(sorted, names);
        }
        // The very lines of the serial cycle, block by block; only the start time may differ.
        QStringList got_lines = r.lines.mid(1), want_lines = serial.lines.mid(1);
        // Sorted because the blocks may stand in another order. Equal lists then mean the same
        // lines, each as many times.
        got_lines.sort();
        want_lines.sort();
        QCOMPARE(got_lines, want_lines);
        // A line that was kept back cannot have happened after it arrived. Lines without a stamp
        // went straight out and have nothing to compare.
        for (int i = 0; i < r.lines.size(); ++i)
            QVERIFY(!r.stamps[i].isValid() || r.stamps[i] <= r.arrivals[i]);
        QCOMPARE(r.statuses, serial.statuses);
        QCOMPARE(r.statuses.last(), qMakePair(error_status(1), true)); // D; the busy C is no failure
        auto got_serials = r.serials, want_serials = serial.serials;
        // Sorted for the same reason as the lines: side by side the serials may be announced in
        // another order.
        std::sort(got_serials.begin(), got_serials.end());
        std::sort(want_serials.begin(), want_serials.end());
        QCOMPARE(got_serials, want_serials);
        QCOMPARE(r.count("⚠️ [C] دستگاه مشغول عملیات دیگری است؛ در دور بعد همگامسازی "
                         "میشود"),
                 1);
        QCOMPARE(r.count("✅ ارسال موفق ۳ رکورد برای ۲ کاربر"), 3);
        QCOMPARE(r.count(done_line), 1);
        QCOMPARE(held->command_count(sim::cmd::CONNECT), 0);

        // Each terminal's result as its job left it, the same as in the serial cycle.
        QCOMPARE(int(results.size()), names.size());
        QCOMPARE(int(serial_results.size()), names.size());
        // Results stand at their configured position, so index i is the same terminal in both runs
        // even if they finished in a different order. The times differ between runs and merely
        // have to run forwards.
        for (int i = 0; i < names.size(); ++i) {
            const TerminalSyncResult &got = results[size_t(i)];
            const TerminalSyncResult &want = serial_results[size_t(i)];
            QCOMPARE(got.name, names[i]);
            QCOMPARE(got.ok, want.ok);
            QCOMPARE(got.busy, want.busy);
            QCOMPARE(got.connected, want.connected);
            QCOMPARE(got.punches_read, want.punches_read);
            QCOMPARE(got.punches_sent, want.punches_sent);
            QCOMPARE(int(got.clock), int(want.clock));
            QCOMPARE(got.message, want.message);
            QCOMPARE(got.serial, want.serial);
            QVERIFY(got.started <= got.ended);
        }
        QCOMPARE(results[0].punches_sent, 3);
        QCOMPARE(int(results[0].clock), int(TerminalSyncResult::Clock::set));
        // A terminal left out is busy and ok at once: it was skipped, not failed. That is why the
        // status above counts a single failure, D.
        QVERIFY(results[2].busy && results[2].ok);
        QVERIFY(!results[3].ok && !results[3].connected);
        QVERIFY2(results[3].message.startsWith(QStringLiteral("[D] خطا: ")), qPrintable(results[3].message));
        QCOMPARE(results[4].message, QStringLiteral("[E] هیچ رکوردی دریافت نشد"));
        QCOMPARE(results[5].message, QStringLiteral("ارسال موفق ۳ رکورد برای ۲ کاربر"));

        // Side by side the slow first terminal uploads last; one after the other, first.
        const auto uploads = cloud->requests("sendAtt").mid(uploads_before);
        QCOMPARE(uploads.size(), 3);
        const Json first_serial = uploads.first().body["data"]["7"][0]["serial_number"];
        // Compares two truth values: PSLOW uploads first when the width is 1, and must not be
        // first at any other width.
        QCOMPARE(first_serial == Json("PSLOW"), parallel == 1);
        scope.close();
    }

    // A silent terminal first in the list holds back only its own lines: the live terminal's
    // block is out as soon as it is done, stamped when its lines happened, not a time-out later.
    void silent_terminal_holds_back_only_its_own_lines()
    {
        auto silent = start_terminal(terminal_fixture("QUIET"));
        auto live = start_terminal(terminal_fixture("LIVE1"));
        QVERIFY(silent && live);
        // The terminal gives no answer, so A costs the full time-out, where a closed port would be
        // refused at once.
        silent->set_silent(true);
        cloud->set_time("LIVE1", "2024-03-01 08:30:00");
        Json config = config_with(Json::array({entry("A", silent->port()), entry("B", live->port())}));
        config["sync"]["parallel"] = 2;
        SyncLimits limits = short_limits();
        // The wait for A has to outlast B's whole turn. Of these four seconds B may use up to two,
        // which leaves the 2000 ms asked for between the two stamps further down.
        limits.terminal_timeout_s = 4;
        Report r;
        QObject ctx;
        SyncWorker w(config, true, cloud->base_url(), limits);
        collect(w, ctx, r);
        QSignalSpy finished(&w, &QThread::finished);
        w.start();
        // B's block arrives while A still waits for its answer.
        QTRY_VERIFY_WITH_TIMEOUT(r.has_prefix(QStringLiteral("✅ [B] زمان با موفقیت تنظیم شد: ")), 30000);
        // Checked as soon as B is through: A has no line in the report yet, so B's block did not
        // queue up behind A's.
        QVERIFY2(r.lines.filter(QStringLiteral("[A]")).isEmpty(), qPrintable(r.lines.join('\n')));
        finish(w, finished, 60000);
        // The success line names no terminal, but A never gets as far as an upload, so it is B's.
        const int b_upload = r.lines.indexOf(QStringLiteral("✅ ارسال موفق ۳ رکورد برای ۲ کاربر"));
        QVERIFY(b_upload > 0);
        int a_failure = -1;
        for (int i = 0; i < r.lines.size(); ++i)
            if (r.lines[i].startsWith(QStringLiteral("❌ [A] خطا: ")))
                a_failure = i;
        QVERIFY(a_failure > b_upload);
        // Kept lines carry the time they happened: B's upload long before A's time-out ended.
        QVERIFY(r.stamps[b_upload].isValid() && r.stamps[a_failure].isValid());
        QVERIFY2(r.stamps[b_upload].msecsTo(r.stamps[a_failure]) >= 2000,
                 qPrintable(QString::number(r.stamps[b_upload].msecsTo(r.stamps[a_failure]))));
        QVERIFY(r.stamps[b_upload] <= r.arrivals[b_upload]);
        // The results stay in configured order.
        QCOMPARE(w.last_cycle().size(), size_t(2));
        QCOMPARE(w.last_cycle()[0].name, QStringLiteral("A"));
        QCOMPARE(w.last_cycle()[1].name, QStringLiteral("B"));
        QVERIFY(!w.last_cycle()[0].ok && w.last_cycle()[1].ok);
    }

    // Terminals that never answer their connect keep no slot: with sync.parallel 2 and the first
    // two silent, the live third is read and uploaded while both still wait for their answer.
    void silent_terminals_keep_no_slot()
    {
        auto quiet1 = start_terminal(terminal_fixture("QUIET1"));
        auto quiet2 = start_terminal(terminal_fixture("QUIET2"));
        auto live = start_terminal(terminal_fixture("LIVE2"));
        QVERIFY(quiet1 && quiet2 && live);
        quiet1->set_silent(true);
        quiet2->set_silent(true);
        cloud->set_time("LIVE2", "2024-03-01 08:30:00");
        Json config = config_with(
            Json::array({entry("A", quiet1->port()), entry("B", quiet2->port()), entry("C", live->port())}));
        // As many slots as silent terminals. If A and B each kept one until their 6 s were over, C
        // could start only after one of them had failed, and that terminal's lines would stand in
        // the report at the check below.
        config["sync"]["parallel"] = 2;
        SyncLimits limits = short_limits();
        limits.terminal_timeout_s = 6;
        Report r;
        QObject ctx;
        SyncWorker w(config, true, cloud->base_url(), limits);
        collect(w, ctx, r);
        QSignalSpy finished(&w, &QThread::finished);
        w.start();
        QTRY_VERIFY_WITH_TIMEOUT(r.has_prefix(QStringLiteral("✅ [C] زمان با موفقیت تنظیم شد: ")), 30000);
        QVERIFY2(r.lines.filter(QStringLiteral("[A]")).isEmpty() && r.lines.filter(QStringLiteral("[B]")).isEmpty(),
                 qPrintable(r.lines.join('\n')));
        finish(w, finished, 60000);
        QCOMPARE(cloud->attendance("LIVE2").size(), 3);
        QCOMPARE(w.last_cycle().size(), size_t(3));
        QCOMPARE(w.last_cycle()[0].name, QStringLiteral("A"));
        QCOMPARE(w.last_cycle()[2].name, QStringLiteral("C"));
        QVERIFY(!w.last_cycle()[0].ok && !w.last_cycle()[1].ok && w.last_cycle()[2].ok);
    }

    // A connected terminal waiting for a slot keeps its session alive with clock reads, then
    // syncs as any other: two slow terminals and one more, two slots.
    void connected_terminal_waiting_for_a_slot_keeps_alive()
    {
        std::vector<sim_test::StrictTerminal> sims;
        const QStringList serials{"SLOW1", "SLOW2", "SLOW3"};
        Json devices = Json::array();
        for (const QString &serial : serials) {
            Json fixture = terminal_fixture(serial);
            // Each terminal takes 700 ms over GET_FREE_SIZES, so the two that get the slots keep
            // the third waiting at least that long.
            fixture["behaviour"] = {{"command_delay_ms", {{std::to_string(sim::cmd::GET_FREE_SIZES), 700}}}};
            sims.push_back(start_terminal(fixture));
            QVERIFY(sims.back());
            cloud->set_time(serial, "2024-03-01 08:30:00");
            devices.push_back(entry(serial, sims.back()->port()));
        }
        Json config = config_with(devices);
        config["sync"]["parallel"] = 2;
        SyncLimits limits = short_limits();
        // With a clock read every 200 ms a wait of 700 ms has room for three. The test asks for
        // two, which leaves some slack in the timing.
        limits.slot_keep_alive_ms = 200;
        const Report r = run_once(config, limits);
        QCOMPARE(r.count("✅ ارسال موفق ۳ رکورد برای ۲ کاربر"), 3);
        int keep_alives = 0;
        for (const auto &sim : sims) {
            // GET_FREE_SIZES marks the point where a terminal's turn at a slot has begun. Clock
            // reads before it are keep-alives and later ones are not counted, hence the break. The
            // sum runs over all three terminals, as it is not settled which of them has to wait.
            for (const auto &c : sim->received()) {
                if (c.command == sim::cmd::GET_FREE_SIZES)
                    break;
                if (c.command == sim::cmd::GET_TIME)
                    ++keep_alives;
            }
        }
        QVERIFY2(keep_alives >= 2, qPrintable(QString::number(keep_alives)));
    }

    // ---- the clock step on its own, as the devices page runs it (a thread)

    void clock_replies_data()
    {
        // Status 0 means no scripted reply: the cloud answers by itself with the time set in the
        // test. A message that ends in ": " is a prefix, because details follow it; the others
        // must match in full.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("last_line");
        QTest::newRow("time given") << 0 << QByteArray() << true << "زمان دستگاه 'C' با موفقیت تنظیم شد"
                                    << "✅ [C] زمان با موفقیت تنظیم شد: 2024-03-01 08:30:00";
        QTest::newRow("empty time") << 200 << QByteArray(R"({"status":"success","time":""})") << false
                                    << "زمان از سرور دریافت نشد"
                                    << "❌ [C] زمان از سرور دریافت نشد";
        QTest::newRow("no time") << 200 << QByteArray(R"({"status":"success"})") << false << "زمان از سرور دریافت نشد"
                                 << "❌ [C] زمان از سرور دریافت نشد";
        // The time has to come as yyyy-MM-dd HH:mm:ss. The ISO form with a T names the same moment
        // and is refused all the same.
        QTest::newRow("T form") << 200 << QByteArray(R"({"status":"success","time":"2024-03-01T08:30:00"})") << false
                                << "خطا: "
                                << "❌ [C] خطا: ";
        QTest::newRow("body not JSON") << 200 << QByteArray("<html>ok</html>") << false << "خطا: "
                                       << "❌ [C] خطا: ";
        // Brought about by a wrong token in the configuration and not by a scripted reply, so the
        // refusal is the simulator's own.
        QTest::newRow("401") << 401 << QByteArray() << false << "خطای سرور: 401"
                             << "❌ [C] خطای سرور: 401";
        // A forged, huge time: quoted as one visible line of at most 300 characters.
        QTest::newRow("huge forged time")
            << 200 << QByteArray(R"({"time":"2024-03-01\n[23:00:00] \u202e)") + QByteArray(2 * 1024 * 1024, 'x') + "\"}"
            << false << "خطا: "
            << "❌ [C] خطا: زمان سرور در قالب yyyy-MM-dd HH:mm:ss نیست: 2024-03-01 [23:00:00] <U+202E>xxx";
    }
    void clock_replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(QString, message);
        QFETCH(QString, last_line);
        auto terminal = start_terminal(terminal_fixture("CLK1"));
        QVERIFY(terminal);
        cloud->set_time("CLK1", "2024-03-01 08:30:00");
        Json config = config_with(Json::array());
        if (status == 401)
            config["server"]["token"] = "wrong";
        else if (status != 0) {
            sim::ScriptedReply reply;
            reply.status = status;
            reply.body = body;
            cloud->script("getTime", reply);
        }
        // The terminal is handed over as an entry of its own. The configuration supplies the
        // server part, and its terminal list may be empty.
        SetTimeWorker w(entry("C", terminal->port()), config, cloud->base_url(), ClockLimits{5, 5, 10});
        QStringList lines;
        // This object lives on the test's thread, so the lines are queued and arrive when finish()
        // empties the queue.
        QObject::connect(&w, &SetTimeWorker::log_signal, this, [&](const QString &l) { lines << l; });
        QSignalSpy result(&w, &SetTimeWorker::finished_signal);
        QSignalSpy finished(&w, &QThread::finished);
        w.start();
        finish(w, finished, 30000);

        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().at(0).toBool(), success);
        const QString got = result.first().at(1).toString();
        if (message.endsWith(QStringLiteral(": ")))
            QVERIFY2(got.startsWith(message) && got.size() > message.size(), qPrintable(got));
        else
            QCOMPARE(got, message);
        // The same in all rows, because the faults lie in the cloud's answer: connecting, reading
        // the serial and asking for the time come before it.
        QCOMPARE(lines.mid(0, 3),
                 (QStringList{"🔌 [C] در حال اتصال...", "🔢 [C] سریال: CLK1", "⏰ [C] دریافت زمان از سرور..."}));
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines.last().startsWith(last_line), qPrintable(lines.last()));
        // In the row with the forged time the JSON escapes decode to a real line break and to
        // U+202E, which reverses the reading direction. The log shows a blank and <U+202E> in
        // their place, and of the two MiB of x it quotes no more than fits into 300 characters;
        // 400 leaves room for the text around the quote.
        for (const QString &line : lines)
            QVERIFY2(line.size() < 400 && !line.contains(QLatin1Char('\n')), qPrintable(line.left(400)));
        QVERIFY(got.size() < 400);
        QCOMPARE(w.succeeded(), success);
        QCOMPARE(cloud->request_count("getTime"), 1);
        // A refused time must not reach the terminal at all: no set command is sent, and the clock
        // stays on the fixture's date in 2022.
        QCOMPARE(terminal->command_count(sim::cmd::SET_TIME), success ? 1 : 0);
        if (success)
            QVERIFY(qAbs(terminal->clock().secsTo(QDateTime(QDate(2024, 3, 1), QTime(8, 30)))) < 120);
        else
            QCOMPARE(terminal->clock().date(), QDate(2022, 5, 5));
        QTRY_COMPARE_WITH_TIMEOUT(terminal->session_count(), 0, 30000);
    }

    void clock_time_in_daylight_saving_gap_is_set_as_written()
    {
        // New York skips 02:00-03:00 on 2024-03-10; the terminal keeps wall-clock time, no zone.
        auto terminal = start_terminal(terminal_fixture("CLKDST"));
        QVERIFY(terminal);
        cloud->set_time("CLKDST", "2024-03-10 02:30:00");
        const QByteArray saved = qgetenv("TZ");
        // qgetenv() gives an empty value for an unset variable and for an empty one, so this flag
        // is needed to put back exactly what was there.
        const bool had = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "America/New_York");
        // The C library takes in the changed TZ on this call, and again after the variable has
        // been put back below.
        tzset();
        SetTimeWorker w(entry("C", terminal->port()), config_with(Json::array()), cloud->base_url(),
                        ClockLimits{5, 5, 10});
        QSignalSpy result(&w, &SetTimeWorker::finished_signal);
        // run() is called directly and not through start(), so the whole step is over, on this
        // thread, before the zone is changed back.
        w.run();
        // The zone is put back before the first check. A failed QCOMPARE leaves the function at
        // once and would otherwise leave the later tests in New York time.
        if (had)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().at(1).toString(), QStringLiteral("زمان دستگاه 'C' با موفقیت تنظیم شد"));
        QVERIFY(w.succeeded());
        QByteArray packed;
        for (const sim::ReceivedCommand &c : terminal->received())
            if (c.command == sim::cmd::SET_TIME)
                packed = c.data;
        // The packed time counts 31 days to a month: 24 years since 2000 times 372, 2 * 31 for
        // March and 9 for the 10th make 8999 days. Times 86400, plus 9000 s for 02:30, that is
        // 777522600. Had the time been moved out of the gap to 03:30, the value would be 3600
        // higher.
        const quint32 expected = (24u * 372 + 2 * 31 + 9) * 86400u + 2 * 3600 + 30 * 60;
        QByteArray want(4, '\0');
        // Written as little-endian whatever machine runs the test, since the comparison is with
        // the bytes the terminal received.
        qToLittleEndian<quint32>(expected, want.data());
        QCOMPARE(packed, want);
    }

    // An entry that cannot be connected is refused with one text per fault, the same in the sync,
    // the clock step, the scoped connection and the configuration file's report.
    void one_fault_one_message_data()
    {
        QTest::addColumn<QByteArray>("members"); // laid over a usable entry; null removes a member
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("in_file"); // the file's report and the scoped connection refuse it too
        QTest::newRow("port a word") << QByteArray(R"({"port": "abc"})") << int(EntryFault::port) << true;
        QTest::newRow("port 0") << QByteArray(R"({"port": 0})") << int(EntryFault::port) << true;
        QTest::newRow("port 70000") << QByteArray(R"({"port": 70000})") << int(EntryFault::port) << true;
        // Here the places differ: the workers refuse an absent port, and likewise an empty address
        // in the last row, while the file's report does not list it and the scoped connection does
        // not reject it as invalid.
        QTest::newRow("port absent") << QByteArray(R"({"port": null})") << int(EntryFault::port) << false;
        QTest::newRow("key negative") << QByteArray(R"({"password": -1})") << int(EntryFault::key) << true;
        QTest::newRow("key a word") << QByteArray(R"({"password": "s3cret"})") << int(EntryFault::key) << true;
        QTest::newRow("no address") << QByteArray(R"({"ip": ""})") << int(EntryFault::no_address) << false;
    }
    void one_fault_one_message()
    {
        QFETCH(QByteArray, members);
        QFETCH(int, fault);
        QFETCH(bool, in_file);
        Json device = entry(QStringLiteral("T"), 4370);
        const Json over = parse_json(members);
        // null serves as the sign for removal, so a row can both change members and take one away.
        // The entry itself therefore never holds a null.
        for (const auto &m : over.items()) {
            if (m.value().is_null())
                device.erase(m.key());
            else
                device[m.key()] = m.value();
        }
        // The expected text comes from the shared function, so the test checks that the places
        // agree with each other, not how the message is worded.
        const QString text = entry_fault_text(EntryFault(fault));
        cloud->clear_requests();

        const Report r = run_once(config_with(Json::array({device})));
        QVERIFY2(r.lines.contains(QStringLiteral("❌ [T] خطا: ") + text), qPrintable(r.lines.join('\n')));

        // No terminal listens behind this entry and none is needed: the fault text, and not a
        // network error, has to come back.
        SetTimeWorker clock(device, config_with(Json::array()), cloud->base_url());
        QSignalSpy result(&clock, &SetTimeWorker::finished_signal);
        clock.run();
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().at(1).toString(), QStringLiteral("خطا: ") + text);
        QCOMPARE(cloud->request_count(), 0);

        const QStringList problems = DeviceEntry(device).problems(1);
        QString refused;
        // A ValidationError counts as a refusal of the entry. Another Failure, such as nobody
        // answering at that address, leaves refused empty, and the rows with in_file false expect
        // just that.
        try {
            DeviceConnection scope(device, false, 1);
        } catch (const ValidationError &e) {
            refused = e.message();
        } catch (const Failure &) {
        }
        if (in_file) {
            QCOMPARE(refused, text);
            // The report puts the terminal's number and name before the same fault text.
            // problems(1) supplies the number.
            QCOMPARE(problems,
                     QStringList{entry_fault_text(EntryFault(fault), QStringLiteral("دستگاه شماره 1 («T»)"))});
        } else {
            QVERIFY(refused.isEmpty());
            QVERIFY(problems.isEmpty());
        }
        // A key typed as a word is invalid but may still be somebody's password, so neither the
        // log nor the report may repeat it.
        QVERIFY(!(r.lines.join(' ') + problems.join(' ')).contains(QStringLiteral("s3cret")));
    }

    void unreachable_terminal_fails_fast_without_cloud()
    {
        // Nobody listens on this port, so the refusal comes at once and the 15 s allowed below are
        // ample even with the default limits.
        SetTimeWorker w(entry("X", closed_port()), config_with(Json::array()), cloud->base_url());
        QStringList lines;
        QObject::connect(&w, &SetTimeWorker::log_signal, this, [&](const QString &l) { lines << l; });
        QSignalSpy result(&w, &SetTimeWorker::finished_signal);
        QSignalSpy finished(&w, &QThread::finished);
        w.start();
        finish(w, finished, 15000);
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().at(0).toBool(), false);
        QVERIFY(result.first().at(1).toString().startsWith(QStringLiteral("خطا: ")));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("🔌 [X] در حال اتصال..."));
        QVERIFY(lines[1].startsWith(QStringLiteral("❌ [X] خطا: ")));
        // The clock step connects to the terminal before it turns to the cloud, so with the
        // terminal out of reach no time request is made.
        QCOMPARE(cloud->request_count(), 0);
    }
};

MOVRA_TEST_GUILESS_MAIN(SyncWorkerTest)
#include "test_sync_worker.moc"
