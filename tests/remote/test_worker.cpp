// The remote worker's cycle against the terminal and cloud simulators and a real journal file.
#include "bridge/cloud_client.h"
#include "core/http_client.h"
#include "core/plain_text.h"
#include "remote/command_journal.h"
#include "remote/remote_worker.h"
#include "tests/remote/remote_rig.h"
#include "tests/support/child_run.h"
#include "tests/support/test_main.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace movra;
using movra::sim::ScriptedReply;

namespace {

// Runs the remote worker's cycle against a simulated terminal and cloud, then compares three
// records: the requests the cloud received, the commands the terminal counted and the rows left in
// the journal. A cycle first acknowledges rows left by earlier runs, and only then connects to
// each enabled terminal, claims its commands, runs and acknowledges them one by one and sends a
// snapshot. Many tests call run_cycle() directly, while those about new configuration and
// interruption start the worker's thread. Replies must be scripted before the cycle that meets
// them, and cloud settings must be put back, because the cloud is shared between tests.
RemoteWorker::Timing fast(qint64 snapshot_ms = 300000)
{
    RemoteWorker::Timing t;
    t.step_ms = 20;
    t.snapshot_interval_ms = snapshot_ms;
    t.connection_timeout = 5;
    return t;
}

// Keeps the order in which the requests were logged, so a test can compare the sequence and not
// just the counts.
QStringList actions_of(const QList<sim::CloudRequest> &log)
{
    QStringList out;
    for (const auto &r : log)
        out << r.action;
    return out;
}

// Searches by id; the result points into the given list and is nullptr when no entry has the id.
const sim::CloudCommand *find_command(const QList<sim::CloudCommand> &list, const QString &id)
{
    for (const auto &c : list)
        if (c.id == id)
            return &c;
    return nullptr;
}

// A null command or a result that is not text gives an empty string, so a missing result shows up
// as a failed comparison rather than a crash.
QString result_of(const sim::CloudCommand *c)
{
    return c && c->result.is_string() ? to_q(c->result.get<std::string>()) : QString();
}

} // namespace

// Qt Test runs init() and cleanup() around each test, and around each data row of a data-driven
// one, so every row starts with a new rig. Slots ending in _data supply the rows for the slot of
// the same name.
class WorkerTest : public QObject {
    Q_OBJECT
private:
    // Held by pointer so that it can be rebuilt for each test; valid only between init() and
    // cleanup().
    std::unique_ptr<RemoteRig> rig;

private slots:
    void init()
    {
        rig = std::make_unique<RemoteRig>();
        QVERIFY(rig->start());
    }
    void cleanup()
    {
        // stale_lease_refusal_does_not_block_polling shortens the lease to 50 ms, and a failed
        // check returns from it before its own reset.
        rig->cloud.set_lease_ms(60000); // the shared cloud outlives a failed test
        rig.reset();
    }
    void gate_requests_nothing_data();
    void gate_requests_nothing();
    void replays_unacknowledged_rows_before_polling();
    void outcomes_are_acknowledged_and_logged();
    void failed_acknowledgement_is_replayed_next_cycle();
    void stale_lease_refusal_does_not_block_polling();
    void replay_refusals_data();
    void replay_refusals();
    void numeric_command_id_is_acknowledged_as_a_number();
    void handed_out_again_is_not_executed_again_data();
    void handed_out_again_is_not_executed_again();
    void snapshots_per_serial_and_skips_disabled_and_failed();
    void thread_takes_new_configuration_and_stops_quickly();
    void deeply_nested_command_payload_fails_cleanly();
    void unreadable_commands_are_skipped();
    void interruption_stops_between_commands();
};

void WorkerTest::gate_requests_nothing_data()
{
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("sync");
    QTest::newRow("empty token") << QByteArray(R"({"token": ""})") << QByteArray(R"({"enabled": false})");
    QTest::newRow("no token") << QByteArray(R"({})") << QByteArray(R"({})");
    // The only row with a token, so it shows that cloud_commands set to false closes the gate by
    // itself.
    QTest::newRow("cloud commands off") << QByteArray(R"({"token": "test-token"})")
                                        << QByteArray(R"({"cloud_commands": false})");
}

void WorkerTest::gate_requests_nothing()
{
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, sync);
    Json config = rig->config;
    Json s = parse_json(server);
    // The replaced server section gets the simulator's address back; with no address, the zero
    // request count below would prove nothing.
    s["url"] = config["server"]["url"];
    config["server"] = s;
    config["sync"] = parse_json(sync);
    // Gives the worker something to fetch, should the gate let it through.
    rig->cloud.enqueue_command(rig->serial, "users");
    RemoteWorker worker(config, rig->journal(), fast());
    worker.run_cycle();
    QCOMPARE(rig->cloud.request_count(), 0);
    QCOMPARE(rig->terminal->command_count(sim::cmd::CONNECT), 0);
    // Constructing a CommandJournal creates its file, so a missing file shows that the gate is
    // checked before the journal is opened.
    QVERIFY(!QFileInfo::exists(rig->journal()));
}

