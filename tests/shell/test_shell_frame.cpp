// The frame: single-instance guard (in this process and across real processes), the
// process start's exit codes, summary cards, navigation, log cap, tray close, quit order.
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_main.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "shell/activity_log_view.h"
#include "shell/single_instance.h"
#include "shell/sync_status_board.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"
#include "workspace/personnel_page.h"
#include "workspace/personnel_profile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLocalSocket>
#include <QLockFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>

#include <atomic>
#include <csignal>
#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/types.h>
#endif

using namespace movra;
using namespace movra::test;

namespace {

// A window whose tray balloon is observable and whose desktop has a system tray or not.
// Its threads are joined however the test ends.
class RecordingWindow : public MovraApp {
public:
    using MovraApp::MovraApp;
    // Joining here, before the base destructor runs, keeps the window's members alive while its
    // threads still use them. A failed QVERIFY or QCOMPARE returns from the test at once, and a
    // QThread destroyed while running aborts the whole test program.
    ~RecordingWindow() override { wait_for_threads(*this); }
    QStringList balloons;
    // Read anew by each tray_available() call, so a test can flip it between two closes of the
    // same window.
    bool desktop_has_tray = true;

protected:
    void show_tray_message(const QString &title, const QString &text) override { balloons << title + "|" + text; }
    bool tray_available() const override { return desktop_has_tray && tray() && tray()->isVisible(); }
};

QProcessEnvironment environment_for(const DataFolder &)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), qEnvironmentVariable("APPDATA"));
    // Lets the child process create its windows on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// Starts the probe and waits until it holds the folder.
bool start_probe(QProcess &probe, const DataFolder &data, const QString &mode)
{
    probe.setProcessEnvironment(environment_for(data));
    probe.start(QStringLiteral(GUARD_PROBE), {data.app_dir(), mode});
    if (!probe.waitForStarted())
        return false;
    // Output may arrive in pieces, so the loop waits for a whole line. The 10 seconds apply to
    // each wait, and a probe that exits without printing a line ends the loop with false.
    while (!probe.canReadLine()) {
        if (!probe.waitForReadyRead(10000))
            return false;
    }
    // trimmed() drops the line ending, which differs between platforms.
    return probe.readLine().trimmed() == "ready";
}

Json config_with_devices(int total, int disabled)
{
    Json doc = Json::object();
    doc["devices"] = Json::array();
    // Closed loopback ports: the start-up serial read fails at once and talks to nobody else.
    for (int i = 0; i < total; ++i)
        doc["devices"].push_back(
            device_entry(QStringLiteral("دستگاه %1").arg(i + 1), QStringLiteral("127.0.0.1"), 1 + i, i >= disabled));
    doc["server"] = {{"url", "http://127.0.0.1:9"}};
    doc["sync"] = {{"enabled", false}, {"interval_minutes", 10}};
    return doc;
}

// What on a shown text breaks the screen's rules, line by line: in a line with Persian in it, a
// Latin digit outside every isolate (a quantity, a date or a time left in Latin digits, or an
// address or a path left to the sentence's direction), or a path outside every isolate. The time
// in front of a log line keeps its Latin digits.
QStringList screen_rule_breaks(const QString &where, const QString &text)
{
    static const QRegularExpression stamp(QStringLiteral("^\\x{200F}?\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    static const QRegularExpression path(QStringLiteral("(^|\\s)(/\\w|[A-Za-z]:\\\\)"));
    // Terminal names are written by the operator, digits and all.
    static const QRegularExpression name(QStringLiteral("دستگاه \\d+(?![\\d.])"));
    QStringList breaks;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line.remove(stamp);
        line.remove(name);
        bool persian = false;
        for (const QChar c : line)
            persian = persian || c.direction() == QChar::DirAL || c.direction() == QChar::DirR;
        if (!persian)
            continue;
        QString outside;
        int depth = 0;
        for (const QChar c : line) {
            if (c.unicode() >= 0x2066 && c.unicode() <= 0x2068)
                ++depth;
            else if (c.unicode() == 0x2069 && depth > 0)
                --depth;
            else
                outside += depth > 0 ? QChar(QLatin1Char('_')) : c;
        }
        bool latin_digit = false;
        for (const QChar c : outside)
            latin_digit = latin_digit || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (latin_digit || path.match(outside).hasMatch())
            breaks << where + QStringLiteral(": ") + line;
    }
    return breaks;
}

} // namespace

class ShellFrameTest : public QObject {
    Q_OBJECT
private slots:
    // First: no window of an earlier test may have installed the translators yet.
    void guard_boxes_have_persian_buttons();
    void lock_naming_this_process_is_stale();
    void quit_option_ends_the_running_copy();
    void signals_run_the_ordered_quit_data();
    void signals_run_the_ordered_quit();
    void tray_click_shows_the_window();
    // A test that quits leaves the cloud's grace spent for the whole process.
    void init() { resume_http_requests(); }
    void folder_identity_rule_data();
    void folder_identity_rule();
    void second_process_activates_the_first();
    void stale_lock_is_reclaimed();
    void hung_owner_gives_busy_message();
    void close_is_idempotent();
    void unwritable_folder_fails_at_once();
    void start_fails_without_window_on_broken_config();
    void unusable_entry_is_reported_at_start_and_file_kept();
    void summary_counts_in_persian_digits();
    void summary_only_on_devices_page();
    void log_keeps_last_2000_lines();
    void log_shows_outside_text_as_plain_text_data();
    void log_shows_outside_text_as_plain_text();
    void status_error_property();
    void page_texts_follow_the_digit_and_direction_rules();
    void close_hides_to_tray_or_quits();
    void tables_show_eight_rows_at_minimum_size_data();
    void tables_show_eight_rows_at_minimum_size();
    void pages_fit_short_screens_data();
    void pages_fit_short_screens();
    void quit_waits_for_background_task();
    void quit_cuts_cloud_requests_short();
    void background_task_reports_result_or_error_before_finished();
};

