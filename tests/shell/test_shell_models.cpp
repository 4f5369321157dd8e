// The window's collaborators without a window: the serial numbers, the devices table's
// rows and search, the summary and the secrets the log file masks.
#include "core/errors.h"
#include "shell/device_rows.h"
#include "shell/device_serials.h"
#include "shell/main.h"
#include "shell/window_placement.h"
#include "shell/window_summary.h"
#include "tests/support/test_main.h"

#include <QtTest>

#include <QElapsedTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

using namespace movra;

// Drives the window's data helpers with hand-built configurations and no window: placement on a
// screen area, start options, terminal serials, table rows and their search, duplicates and masked
// secrets. Serials travel from a reader function through DeviceSerials::read_all, as a plain
// value, into take, which remembers them under a TerminalKey. The rows are then built from the
// device entries together with those remembered serials. The configuration changes only where a
// test writes the serial itself, at the index that record returned. Address and port together
// identify a terminal, so the form in which an entry stores its port matters to several tests.
Q_DECLARE_METATYPE(movra::Json)
Q_DECLARE_METATYPE(QMargins)

class ShellModelsTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls the slot ending in _data first and then its namesake once for each row, so the
    // two names must stay paired.
    void serial_is_stored_only_in_a_sole_entry_data();
    void serial_is_stored_only_in_a_sole_entry();
    void read_of_every_terminal_reports_each_failure();
    void read_of_every_terminal_runs_terminals_at_once_and_stops();
    void search_and_duplicates_follow_the_stored_values();
    void duplicate_is_one_terminal_however_its_port_is_stored_data();
    void duplicate_is_one_terminal_however_its_port_is_stored();
    void secrets_masked_as_the_file_holds_them();
    void window_fits_the_available_area_data();
    void window_fits_the_available_area();
    void start_arguments_take_two_options();
};

// Logical pixels, as Qt gives them at each scale; the frame is a Windows title bar and borders.
void ShellModelsTest::window_fits_the_available_area_data()
{
    // The expected geometry leaves the frame out, while the available area has to hold both; that
    // is why the frame is a column of its own.
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QSize>("minimum");
    const QMargins frame(8, 31, 8, 8);
    // The frame leaves 1904 by 1001 of the area (1920 - 8 - 8 and 1040 - 31 - 8). A window of 1320
    // by 860 fits and is centred in it: x = 8 + (1904 - 1320) / 2 = 300, y = 31 + (1001 - 860) / 2
    // = 101, rounded down.
    QTest::newRow("1920x1080 at 100 %") << QRect(0, 0, 1920, 1040) << frame << QRect(300, 101, 1320, 860)
                                        << QSize(1080, 720);
    // Only 728 - 31 - 8 = 689 is left for the height. The window takes all of it, and the minimum
    // drops from 720 to 689, since a larger minimum would force the window off the area.
    QTest::newRow("1366x768 at 100 %") << QRect(0, 0, 1366, 728) << frame << QRect(23, 31, 1320, 689)
                                       << QSize(1080, 689);
    // Here 832 - 39 = 793 lies between 720 and 860, so the height shrinks but the minimum stays.
    QTest::newRow("1920x1080 at 125 %") << QRect(0, 0, 1536, 832) << frame << QRect(108, 31, 1320, 793)
                                        << QSize(1080, 720);
    // The width is cut as well: 1280 - 16 = 1264 is below 1320 but above 1080, so the minimum
    // gives way in height only.
    QTest::newRow("1920x1080 at 150 %") << QRect(0, 0, 1280, 688) << frame << QRect(8, 31, 1264, 649)
                                        << QSize(1080, 649);
    // Both sides fall below 1080 by 720, so geometry and minimum become the same size, 837 by 409.
    QTest::newRow("1280x720 at 150 %") << QRect(0, 0, 853, 448) << frame << QRect(8, 31, 837, 409) << QSize(837, 409);
    // The offset of the area counts: the window starts at y = 40, under the taskbar, not at 0.
    QTest::newRow("taskbar at the top") << QRect(0, 40, 1366, 728) << QMargins() << QRect(23, 40, 1320, 728)
                                        << QSize(1080, 720);
    // Negative coordinates must survive the centring: x = -1920 + (1920 - 1320) / 2 = -1620.
    QTest::newRow("second screen to the left")
        << QRect(-1920, 0, 1920, 1080) << QMargins() << QRect(-1620, 110, 1320, 860) << QSize(1080, 720);
}