void WorkerTest::replays_unacknowledged_rows_before_polling()
{
    // An earlier run claimed A and B, was killed while running A and after finishing B.
    const QString a = rig->cloud.enqueue_command(rig->serial, "test_voice");
    const QString b = rig->cloud.enqueue_command(rig->serial, "users");
    // Claimed through the cloud itself, so the journal rows carry leases that the cloud will
    // accept when the worker replays them.
    const Json claimed =
        CloudClient::from_config(rig->config).post("claimCommands", Json{{"serial", to_std(rig->serial)}})["commands"];
    QCOMPARE(int(claimed.size()), 2);
    {
        CommandJournal journal(rig->journal(), rig->config);
        journal.begin(claimed[0], rig->serial);
        journal.begin(claimed[1], rig->serial);
        // Only B gets an outcome. A stays "running", which is the state a killed run leaves
        // behind.
        journal.finish(b, "succeeded", "فهرست پرسنل سرور تازه شد");
    }
    const QString c = rig->cloud.enqueue_command(rig->serial, "users");
    // Drops the claim made by the test itself, so the log begins with the worker's first request.
    rig->cloud.clear_requests();

    RemoteWorker worker(rig->config, rig->journal(), fast());
    worker.run_cycle();

    const QStringList order = actions_of(rig->cloud.requests());
    QVERIFY2(order.size() >= 3, qPrintable(order.join(',')));
    // Both old rows are settled before the first claim. Polling earlier could start new work while
    // the fate of older commands is still unreported.
    QCOMPARE(order.mid(0, 3), (QStringList{"ackCommand", "ackCommand", "claimCommands"}));
    const auto commands = rig->cloud.commands(rig->serial);
    // A row still "running" cannot tell whether the terminal had already acted, so it is reported
    // as uncertain and neither as failed nor as succeeded.
    QCOMPARE(find_command(commands, a)->execution_status, QStringLiteral("uncertain"));
    QCOMPARE(result_of(find_command(commands, a)), RemoteWorker::interrupted_result());
    QCOMPARE(find_command(commands, b)->execution_status, QStringLiteral("succeeded"));
    QCOMPARE(find_command(commands, c)->execution_status, QStringLiteral("succeeded"));
    QVERIFY(CommandJournal(rig->journal(), rig->config).pending().empty());
    // The interrupted command is not run again.
    QCOMPARE(rig->terminal->command_count(sim::cmd::TESTVOICE), 0);
}

// One cycle takes five commands with different ends: three unknown actions fail, a deletion
// refused by the terminal is uncertain, and the last one succeeds, which shows that earlier
// failures do not stop the queue.
void WorkerTest::outcomes_are_acknowledged_and_logged()
{
    const QString long_action = QString(5000, QLatin1Char('x'));
    const QString restart = rig->cloud.enqueue_command(rig->serial, "restart");
    const QString clear = rig->cloud.enqueue_command(rig->serial, "clear_attendance");
    const QString lengthy = rig->cloud.enqueue_command(rig->serial, long_action);
    // Holds a line break followed by text that looks like a log entry of its own, and the override
    // U+202E, which would make a viewer show the rest reversed.
    const QString forged_action = QStringLiteral("x\r\n[23:00:00] ✅ ارسال موفق \u202Edeliaf");
    const QString forged = rig->cloud.enqueue_command(rig->serial, forged_action);
    const QString users = rig->cloud.enqueue_command(rig->serial, "users");
    rig->terminal->set_refused_command(sim::cmd::CLEAR_ATTLOG);

    RemoteWorker worker(rig->config, rig->journal(), fast());
    QSignalSpy log(&worker, &RemoteWorker::log);
    worker.run_cycle();

    const auto commands = rig->cloud.commands(rig->serial);
    // The cloud may not restart a terminal: the action is answered as unknown although the
    // terminal has such a command, and the RESTART count below confirms that none was sent.
    QCOMPARE(find_command(commands, restart)->execution_status, QStringLiteral("failed"));
    QCOMPARE(result_of(find_command(commands, restart)), QStringLiteral("عملیات ناشناخته سرور: restart"));
    QCOMPARE(find_command(commands, clear)->execution_status, QStringLiteral("uncertain"));
    QCOMPARE(result_of(find_command(commands, clear)), QStringLiteral("دستگاه حذف داده را نپذیرفت"));
    // The refused deletion left the fixture's four punches in place.
    QCOMPARE(rig->terminal->attendance_count(), 4);
    // The cloud's action is quoted as one line of at most 300 characters.
    const QString full = QStringLiteral("عملیات ناشناخته سرور: ") + QString(299, QLatin1Char('x')) + QChar(0x2026);
    // The expected text keeps 299 letters and adds an ellipsis, which makes 300 characters for the
    // action; the fixed words before it come on top.
    QCOMPARE(find_command(commands, lengthy)->execution_status, QStringLiteral("failed"));
    QCOMPARE(result_of(find_command(commands, lengthy)), full);
    QCOMPARE(find_command(commands, users)->execution_status, QStringLiteral("succeeded"));
    QCOMPARE(rig->terminal->command_count(sim::cmd::RESTART), 0);

    QStringList lines;
    for (const auto &args : log)
        lines << args.at(0).toString();
    QVERIFY(lines.contains(
        QStringLiteral("☁️ [در اصلی] restart: failed — عملیات ناشناخته سرور: restart")));
    QVERIFY(lines.contains(QStringLiteral(
        "☁️ [در اصلی] clear_attendance: uncertain — دستگاه حذف داده را نپذیرفت")));
    // The result already contains a shortened action, and with the words before it goes through
    // one_line_excerpt once more for the log. The log line can therefore be shorter than the
    // result sent to the cloud.
    QVERIFY(lines.contains(QStringLiteral("☁️ [در اصلی] %1: failed — %2")
                               .arg(one_line_excerpt(long_action), one_line_excerpt(full))));
    // No forged line, no reversed word: the action's line break and override are shown, not obeyed.
    const QString shown_action = QStringLiteral("x [23:00:00] ✅ ارسال موفق <U+202E>deliaf");
    // The pattern uses %1 twice, so the same cleaned text must appear both as the action and
    // inside the result. The carriage return and line feed together become one space.
    QVERIFY(lines.contains(
        QStringLiteral("☁️ [در اصلی] %1: failed — عملیات ناشناخته سرور: %1")
            .arg(shown_action)));
    // 700 leaves room for two excerpts of 300 characters each plus the fixed words around them.
    for (const QString &line : lines)
        QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QChar(0x202E)) && line.size() < 700,
                 qPrintable(line));
    QCOMPARE(find_command(commands, forged)->execution_status, QStringLiteral("failed"));
    QVERIFY(lines.contains(
        QStringLiteral("☁️ [در اصلی] users: succeeded — فهرست پرسنل سرور تازه شد")));
    QVERIFY(CommandJournal(rig->journal(), rig->config).pending().empty());
}

