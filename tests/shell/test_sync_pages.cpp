// The server and sync pages with real widgets, the sync workers running against the
// terminal and cloud simulators on loopback: token handling, the settings round trip, the
// start/stop/manual guards and the button and summary states around them.
#include "core/http_client.h"
#include "shell/settings_pages.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_main.h"

#include "core/app_config.h"
#include "core/token_store.h"
#include "history/sync_history.h"
#include "shell/autostart.h"
#include "shell/sync_alerts.h"
#include "shell/sync_status_board.h"
#include "sync/sync_worker.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"
#include "ui/progress_panel.h"
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QtCharts/QBarSet>

using namespace movra;
using namespace movra::test;

namespace {

int log_count(MovraApp &window, const QString &text)
{
    return window.activity_log()->text_view()->document()->toPlainText().count(text);
}

const QString cycle_start = QStringLiteral("🔄 شروع همگامسازی");
const QString cycle_done = QStringLiteral("✅ همگامسازی تکمیل شد");

// One simulated terminal, the cloud, a data folder and a window wired to them.
struct Rig {
    explicit Rig(const Json &sync = Json{{"enabled", false}, {"interval_minutes", 10}}, bool with_terminal = true,
                 int wait_step_ms = 20, int reply_delay_ms = 0)
    {
        terminal.set_reply_delay_ms(reply_delay_ms);
        terminal.start();
        cloud.start();
        Json doc = Json::object();
        doc["devices"] = Json::array();
        if (with_terminal)
            doc["devices"].push_back(
                device_entry(QStringLiteral("ورودی"), QStringLiteral("127.0.0.1"), terminal.port()));
        doc["server"] = {{"url", to_std(cloud.base_url())}};
        doc["sync"] = sync;
        data.write_config(doc);
        tokens = scratch_token_store();
        ShellOptions options;
        options.tokens = tokens;
        options.cloud_base_url = cloud.base_url();
        options.sync_limits.terminal_timeout_s = 5;
        options.sync_limits.upload_connect_s = 5;
        options.sync_limits.upload_read_s = 5;
        options.sync_limits.wait_step_ms = wait_step_ms;
        options.sync_limits.interval_override_s = 1;
        options.sync_limits.clock.connect_timeout_s = 5;
        options.sync_limits.clock.http_connect_s = 5;
        options.sync_limits.clock.http_read_s = 5;
        window = make_window(options);
        set_token(*window, QStringLiteral("test-token"));
        // The start-up serial read settles first unless the test is about an automatic start,
        // so that what the test does next never races it.
        if (!(sync.is_object() && sync.value("enabled", false))
            && !QTest::qWaitFor([this] { return window->background_idle(); }, 30000))
            qWarning("the start-up serial read did not end within 30 s");
    }
    ~Rig()
    {
        if (window)
            wait_for_threads(*window);
    }
    sim::TerminalSimulator terminal;
    sim::CloudSimulator cloud{QStringLiteral("test-token")};
    DataFolder data;
    std::shared_ptr<KeychainTokenStore> tokens;
    std::unique_ptr<MovraApp> window;
};

} // namespace

class SyncPagesTest : public QObject {
    Q_OBJECT
    // Every save of the sync page writes or removes the autostart entry: never the user's own.
    QTemporaryDir config_home;

private slots:
    void initTestCase() { qputenv("XDG_CONFIG_HOME", config_home.path().toUtf8()); }
    void autostart_entry_follows_the_setting();
    // A test that quits leaves the cloud's grace spent for the whole process.
    void init() { resume_http_requests(); }
    void token_is_trimmed_and_toggled();
    void plain_http_base_is_warned_data();
    void plain_http_base_is_warned();
    void interval_round_trip_data();
    void interval_round_trip();
    void parallel_round_trip_data();
    void parallel_round_trip();
    void start_without_terminals();
    void automatic_start_without_terminals_keeps_flag();
    void automatic_start_waits_for_the_serial_read();
    void manual_run_guards();
    void manual_refused_during_periodic_run();
    void stop_shows_waiting_status_until_and_after_end();
    void unticking_enabled_leaves_worker_idle();
    void quit_waits_for_running_cycle();
    void manual_run_shows_progress_and_fills_status_board();
    void manual_run_cancelled_mid_read();
    void refused_token_and_full_log_alert_once_and_recover();
};