void ShellModelsTest::window_fits_the_available_area()
{
    QFETCH(QRect, available);
    QFETCH(QMargins, frame);
    QFETCH(QRect, geometry);
    QFETCH(QSize, minimum);
    const WindowPlacement placement = window_placement(available, frame);
    QCOMPARE(placement.geometry, geometry);
    QCOMPARE(placement.minimum, minimum);
    // The frame included, the window stays on the area.
    QVERIFY(available.contains(placement.geometry.marginsAdded(frame)));
}

void ShellModelsTest::start_arguments_take_two_options()
{
    const StartArguments none = start_arguments({QStringLiteral("movra")});
    QVERIFY(!none.tray && !none.quit);
    // The program's own name is never an option, and unknown words are left alone.
    const StartArguments both = start_arguments(
        {QStringLiteral("--tray"), QStringLiteral("--quit"), QStringLiteral("--tray"), QStringLiteral("-x")});
    // The tray flag comes from the second --tray, because the first stands in the program name's
    // place. Order and repetition make no difference.
    QVERIFY(both.tray && both.quit);
    QVERIFY(!start_arguments({QStringLiteral("--tray")}).tray);
}

void ShellModelsTest::serial_is_stored_only_in_a_sole_entry_data()
{
    // A column of Json works only because the type is declared to Qt's meta-type system at the
    // top; QFETCH needs the same declaration.
    QTest::addColumn<Json>("devices");
    QTest::addColumn<bool>("changed");
    QTest::addColumn<QString>("first_serial");
    QTest::newRow("one entry") << Json::parse(R"([{"ip":"10.0.0.5","port":4370,"serial":""}])") << true
                               << QStringLiteral("SN-1");
    // Storing the serial the entry already has is no change, so no index comes back and there is
    // nothing to write.
    QTest::newRow("already stored") << Json::parse(R"([{"ip":"10.0.0.5","port":4370,"serial":"SN-1"}])") << false
                                    << QStringLiteral("SN-1");
    // No port stored means the default port: the same terminal key, so nobody can tell whose it is.
    QTest::newRow("default port shared") << Json::parse(
        R"([{"ip":"10.0.0.5","serial":""},{"ip":"10.0.0.5","port":4370,"serial":""}])")
                                         << false << QString();
    // Only the first entry has port 4370, so it is the sole match even though both share one
    // address.
    QTest::newRow("other port is another terminal")
        << Json::parse(R"([{"ip":"10.0.0.5","port":4370,"serial":""},{"ip":"10.0.0.5","port":4371,"serial":""}])")
        << true << QStringLiteral("SN-1");
}

void ShellModelsTest::serial_is_stored_only_in_a_sole_entry()
{
    QFETCH(Json, devices);
    QFETCH(bool, changed);
    QFETCH(QString, first_serial);
    Json config = {{"devices", devices}};
    DeviceSerials serials;
    const TerminalKey key{QStringLiteral("10.0.0.5"), 4370};
    // An index is returned only when exactly one entry is this terminal and its stored serial
    // differs. The result tells the caller where to write; the document is updated by set_serial
    // below.
    const std::optional<int> index = serials.record(config["devices"], key, QStringLiteral("SN-1"));
    QCOMPARE(index.has_value(), changed);
    if (index)
        DeviceEntry::set_serial(config["devices"][size_t(*index)], QStringLiteral("SN-1"));
    QCOMPARE(json_text(config["devices"][0], "serial"), first_serial);
    // The window remembers what it read even where no entry takes it.
    QCOMPARE(serials.value(key), QStringLiteral("SN-1"));
    // A terminal that was never recorded yields the caller's fallback text.
    QCOMPARE(serials.value(TerminalKey{QStringLiteral("10.0.0.6"), 4370}, QStringLiteral("---")),
             QStringLiteral("---"));
}