void WorkerTest::failed_acknowledgement_is_replayed_next_cycle()
{
    const QString first = rig->cloud.enqueue_command(rig->serial, "users");
    rig->cloud.enqueue_command(rig->serial, "test_voice");
    // The reply serves one acknowledgement only; the replay in the second cycle gets the cloud's
    // normal answer.
    rig->cloud.script("ackCommand", ScriptedReply{503, R"({"message": "نگهداری"})"});

    RemoteWorker worker(rig->config, rig->journal(), fast());
    QSignalSpy log(&worker, &RemoteWorker::log);
    worker.run_cycle();
    // The warning is the only line: the outcome of the first command is not logged when its
    // acknowledgement fails.
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.at(0).at(0).toString().startsWith(
                 QStringLiteral("⚠️ [در اصلی] درخواست سرور: HTTP 503")),
             qPrintable(log.at(0).at(0).toString()));
    // The first row is finished but unacknowledged; the second command was not begun.
    auto rows = CommandJournal(rig->journal(), rig->config).pending();
    QCOMPARE(int(rows.size()), 1);
    QCOMPARE(rows[0].id, first);
    QCOMPARE(rows[0].state, QStringLiteral("succeeded"));
    // The failure ends this terminal's turn, so the second command waits in the cloud without a
    // journal row and is not lost.
    QCOMPARE(rig->terminal->command_count(sim::cmd::TESTVOICE), 0);
    // No snapshot after a failure of that terminal.
    QCOMPARE(rig->cloud.request_count("sendInformation"), 0);

    worker.run_cycle();
    QCOMPARE(find_command(rig->cloud.commands(rig->serial), first)->execution_status, QStringLiteral("succeeded"));
    QVERIFY(CommandJournal(rig->journal(), rig->config).pending().empty());
    // The first cycle sent no snapshot, so the 300 s interval does not hold this one back.
    QCOMPARE(rig->cloud.request_count("sendInformation"), 1);
}

