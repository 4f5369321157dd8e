// Crash safety of the journal with real processes: a probe runs the worker against the simulators and
// is killed with SIGKILL at each point of a command's road; the next run must acknowledge the command
// with the right status before polling any terminal, and no command may run twice.
#include "bridge/cloud_client.h"
#include "bridge/out_of_service.h"
#include "remote/command_journal.h"
#include "remote/remote_worker.h"
#include "tests/remote/remote_rig.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

using namespace movra;
using movra::sim::ScriptedReply;

namespace {

const sim::CloudCommand *find_command(const QList<sim::CloudCommand> &list, const QString &id)
{
    for (const auto &c : list)
        if (c.id == id)
            return &c;
    return nullptr;
}

} // namespace

class CrashTest : public QObject {
    Q_OBJECT
private slots:
    void killed_worker_finishes_on_restart_data();
    void killed_worker_finishes_on_restart();
    void killed_clear_leaves_no_terminal_disabled_data();
    void killed_clear_leaves_no_terminal_disabled();
};

void CrashTest::killed_worker_finishes_on_restart_data()
{
    QTest::addColumn<QString>("kill_at");   // a probe step, or "operation": killed from outside
    QTest::addColumn<QString>("row_state"); // the journal row after the kill
    QTest::addColumn<bool>("acked_before"); // the cloud got the acknowledgement before the kill
    QTest::addColumn<int>("executions");    // test_voice commands the terminal received in all
    QTest::addColumn<QString>("status");
    QTest::newRow("after the row is begun") << "begun"
                                            << "running" << false << 0 << "uncertain";
    QTest::newRow("during the terminal operation") << "operation"
                                                   << "running" << false << 1 << "uncertain";
    QTest::newRow("after the outcome is recorded") << "finished"
                                                   << "succeeded" << false << 1 << "succeeded";
    QTest::newRow("after the acknowledgement is sent") << "ack_sent"
                                                       << "succeeded" << true << 1 << "succeeded";
}

void CrashTest::killed_worker_finishes_on_restart()
{
    QFETCH(QString, kill_at);
    QFETCH(QString, row_state);
    QFETCH(bool, acked_before);
    QFETCH(int, executions);
    QFETCH(QString, status);

    RemoteRig rig;
    QVERIFY(rig.start());
    const QString config_path = rig.dir->filePath("config.json");
    write_file_whole(config_path, config_form(rig.config));
    const QString id = rig.cloud.enqueue_command(rig.serial, "test_voice");

    auto run_probe = [&](const QString &step, QProcess &probe) {
        probe.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("APPDATA", rig.dir->path());
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(REMOTE_PROBE), {config_path, rig.journal(), step});
        return probe.waitForStarted(10000);
    };

    // The run that dies.
    {
        QProcess probe;
        if (kill_at == QLatin1String("operation")) {
            // Slow replies keep the terminal operation in flight when the kill arrives.
            rig.terminal->set_reply_delay_ms(300);
            QVERIFY(run_probe("none", probe));
            QTRY_VERIFY_WITH_TIMEOUT(rig.terminal->command_count(sim::cmd::TESTVOICE) >= 1, 30000);
            probe.kill();
        } else {
            QVERIFY(run_probe(kill_at, probe));
        }
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
        rig.terminal->set_reply_delay_ms(0);
    }
    auto rows = CommandJournal(rig.journal(), rig.config).pending();
    QCOMPARE(int(rows.size()), 1);
    QCOMPARE(rows[0].id, id);
    QCOMPARE(rows[0].state, row_state);
    QCOMPARE(find_command(rig.cloud.commands(rig.serial), id)->acknowledged, acked_before);

    // A second command queued meanwhile must wait until the first is acknowledged.
    const QString next = rig.cloud.enqueue_command(rig.serial, "test_voice");
    const int connects = rig.terminal->command_count(sim::cmd::CONNECT);

    // The restart whose acknowledgement fails polls no terminal and keeps the row.
    rig.cloud.clear_requests();
    rig.cloud.script("ackCommand", ScriptedReply{503, R"({"message": "بعداً"})"});
    {
        QProcess probe;
        QVERIFY(run_probe("none", probe));
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 1);
    }
    QCOMPARE(rig.terminal->command_count(sim::cmd::CONNECT), connects);
    QCOMPARE(rig.cloud.request_count("claimCommands"), 0);
    QCOMPARE(int(CommandJournal(rig.journal(), rig.config).pending().size()), 1);

    // The restart that completes.
    rig.cloud.clear_requests();
    {
        QProcess probe;
        QVERIFY(run_probe("none", probe));
        QVERIFY(probe.waitForFinished(30000));
        QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0, probe.readAll().constData());
    }
    const auto log = rig.cloud.requests();
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.first().action, QStringLiteral("ackCommand"));
    QCOMPARE(to_q(log.first().body["command_id"].get<std::string>()), id);
    QCOMPARE(to_q(log.first().body["execution_status"].get<std::string>()), status);

    const auto commands = rig.cloud.commands(rig.serial);
    for (const auto &c : commands)
        QVERIFY2(c.acknowledged, qPrintable(c.id));
    const auto *first = find_command(commands, id);
    QCOMPARE(first->execution_status, status);
    QCOMPARE(to_q(first->result.get<std::string>()), status == QLatin1String("uncertain")
                                                         ? RemoteWorker::interrupted_result()
                                                         : QStringLiteral("عملیات انجام شد"));
    QCOMPARE(find_command(commands, next)->execution_status, QStringLiteral("succeeded"));
    // Nothing ran twice: the first command at most once, the second once.
    QCOMPARE(rig.terminal->command_count(sim::cmd::TESTVOICE), executions + 1);
    QVERIFY(CommandJournal(rig.journal(), rig.config).pending().empty());
}