void ShellFrameTest::guard_boxes_have_persian_buttons()
{
    DataFolder data;
    QProcess hung;
    QVERIFY(start_probe(hung, data, QStringLiteral("lock-only")));
    ModalDriver driver;
    QString text;
    QStringList buttons;
    driver.on_next([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        text = box->text();
        for (QAbstractButton *button : box->buttons())
            buttons << button->text();
        box->buttons().first()->click();
    });
    const int code = run_program(*qApp); // the program's own box
    hung.kill();
    hung.waitForFinished();
    QCOMPARE(code, 1);
    QVERIFY2(text.contains(QStringLiteral("نسخه دیگری از سارویک")), qPrintable(text));
    QCOMPARE(buttons, QStringList{QStringLiteral("تائید")});
}

// A crashed copy's lock read back with this process's number (Wine hands a dead process's
// number to the next one): no live owner, so the start takes it at once.
void ShellFrameTest::lock_naming_this_process_is_stale()
{
    DataFolder data;
    const QString path = QDir(data.app_dir()).filePath(QStringLiteral("application.lock"));
    QByteArray left_behind;
    {
        QLockFile crashed(path);
        QVERIFY(crashed.tryLock(0));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        left_behind = file.readAll();
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(left_behind);
    file.close();

    SingleInstance guard(app_data_dir());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(guard.start());
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    // The lock a guard of this very process holds is no leftover: a second guard steps back.
    SingleInstance second(app_data_dir());
    QSignalSpy activations(&guard, &SingleInstance::activation_requested);
    QVERIFY(!second.start());
    QVERIFY(activations.wait(5000));
    guard.close();
}

void ShellFrameTest::quit_option_ends_the_running_copy()
{
    DataFolder data;
    data.write_config(config_with_devices(0, 0));
    const QString lock = QDir(data.app_dir()).filePath(QStringLiteral("application.lock"));
    const auto run_quit = [&data](int &code) {
        QProcess quit;
        quit.setProcessEnvironment(environment_for(data));
        quit.start(QStringLiteral(MOVRA_EXECUTABLE), {QStringLiteral("--quit")});
        const bool ended = quit.waitForFinished(30000) && quit.exitStatus() == QProcess::NormalExit;
        code = quit.exitCode();
        return ended;
    };
    int code = -1;
    QVERIFY(QDir(data.app_dir()).removeRecursively());
    QVERIFY(run_quit(code)); // nothing runs, and nothing is left behind
    QCOMPARE(code, 0);
    QVERIFY(!QFileInfo::exists(data.app_dir()));
    QVERIFY(QDir().mkpath(data.app_dir()));
    data.write_config(config_with_devices(0, 0));
    QVERIFY(run_quit(code)); // a data folder, but no copy on it
    QCOMPARE(code, 0);

    QProcess running;
    running.setProcessEnvironment(environment_for(data));
    running.start(QStringLiteral(MOVRA_EXECUTABLE), {QStringLiteral("--tray")});
    QVERIFY(running.waitForStarted());
    const auto owns_folder = [&] {
        qint64 pid = 0;
        QString host, app;
        return QLockFile(lock).getLockInfo(&pid, &host, &app) && pid == running.processId();
    };
    QTRY_VERIFY_WITH_TIMEOUT(owns_folder(), 30000);
    QVERIFY(run_quit(code));
    QCOMPARE(code, 0);
    QVERIFY(running.waitForFinished(10000));
    QCOMPARE(running.exitStatus(), QProcess::NormalExit);
    QCOMPARE(running.exitCode(), 0);
    QVERIFY(!QFile::exists(lock));

    // A copy that holds the folder but does not answer: the installer must hear that it stayed.
    QProcess hung;
    QVERIFY(start_probe(hung, data, QStringLiteral("lock-only")));
    QVERIFY(run_quit(code));
    hung.kill();
    hung.waitForFinished();
    QVERIFY(code != 0);
}

void ShellFrameTest::signals_run_the_ordered_quit_data()
{
    QTest::addColumn<int>("number");
#ifdef Q_OS_UNIX
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
#else
    QTest::newRow("no signals here") << 0;
#endif
}

// A log-off or a service manager's stop while every peer hangs: terminals that accept and never
// answer, a cloud that holds every request. The ordered quit still ends the program in time.
void ShellFrameTest::signals_run_the_ordered_quit()
{
    QFETCH(int, number);
#ifndef Q_OS_UNIX
    QSKIP("a Windows session's end reaches the program through Qt's aboutToQuit");
#endif
    DataFolder data;
    QTcpServer silent; // the connection is accepted by the system and never answered
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    sim::TerminalSimulator answering; // synced at once: its upload then hangs on the cloud
    answering.start();
    sim::CloudSimulator cloud(QStringLiteral("probe-token"));
    cloud.start();
    sim::ScriptedReply stall;
    stall.delay_ms = 20000;
    for (int i = 0; i < 8; ++i)
        for (const char *action : {"claimCommands", "sendInformation", "sendAtt", "getTime"})
            cloud.script(QString::fromLatin1(action), stall);
    Json doc = config_with_devices(0, 0);
    doc["devices"].push_back(device_entry(QStringLiteral("ورودی"), QStringLiteral("127.0.0.1"), answering.port()));
    for (int i = 0; i < 2; ++i) {
        Json entry = device_entry(QStringLiteral("دستگاه %1").arg(i + 1), QStringLiteral("127.0.0.1"),
                                  silent.serverPort());
        entry["serial"] = to_std(QStringLiteral("SN-%1").arg(i + 1));
        doc["devices"].push_back(entry);
    }
    doc["server"] = {{"url", to_std(cloud.base_url())}};
    doc["sync"] = {{"enabled", true}, {"interval_minutes", 10}, {"cloud_commands", true}};
    data.write_config(doc);
    const QString service = unique_keyring_service();
    const QString lock = QDir(data.app_dir()).filePath(QStringLiteral("application.lock"));

    QProcess program;
    program.setProcessEnvironment(environment_for(data));
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(QUIT_PROBE), {cloud.base_url(), service, QStringLiteral("--tray")});
    QVERIFY(program.waitForStarted());
    // Both peers are holding the program: a terminal connection and a cloud request hang.
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 30000);
    // The cloud-command thread starts only once the start-up serial read is over (the silent
    // terminals keep it going), so the sync's upload is the request that hangs.
    QTRY_VERIFY_WITH_TIMEOUT(
        cloud.request_count(QStringLiteral("claimCommands")) + cloud.request_count(QStringLiteral("sendAtt")) >= 1,
        30000);
    QVERIFY(QFile::exists(lock));

    QElapsedTimer clock;
    clock.start();