void ShellModelsTest::read_of_every_terminal_reports_each_failure()
{
    const Json devices = Json::parse(R"([{"ip":"10.0.0.1","port":4370},{"ip":"10.0.0.2","port":4370},
                                         {"ip":"10.0.0.3","port":4370},{"ip":"10.0.0.4","port":4370}])");
    // The four entries cover a success, two kinds of exception and an empty answer. Exceptions
    // must not escape read_all: each becomes the text for its own terminal, and the remaining
    // terminals are still read.
    const QVariant results = DeviceSerials::read_all(devices, [](const Json &entry) -> QString {
        const std::string ip = entry["ip"];
        if (ip == "10.0.0.2")
            throw OperationalError(QStringLiteral("دستگاه پاسخ نداد"));
        if (ip == "10.0.0.3")
            throw std::runtime_error("socket closed");
        if (ip == "10.0.0.4")
            return QString(); // a terminal that answers without a serial has none to show
        return QStringLiteral("SN-1");
    });
    DeviceSerials serials;
    const DeviceSerials::Outcome outcome = serials.take(results);
    QCOMPARE(outcome.checked, 4);
    // Failures keep the order of the entries. An empty serial counts as a failure too, with
    // nothing after the colon.
    QCOMPARE(outcome.failures,
             (QStringList{QStringLiteral("10.0.0.2: خطا: دستگاه پاسخ نداد"),
                          QStringLiteral("10.0.0.3: خطا: socket closed"), QStringLiteral("10.0.0.4: ")}));
    QCOMPARE(serials.value(TerminalKey{QStringLiteral("10.0.0.1"), 4370}), QStringLiteral("SN-1"));
    // The error text is remembered in the serial's place, so whoever asks for this terminal's
    // value gets the reason for the failure.
    QCOMPARE(serials.value(TerminalKey{QStringLiteral("10.0.0.2"), 4370}), QStringLiteral("خطا: دستگاه پاسخ نداد"));
    // Successes are what remains of the checked ones: 4 - 3 = 1.
    QVERIFY(DeviceSerials::failure_report(outcome).startsWith(
        QStringLiteral("1 دستگاه با موفقیت بررسی شد.\nبررسی 3 دستگاه ناموفق بود:\n10.0.0.2: ")));
}

// Up to `parallel` terminals are read at once, entries of one address and port one after the
// other (they share the terminal's lock); once the stop is asked for no further one is begun.
void ShellModelsTest::read_of_every_terminal_runs_terminals_at_once_and_stops()
{
    const auto entry = [](const char *ip, int port) { return Json{{"name", "x"}, {"ip", ip}, {"port", port}}; };
    // Four entries but three terminals: the last two share address and port and so must not be
    // read together.
    const Json devices = Json::array(
        {entry("10.0.0.1", 4370), entry("10.0.0.2", 4370), entry("10.0.0.3", 4370), entry("10.0.0.3", 4370)});
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int most = 0;
    // Guarded by the mutex like the other counters, because readers run at the same time on
    // different threads.
    QMap<QString, int> at_once; // per address, readers inside together
    bool shared_met = false;
    const DeviceSerials::Reader reader = [&](const Json &e) -> QString {
        const QString ip = QString::fromStdString(e.at("ip").get<std::string>());
        std::unique_lock<std::mutex> lock(mutex);
        ++inside;
        // The flag stays up once two readers of one address have met, even after both have left.
        shared_met = shared_met || ++at_once[ip] > 1;
        most = std::max(most, inside);
        changed.notify_all();
        // Each reader stays until three are inside (or a time-out): a read one by one never gets there.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return most >= 3; });
        --inside;
        --at_once[ip];
        return QStringLiteral("S-") + ip;
    };
    DeviceSerials::ReadLimits limits;
    // Room for four at once, so it is the shared terminal and not this limit that keeps the count
    // at three.
    limits.parallel = 4;
    QElapsedTimer clock;
    clock.start();
    const QVariantList values = DeviceSerials::read_all(devices, reader, limits).toList();
    // The bound lies below the reader's 5 second wait: reading one by one would leave the first
    // reader waiting out its full time and fail here.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(values.size(), 4);
    // Each value is address, port and serial as text, and it keeps its entry's position: the
    // fourth entry is at index 3 although it was read last.
    QCOMPARE(values[3].toStringList(), (QStringList{"10.0.0.3", "4370", "S-10.0.0.3"}));
    QCOMPARE(most, 3);
    QVERIFY(!shared_met);

    // A stop asked for during the first read: the rest give no value.
    DeviceSerials::ReadLimits stopping;
    const QVariantList first_only = DeviceSerials::read_all(
                                        devices,
                                        [&](const Json &) -> QString {
                                            // The stop is asked for from inside the reader, while
                                            // read_all is still running. The read already begun
                                            // still delivers its value.
                                            stopping.stop.cancel();
                                            return QStringLiteral("S");
                                        },
                                        stopping)
                                        .toList();
    QCOMPARE(first_only.size(), 1);
}