void SyncPagesTest::autostart_entry_follows_the_setting()
{
    const QString program = QCoreApplication::applicationFilePath();
    // The Run entry names the program in the platform's own separators.
    QCOMPARE(autostart_command(QStringLiteral("/opt/movra/movra")),
             QStringLiteral("\"%1\" --tray").arg(QDir::toNativeSeparators(QStringLiteral("/opt/movra/movra"))));
    {
        Rig rig;
        MovraApp &w = *rig.window;
        QVERIFY(!named<QCheckBox>(w, "autostart_check")->isChecked());
        ModalDriver driver;
        named<QCheckBox>(w, "autostart_check")->setChecked(true);
        w.save_sync_config();
        QCOMPARE(driver.boxes.size(), 1);
        QCOMPARE(driver.boxes[0].title, QStringLiteral("موفق"));
    }
    QVERIFY(autostart_enabled());
#ifdef Q_OS_WIN
    const QSettings run(autostart_run_key(), QSettings::NativeFormat);
    QCOMPARE(run.value(QStringLiteral("Movra Manager")).toString(), autostart_command(program));
#else
    const QString entry = QDir(config_home.path()).filePath(QStringLiteral("autostart/movra-manager.desktop"));
    QCOMPARE(autostart_desktop_file(), entry);
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    // The program's own path, quoted as a desktop entry's Exec line takes it, then the tray option.
    QString quoted = program;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\\\\\")).replace(QLatin1Char('%'), QLatin1String("%%"));
    QVERIFY2(text.contains(QStringLiteral("\nExec=\"") + quoted + QStringLiteral("\" --tray\n")), qPrintable(text));
    QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
#endif

    Rig rig; // a later start shows the entry as it stands
    MovraApp &w = *rig.window;
    QVERIFY(named<QCheckBox>(w, "autostart_check")->isChecked());
    ModalDriver driver;
    named<QCheckBox>(w, "autostart_check")->setChecked(false);
    w.save_sync_config();
    QCOMPARE(driver.boxes.size(), 1);
    QVERIFY(!autostart_enabled());
#ifndef Q_OS_WIN
    QVERIFY(!QFile::exists(entry));
    // A folder that cannot hold the entry: the operator is told, no success is claimed.
    QFile blocker(QDir(config_home.path()).filePath(QStringLiteral("autostart")));
    QDir(blocker.fileName()).removeRecursively();
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    named<QCheckBox>(w, "autostart_check")->setChecked(true);
    w.save_sync_config();
    QCOMPARE(driver.boxes.size(), 2);
    QCOMPARE(driver.boxes[1].title, QStringLiteral("خطا"));
    QVERIFY(driver.boxes[1].text.startsWith(QStringLiteral("اجرای خودکار برنامه ثبت نشد: ")));
    QVERIFY(blocker.remove());
#endif
}

void SyncPagesTest::token_is_trimmed_and_toggled()
{
    Rig rig;
    MovraApp &w = *rig.window;
    QCOMPARE(named<QLineEdit>(w, "server_url_input")->text(), rig.cloud.base_url());
    QVERIFY(named<QLineEdit>(w, "server_url_input")->isReadOnly());
    QCOMPARE(named<QLineEdit>(w, "token_input")->echoMode(), QLineEdit::Password);
    QCOMPARE(named<QPushButton>(w, "toggle_token_btn")->text(), QStringLiteral("نمایش"));
    named<QPushButton>(w, "toggle_token_btn")->click();
    QCOMPARE(named<QLineEdit>(w, "token_input")->echoMode(), QLineEdit::Normal);
    QCOMPARE(named<QPushButton>(w, "toggle_token_btn")->text(), QStringLiteral("پنهان"));
    named<QPushButton>(w, "toggle_token_btn")->click();
    QCOMPARE(named<QLineEdit>(w, "token_input")->echoMode(), QLineEdit::Password);
    QCOMPARE(named<QPushButton>(w, "toggle_token_btn")->text(), QStringLiteral("نمایش"));

    ModalDriver driver;
    named<QLineEdit>(w, "token_input")->setText(QStringLiteral("  secret-token \t"));
    w.save_server_config();
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("موفق"));
    QCOMPARE(driver.boxes[0].text, QStringLiteral("تنظیمات سرور ذخیره شد"));
    QCOMPARE(w.config()["server"]["token"].get<std::string>(), std::string("secret-token"));
    QCOMPARE(named<QLineEdit>(w, "token_input")->text(), QStringLiteral("  secret-token \t"));
    QCOMPARE(rig.tokens->read_token(), QStringLiteral("secret-token"));
    const Json file = rig.data.read_config();
    QVERIFY(!file["server"].contains("token"));
    QCOMPARE(file["server"]["url"].get<std::string>(), to_std(rig.cloud.base_url()));
    QCOMPARE(log_count(w, QStringLiteral("✅ تنظیمات سرور ذخیره شد")), 1);
}