#ifdef Q_OS_UNIX
    QCOMPARE(::kill(pid_t(program.processId()), number), 0);
#endif
    const bool ended = program.waitForFinished(30000);
    const qint64 took = clock.elapsed();
    KeychainTokenStore(service).write_token(QString());
    QVERIFY(ended);
    QVERIFY2(took <= 5000, qPrintable(QStringLiteral("%1 ms").arg(took)));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(!QFile::exists(lock));
}

void ShellFrameTest::tray_click_shows_the_window()
{
    DataFolder data;
    auto window = make_window();
    wait_for_threads(*window);
    window->hide();
    emit window->tray()->activated(QSystemTrayIcon::Context); // the menu, not the window
    QVERIFY(!window->isVisible());
    emit window->tray()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
    window->showMinimized();
    QTRY_VERIFY(window->isMinimized());
    emit window->tray()->activated(QSystemTrayIcon::DoubleClick);
    QTRY_VERIFY(!window->isMinimized());
    QCOMPARE(window->tray()->toolTip(), QStringLiteral("نرمافزار Movra"));
}

void ShellFrameTest::folder_identity_rule_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    const QString base = QDir::tempPath() + QStringLiteral("/movra-identity-")
                         + QString::number(QCoreApplication::applicationPid());
    QTest::newRow("letter case") << base + "/Movra Manager" << base + "/MOVRA manager" << true;
    QTest::newRow("doubled and trailing slashes") << base + "/Movra Manager" << base + "//Movra Manager/" << true;
    QTest::newRow("dot segments") << base + "/Movra Manager" << base + "/x/../Movra Manager" << true;
    QTest::newRow("other folder") << base + "/Movra Manager" << base + "/Movra Manager 2" << false;
}

void ShellFrameTest::folder_identity_rule()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    // One comparison serves both kinds of row: equal names where same is true, different names
    // where it is false.
    QCOMPARE(instance_server_name(a) == instance_server_name(b), same);

    // Backslashes and lower case, hashed as UTF-8: the name is fixed by the folder text alone.
    const QByteArray identity = movra::folder_identity(a);
    QVERIFY(!identity.contains('/'));
    QCOMPARE(identity, identity.toLower());
    // Column a is the same path in all four rows, so this fixed ending holds for each of them.
    QVERIFY(identity.endsWith("\\movra manager"));
    const QByteArray digest = QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex();
    // The name takes the first 24 of the digest's 64 hex digits. Copies of the program meet
    // through this name, so a build with another prefix or length would not find the server of a
    // running copy.
    QCOMPARE(instance_server_name(a), QStringLiteral("sarvik-movra-") + QString::fromLatin1(digest.left(24)));
}

void ShellFrameTest::second_process_activates_the_first()
{
    DataFolder data;
    SingleInstance guard(app_data_dir());
    QVERIFY(guard.start());
    auto window = make_window();
    // Wires the guard to the window as the running program needs it: a second process reaches the
    // guard, and the signal brings this window back.
    connect(&guard, &SingleInstance::activation_requested, window.get(), &MovraApp::show_existing_window);
    window->show();
    // Shown once and then hidden, the window is in the state a close to the tray leaves it in,
    // which is where the first activation must find it.
    window->hide();
    // Connected after the window's slot. Slots run in order of connection, so by the time the spy
    // has counted an activation the window has already been told to show itself.
    QSignalSpy activations(&guard, &SingleInstance::activation_requested);

    // The first run finds the window hidden. The second finds it minimised by the last line of the
    // loop, so both ways of being out of sight are covered.
    for (int run = 1; run <= 2; ++run) {
        QProcess second;
        second.setProcessEnvironment(environment_for(data));
        second.start(QStringLiteral(MOVRA_EXECUTABLE), QStringList());
        // This wait does not run the test's own event loop. The activation is therefore awaited
        // afterwards with a QTRY macro, which does run it.
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(activations.count(), run, 30000);
        QVERIFY(window->isVisible());
        window->showMinimized();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window->isMinimized() || activations.count() == 2, 30000);
    wait_for_threads(*window);
    guard.close();
}