void ShellModelsTest::search_and_duplicates_follow_the_stored_values()
{
    const Json devices = Json::parse(R"([{"name":"Gate","ip":"10.0.0.5","port":4370,"enabled":"no"},
                                         {"name":"Back","ip":"10.0.0.5"},
                                         {"name":"Hall","ip":"10.0.0.7","port":4370}])");
    DeviceSerials serials;
    // The index is ignored and the entries are constant, so the serial found in the row below can
    // only come from what serials remembers.
    serials.record(devices, TerminalKey{QStringLiteral("10.0.0.7"), 4370}, QStringLiteral("AB12"));
    const std::vector<DeviceRow> rows = device_rows(devices, serials);
    QCOMPARE(int(rows.size()), 3);
    // The text "no" switches an entry off, whereas an entry without the field, like "Back", counts
    // as enabled.
    QCOMPARE(rows[0].state, QStringLiteral("غیرفعال"));
    QCOMPARE(rows[1].state, QStringLiteral("فعال"));
    QCOMPARE(rows[0].serial, QStringLiteral("---"));
    // The search text is trimmed, ignores case and may match part of a value: "  ab1 " finds AB12.
    QVERIFY(device_row_matches(rows[2], QStringLiteral("  ab1 ")));
    QVERIFY(device_row_matches(rows[0], QStringLiteral("GATE")));
    QVERIFY(!device_row_matches(rows[0], QStringLiteral("10.0.0.7")));
    // Without a search text the row stays in the table.
    QVERIFY(device_row_matches(rows[0], QString()));

    // The first entry that is the terminal is named; "Back" stores no port, so it is 4370 too.
    QCOMPARE(duplicate_device(devices, {QStringLiteral("10.0.0.5"), 4370}).value_or(QString()), QStringLiteral("Gate"));
    // The last argument is the index of the entry to pass over, as when that entry is being
    // edited. With "Gate" passed over, "Back" is the next one on the same terminal.
    QCOMPARE(duplicate_device(devices, {QStringLiteral("10.0.0.5"), 4370}, 0).value_or(QString()),
             QStringLiteral("Back"));
    QVERIFY(!duplicate_device(devices, {QStringLiteral("10.0.0.5"), 4371}));
    // A device list that is not an array holds no duplicates and raises no error.
    QVERIFY(!duplicate_device(Json::object(), {QStringLiteral("10.0.0.5"), 4370}));

    const Json config = {{"devices", devices}};
    const SummaryFigures figures = summary_figures(AppConfig(config), false);
    // Figures are texts in Persian digits: three entries, of which two are enabled because "Gate"
    // is off.
    QCOMPARE(figures.terminals, QStringLiteral("۳"));
    QCOMPARE(figures.enabled, QStringLiteral("۲"));
    QCOMPARE(figures.periodic, QStringLiteral("متوقف"));
}

