// The program from the operator's side: the real window offscreen, a simulated terminal and
// cloud on loopback. A terminal is added through the dialog, a token saved on the server
// page and a manual sync pressed; the punches must reach the cloud grouped as sent, the
// terminal's clock must follow the cloud's time, and the log, the configuration file and the
// keyring must tell the same story.
#include "shell/settings_pages.h"
#include "shell_test_support.h"
#include "tests/support/test_main.h"

#include "core/errors.h"
#include "core/token_store.h"
#include "shell/add_device_dialog.h"
#include "tests/terminal-simulator/strict_check.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrlQuery>

using namespace movra;
using namespace movra::test;

namespace {

const QString terminal_name = QStringLiteral("ورودی اصلی");
const QString serial = QStringLiteral("E2E-SN-0042");
const QString token = QStringLiteral("e2e-organisation-token");
// The cloud's time for this terminal, years away from the host's clock and the terminal's.
const QString cloud_time = QStringLiteral("2031-07-09 06:15:30");

enum Page { DevicesTab = 0, ServerTab = 3, SyncTab = 4 };

// Punches of codes 7, 3, 7: the body must keep 7 first with both of its punches.
Json terminal_fixture()
{
    return Json::parse(R"({
        "transport": "both",
        "user_record_size": 72,
        "clock": "2026-01-10 09:00:00",
        "options": { "~SerialNumber": "E2E-SN-0042", "~Platform": "ZMM220_TFT" },
        "users": [
            { "uid": 1, "user_id": "7", "name": "علی رضایی", "privilege": 0, "group_id": "1" },
            { "uid": 2, "user_id": "3", "name": "مریم احمدی", "privilege": 0, "group_id": "1" }
        ],
        "attendance": [
            { "uid": 1, "user_id": "7", "timestamp": "2026-01-05 08:01:00", "status": 1, "punch": 0 },
            { "uid": 2, "user_id": "3", "timestamp": "2026-01-05 08:05:10", "status": 15, "punch": 1 },
            { "uid": 1, "user_id": "7", "timestamp": "2026-01-05 17:30:59", "status": 1, "punch": 1 }
        ]
    })");
}

Json sync_record(const char *code, const char *time, int status, int punch)
{
    Json record = Json::object();
    record["user_id"] = code;
    record["timestamp"] = time;
    record["status"] = status;
    record["punch"] = punch;
    record["device_ip"] = "127.0.0.1";
    record["device_name"] = to_std(terminal_name);
    record["serial_number"] = to_std(serial);
    return record;
}