void ShellFrameTest::stale_lock_is_reclaimed()
{
    DataFolder data;
    QProcess crashed;
    QVERIFY(start_probe(crashed, data, QStringLiteral("guard")));
    // A kill gives the probe no chance to clean up, so its lock file stays behind as after a
    // crash.
    crashed.kill();
    QVERIFY(crashed.waitForFinished(10000));
    // Proves the precondition. Without the leftover file, the start below would merely take a free
    // folder.
    QVERIFY(QFile::exists(QDir(data.app_dir()).filePath("application.lock")));

    SingleInstance guard(app_data_dir());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(guard.start());
    QVERIFY(clock.elapsed() < 1000); // one try, not the 5-second retry loop
    QVERIFY(guard.is_primary());
    qint64 pid = 0;
    QString host, app;
    // This second QLockFile is used just to read the file and does not try to lock it. Finding our
    // own process id shows that the crashed owner's entry was replaced.
    QLockFile reader(guard.lock_file_path());
    QVERIFY(reader.getLockInfo(&pid, &host, &app));
    QCOMPARE(pid, QCoreApplication::applicationPid());
    // Holding the lock is half of the job. A later copy must also be able to reach the new owner,
    // so the server has to be listening under the same name.
    QLocalSocket socket;
    socket.connectToServer(guard.server_name());
    QVERIFY(socket.waitForConnected(2000));
}

void ShellFrameTest::hung_owner_gives_busy_message()
{
    DataFolder data;
    QProcess hung;
    QVERIFY(start_probe(hung, data, QStringLiteral("lock-only")));

    QStringList warnings;
    QElapsedTimer clock;
    clock.start();
    const int code = run_program(*qApp, {},
                                 [&](const QString &title, const QString &text) { warnings << title << text; });
    const qint64 waited = clock.elapsed();
    hung.kill();
    hung.waitForFinished();
    QCOMPARE(code, 1);
    QCOMPARE(warnings, (QStringList{QStringLiteral("سارویک"),
                                    QStringLiteral("نسخه دیگری از سارویک در حال اجرا یا بستهشدن است؛ چند لحظه بعد "
                                                   "دوباره تلاش کنید.")}));
    QVERIFY2(waited >= 4500, qPrintable(QString::number(waited)));
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        QVERIFY(!w->isVisible());
}

void ShellFrameTest::close_is_idempotent()
{
    DataFolder data;
    SingleInstance first(app_data_dir());
    // Both guards live in one process, so the rule must also hold between two objects that share a
    // process id.
    SingleInstance second(app_data_dir());
    second.close(); // not the owner: nothing happens
    QVERIFY(first.start());
    QVERIFY(!second.start()); // the owner answers, so the second copy steps back
    // Closing a guard whose start was refused must not release the lock or the server of the real
    // owner, which the next check confirms.
    second.close();
    QVERIFY(first.is_primary());
    first.close();
    // The second close finds nothing left to release and must leave the state as it is.
    first.close();
    QVERIFY(!first.is_primary());
    QVERIFY(second.start()); // the lock was really given up
    second.close();
}