void ShellModelsTest::duplicate_is_one_terminal_however_its_port_is_stored_data()
{
    QTest::addColumn<QByteArray>("stored"); // the entry already in the list
    QTest::addColumn<int>("port");          // the port of the entry being added
    QTest::addColumn<bool>("duplicate");
    QTest::newRow("number") << QByteArray(R"({"name":"A","ip":"10.0.0.5","port":4370})") << 4370 << true;
    QTest::newRow("digit text") << QByteArray(R"({"name":"A","ip":"10.0.0.5","port":"4370"})") << 4370 << true;
    QTest::newRow("padded text") << QByteArray(R"({"name":"A","ip":"10.0.0.5","port":" 4370 "})") << 4370 << true;
    // A float with no fraction is accepted as a port, since 4370.0 equals 4370.
    QTest::newRow("whole float") << QByteArray(R"({"name":"A","ip":"10.0.0.5","port":4370.0})") << 4370 << true;
    QTest::newRow("absent is 4370") << QByteArray(R"({"name":"A","ip":"10.0.0.5"})") << 4370 << true;
    QTest::newRow("null is 4370") << QByteArray(R"({"name":"A","ip":"10.0.0.5","port":null})") << 4370 << true;
    QTest::newRow("absent is not 4371") << QByteArray(R"({"name":"A","ip":"10.0.0.5"})") << 4371 << false;
    QTest::newRow("other port text") << QByteArray(R"({"name":"A","ip":"10.0.0.5","port":"4371"})") << 4370 << false;
    // Text that is no number must not fall back to the default; otherwise this entry would pass
    // for port 4370.
    QTest::newRow("unusable port") << QByteArray(R"({"name":"A","ip":"10.0.0.5","port":"abc"})") << 4370 << false;
    // Addresses are compared as written, without normalising the numbers in them, so 05 and 5
    // differ.
    QTest::newRow("address spelled otherwise")
        << QByteArray(R"({"name":"A","ip":"10.0.0.05","port":4370})") << 4370 << false;
}

// The add and edit dialogs refuse a second entry for one terminal, whatever form its port has in
// the file.
void ShellModelsTest::duplicate_is_one_terminal_however_its_port_is_stored()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, port);
    QFETCH(bool, duplicate);
    const Json devices = Json::array({parse_json(stored)});
    // The result carries the name of the entry found, so that it can be shown to the user; no
    // value means the terminal is new.
    const std::optional<QString> found = duplicate_device(devices, {QStringLiteral("10.0.0.5"), port});
    QCOMPARE(found.has_value(), duplicate);
    if (duplicate)
        QCOMPARE(*found, QStringLiteral("A"));
    // The entry itself, being edited, is no duplicate of itself.
    QVERIFY(!duplicate_device(devices, {QStringLiteral("10.0.0.5"), port}, 0));
}

void ShellModelsTest::secrets_masked_as_the_file_holds_them()
{
    const Json config = Json::parse(R"({"server":{"token":"tok-1"},
        "devices":[{"password":0},{"password":"0042"},{"password":null},{},"not an entry",{"password":123456}]})");
    const LogSecrets secrets = log_secrets(AppConfig(config));
    QCOMPARE(secrets.token, QStringLiteral("tok-1"));
    // Numbers become text, and a password of 0 is still a secret. "0042" keeps its zeros, since
    // masking must find the text as it is written. Null, missing and non-object entries are passed
    // over.
    QCOMPARE(secrets.keys, (QStringList{QStringLiteral("0"), QStringLiteral("0042"), QStringLiteral("123456")}));
    QCOMPARE(log_secrets(AppConfig(Json::object())).keys, QStringList());
}

MOVRA_TEST_GUILESS_MAIN(ShellModelsTest)
#include "test_shell_models.moc"