void CrashTest::killed_clear_leaves_no_terminal_disabled_data()
{
    QTest::addColumn<bool>("keep_journal"); // what the killed run left for the restart to go by
    QTest::addColumn<bool>("keep_mark");
    QTest::newRow("journal row and mark") << true << true;
    QTest::newRow("journal row only") << true << false;
    QTest::newRow("mark only") << false << true;
}

void CrashTest::killed_clear_leaves_no_terminal_disabled()
{
    QFETCH(bool, keep_journal);
    QFETCH(bool, keep_mark);
    RemoteRig rig;
    QVERIFY(rig.start());
    // The serial as the window stores it, so that a journal row finds its terminal.
    rig.config["devices"][0]["serial"] = to_std(rig.serial);
    const QString config_path = rig.dir->filePath("config.json");
    write_file_whole(config_path, config_form(rig.config));
    rig.cloud.enqueue_command(rig.serial, "clear_attendance");

    auto run_probe = [&](const QString &step, QProcess &probe) {
        probe.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("APPDATA", rig.dir->path());
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(REMOTE_PROBE), {config_path, rig.journal(), step});
        return probe.waitForStarted(10000);
    };
    sim::SimPunch p;
    p.uid = 1;
    {
        // Killed while the terminal is out of service, reading its log.
        QProcess probe;
        rig.terminal->set_command_delay_ms(sim::cmd::PREPARE_BUFFER, 3000);
        QVERIFY(run_probe("none", probe));
        QTRY_VERIFY_WITH_TIMEOUT(rig.terminal->command_count(sim::cmd::PREPARE_BUFFER) >= 1, 30000);
        probe.kill();
        QVERIFY(probe.waitForFinished(30000));
        rig.terminal->set_command_delay_ms(sim::cmd::PREPARE_BUFFER, -1);
    }
    QTRY_COMPARE(rig.terminal->session_count(), 0);
    QVERIFY(!rig.terminal->punch(p));
    QCOMPARE(rig.terminal->attendance_count(), 4);
    QCOMPARE(rig.terminal->command_count(sim::cmd::ENABLEDEVICE), 0);
    QCOMPARE(int(out_of_service_marks().size()), 1);
    if (!keep_journal)
        QVERIFY(QFile::remove(rig.journal()));
    else
        QCOMPARE(CommandJournal(rig.journal(), rig.config).pending().front().state, QStringLiteral("running"));
    if (!keep_mark)
        QVERIFY(QDir(out_of_service_dir()).removeRecursively());

    QElapsedTimer since_restart;
    since_restart.start();
    QProcess probe;
    QVERIFY(run_probe("restart", probe));
    QVERIFY(probe.waitForFinished(30000));
    const QByteArray said = probe.readAll();
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0, said.constData());
    QTRY_VERIFY_WITH_TIMEOUT(rig.terminal->device_enabled(), 10000);
    qInfo("terminal taking punches %lld ms after the restart", since_restart.elapsed());
    QVERIFY(rig.terminal->punch(p));
    QCOMPARE(rig.terminal->attendance_count(), 5);
    QVERIFY(out_of_service_marks().empty());
    QVERIFY2(QString::fromUtf8(said).contains(QStringLiteral("دوباره فعال شد")), said.constData());
}

MOVRA_TEST_GUILESS_MAIN(CrashTest)
#include "test_crash.moc"