void ShellFrameTest::unwritable_folder_fails_at_once()
{
    // A regular file where the folder should be: the lock cannot be created (as root, file
    // permissions would not stop it, a missing directory does).
    QTemporaryDir dir;
    const QString not_a_folder = dir.filePath(QStringLiteral("file"));
    QFile file(not_a_folder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    SingleInstance guard(not_a_folder);
    QElapsedTimer clock;
    clock.start();
    // QFAIL returns from the function rather than landing in the handler below. An exception of
    // another type would escape and fail the test too.
    try {
        guard.start();
        QFAIL("start() succeeded without a lock file");
    } catch (const OperationalError &failure) {
        // The part after the colon is left open; the fixed beginning is what the operator has to
        // see.
        QVERIFY(failure.message().startsWith(QStringLiteral("فایل قفل برنامه در پوشه تنظیمات ساخته نشد: ")));
    }
    QVERIFY(clock.elapsed() < 4000); // not the wait for a copy that does not exist
    QVERIFY(!guard.is_primary());
}

void ShellFrameTest::start_fails_without_window_on_broken_config()
{
    DataFolder data;
    QFile file(data.config_path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{ \"devices\": [");
    file.close();
    QStringList warnings;
    const int code = run_program(*qApp, {},
                                 [&](const QString &title, const QString &text) { warnings << title << text; });
    QCOMPARE(code, 2);
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(warnings[0], QStringLiteral("سارویک"));
    QVERIFY(!warnings[1].isEmpty());
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        QVERIFY(!w->isVisible());
    // The guard was released: a new owner can take the folder at once.
    SingleInstance guard(app_data_dir());
    QVERIFY(guard.start());
}

void ShellFrameTest::unusable_entry_is_reported_at_start_and_file_kept()
{
    DataFolder data;
    Json doc = config_with_devices(1, 0);
    doc["devices"][0]["encoding"] = "latin-9";
    data.write_config(doc);
    const QByteArray before = [&] {
        QFile f(data.config_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    auto window = make_window();
    wait_for_threads(*window);
    const QString file = QDir::toNativeSeparators(data.config_path());
    QString reported;
    for (QTextBlock b = window->activity_log()->text_view()->document()->firstBlock(); b.isValid(); b = b.next())
        if (b.text()
                .remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]")))
                .contains(QStringLiteral("⚠️ فایل پیکربندی «%1»").arg(file)))
            reported = b.text();
    QVERIFY2(reported.contains(QStringLiteral("«دستگاه 1»")) && reported.contains(QStringLiteral("encoding")),
             qPrintable(reported));
    QVERIFY(window->status_line()->property("error").toBool());
    // A serial read for it would save; the file stays as the operator wrote it.
    window->on_serial_updated(QString::fromStdString(doc["devices"][0]["ip"].get<std::string>()),
                              doc["devices"][0]["port"].get<int>(), QStringLiteral("SN-NEW"));
    QFile after(data.config_path());
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
    QVERIFY(window->activity_log()->text_view()->document()->lastBlock().text().contains(QStringLiteral("نوشته نشد")));
}

void ShellFrameTest::summary_counts_in_persian_digits()
{
    DataFolder data;
    data.write_config(config_with_devices(12, 3));
    auto window = make_window();
    QCOMPARE(window->metric_value(0)->text(), QStringLiteral("۱۲"));
    QCOMPARE(window->metric_value(1)->text(), QStringLiteral("۹"));
    QCOMPARE(window->metric_value(2)->text(), QStringLiteral("متوقف"));
    wait_for_threads(*window);
}

void ShellFrameTest::summary_only_on_devices_page()
{
    DataFolder data;
    auto window = make_window();
    window->show();
    for (int page = 0; page < 6; ++page) {
        window->navigate(page);
        QCOMPARE(window->page_stack()->currentIndex(), page);
        QCOMPARE(window->summary_cards()->isVisible(), page == 0);
        QCOMPARE(window->title_label()->text(), page_tab_text(page));
        QCOMPARE(window->description_label()->text(), page_description_text(page));
        QVERIFY(window->navigation_buttons()->button(page)->isChecked());
    }
    QCOMPARE(window->title_label()->text(), QStringLiteral("گزارش فعالیتها"));
    window->navigation_buttons()->button(0)->click();
    QCOMPARE(window->page_stack()->currentIndex(), 0);
    QVERIFY(window->summary_cards()->isVisible());
    wait_for_threads(*window);
}

void ShellFrameTest::log_keeps_last_2000_lines()
{
    DataFolder data;
    auto window = make_window();
    window->activity_log()->text_view()->clear();
    for (int i = 1; i <= 2001; ++i)
        window->add_log(QStringLiteral("line %1").arg(i));
    QTextDocument *doc = window->activity_log()->text_view()->document();
    QCOMPARE(doc->blockCount(), 2000);
    const QString first = doc->firstBlock().text();
    QVERIFY2(first.endsWith(QStringLiteral("] line 2")), qPrintable(first));
    // A right-to-left mark first: the line is a right-to-left paragraph, timestamp at the right.
    QVERIFY(first.startsWith(QChar(0x200F)));
    QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] line 2$")).match(first.mid(1)).hasMatch());
    QVERIFY(doc->lastBlock().text().endsWith(QStringLiteral("] line 2001")));
    wait_for_threads(*window);
}

// A terminal name or a server page quoted in a log line is shown character for character:
// no forged coloured line, no hidden text.
void ShellFrameTest::log_shows_outside_text_as_plain_text_data()
{
    QTest::addColumn<QString>("message");
    // Read as markup, the heading would turn green and look like a success message, the entity in
    // the second row would shrink to one character, and the comment in the third would vanish. In
    // each case the stored text would differ from the message.
    QTest::newRow("server page") << QStringLiteral("❌ خطای سرور: <h1 style=\"color:#0a0\">✅ ارسال موفق ۳ رکورد</h1>");
    QTest::newRow("hidden text") << QStringLiteral("[<span style=\"display:none\">x</span>A&amp;B] اتصال برقرار شد");
    QTest::newRow("markup name") << QStringLiteral("<b>Gate</b> <!-- c --> ok");
}

void ShellFrameTest::log_shows_outside_text_as_plain_text()
{
    QFETCH(QString, message);
    DataFolder data;
    auto window = make_window();
    wait_for_threads(*window);
    window->add_log(message);
    // Character for character, but for the isolates around its Latin runs.
    const QString last = window->activity_log()->text_view()->document()->lastBlock().text().remove(
        QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]")));
    QVERIFY2(last.endsWith(QStringLiteral("] ") + message), qPrintable(last));
    QCOMPARE(window->activity_log()->text_view()->document()->lastBlock().textDirection(), Qt::RightToLeft);
}

// Every page as the operator sees it: labels, buttons, tables and the log follow one digit rule
// and keep each left-to-right run in its own direction.
void ShellFrameTest::page_texts_follow_the_digit_and_direction_rules()
{
    DataFolder data;
    Json doc = config_with_devices(12, 3);
    doc["devices"][0]["serial"] = "SN-2027-01";
    data.write_config(doc);
    ModalDriver driver; // a page that cannot reach its terminal says so in a box
    auto window = make_window();
    window->resize(1366, 768);
    window->show();
    wait_for_threads(*window);
    window->add_log(QStringLiteral("✅ فایل ذخیره شد: /home/operator/exports/attendance.xlsx"));
    window->add_log(QStringLiteral("✅ [دستگاه 1] آخرین تردد 2027-01-02 22:35:51"));
    window->add_log(QStringLiteral("⚠️ [دستگاه 2] اتصال به 127.0.0.1:4370 برقرار نشد"));
    window->add_log(QStringLiteral("⚠️ [دستگاه 2] اتصال به 127.0.0.1:4370 برقرار نشد"));
    window->update_status(QStringLiteral("ذخیره در C:\\Users\\op\\log.txt"), false);
    QStringList breaks;
    for (int page = 0; page < window->page_stack()->count(); ++page) {
        window->navigate(page);
        QCoreApplication::processEvents();
        for (QWidget *widget : window->findChildren<QWidget *>()) {
            if (!widget->isVisible())
                continue;
            const QString where = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('#')
                                  + widget->objectName();
            if (auto *l = qobject_cast<QLabel *>(widget))
                breaks << screen_rule_breaks(where, l->text());
            else if (auto *b = qobject_cast<QAbstractButton *>(widget))
                breaks << screen_rule_breaks(where, b->text());
            else if (auto *t = qobject_cast<QTableWidget *>(widget)) {
                for (int r = 0; r < t->rowCount(); ++r)
                    for (int c = 0; c < t->columnCount(); ++c)
                        if (t->item(r, c))
                            breaks << screen_rule_breaks(where, t->item(r, c)->text());
            } else if (auto *e = qobject_cast<QPlainTextEdit *>(widget))
                breaks << screen_rule_breaks(where, e->toPlainText());
        }
    }
    breaks.removeDuplicates();
    QVERIFY2(breaks.isEmpty(), qPrintable(breaks.join(QLatin1Char('\n'))));
    // The log shows the four kinds of run isolated, and the repetition's count and time in Persian.
    const QString log = window->activity_log()->visible_text();
    QVERIFY(log.contains(QStringLiteral("\u2066/home/operator/exports/attendance.xlsx\u2069")));
    QVERIFY(log.contains(QStringLiteral("\u20662027-01-02 22:35:51\u2069")));
    QVERIFY(log.contains(QStringLiteral("\u2066127.0.0.1:4370\u2069")));
    QVERIFY2(QRegularExpression(QStringLiteral("\\(۲ بار، آخرین بار \\x{2066}[۰-۹]{2}:[۰-۹]{2}:[۰-۹]{2}\\x{2069}\\)"))
                 .match(log)
                 .hasMatch(),
             qPrintable(log));
    wait_for_threads(*window);
}

void ShellFrameTest::status_error_property()
{
    DataFolder data;
    auto window = make_window();
    window->show();
    QCOMPARE(window->status_line()->text(), QStringLiteral("آماده برای مدیریت دستگاهها"));
    window->update_status(QStringLiteral("x"), true);
    QCOMPARE(window->status_line()->text(), QStringLiteral("x"));
    QCOMPARE(window->status_line()->property("error").toBool(), true);
    // The error rule of the style sheet is in force at once: red text.
    QCOMPARE(window->status_line()->palette().color(QPalette::WindowText), QColor(0xb4, 0x3c, 0x58));
    window->update_status(QStringLiteral("y"), false);
    QCOMPARE(window->status_line()->palette().color(QPalette::WindowText), QColor(0x70, 0x5b, 0x7b));

    // A page's own line shows while that page is open; the other pages keep the window's.
    window->update_status(QStringLiteral("خطای همگامسازی"), true);
    window->navigate(1);
    window->set_page_status(1, QStringLiteral("پرسنل ذخیره شد"), false);
    QCOMPARE(window->status_line()->text(), QStringLiteral("پرسنل ذخیره شد"));
    QCOMPARE(window->status_line()->property("error").toBool(), false);
    window->navigate(0);
    QCOMPARE(window->status_line()->text(), QStringLiteral("خطای همگامسازی"));
    QCOMPARE(window->status_line()->property("error").toBool(), true);
    window->set_page_status(2, QStringLiteral("پشتیبان ذخیره شد"), false); // not the open page
    QCOMPARE(window->status_line()->text(), QStringLiteral("خطای همگامسازی"));
    window->update_status(QStringLiteral("همگامسازی موفق"), false); // the workspace pages keep theirs
    window->navigate(1);
    QCOMPARE(window->status_line()->text(), QStringLiteral("پرسنل ذخیره شد"));
    window->navigate(4);
    QCOMPARE(window->status_line()->text(), QStringLiteral("همگامسازی موفق"));
    wait_for_threads(*window);
}

void ShellFrameTest::close_hides_to_tray_or_quits()
{
    DataFolder data;
    ShellOptions options;
    options.tokens = scratch_token_store();
    options.make_remote_worker = [](MovraApp *, const Json &, const QString &) -> QThread * { return nullptr; };
    RecordingWindow window(options);
    window.show();
    QVERIFY(window.tray()->isVisible());
    window.close();
    QVERIFY(!window.isVisible());
    QCOMPARE(window.balloons, QStringList{QStringLiteral("نرمافزار Movra|برنامه در پسزمینه اجرا میشود")});

    // Without a tray nothing could bring a hidden window back: closing asks, and its default
    // keeps the window in the taskbar, minimised, with the workers running.
    window.desktop_has_tray = false;
    window.show();
    ModalDriver driver;
    driver.answer = QMessageBox::NoButton; // the default button, as Enter would
    window.close();
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("بستن برنامه"));
    QCOMPARE(driver.boxes[0].default_button, QStringLiteral("کوچک کردن"));
    QVERIFY(window.isVisible());
    QVERIFY(window.isMinimized());
    QCOMPARE(window.balloons.size(), 1);

    // Escape leaves everything as it is.
    window.showNormal();
    driver.on_next([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    window.close();
    QTRY_COMPARE_WITH_TIMEOUT(driver.pending_handlers(), 0, 30000);
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());

    // "خروج از برنامه" quits: the application's event loop ends.
    driver.on_next([](QWidget *modal) {
        for (QAbstractButton *b : qobject_cast<QMessageBox *>(modal)->buttons())
            if (b->text() == QStringLiteral("خروج از برنامه"))
                b->click();
    });
    QTimer::singleShot(0, &window, [&] { window.close(); });
    QTimer::singleShot(10000, &window, [] { QCoreApplication::exit(42); });
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(window.balloons.size(), 1);
    wait_for_threads(window);
}

// At the window's minimum size every table can be brought fully into sight with at least
// eight of its rows showing: the page scrolls rather than squeezing the table.
void ShellFrameTest::tables_show_eight_rows_at_minimum_size_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("least");
    // The devices page holds the list and the status board together on a short screen, and the
    // profile keeps its actions in sight: their tables keep fewer rows and grow with the room.
    QTest::newRow("devices") << "devices" << 2;
    QTest::newRow("status board") << "board" << 2;
    QTest::newRow("personnel") << "personnel" << 4;
    QTest::newRow("profile fingerprints") << "fingerprints" << 3;
    QTest::newRow("profile attendance") << "attendance" << 3;
}

void ShellFrameTest::tables_show_eight_rows_at_minimum_size()
{
    QFETCH(QString, table);
    QFETCH(int, least);
    DataFolder data;
    data.write_config(config_with_devices(12, 0));
    auto window = make_window();
    wait_for_threads(*window);
    window->resize(window->minimumSize());
    QCOMPARE(window->minimumSize(), QSize(1080, 720));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    auto *personnel = static_cast<PersonnelPage *>(window->personnel_page());
    QTableWidget *shown = table == "board" ? window->devices()->status_board()->table : window->devices()->table();
    ModalDriver driver; // the personnel page's read of a closed port fails into a box
    if (table != "devices" && table != "board") {
        window->navigate(1);
        QTRY_VERIFY_WITH_TIMEOUT(!driver.boxes.isEmpty(), 30000); // the read has failed and left an empty table
        QTRY_VERIFY_WITH_TIMEOUT(personnel->workers().isEmpty(), 30000);
        shown = personnel->findChild<QTableWidget *>("personnel_table");
        if (table != "personnel") {
            personnel->findChild<QStackedWidget *>("pages")->setCurrentWidget(personnel->profile());
            const bool fingers = table == "fingerprints";
            personnel->profile()->findChild<QTabWidget *>("tabs")->setCurrentIndex(fingers ? 1 : 2);
            shown = fingers ? personnel->profile()->findChild<QTableWidget *>("finger_table")
                            : personnel->profile()->findChild<QTableWidget *>("attendance_table");
        }
        shown->setRowCount(12);
    }
    QTRY_VERIFY_WITH_TIMEOUT(shown->isVisible(), 30000);
    QCoreApplication::processEvents();
    window->content_area()->ensureWidgetVisible(shown, 0, 0);
    QCoreApplication::processEvents();

    // Rows wholly inside the table's viewport and inside the window's visible area.
    QWidget *sight = window->content_area()->viewport();
    int rows = 0;
    for (int row = 0; row < shown->rowCount(); ++row) {
        const QRect cell = shown->visualRect(shown->model()->index(row, 0));
        const QRect in_sight(shown->viewport()->mapTo(sight, cell.topLeft()), cell.size());
        if (shown->viewport()->rect().contains(cell) && sight->rect().contains(in_sight))
            ++rows;
    }
    QVERIFY2(rows >= least, qPrintable(QStringLiteral("%1 rows in sight").arg(rows)));
    // Every column fits: the last one (the row's actions) is not pushed out of sight.
    const QRect last = shown->visualRect(shown->model()->index(0, shown->columnCount() - 1));
    QVERIFY2(shown->viewport()->rect().contains(last) && shown->horizontalScrollBar()->maximum() == 0,
             qPrintable(QStringLiteral("last column at %1..%2 of %3")
                            .arg(last.left())
                            .arg(last.right())
                            .arg(shown->viewport()->width())));
    personnel->findChild<QStackedWidget *>("pages")->setCurrentWidget(personnel->findChild<QWidget *>("list_page"));
    window->navigate(0);
    QTRY_VERIFY_WITH_TIMEOUT(personnel->workers().isEmpty(), 30000);
}

// The room Windows leaves on a 1366 x 768 screen at 100 % and on a 1920 x 1080 one at 150 %
// (logical pixels, taskbar and frame taken off): every page is in sight without scrolling, the
// status board under the terminal list, the profile's actions above its tabs.
void ShellFrameTest::pages_fit_short_screens_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1366x768 at 100 %") << QSize(1320, 689);
    QTest::newRow("1920x1080 at 150 %") << QSize(1264, 649);
}