void SyncPagesTest::plain_http_base_is_warned_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("warned");
    // Never contacted: no token is set, no terminal or sync is configured.
    QTest::newRow("plain http off this machine") << "http://10.20.30.40:8080" << true;
    QTest::newRow("https") << "https://cloud.example.com" << false;
    QTest::newRow("plain http on loopback") << "http://127.0.0.1:9" << false;
}

// A plain-http base off this machine is kept, with a warning on the server page and in the log.
void SyncPagesTest::plain_http_base_is_warned()
{
    QFETCH(QString, url);
    QFETCH(bool, warned);
    DataFolder data;
    data.write_config(Json{{"devices", Json::array()},
                           {"server", {{"url", to_std(url)}}},
                           {"sync", {{"enabled", false}, {"interval_minutes", 10}}}});
    ShellOptions options;
    options.tokens = scratch_token_store();
    auto window = make_window(options);
    QCOMPARE(named<QLineEdit>(*window, "server_url_input")->text(), url);
    QCOMPARE(window->findChild<ServerPage *>()->url_warning()->isVisibleTo(
                 named<QLineEdit>(*window, "server_url_input")->parentWidget()),
             warned);
    const QString warning = QStringLiteral("بدون رمزگذاری از شبکه میگذرند");
    QCOMPARE(window->findChild<ServerPage *>()->url_warning()->text().contains(warning), true);
    QCOMPARE(log_count(*window, warning), warned ? 1 : 0);
    wait_for_threads(*window);
}

void SyncPagesTest::interval_round_trip_data()
{
    QTest::addColumn<QByteArray>("stored"); // the JSON value in the file
    QTest::addColumn<int>("shown");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("below the range") << QByteArray("5") << 10 << QByteArray("10");
    QTest::newRow("inside") << QByteArray("30") << 30 << QByteArray("30");
    QTest::newRow("above the range") << QByteArray("5000") << 1440 << QByteArray("1440");
    QTest::newRow("text, kept as written") << QByteArray("\"30\"") << 30 << QByteArray("\"30\"");
    QTest::newRow("text below the range") << QByteArray("\"5\"") << 10 << QByteArray("10");
    QTest::newRow("text not a number") << QByteArray("\"half an hour\"") << 10 << QByteArray("10");
}

void SyncPagesTest::interval_round_trip()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, shown);
    QFETCH(QByteArray, saved);
    Rig rig(Json{{"enabled", false}, {"interval_minutes", Json::parse(stored.toStdString())}});
    MovraApp &w = *rig.window;
    QCOMPARE(named<QSpinBox>(w, "interval_input")->value(), shown);
    // Absent keys read as ticked.
    QVERIFY(named<QCheckBox>(w, "sync_time_check")->isChecked());
    QVERIFY(named<QCheckBox>(w, "cloud_commands_check")->isChecked());
    QVERIFY(!named<QCheckBox>(w, "sync_enabled_check")->isChecked());
    ModalDriver driver;
    w.save_sync_config();
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].text, QStringLiteral("تنظیمات همگامسازی ذخیره شد"));
    const Json sync = rig.data.read_config()["sync"];
    QStringList keys;
    for (auto it = sync.begin(); it != sync.end(); ++it)
        keys << to_q(it.key());
    QCOMPARE(keys, (QStringList{"enabled", "interval_minutes", "set_time", "cloud_commands", "parallel",
                                "alert_after_minutes"}));
    QCOMPARE(QByteArray::fromStdString(sync["interval_minutes"].dump()), saved);
    QCOMPARE(AppConfig(rig.data.read_config()).interval_minutes(), qint64(shown)); // what the worker reads
    QCOMPARE(sync["parallel"].get<int>(), 4);                                      // absent reads as the default
    QCOMPARE(sync["alert_after_minutes"].get<int>(), 120);                         // two hours unless set
    QCOMPARE(sync["set_time"].get<bool>(), true);
    QCOMPARE(sync["cloud_commands"].get<bool>(), true);
    QVERIFY(!w.sync_worker()); // saving starts nothing
}