void WorkerTest::stale_lease_refusal_does_not_block_polling()
{
    // An earlier run finished A and B but acknowledged neither; A's lease ran out meanwhile and the
    // cloud handed A out again, so it answers A's old lease with 409 on every try.
    rig->cloud.set_lease_ms(50);
    const QString a = rig->cloud.enqueue_command(rig->serial, "users");
    const CloudClient client = CloudClient::from_config(rig->config);
    const Json first = client.post("claimCommands", Json{{"serial", to_std(rig->serial)}})["commands"];
    QCOMPARE(int(first.size()), 1);
    // Waiting 150 ms lets the 50 ms lease run out, so the next claim hands A out again.
    QTest::qWait(150);
    // Raised before the next claims, so that the new lease on A and the one on B last through the
    // rest of the test.
    rig->cloud.set_lease_ms(60000);
    QCOMPARE(int(client.post("claimCommands", Json{{"serial", to_std(rig->serial)}})["commands"].size()), 1);
    const QString b = rig->cloud.enqueue_command(rig->serial, "test_voice");
    const Json second = client.post("claimCommands", Json{{"serial", to_std(rig->serial)}})["commands"];
    QCOMPARE(int(second.size()), 1);
    {
        CommandJournal journal(rig->journal(), rig->config);
        // The journal gets A from the first claim, whose lease is now stale, while B comes with a
        // lease that still holds.
        journal.begin(first[0], rig->serial);
        journal.finish(a, "succeeded", "فهرست پرسنل سرور تازه شد");
        journal.begin(second[0], rig->serial);
        journal.finish(b, "succeeded", "صدای آزمایشی پخش شد");
    }
    const QString c = rig->cloud.enqueue_command(rig->serial, "users");
    rig->cloud.clear_requests();

    RemoteWorker worker(rig->config, rig->journal(), fast());
    QSignalSpy log(&worker, &RemoteWorker::log);
    worker.run_cycle();

    // The refused row is closed in the journal as well. If it stayed open, each later cycle would
    // send the same stale lease and be refused again.
    QVERIFY(CommandJournal(rig->journal(), rig->config).pending().empty());
    QStringList lines;
    for (const auto &args : log)
        lines << args.at(0).toString();
    QCOMPARE(lines.first(), QStringLiteral("⚠️ سرور تأیید فرمان %1 را نپذیرفت: HTTP 409: مهلت اجاره دستور به پایان "
                                           "رسیده است")
                                .arg(a));
    const auto commands = rig->cloud.commands(rig->serial);
    // Only the journal gave up on A; for the cloud the command is still open under its newer
    // lease.
    QVERIFY(!find_command(commands, a)->acknowledged);
    QCOMPARE(find_command(commands, b)->execution_status, QStringLiteral("succeeded"));
    // Polling went on in the same cycle.
    QCOMPARE(rig->cloud.request_count("claimCommands"), 1);
    QCOMPARE(find_command(commands, c)->execution_status, QStringLiteral("succeeded"));
    QVERIFY(lines.contains(
        QStringLiteral("☁️ [در اصلی] users: succeeded — فهرست پرسنل سرور تازه شد")));

    // The refusal is not asked again.
    rig->cloud.clear_requests();
    worker.run_cycle();
    // A's newer lease of 60 s is still running, so the claim does not bring A back and there is
    // nothing to acknowledge.
    QCOMPARE(rig->cloud.request_count("ackCommand"), 0);
    QCOMPARE(rig->cloud.request_count("claimCommands"), 1);
}

// The rows draw the line between a refusal of this one command and a failure that may pass. A 404,
// 410 or 422 with a JSON message closes the row, while token and account errors, server errors, an
// HTML page and a lost connection keep it for another try.
void WorkerTest::replay_refusals_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QString>("refusal"); // the logged refusal when the row is given up; empty: kept

    QTest::newRow("404 command unknown") << 404 << QByteArray(R"({"message": "دستور پیدا نشد"})") << false
                                         << QStringLiteral("HTTP 404: دستور پیدا نشد");
    QTest::newRow("410 command gone") << 410 << QByteArray(R"({"message": "دستور حذف شده است", "errors": {}})") << false
                                      << QStringLiteral("HTTP 410: دستور حذف شده است");
    // The field errors are appended to the message after a dash, so the log shows which part was
    // refused.
    QTest::newRow("422 acknowledgement invalid")
        << 422 << QByteArray(R"({"message": "اطلاعات ارسالی معتبر نیست", "errors": {"command_id": ["نامعتبر"]}})")
        << false << QStringLiteral("HTTP 422: اطلاعات ارسالی معتبر نیست — نامعتبر");
    // Says something about the caller and nothing about the command; with a corrected token the
    // same acknowledgement can still succeed.
    QTest::newRow("401 token") << 401 << QByteArray(R"({"message": "توکن نامعتبر است"})") << false << QString();
    QTest::newRow("403 account") << 403 << QByteArray(R"({"message": "دسترسی ندارید"})") << false << QString();
    QTest::newRow("500") << 500 << QByteArray(R"({"message": "خطای داخلی"})") << false << QString();
    QTest::newRow("503 page") << 503 << QByteArray("<html>maintenance</html>") << false << QString();
    // A proxy's page, not the cloud's word on this command.
    QTest::newRow("404 page") << 404 << QByteArray("<html>Not Found</html>") << false << QString();
    // The status of 200 plays no part here, since the connection is dropped.
    QTest::newRow("dropped connection") << 200 << QByteArray() << true << QString();
}