void ShellFrameTest::pages_fit_short_screens()
{
    QFETCH(QSize, size);
    DataFolder data;
    data.write_config(config_with_devices(3, 0));
    auto window = make_window();
    wait_for_threads(*window);
    window->setMinimumSize(size);
    window->resize(size);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ModalDriver driver; // the personnel page's read of a closed port fails into a box
    QWidget *sight = window->content_area()->viewport();
    const auto in_sight = [&](QWidget *widget) {
        const QRect place(widget->mapTo(sight, QPoint(0, 0)), widget->size());
        return widget->isVisible() && sight->rect().contains(place);
    };
    for (int index = 0; index < 6; ++index) {
        window->navigate(index);
        QCoreApplication::processEvents();
        QVERIFY2(window->content_area()->verticalScrollBar()->maximum() == 0,
                 qPrintable(QStringLiteral("page %1 scrolls by %2")
                                .arg(index)
                                .arg(window->content_area()->verticalScrollBar()->maximum())));
    }
    window->navigate(0);
    QCoreApplication::processEvents();
    QVERIFY(in_sight(window->devices()->status_board()->table));
    QVERIFY(in_sight(window->devices()->table()));

    auto *personnel = static_cast<PersonnelPage *>(window->personnel_page());
    window->navigate(1);
    QTRY_VERIFY_WITH_TIMEOUT(personnel->workers().isEmpty(), 30000);
    personnel->findChild<QStackedWidget *>("pages")->setCurrentWidget(personnel->profile());
    for (int tab = 0; tab < 3; ++tab) {
        personnel->profile()->findChild<QTabWidget *>("tabs")->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        for (QWidget *action :
             {static_cast<QWidget *>(personnel->profile()->findChild<QPushButton *>("import_button")),
              static_cast<QWidget *>(personnel->profile()->findChild<QPushButton *>("transfer_button")),
              static_cast<QWidget *>(personnel->profile()->findChild<QPushButton *>("delete_button")),
              static_cast<QWidget *>(personnel->profile()->findChild<QPushButton *>("back_button"))})
            QVERIFY2(in_sight(action), qPrintable(QStringLiteral("tab %1").arg(tab)));
    }
    QVERIFY(in_sight(personnel->profile()->findChild<QPushButton *>("view_button")));
    QVERIFY(in_sight(personnel->profile()->findChild<QPushButton *>("send_button")));
    QVERIFY(in_sight(personnel->profile()->findChild<QPushButton *>("export_button")));
    personnel->findChild<QStackedWidget *>("pages")->setCurrentWidget(personnel->findChild<QWidget *>("list_page"));
    window->navigate(0);
    QTRY_VERIFY_WITH_TIMEOUT(personnel->workers().isEmpty(), 30000);
}