void SyncPagesTest::parallel_round_trip_data()
{
    QTest::addColumn<QByteArray>("stored"); // the JSON value in the file; empty: absent
    QTest::addColumn<int>("shown");
    QTest::newRow("absent") << QByteArray() << 4;
    QTest::newRow("one after the other") << QByteArray("1") << 1;
    QTest::newRow("inside") << QByteArray("7") << 7;
    QTest::newRow("zero") << QByteArray("0") << 1;
    QTest::newRow("negative") << QByteArray("-3") << 1;
    QTest::newRow("above the range") << QByteArray("40") << 16;
    QTest::newRow("huge unsigned") << QByteArray("18446744073709551615") << 16;
    QTest::newRow("fraction") << QByteArray("2.9") << 2;
    QTest::newRow("text") << QByteArray("\"8\"") << 8;
    QTest::newRow("text above the range") << QByteArray("\"40\"") << 16;
    QTest::newRow("text not a number") << QByteArray("\"many\"") << 4;
}

void SyncPagesTest::parallel_round_trip()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, shown);
    Json sync{{"enabled", false}, {"interval_minutes", 10}};
    if (!stored.isEmpty())
        sync["parallel"] = Json::parse(stored.toStdString());
    Rig rig(sync);
    MovraApp &w = *rig.window;
    QCOMPARE(named<QSpinBox>(w, "parallel_input")->value(), shown);
    QCOMPARE(sync_parallel(Json{{"sync", sync}}), shown); // what the worker reads
    ModalDriver driver;
    w.save_sync_config();
    QCOMPARE(driver.boxes.size(), 1);
    const Json saved = rig.data.read_config()["sync"];
    if (stored == "\"8\"") {
        QCOMPARE(QByteArray::fromStdString(saved["parallel"].dump()), stored); // shown unchanged: kept as written
    } else {
        QVERIFY(saved["parallel"].is_number_integer());
        QCOMPARE(saved["parallel"].get<int>(), shown);
    }
}

void SyncPagesTest::start_without_terminals()
{
    Rig rig(Json{{"enabled", false}, {"interval_minutes", 10}}, false);
    MovraApp &w = *rig.window;
    ModalDriver driver;
    w.start_sync();
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("خطا"));
    QCOMPARE(driver.boxes[0].text, QStringLiteral("هیچ دستگاهی تعریف نشده است"));
    QVERIFY(!w.sync_worker());
    QVERIFY(named<QPushButton>(w, "start_btn")->isEnabled());
    QVERIFY(!named<QPushButton>(w, "stop_btn")->isEnabled());
    QCOMPARE(rig.data.read_config()["sync"]["enabled"].get<bool>(), false);
}

void SyncPagesTest::automatic_start_without_terminals_keeps_flag()
{
    ModalDriver driver;
    Rig rig(Json{{"enabled", true}, {"interval_minutes", 10}}, false);
    MovraApp &w = *rig.window;
    w.show();
    QCOMPARE(driver.boxes.size(), 0); // not before the event loop runs
    QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, 30000);
    QCOMPARE(driver.boxes[0].text, QStringLiteral("هیچ دستگاهی تعریف نشده است"));
    QVERIFY(!w.sync_worker());
    QVERIFY(named<QCheckBox>(w, "sync_enabled_check")->isChecked());
    QCOMPARE(rig.data.read_config()["sync"]["enabled"].get<bool>(), true);
}

// The start-up serial read holds each terminal in turn; the first cycle starts after it, so it
// does not find the terminal busy and leave it for a whole interval.
void SyncPagesTest::automatic_start_waits_for_the_serial_read()
{
    Rig rig(Json{{"enabled", true}, {"interval_minutes", 10}}, true, 20, 100);
    MovraApp &w = *rig.window;
    QTRY_COMPARE_WITH_TIMEOUT(log_count(w, cycle_done), 1, 60000);
    QCOMPARE(log_count(w, QStringLiteral("دستگاه مشغول عملیات دیگری است")), 0);
    const QString log = w.activity_log()->text_view()->document()->toPlainText();
    QVERIFY(log.indexOf(QStringLiteral("بروزرسانی سریال دستگاهها تکمیل شد")) < log.indexOf(cycle_start));
    QVERIFY(!rig.terminal.attendance().isEmpty());
    QCOMPARE(rig.cloud.attendance(rig.terminal.option(QStringLiteral("~SerialNumber"))).size(),
             rig.terminal.attendance().size());
}