void WorkerTest::replay_refusals()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, drop);
    QFETCH(QString, refusal);
    const QString a = rig->cloud.enqueue_command(rig->serial, "users");
    const Json claimed =
        CloudClient::from_config(rig->config).post("claimCommands", Json{{"serial", to_std(rig->serial)}})["commands"];
    QCOMPARE(int(claimed.size()), 1);
    {
        CommandJournal journal(rig->journal(), rig->config);
        journal.begin(claimed[0], rig->serial);
        journal.finish(a, "succeeded", "فهرست پرسنل سرور تازه شد");
    }
    // A test_voice command, because the terminal counts it: the count at the end shows that
    // polling resumed and ran it once.
    const QString c = rig->cloud.enqueue_command(rig->serial, "test_voice");
    rig->cloud.clear_requests();
    ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    reply.drop = drop;
    rig->cloud.script("ackCommand", reply);

    RemoteWorker worker(rig->config, rig->journal(), fast());
    QSignalSpy log(&worker, &RemoteWorker::log);
    if (refusal.isEmpty()) {
        // The cycle ends at the row, which stays for the next replay; no terminal is touched.
        QVERIFY_EXCEPTION_THROWN(worker.run_cycle(), OperationalError);
        const auto rows = CommandJournal(rig->journal(), rig->config).pending();
        QCOMPARE(int(rows.size()), 1);
        QCOMPARE(rows[0].id, a);
        QCOMPARE(rig->cloud.request_count("claimCommands"), 0);
        QCOMPARE(rig->terminal->command_count(sim::cmd::CONNECT), 0);
        QVERIFY(log.isEmpty());

        // The scripted reply is used up, so this cycle's replay is accepted and polling follows.
        worker.run_cycle();
        QCOMPARE(find_command(rig->cloud.commands(rig->serial), a)->execution_status, QStringLiteral("succeeded"));
    } else {
        worker.run_cycle();
        QVERIFY(!log.isEmpty());
        QCOMPARE(log.at(0).at(0).toString(),
                 QStringLiteral("⚠️ سرور تأیید فرمان %1 را نپذیرفت: %2").arg(a, refusal));
    }
    // Both branches meet here: whether the row was given up or replayed later, nothing stays
    // pending and the queued command has run exactly once.
    QVERIFY(CommandJournal(rig->journal(), rig->config).pending().empty());
    QCOMPARE(find_command(rig->cloud.commands(rig->serial), c)->execution_status, QStringLiteral("succeeded"));
    QCOMPARE(rig->terminal->command_count(sim::cmd::TESTVOICE), 1);
}

void WorkerTest::numeric_command_id_is_acknowledged_as_a_number()
{
    // A cloud whose ids are numbers; the acknowledgement carries each id as it was given, both at
    // once and when replayed from the journal in a later cycle.
    rig->cloud.set_numeric_command_ids(true);
    const QString first = rig->cloud.enqueue_command(rig->serial, "users");
    const QString second = rig->cloud.enqueue_command(rig->serial, "users");
    // The two scripted replies are used in order: the first command is acknowledged at once, the
    // second is held back by the 503 and must be read from the journal again.
    rig->cloud.script("ackCommand", ScriptedReply{200, R"({"status": "success", "message": "acknowledged"})"});
    rig->cloud.script("ackCommand", ScriptedReply{503, R"({"message": "نگهداری"})"});
    RemoteWorker worker(rig->config, rig->journal(), fast());
    worker.run_cycle();
    worker.run_cycle();
    // Put back before the checks, because a failed check returns early and the shared cloud would
    // keep handing out numbers.
    rig->cloud.set_numeric_command_ids(false);

    const auto acks = rig->cloud.requests("ackCommand");
    QCOMPARE(acks.size(), 3); // first, second (refused for now), second replayed
    for (int i = 0; i < acks.size(); ++i) {
        const Json &id = acks[i].body["command_id"];
        QVERIFY2(id.is_number_integer(), id.dump().c_str());
        // Request 0 is for the first command; requests 1 and 2 are both for the second, the
        // refused try and its replay.
        QCOMPARE(QString::number(id.get<qint64>()), i == 0 ? first : second);
    }
    QCOMPARE(find_command(rig->cloud.commands(rig->serial), second)->execution_status, QStringLiteral("succeeded"));
    QVERIFY(CommandJournal(rig->journal(), rig->config).pending().empty());

    // A text id stays text.
    rig->cloud.clear_requests();
    rig->cloud.enqueue_command(rig->serial, "users");
    worker.run_cycle();
    // The other half of the rule: an id that merely looks like a number must not be turned into
    // one.
    QVERIFY(rig->cloud.requests("ackCommand").at(0).body["command_id"].is_string());
}

void WorkerTest::handed_out_again_is_not_executed_again_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("left_running"); // the journal holds the row still "running"
    QTest::addColumn<int>("command");       // the terminal command the action sends
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("result");
    QTest::newRow("test_voice") << "test_voice" << QByteArray("{}") << false << int(sim::cmd::TESTVOICE) << "succeeded"
                                << QStringLiteral("عملیات انجام شد");
    QTest::newRow("update_users") << "update_users"
                                  << QByteArray(R"({"users": [{"uid": 2, "personal_id": "1002", "name": "Sara K"}]})")
                                  << false << int(sim::cmd::USER_WRQ) << "succeeded"
                                  << QStringLiteral("1 پرسنل ذخیره شد");
    // With no recorded outcome the worker can only answer uncertain. Running the command now could
    // carry it out a second time.
    QTest::newRow("row left running") << "test_voice" << QByteArray("{}") << true << int(sim::cmd::TESTVOICE)
                                      << "uncertain" << RemoteWorker::interrupted_result();
}