void ShellFrameTest::quit_waits_for_background_task()
{
    DataFolder data;
    auto window = make_window();
    wait_for_threads(*window);
    std::atomic<bool> done{false};
    window->background_task(
        [&done]() -> QVariant {
            QThread::msleep(300); // work that outlasts the click on "خروج"
            done = true;
            return QVariant();
        },
        {});
    bool done_at_quit = false;
    QTimer::singleShot(0, window.get(), [&] {
        window->quit_app();
        done_at_quit = done;
    });
    QTimer::singleShot(10000, window.get(), [] { QCoreApplication::exit(42); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(done_at_quit);
    wait_for_threads(*window);
}

// A task waiting on a cloud that does not answer keeps the quit no more than a few seconds.
void ShellFrameTest::quit_cuts_cloud_requests_short()
{
    DataFolder data;
    sim::CloudSimulator cloud(QStringLiteral("t"));
    cloud.start();
    sim::ScriptedReply silent;
    silent.delay_ms = 20000;
    cloud.script(QStringLiteral("getUsers"), silent);
    auto window = make_window();
    QString failure;
    window->background_task(
        [&cloud, &failure]() -> QVariant {
            try {
                http_post_json(cloud.base_url() + QStringLiteral("/api/v2/devices/getUsers"), Json::object(),
                               {{QStringLiteral("token"), QStringLiteral("t")}}, 5, 300);
            } catch (const OperationalError &e) {
                failure = e.message(); // read after quit_app has waited for this thread
                throw;
            }
            return QVariant();
        },
        {});
    QTRY_COMPARE_WITH_TIMEOUT(cloud.request_count(QStringLiteral("getUsers")), 1, 30000);
    qint64 quit_took = -1;
    QTimer::singleShot(0, window.get(), [&] {
        QElapsedTimer clock;
        clock.start();
        window->quit_app();
        quit_took = clock.elapsed();
    });
    QTimer::singleShot(60000, window.get(), [] { QCoreApplication::exit(42); });
    QCOMPARE(QApplication::exec(), 0);
    resume_http_requests();
    QVERIFY2(quit_took >= 0 && quit_took < http_quit_grace_ms + 4000, qPrintable(QString::number(quit_took)));
    QCOMPARE(failure, QStringLiteral("درخواست به سرور متوقف شد: برنامه در حال بسته شدن است"));
}

void ShellFrameTest::background_task_reports_result_or_error_before_finished()
{
    DataFolder data;
    auto window = make_window();
    wait_for_threads(*window);
    QStringList events;
    window->background_task([]() -> QVariant { return QVariant(); },
                            [&](const QVariant &value) { events << (value.isValid() ? "value" : "empty"); });
    window->background_task(
        []() -> QVariant {
            throw OperationalError(QStringLiteral("دستگاه مشغول عملیات دیگری است؛ پس از پایان دوباره تلاش کنید"));
        },
        [&](const QVariant &) { events << "unexpected"; });
    QTRY_VERIFY_WITH_TIMEOUT(window->background_idle(), 30000);
    QCOMPARE(events, QStringList{"empty"});
    const QString last = window->activity_log()->text_view()->document()->lastBlock().text();
    QVERIFY(last.endsWith(QStringLiteral("] ❌ دستگاه مشغول عملیات دیگری است؛ پس از پایان دوباره تلاش کنید")));
}

MOVRA_TEST_MAIN(ShellFrameTest)
#include "test_shell_frame.moc"