void SyncPagesTest::manual_run_guards()
{
    Rig rig;
    MovraApp &w = *rig.window;
    // The start-up serial read holds the terminal; a sync meeting it would leave it for later.
    QTRY_VERIFY_WITH_TIMEOUT(w.background_idle(), 30000);
    rig.terminal.set_reply_delay_ms(150); // a run that lasts long enough to be interrupted by clicks
    ModalDriver driver;
    w.manual_sync();
    w.manual_sync(); // a second press while the first run goes on starts nothing
    QVERIFY(w.manual_sync_worker() && w.manual_sync_worker()->isRunning());
    w.start_sync();
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("همگامسازی فعال"));
    QCOMPARE(driver.boxes[0].text, QStringLiteral("منتظر پایان همگامسازی دستی بمانید"));
    QVERIFY(!w.sync_worker());
    QCOMPARE(w.metric_value(2)->text(), QStringLiteral("متوقف"));
    QVERIFY(named<QPushButton>(w, "start_btn")->isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(!w.manual_sync_worker()->isRunning(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(log_count(w, cycle_done), 1, 30000);
    QCOMPARE(log_count(w, cycle_start), 1);
    QCOMPARE(rig.cloud.request_count(QStringLiteral("sendAtt")), 1);
    // A manual run writes no start or end line of its own and leaves the summary alone.
    QCOMPARE(log_count(w, QStringLiteral("همگامسازی خودکار")), 0);
    QCOMPARE(w.metric_value(2)->text(), QStringLiteral("متوقف"));
}

void SyncPagesTest::manual_refused_during_periodic_run()
{
    Rig rig;
    MovraApp &w = *rig.window;
    ModalDriver driver;
    w.start_sync();
    QVERIFY(w.sync_worker() && w.sync_worker()->isRunning());
    w.manual_sync();
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("همگامسازی فعال"));
    QCOMPARE(driver.boxes[0].text, QStringLiteral("ابتدا همگامسازی خودکار را متوقف کنید"));
    QVERIFY(!w.manual_sync_worker());
    w.start_sync(); // already running: returns without a message
    QCOMPARE(driver.boxes.size(), 1);
    w.stop_sync();
}

void SyncPagesTest::stop_shows_waiting_status_until_and_after_end()
{
    Rig rig;
    MovraApp &w = *rig.window;
    ModalDriver driver;
    // The start-up serial read holds the terminal; a sync meeting it would leave it for later.
    QTRY_VERIFY_WITH_TIMEOUT(w.background_idle(), 30000);
    w.start_sync();
    QVERIFY(w.sync_worker());
    QCOMPARE(w.metric_value(2)->text(), QStringLiteral("در حال اجرا"));
    QVERIFY(!named<QPushButton>(w, "start_btn")->isEnabled());
    QVERIFY(named<QPushButton>(w, "stop_btn")->isEnabled());
    QVERIFY(named<QCheckBox>(w, "sync_enabled_check")->isChecked());
    QCOMPARE(rig.data.read_config()["sync"]["enabled"].get<bool>(), true);
    QCOMPARE(log_count(w, QStringLiteral("▶️ همگامسازی خودکار شروع شد")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(log_count(w, cycle_done), 1, 60000);
    QCOMPARE(rig.cloud.request_count(QStringLiteral("sendAtt")), 1);

    w.stop_sync();
    const QString waiting = QStringLiteral("در انتظار پایان عملیات جاری...");
    const QString ended = QStringLiteral("همگامسازی خودکار متوقف شد");
    // The worker wakes from its wait at once, and its end may already have been handled
    // while the save waited for the keychain; until then the start button stays disabled
    // and the status line waits.
    const bool already_ended = log_count(w, ended) == 1;
    QCOMPARE(w.status_line()->text(), already_ended ? ended : waiting);
    QCOMPARE(w.status_line()->property("error").toBool(), false);
    QVERIFY(!named<QPushButton>(w, "stop_btn")->isEnabled());
    QCOMPARE(named<QPushButton>(w, "start_btn")->isEnabled(), already_ended);
    QVERIFY(!named<QCheckBox>(w, "sync_enabled_check")->isChecked());
    QCOMPARE(rig.data.read_config()["sync"]["enabled"].get<bool>(), false);

    QTRY_COMPARE_WITH_TIMEOUT(log_count(w, ended), 1, 30000);
    QVERIFY(!w.sync_worker()->isRunning());
    // Once the worker has ended, the status line says so instead of waiting on.
    QCOMPARE(w.status_line()->text(), QStringLiteral("همگامسازی خودکار متوقف شد"));
    QCOMPARE(w.status_line()->property("error").toBool(), false);
    QVERIFY(named<QPushButton>(w, "start_btn")->isEnabled());
    QVERIFY(!named<QPushButton>(w, "stop_btn")->isEnabled());
    QCOMPARE(w.metric_value(2)->text(), QStringLiteral("متوقف"));
    QCOMPARE(driver.boxes.size(), 0);
}

void SyncPagesTest::unticking_enabled_leaves_worker_idle()
{
    // Cloud commands off: their thread reads the terminal on its own schedule, and only the sync's
    // own connections are counted here.
    Rig rig(Json{{"enabled", false}, {"interval_minutes", 10}, {"cloud_commands", false}});
    MovraApp &w = *rig.window;
    ModalDriver driver;
    w.start_sync();
    QTRY_COMPARE_WITH_TIMEOUT(log_count(w, cycle_done), 1, 60000);
    named<QCheckBox>(w, "sync_enabled_check")->setChecked(false);
    w.save_sync_config();
    QCOMPARE(driver.boxes.size(), 1);
    const int connects = rig.terminal.command_count(sim::cmd::CONNECT);
    // The worker waits one second between cycles here; over several of those intervals it
    // keeps running and starts no cycle.
    QTest::qWait(3000);
    QVERIFY(w.sync_worker()->isRunning());
    QCOMPARE(log_count(w, cycle_start), 1);
    QCOMPARE(rig.terminal.command_count(sim::cmd::CONNECT), connects);
    QCOMPARE(w.metric_value(2)->text(), QStringLiteral("در حال اجرا"));
    QVERIFY(named<QPushButton>(w, "stop_btn")->isEnabled());
    QVERIFY(!named<QPushButton>(w, "start_btn")->isEnabled());
    w.stop_sync();
    QTRY_VERIFY_WITH_TIMEOUT(!w.sync_worker()->isRunning(), 30000);
}

void SyncPagesTest::quit_waits_for_running_cycle()
{
    Rig rig;
    MovraApp &w = *rig.window;
    QTRY_VERIFY_WITH_TIMEOUT(w.background_idle(), 30000); // the start-up serial read
    rig.terminal.set_reply_delay_ms(100);                 // a cycle that is still going when quit is chosen
    w.manual_sync();
    QVERIFY(w.manual_sync_worker()->isRunning());
    bool ended_at_quit = false;
    QTimer::singleShot(0, &w, [&] {
        w.quit_app();
        ended_at_quit = !w.manual_sync_worker()->isRunning();
    });
    QTimer::singleShot(60000, &w, [] { QCoreApplication::exit(42); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(ended_at_quit);
    QCOMPARE(rig.cloud.request_count(QStringLiteral("sendAtt")), 1); // the cycle was completed
}

// A manual run against the simulators: its progress on the sync page, a history row per
// terminal, the status board and the history window reading it.
void SyncPagesTest::manual_run_shows_progress_and_fills_status_board()
{
    Rig rig;
    MovraApp &w = *rig.window;
    rig.terminal.generate_attendance(1200, QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 60);
    const int punches = rig.terminal.attendance().size();
    QVERIFY(punches >= 1200);
    rig.terminal.set_reply_delay_ms(100);
    QVERIFY(w.devices()->status_board());
    QCOMPARE(w.devices()->status_board()->table->rowCount(), 1);
    QCOMPARE(w.devices()->status_board()->table->item(0, 1)->text(), QStringLiteral("هنوز همگامسازی نشده"));
    // The start-up serial read holds the terminal; a sync meeting it would leave it for later.
    QTRY_VERIFY_WITH_TIMEOUT(w.background_idle(), 30000);

    w.manual_sync();
    QVERIFY(!named<ProgressPanel>(w, "sync_progress")->isHidden());
    QVERIFY(!named<ProgressPanel>(w, "sync_progress")->cancel_button->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(
        named<ProgressPanel>(w, "sync_progress")->step_label->text().startsWith(QStringLiteral("[ورودی]")), 30000);
    // The worker's own test pins the sequence; a busy GUI thread may take several steps at once.
    const QString count = named<ProgressPanel>(w, "sync_progress")->count_label->text();
    QVERIFY2(count == QStringLiteral("۰ از ۱ دستگاه") || count == QStringLiteral("۱ از ۱ دستگاه")
                 || count.endsWith(QStringLiteral(" از ") + persian_count(punches) + QStringLiteral(" تردد")),
             qPrintable(count));
    QTRY_VERIFY_WITH_TIMEOUT(!w.manual_sync_worker()->isRunning(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(named<ProgressPanel>(w, "sync_progress")->isHidden(), 30000);

    QTRY_COMPARE_WITH_TIMEOUT(w.devices()->status_board()->table->item(0, 1)->text(), QStringLiteral("در دسترس بود"),
                              30000);
    QCOMPARE(w.devices()->status_board()->table->item(0, 3)->text(), persian_count(punches));
    // The tray tells the cycle's outcome and when it ended.
    const QString tip = w.tray()->toolTip();
    QVERIFY2(tip.startsWith(QStringLiteral("نرمافزار Movra\nآخرین همگامسازی: \u2066۱۴"))
                 && tip.endsWith(QStringLiteral("\nهمگامسازی موفق")),
             qPrintable(tip));
    QVERIFY2(w.devices()->status_board()->table->item(0, 2)->text().endsWith(QStringLiteral(" (همین حالا)")),
             qPrintable(w.devices()->status_board()->table->item(0, 2)->text()));
    QCOMPARE(w.devices()->status_board()->table->item(0, 4)->text(), QStringLiteral("—"));

    SyncHistory history(QDir(rig.data.app_dir()).filePath("bridge.sqlite3"));
    const auto rows = history.cycles({"127.0.0.1", rig.terminal.port()});
    QCOMPARE(int(rows.size()), 1);
    QCOMPARE(rows[0].punches_read, punches);
    QCOMPARE(rows[0].punches_sent, punches);

    QPointer<SyncHistoryWindow> window = w.devices()->status_board()->open_history(0);
    QVERIFY(window);
    QCOMPARE(window->cycles->rowCount(), 1);
    QCOMPARE(window->cycles->item(0, 4)->text(), persian_count(punches));
    QCOMPARE(window->sent_per_day->count(), SyncHistoryWindow::chart_days);
    QCOMPARE(window->sent_per_day->at(SyncHistoryWindow::chart_days - 1), double(punches));
    QCOMPARE(window->sent_per_day->at(0), 0.0);
    window->close();
}

// Two terminals, the second with a long log over a slow link (40 ms, 400 kbit/s): the read shows
// its punches as they arrive, a cancel mid-read ends the run within 2 s with that terminal in
// service, and the log and the status line say which terminal's punches were sent.
void SyncPagesTest::manual_run_cancelled_mid_read()
{
    Rig rig;
    MovraApp &w = *rig.window;
    rig.terminal.generate_attendance(50, QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 60);
    const int fast_punches = rig.terminal.attendance_count();
    sim::TerminalSimulator slow;
    slow.generate_attendance(8000, QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 60);
    const int slow_punches = slow.attendance_count();
    slow.set_network(40, 400);
    QVERIFY(slow.start());
    w.config_store().add_device(device_settings(QStringLiteral("خروجی"), QStringLiteral("127.0.0.1"), slow.port()));
    SyncSettings one_at_a_time = AppConfig(w.config()).sync_settings();
    one_at_a_time.parallel = 1;
    w.config_store().set_sync(one_at_a_time);
    QTRY_VERIFY_WITH_TIMEOUT(w.background_idle(), 30000);

    w.manual_sync();
    QVERIFY(w.manual_sync_worker());
    QList<Progress> counts;
    connect(w.manual_sync_worker(), &SyncWorker::read_progress, named<ProgressPanel>(w, "sync_progress"),
            [&](const Progress &p) {
                if (p.step.startsWith(QStringLiteral("[خروجی]")) && p.unit == QStringLiteral("تردد") && p.done > 0)
                    counts << p;
            });
    QTRY_VERIFY_WITH_TIMEOUT(counts.size() >= 2 && counts.last().done > counts.first().done, 30000);
    QCOMPARE(counts.last().total, qint64(slow_punches));
    QVERIFY(counts.last().done < slow_punches);
    QTRY_VERIFY(named<ProgressPanel>(w, "sync_progress")
                    ->count_label->text()
                    .endsWith(QStringLiteral(" از ") + persian_count(slow_punches) + QStringLiteral(" تردد")));
    QVERIFY(!named<ProgressPanel>(w, "sync_progress")->cancel_button->isHidden());

    QElapsedTimer clock;
    clock.start();
    named<ProgressPanel>(w, "sync_progress")->cancel_button->click();
    QVERIFY(QTest::qWaitFor([&] { return !w.manual_sync_worker()->isRunning(); }, 2000));
    qInfo("cancel to stop: %lld ms", clock.elapsed());
    QTRY_VERIFY(named<ProgressPanel>(w, "sync_progress")->isHidden());
    QTRY_VERIFY(log_count(w, QStringLiteral("⏹️ همگامسازی دستی لغو شد")) == 1);
    QCOMPARE(
        log_count(w, QStringLiteral("✅ ارسال شد: [ورودی] ") + persian_count(fast_punches) + QStringLiteral(" تردد")),
        1);
    QCOMPARE(log_count(w, QStringLiteral("⚠️ ارسال نشد: [خروجی]")), 1);
    QCOMPARE(log_count(w, QStringLiteral("[خروجی] خواندن ترددها لغو شد؛ ترددی از این دستگاه ارسال نشد")), 1);
    QCOMPARE(log_count(w, cycle_done), 0);
    QCOMPARE(
        w.status_line()->text(),
        QStringLiteral("همگامسازی لغو شد؛ ترددهای ۱ از ۲ دستگاه ارسال شد (%1 تردد)").arg(persian_count(fast_punches)));
    QVERIFY(slow.device_enabled());
    QTRY_COMPARE_WITH_TIMEOUT(slow.session_count(), 0, 10000);

    // The cancelled turn is recorded as not done, with nothing sent.
    SyncHistory history(QDir(rig.data.app_dir()).filePath("bridge.sqlite3"));
    const auto rows = history.cycles({"127.0.0.1", slow.port()});
    QCOMPARE(int(rows.size()), 1);
    QCOMPARE(rows[0].punches_sent, 0);
    QCOMPARE(rows[0].outcome, SyncOutcome::skipped);
}

// Real sync runs against the simulators: a refused token and a log at 95 % are each told once (a
// tray notice, a log line, a mark on the board, the tray icon) and once when they are over.
void SyncPagesTest::refused_token_and_full_log_alert_once_and_recover()
{
    Rig rig;
    MovraApp &w = *rig.window;
    rig.terminal.generate_attendance(95, QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 60);
    const int punches = rig.terminal.attendance().size();
    rig.terminal.set_capacities(3000, 3000, punches * 100 / 95, 0);
    rig.cloud.set_token(QStringLiteral("another-token"));
    QVERIFY(w.sync_alerts());
    QSignalSpy notices(w.sync_alerts(), &SyncAlerts::notice);
    QTRY_VERIFY_WITH_TIMEOUT(w.background_idle(), 30000);
    const QIcon normal = w.tray()->icon();

    auto run_once = [&] {
        w.manual_sync();
        QTRY_VERIFY_WITH_TIMEOUT(w.manual_sync_worker() && !w.manual_sync_worker()->isRunning(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(named<ProgressPanel>(w, "sync_progress")->isHidden(), 30000);
    };
    run_once();
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 2, 30000);
    QStringList texts;
    for (const auto &args : notices) {
        QCOMPARE(args.at(2).toBool(), false);
        texts << args.at(1).toString();
    }
    texts.sort();
    QVERIFY2(texts[0].startsWith(QStringLiteral("حافظه ترددهای دستگاه «ورودی» به ۹")), qPrintable(texts[0]));
    QCOMPARE(texts[1], QStringLiteral("سرور توکن سازمان را نپذیرفت؛ توکن را در بخش «اتصال به سرور» بررسی کنید."));
    QCOMPARE(log_count(w, QStringLiteral("⚠️ سرور توکن سازمان را نپذیرفت")), 1);
    QVERIFY(w.tray()->property("failing").toBool());
    QVERIFY(w.tray()->icon().cacheKey() != normal.cacheKey());
    QTRY_VERIFY_WITH_TIMEOUT(
        w.devices()->status_board()->table->item(0, 0)->text().startsWith(QStringLiteral("⚠️ ")), 30000);
    QCOMPARE(w.devices()->status_board()->table->item(0, 0)->toolTip().split(QLatin1Char('\n')).size(), 2);

    run_once(); // the same state: nothing told again
    QCOMPARE(notices.size(), 2);

    rig.cloud.set_token(QStringLiteral("test-token"));
    rig.terminal.set_capacities(3000, 3000, 100000, 0);
    run_once();
    QTRY_COMPARE_WITH_TIMEOUT(notices.size(), 4, 30000);
    QCOMPARE(notices[2].at(2).toBool(), true);
    QCOMPARE(notices[3].at(2).toBool(), true);
    QVERIFY(!w.tray()->property("failing").toBool());
    QCOMPARE(w.tray()->icon().cacheKey(), normal.cacheKey());
    QTRY_COMPARE_WITH_TIMEOUT(w.devices()->status_board()->table->item(0, 0)->text(), QStringLiteral("ورودی"), 30000);
}

MOVRA_TEST_MAIN(SyncPagesTest)
#include "test_sync_pages.moc"