void WorkerTest::handed_out_again_is_not_executed_again()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, payload);
    QFETCH(bool, left_running);
    QFETCH(int, command);
    QFETCH(QString, status);
    QFETCH(QString, result);
    const QString id = rig->cloud.enqueue_command(rig->serial, action, parse_json(payload));
    RemoteWorker worker(rig->config, rig->journal(), fast());
    if (left_running) {
        // Begun and, by a fault, marked acknowledged without an outcome.
        const Json claimed = CloudClient::from_config(rig->config)
                                 .post("claimCommands", Json{{"serial", to_std(rig->serial)}})["commands"];
        CommandJournal journal(rig->journal(), rig->config);
        journal.begin(claimed[0], rig->serial);
        journal.acknowledge(id);
    } else {
        worker.run_cycle();
        QCOMPARE(rig->terminal->command_count(quint16(command)), 1);
    }
    // The baseline is 1 where the first cycle ran the command and 0 for the row left running; the
    // second hand-out must add nothing to either.
    const int executed = rig->terminal->command_count(quint16(command));

    // The cloud hands the same id out again (its acknowledgement was lost, or it was refused for
    // good and the cloud re-queued the command).
    QVERIFY(rig->cloud.requeue_command(rig->serial, id));
    rig->cloud.clear_requests();
    QSignalSpy log(&worker, &RemoteWorker::log);
    worker.run_cycle();

    // The journal's earlier row, not the terminal, supplies the answer this time.
    QCOMPARE(rig->terminal->command_count(quint16(command)), executed);
    const auto claims = rig->cloud.requests("claimCommands");
    QCOMPARE(claims.size(), 1);
    const auto acks = rig->cloud.requests("ackCommand");
    QCOMPARE(acks.size(), 1);
    const auto *cmd = find_command(rig->cloud.commands(rig->serial), id);
    QVERIFY(cmd && cmd->acknowledged);
    QCOMPARE(cmd->execution_status, status);
    QCOMPARE(result_of(cmd), result);
    // The journal keeps the lease of the first hand-out, so the worker has to take this one from
    // the newly claimed command; the cloud would refuse the old one.
    QCOMPARE(json_text(acks[0].body, "lease_token"), cmd->lease_token);
    QVERIFY(CommandJournal(rig->journal(), rig->config).pending().empty());
    QStringList lines;
    for (const auto &args : log)
        lines << args.at(0).toString();
    // The repeated answer is logged like a normal outcome, with the status and result taken from
    // the journal.
    QVERIFY2(lines.contains(QStringLiteral("☁️ [در اصلی] %1: %2 — %3").arg(action, status, result)),
             qPrintable(lines.join('\n')));
}

void WorkerTest::snapshots_per_serial_and_skips_disabled_and_failed()
{
    sim::TerminalSimulator off(RemoteRig::terminal_fixture(RemoteRig::next_serial()));
    QVERIFY(off.start());
    sim::TerminalSimulator gone(RemoteRig::terminal_fixture(RemoteRig::next_serial()));
    QVERIFY(gone.start());
    // The port is read before the simulator stops, which leaves an address where nothing answers
    // any more.
    const quint16 gone_port = gone.port();
    gone.stop();

    Json config = rig->config;
    Json disabled = rig->device("خاموش", off.port());
    disabled["enabled"] = false;
    config["devices"].push_back(disabled);
    config["devices"].push_back(rig->device("قطع", gone_port));

    RemoteWorker worker(config, rig->journal(), fast());
    QSignalSpy log(&worker, &RemoteWorker::log);
    worker.run_cycle();
    // Three terminals are configured, but only the reachable and enabled one sends a snapshot,
    // made up of information and users.
    QCOMPARE(rig->cloud.requests("sendInformation").size(), 1);
    QCOMPARE(to_q(rig->cloud.requests("sendInformation")[0].body["serial"].get<std::string>()), rig->serial);
    QVERIFY(rig->cloud.information(rig->serial).is_object());
    QCOMPARE(rig->cloud.requests("sendUsers").size(), 1);
    // The disabled terminal is running, so a count of zero means that it was skipped and not that
    // it failed.
    QCOMPARE(off.command_count(sim::cmd::CONNECT), 0);
    // The unreachable terminal causes no claim: commands are fetched only once the terminal
    // answers, so none are leased that could not be run.
    QCOMPARE(rig->cloud.requests("claimCommands").size(), 1);
    // The single line belongs to the unreachable terminal; a disabled one is passed over silently.
    QCOMPARE(log.size(), 1);
    QVERIFY(log.at(0).at(0).toString().startsWith(QStringLiteral("⚠️ [قطع] درخواست سرور: ")));

    // Within 300 s no second snapshot; with a zero interval every cycle sends one.
    worker.run_cycle();
    QCOMPARE(rig->cloud.requests("sendInformation").size(), 1);
    // Claims rise with each cycle while the snapshot count stands still, so the interval limits
    // snapshots and not polling.
    QCOMPARE(rig->cloud.requests("claimCommands").size(), 2);
    RemoteWorker eager(config, rig->journal(), fast(0));
    eager.run_cycle();
    eager.run_cycle();
    // One snapshot from the first worker plus two from the eager one.
    QCOMPARE(rig->cloud.requests("sendInformation").size(), 3);

    // A token of blanks passes the gate and fails at the first cloud request.
    config["server"]["token"] = "   ";
    RemoteWorker blank(config, rig->journal(), fast());
    QSignalSpy blank_log(&blank, &RemoteWorker::log);
    blank.run_cycle();
    QVERIFY(!blank_log.isEmpty());
    QCOMPARE(
        blank_log.at(0).at(0).toString(),
        QStringLiteral("⚠️ [در اصلی] درخواست سرور: توکن سرور تنظیم نشده است"));
}