QPushButton *button_on(QWidget *page, const QString &text)
{
    const auto buttons = page->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The log's lines without the "[HH:MM:SS] " prefix (and its direction mark) the window adds.
QStringList log_lines(MovraApp &window)
{
    QStringList lines;
    const QStringList raw = window.activity_log()->text_view()->document()->toPlainText().split(QLatin1Char('\n'));
    for (QString line : raw) {
        if (line.startsWith(QChar(0x200F))) // the right-to-left mark that keeps the time at the right
            line.remove(0, 1);
        const int close = line.indexOf(QStringLiteral("] "));
        lines << (line.startsWith(QLatin1Char('[')) && close == 9 ? line.mid(close + 2) : line);
    }
    return lines;
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void terminal_to_cloud_through_the_window();
};

void EndToEndTest::terminal_to_cloud_through_the_window()
{
    sim::TerminalSimulator terminal(terminal_fixture());
    const sim_test::StrictGuard strict{&terminal, __FILE__, __LINE__};
    QVERIFY(terminal.start());
    sim::CloudSimulator cloud(token);
    cloud.start();
    cloud.set_time(serial, cloud_time);

    // A first start's file that only fixes the server (the window reads its URL once), so
    // nothing the program does leaves loopback.
    DataFolder data;
    QVERIFY(data.ok());
    Json doc = Json::object();
    doc["devices"] = Json::array();
    doc["server"] = {{"url", to_std(cloud.base_url())}};
    doc["sync"] = {{"enabled", false}, {"interval_minutes", 10}};
    data.write_config(doc);

    const QString service = unique_keyring_service();
    ShellOptions options;
    options.tokens = std::make_shared<KeychainTokenStore>(service);
    options.cloud_base_url = cloud.base_url();
    options.sync_limits.terminal_timeout_s = 10;
    options.sync_limits.upload_connect_s = 10;
    options.sync_limits.upload_read_s = 10;
    options.sync_limits.clock.connect_timeout_s = 10;
    options.sync_limits.clock.http_connect_s = 10;
    options.sync_limits.clock.http_read_s = 10;
    std::unique_ptr<MovraApp> window = make_window(options);
    MovraApp &w = *window;
    // A failed check returns early: the window's threads must still end before it goes, and
    // the test's keyring entry must not stay behind.
    struct Cleanup {
        MovraApp &window;
        QString service;
        ~Cleanup()
        {
            wait_for_threads(window);
            try {
                KeychainTokenStore(service).write_token(QString());
            } catch (const Failure &) {
            }
        }
    } cleanup{w, service};
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ModalDriver driver;

    // The terminal, through the devices page's add button and its dialog.
    w.navigation_buttons()->button(DevicesTab)->click();
    QCOMPARE(w.page_stack()->currentIndex(), int(DevicesTab));
    QPushButton *add = button_on(w.page_stack()->widget(DevicesTab), QStringLiteral("+ افزودن دستگاه"));
    QVERIFY(add);
    bool dialog_seen = false;
    driver.on_next([&](QWidget *widget) {
        auto *dialog = qobject_cast<AddDeviceDialog *>(widget);
        QVERIFY(dialog);
        dialog_seen = true;
        // QTest types only Latin keys; the Persian name goes in as an input method would.
        dialog->name_input->setText(terminal_name);
        dialog->ip_input->clear();
        QTest::keyClicks(dialog->ip_input, QStringLiteral("127.0.0.1"));
        dialog->port_input->setValue(terminal.port());
        auto *box = dialog->findChild<QDialogButtonBox *>();
        QVERIFY(box && box->button(QDialogButtonBox::Ok));
        box->button(QDialogButtonBox::Ok)->click();
    });
    add->click();
    QVERIFY(dialog_seen);
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("موفق"));
    QCOMPARE(w.devices()->table()->rowCount(), 1);
    QCOMPARE(w.devices()->table()->item(0, 0)->text(), terminal_name);

    // The token, typed on the server page and saved with its button.
    w.navigation_buttons()->button(ServerTab)->click();
    QCOMPARE(w.page_stack()->currentIndex(), int(ServerTab));
    QTest::keyClicks(named<QLineEdit>(w, "token_input"), token);
    QPushButton *save = button_on(w.page_stack()->widget(ServerTab), QStringLiteral("ذخیره تنظیمات"));
    QVERIFY(save);
    save->click();
    QCOMPARE(driver.boxes.size(), 2);
    QCOMPARE(driver.boxes[1].title, QStringLiteral("موفق"));
    QCOMPARE(driver.boxes[1].text, QStringLiteral("تنظیمات سرور ذخیره شد"));

    // One manual run from the sync page.
    w.navigation_buttons()->button(SyncTab)->click();
    QCOMPARE(w.page_stack()->currentIndex(), int(SyncTab));
    QPushButton *manual = button_on(w.page_stack()->widget(SyncTab), QStringLiteral("همگامسازی دستی"));
    QVERIFY(manual);
    manual->click();
    QVERIFY(w.manual_sync_worker());
    QTRY_VERIFY_WITH_TIMEOUT(log_lines(w).contains(QStringLiteral("✅ همگامسازی تکمیل شد")), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(w.manual_sync_worker()->isFinished(), 30000);
    QCOMPARE(w.status_line()->text(), QStringLiteral("همگامسازی موفق"));
    QTRY_COMPARE_WITH_TIMEOUT(w.devices()->table()->item(0, 3)->text(), serial, 30000);

    // Every punch reached the cloud in one body, grouped by code in log order.
    const QList<sim::CloudRequest> uploads = cloud.requests(QStringLiteral("sendAtt"));
    QCOMPARE(uploads.size(), 1);
    const sim::CloudRequest &upload = uploads[0];
    QVERIFY(upload.authorised);
    QCOMPARE(upload.headers.value(QStringLiteral("token")), token);
    QVERIFY(upload.content_type.startsWith(QStringLiteral("application/json")));
    Json expected = Json::object();
    expected["data"] = Json::object();
    expected["data"]["7"] = Json::array(
        {sync_record("7", "2026-01-05 08:01:00", 1, 0), sync_record("7", "2026-01-05 17:30:59", 1, 1)});
    expected["data"]["3"] = Json::array({sync_record("3", "2026-01-05 08:05:10", 15, 1)});
    // dump() compares member order too, which == on objects may not.
    QCOMPARE(to_q(upload.body.dump()), to_q(expected.dump()));
    QCOMPARE(cloud.attendance(serial).size(), 3);

    // The clock came from the cloud: getTime after the upload, then set_time on the terminal.
    const QList<sim::CloudRequest> times = cloud.requests(QStringLiteral("getTime"));
    QCOMPARE(times.size(), 1);
    QVERIFY(times[0].authorised);
    QCOMPARE(to_q(times[0].body.dump()), to_q(Json({{"ip", "127.0.0.1"},
                                                    {"port", std::to_string(terminal.port())},
                                                    {"connect_key", "0"},
                                                    {"serial", to_std(serial)}})
                                                  .dump()));
    QStringList order;
    for (const sim::CloudRequest &request : cloud.requests()) {
        if (request.action == QLatin1String("sendAtt") || request.action == QLatin1String("getTime"))
            order << request.action;
    }
    QCOMPARE(order, (QStringList{"sendAtt", "getTime"}));
    QCOMPARE(terminal.command_count(sim::cmd::SET_TIME), 1);
    const QDateTime target = QDateTime::fromString(cloud_time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const qint64 drift = target.secsTo(terminal.clock());
    QVERIFY2(drift >= 0 && drift < 120, qPrintable(terminal.clock().toString(Qt::ISODate)));

    // The log tells the story in order.
    const QString tag = QStringLiteral("[%1] ").arg(terminal_name);
    const QStringList story = {
        QStringLiteral("✅ دستگاه '%1' اضافه شد").arg(terminal_name),
        QStringLiteral("✅ تنظیمات سرور ذخیره شد"),
        QStringLiteral("🔄 شروع همگامسازی - "),
        QStringLiteral("📱 تعداد دستگاههای فعال: ۱"),
        QStringLiteral("✅ ") + tag + QStringLiteral("اتصال موفق"),
        QStringLiteral("🔢 ") + tag + QStringLiteral("سریال: ") + serial,
        QStringLiteral("📊 ") + tag + QStringLiteral("records=۳"),
        QStringLiteral("✅ ارسال موفق ۳ رکورد برای ۲ کاربر"),
        QStringLiteral("🔌 ") + tag + QStringLiteral("در حال اتصال..."),
        QStringLiteral("⏰ ") + tag + QStringLiteral("دریافت زمان از سرور..."),
        QStringLiteral("✅ ") + tag + QStringLiteral("زمان با موفقیت تنظیم شد: ") + cloud_time,
        QStringLiteral("✅ همگامسازی تکمیل شد"),
    };
    // As read: the isolates around Latin runs are not part of the words.
    QStringList lines = log_lines(w);
    for (QString &line : lines)
        line.remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]")));
    int at = 0;
    for (const QString &step : story) {
        while (at < lines.size()
               && !(step.endsWith(QStringLiteral(" - ")) ? lines[at].startsWith(step) : lines[at] == step))
            ++at;
        QVERIFY2(
            at < lines.size(),
            qPrintable(QStringLiteral("missing or out of order: %1\n%2").arg(step, lines.join(QLatin1Char('\n')))));
        ++at;
    }
    for (const QString &line : lines)
        QVERIFY2(!line.startsWith(QStringLiteral("❌")), qPrintable(line));

    // On disk: the terminal as the dialog made it, with the serial the sync read, and no token.
    QTRY_COMPARE_WITH_TIMEOUT(json_text(data.read_config()["devices"][0], "serial"), serial, 30000);
    QFile file(data.config_path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY2(!bytes.contains(token.toUtf8()), bytes.constData());
    const Json saved = parse_json(bytes);
    QCOMPARE(saved["devices"].size(), size_t(1));
    Json entry = Json::object();
    entry["name"] = to_std(terminal_name);
    entry["ip"] = "127.0.0.1";
    entry["port"] = terminal.port();
    entry["password"] = 0;
    entry["enabled"] = true;
    entry["force_udp"] = false;
    entry["encoding"] = saved["devices"][0].value("encoding", "");
    entry["serial"] = to_std(serial);
    QCOMPARE(to_q(saved["devices"][0].dump()), to_q(entry.dump()));
    QVERIFY(!json_text(saved["devices"][0], "encoding").isEmpty());
    QVERIFY(!saved["server"].contains("token"));
    QCOMPARE(json_text(saved["server"], "url"), cloud.base_url());

    // In the keyring: the token, read back through a store of its own.
    KeychainTokenStore keyring(service);
    QCOMPARE(keyring.read_token(), token);
}

MOVRA_TEST_MAIN(EndToEndTest)
#include "test_end_to_end.moc"