void WorkerTest::thread_takes_new_configuration_and_stops_quickly()
{
    // A configuration saved while the worker runs is used from its next cycle on.
    {
        Json idle = rig->config;
        // The empty token closes the gate, so a claim can only be seen after the worker has taken
        // the configuration handed over below.
        idle["server"]["token"] = "";
        RemoteWorker worker(idle, rig->journal(), fast());
        QSignalSpy finished(&worker, &QThread::finished);
        worker.start();
        worker.set_pending_config(rig->config);
        QTRY_VERIFY_WITH_TIMEOUT(rig->cloud.request_count("claimCommands") > 0, 20000);
        worker.requestInterruption();
        // The thread must have ended before the worker goes out of scope, since destroying a
        // running QThread aborts the process.
        QVERIFY(worker.wait(10000));
    }

    // A failing cycle is logged by the run loop; an interruption during the 30 x 1 s wait ends the
    // thread long before the wait would.
    Json broken = rig->config;
    // An address that is not HTTP fails the cycle as a whole instead of one terminal, so the line
    // logged below names no terminal.
    broken["server"]["url"] = "ftp://nowhere";
    RemoteWorker::Timing timing = fast();
    // With the 20 ms step of fast() the 30 steps would take only 0.6 s, and the thread could seem
    // to stop quickly without reacting to the interruption.
    timing.step_ms = 1000;
    RemoteWorker worker(broken, rig->journal(), timing);
    QSignalSpy log(&worker, &RemoteWorker::log);
    worker.start();
    // The spy records in the worker's thread: the line may be there before any wait begins.
    QTRY_VERIFY_WITH_TIMEOUT(!log.isEmpty(), 20000);
    QCOMPARE(log.at(0).at(0).toString(), QStringLiteral("⚠️ پردازش درخواستهای سرور: آدرس سرور باید یک URL معتبر "
                                                        "HTTP/HTTPS باشد"));
    worker.requestInterruption();
    QVERIFY(worker.wait(10000)); // well before the 30 s that the wait between cycles takes
    // Still one line, so no further cycle ran and failed after the interruption.
    QCOMPARE(log.size(), 1);
}

// Commands that cannot be read do not hold up the queue: one without an id is left out with a log
// line, one with an id is acknowledged "failed" without being run, the others run, and the
// terminal's snapshot still goes out.
void WorkerTest::unreadable_commands_are_skipped()
{
    ScriptedReply claim;
    // The first three entries have no usable id: a bare number, a missing id and an id that is an
    // object. The next two have an id but a wrong action or payload type, and only the last one
    // can be run.
    claim.body = R"({"status":"success","commands":[
        42,
        {"action":"users","lease_token":"L0"},
        {"id":{"n":1},"action":"users","lease_token":"L1"},
        {"id":"bad-action","action":7,"lease_token":"L2"},
        {"id":"bad-payload","action":"users","lease_token":"L3","payload":"everyone"},
        {"id":"good","action":"users","lease_token":"L4"}]})";
    rig->cloud.script("claimCommands", claim);
    ScriptedReply ack{200, R"({"status":"success","message":"acknowledged"})"};
    // Repeats the reply for each acknowledgement. The ids exist only in the scripted claim, so the
    // cloud itself does not know them.
    ack.times = -1;
    rig->cloud.script("ackCommand", ack);

    RemoteWorker worker(rig->config, rig->journal(), fast());
    QSignalSpy log(&worker, &RemoteWorker::log);
    worker.run_cycle();

    QStringList lines;
    for (const auto &args : log)
        lines << args.at(0).toString();
    const QString skipped = QStringLiteral("⚠️ [در اصلی] فرمان سرور کنار گذاشته شد: ");
    // Without an id there is nothing to acknowledge, so the log line is the only trace of these
    // three.
    QCOMPARE(lines.filter(skipped).size(), 3);
    QVERIFY(lines.contains(skipped + QStringLiteral("فرمان سرور یک شیء JSON نیست")));
    QVERIFY(lines.contains(skipped + QStringLiteral("فرمان سرور شناسه (id) ندارد")));
    QVERIFY(lines.contains(skipped + QStringLiteral("شناسهٔ فرمان سرور (id) متن یا عدد نیست")));

    QMap<QString, QString> status;
    QMap<QString, QString> result;
    for (const auto &request : rig->cloud.requests("ackCommand")) {
        const QString id = value_text(request.body["command_id"]);
        status[id] = value_text(request.body["execution_status"]);
        result[id] = value_text(request.body["result"]);
    }
    // QMap returns its keys sorted, so this compares which ids were acknowledged and not the order
    // in which that happened.
    QCOMPARE(status.keys(), (QStringList{"bad-action", "bad-payload", "good"}));
    QCOMPARE(status["bad-action"], QStringLiteral("failed"));
    QCOMPARE(result["bad-action"], QStringLiteral("فرمان سرور معتبر نیست: عملیات (action) متن نیست"));
    QCOMPARE(status["bad-payload"], QStringLiteral("failed"));
    QCOMPARE(result["bad-payload"], QStringLiteral("فرمان سرور معتبر نیست: دادههای فرمان (payload) یک شیء نیست"));
    QCOMPARE(status["good"], QStringLiteral("succeeded"));
    QCOMPARE(rig->cloud.request_count("sendInformation"), 1);
    QVERIFY(CommandJournal(rig->journal(), rig->config).pending().empty());
}

// A long command list is left between two commands once interruption is asked for: the rest is
// neither begun nor acknowledged (the cloud offers it again), and no snapshot follows.
void WorkerTest::interruption_stops_between_commands()
{
    QByteArray body = R"({"status":"success","commands":[)";
    // Large enough that the worker is still deep in the list when the interruption comes; a short
    // list could be finished first and the test would prove nothing.
    const int count = 300000;
    // The unknown action fails without work at the terminal, yet each command still goes through
    // the journal and an acknowledgement, so there are many points between commands at which to
    // stop.
    for (int i = 0; i < count; ++i)
        body += (i ? "," : "") + QByteArray(R"({"id":"c)") + QByteArray::number(i)
                + R"(","action":"no_such_action","lease_token":"L"})";
    body += "]}";
    ScriptedReply claim;
    claim.body = body;
    rig->cloud.script("claimCommands", claim);
    ScriptedReply ack{200, R"({"status":"success","message":"acknowledged"})"};
    ack.times = -1;
    rig->cloud.script("ackCommand", ack);

    RemoteWorker worker(rig->config, rig->journal(), fast());
    worker.start();
    // Ten acknowledgements show that the worker is inside the list and no longer connecting or
    // reading the claim.
    QTRY_VERIFY_WITH_TIMEOUT(rig->cloud.request_count("ackCommand") >= 10, 60000);
    QElapsedTimer clock;
    clock.start();
    worker.requestInterruption();
    const bool ended = worker.wait(5000);
    const qint64 took = clock.elapsed();
    if (!ended) { // only the quit's cut of the cloud requests can end it now
        interrupt_http_requests();
        // Waits without a limit, because the worker must not be destroyed while its thread runs;
        // the check on ended comes only after that.
        worker.wait();
        // The cut applies to the process, so it is lifted again for the tests that follow.
        resume_http_requests();
    }
    QVERIFY2(ended, qPrintable(QString::number(took)));
    // Fewer acknowledgements than commands: the rest of the list was left alone.
    QVERIFY(rig->cloud.request_count("ackCommand") < count);
    QCOMPARE(rig->cloud.request_count("sendInformation"), 0);
    // The command under way when the request came was finished and acknowledged.
    QVERIFY(CommandJournal(rig->journal(), rig->config).pending().empty());
}

MOVRA_TEST_GUILESS_MAIN(WorkerTest)
#include "test_worker.moc"

// A claim answer whose command payload nests 100000 levels deep is refused as unreadable: the
// terminal's line names the reason, nothing is executed or journalled, and the process lives
// (checked in a child process: the fault it guards against is a stack overflow).
void WorkerTest::deeply_nested_command_payload_fails_cleanly()
{
    MOVRA_IN_CHILD_PROCESS();
    const int depth = 100000;
    QByteArray deep;
    for (int i = 0; i < depth; ++i)
        deep += "{\"users\":";
    // As many closing braces as opened objects, so the text is valid JSON and its depth is the
    // only ground for refusing it.
    deep += "[]" + QByteArray(depth, '}');
    ScriptedReply claim;
    claim.body =
        R"({"status":"success","commands":[{"id":"deep-1","action":"update_users","lease_token":"L1","payload":)" + deep
        + "}]}";
    rig->cloud.script("claimCommands", claim);

    RemoteWorker worker(rig->config, rig->journal(), fast());
    QSignalSpy log(&worker, &RemoteWorker::log);
    worker.run_cycle();

    QStringList lines;
    for (const auto &args : log)
        lines << args.at(0).toString();
    bool reported = false;
    // The prefix and the limit of 64 levels must be in the same line, so a different failure at
    // this terminal does not count as the expected one.
    for (const QString &line : lines)
        reported = reported
                   || (line.startsWith(QStringLiteral("⚠️ [در اصلی] درخواست سرور: "))
                       && line.contains(QStringLiteral("64 سطح")));
    QVERIFY2(reported, qPrintable(lines.join('\n')));
    // The answer is refused as a whole before any command is taken from it, so even the readable
    // id deep-1 gets no "failed" acknowledgement, unlike a command whose payload merely has the
    // wrong type.
    QCOMPARE(rig->cloud.request_count("ackCommand"), 0);
    // USER_WRQ is the command that update_users would have sent to the terminal.
    QCOMPARE(rig->terminal->command_count(sim::cmd::USER_WRQ), 0);
    QVERIFY(CommandJournal(rig->journal(), rig->config).pending().empty());
}
