// The devices page with real widgets against the terminal simulator (and the cloud
// simulator for the clock button): the dialog's checks, duplicates, search, serial reads,
// the connection test and the busy terminal.
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_main.h"

#include "bridge/device_connection.h"
#include "bridge/out_of_service.h"
#include "core/persian_digits.h"
#include "remote/remote_worker.h"
#include "shell/add_device_dialog.h"
#include "shell/terminal_access.h"
#include "sync/sync_worker.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>

using namespace movra;
using namespace movra::test;

namespace {

// A loopback port where nothing listens.
int closed_port()
{
    // Called without a port, listen() gets a free one from the system. The probe closes when the
    // function returns, so a later connection to that number is refused at once instead of running
    // into a timeout.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

Json base_config(const Json &devices)
{
    Json doc = Json::object();
    doc["devices"] = devices;
    doc["server"] = {{"url", "http://127.0.0.1:9"}};
    doc["sync"] = {{"enabled", false}, {"interval_minutes", 10}};
    return doc;
}

// Fills the add/edit dialog and presses OK.
std::function<void(QWidget *)> fill_dialog(const QString &name, const QString &ip, int port)
{
    // Captures by value, because the handler runs later, once the dialog is open and this function
    // has long returned. A failed QVERIFY only leaves the lambda, not the test function around it.
    return [=](QWidget *widget) {
        auto *dialog = qobject_cast<AddDeviceDialog *>(widget);
        QVERIFY(dialog);
        dialog->name_input->setText(name);
        dialog->ip_input->setText(ip);
        dialog->port_input->setValue(port);
        dialog->accept();
    };
}

// Fills the dialog, presses OK and expects a refusal inside it: the dialog stays open with what
// was typed and `field` marked; then it is cancelled. The refusal text goes to `seen`.
std::function<void(QWidget *)> expect_refusal(const QString &name, const QString &ip, int port, const char *field,
                                              QString *seen)
{
    // Apart from `seen`, everything is copied into the handler. `seen` is written when the dialog
    // opens, so the caller's string has to outlive that call; `field` is kept as a bare pointer,
    // which the string literals passed here allow.
    return [=](QWidget *widget) {
        auto *dialog = qobject_cast<AddDeviceDialog *>(widget);
        QVERIFY(dialog);
        dialog->name_input->setText(name);
        dialog->ip_input->setText(ip);
        dialog->port_input->setValue(port);
        dialog->accept();
        *seen = dialog->refusal->isHidden() ? QString() : dialog->refusal->text();
        // Read before reject(), which hides the dialog and sets its result. Afterwards a dialog
        // that had wrongly closed itself could not be told from one that stayed open.
        const bool open = dialog->isVisible() && dialog->result() != QDialog::Accepted;
        const bool kept = dialog->name_input->text() == name && dialog->ip_input->text() == ip
                          && dialog->port_input->value() == port;
        // Looked up by object name. A name that matches no widget counts as not marked, so a
        // misspelt `field` fails the test instead of passing it.
        QWidget *marked = dialog->findChild<QWidget *>(QString::fromLatin1(field));
        const bool is_marked = marked && marked->property("invalid").toBool();
        // The dialog is closed before the checks. A failing QVERIFY returns from the handler, and
        // with the dialog still open the call that opened it would not come back.
        dialog->reject();
        QVERIFY(open);
        QVERIFY(kept);
        QVERIFY(is_marked);
    };
}

QString last_log(MovraApp &window)
{
    // The line comes with its time in front, which is why callers compare with endsWith() and not
    // with the whole text.
    return window.activity_log()->text_view()->document()->lastBlock().text();
}

QStringList column(QTableWidget *table, int c)
{
    // Reads item texts only, so it suits columns that have an item in every row. The clock button
    // in column 4 is a cell widget and is reached through cellWidget() instead.
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << table->item(row, c)->text();
    return texts;
}

QStringList visible_names(QTableWidget *table)
{
    // The search hides rows, so rowCount() alone says nothing about what it found; the hidden flag
    // of each row decides.
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row)
        if (!table->isRowHidden(row))
            names << table->item(row, 0)->text();
    return names;
}

// Holds a terminal's device connection on another thread until released.
class Holder : public QThread {
public:
    // `entry` is stored before start() and read only by run(), so the settings need no lock.
    explicit Holder(Json settings) : entry(std::move(settings)) {}
    // Both semaphores start at zero. The thread releases `held` once it has the connection, or has
    // failed to get it; the test releases `release` when the thread may let go. `failure` is
    // written before `held` is released, so it can be read after held.acquire().
    QSemaphore held, release;
    QString failure;

protected:
    void run() override
    {
        // An exception must not leave run(), since Qt does not carry it over to another thread and
        // the program would end.
        try {
            DeviceConnection scope(entry);
            held.release();
            // Blocks with the connection open, so the terminal stays taken for exactly as long as
            // the test wants.
            release.acquire();
            scope.close();
        } catch (const Failure &f) {
            failure = f.message();
            // Released on failure too; otherwise the test would wait in held.acquire() for ever.
            // If close() is what threw, this is a second release, which nobody waits for.
            held.release();
        }
    }

private:
    Json entry;
};

} // namespace

// Qt Test runs the slots in the order declared here and feeds each `_data` slot's rows to the slot
// of the same name. Where a test has stored entries, it writes them before make_window(), because
// the window reads them at its start. The data folder is declared before its window, so the window
// is destroyed first. Dialog handlers are queued before the call that opens the dialog.
class DevicesPageTest : public QObject {
    Q_OBJECT
private slots:
    void add_refuses_missing_name_or_address_data();
    void add_refuses_missing_name_or_address();
    void duplicates_refused_on_add_and_edit();
    void edit_accepts_empty_name_and_normalises_stored_values();
    void search_by_address_and_letter_case();
    void narrow_serials_stay_told_apart();
    void serial_read_fills_table_and_reports_failures();
    void connection_test_stores_serial_of_single_match();
    void busy_terminal_test_gives_log_line_only();
    void clock_button_restores_and_reports();
    void delete_asks_with_no_as_default();
    void enabled_means_the_same_to_every_reader_data();
    void enabled_means_the_same_to_every_reader();
    void start_puts_back_a_terminal_a_killed_run_left_disabled();
};

void DevicesPageTest::add_refuses_missing_name_or_address_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ip");
    QTest::newRow("no name") << QString() << QStringLiteral("192.168.1.5");
    // Three spaces count as no name, and two as no address in the row below: the dialog judges the
    // trimmed text.
    QTest::newRow("blank name") << QStringLiteral("   ") << QStringLiteral("192.168.1.5");
    QTest::newRow("no address") << QStringLiteral("ورودی") << QStringLiteral("  ");
}

void DevicesPageTest::add_refuses_missing_name_or_address()
{
    QFETCH(QString, name);
    QFETCH(QString, ip);
    DataFolder data;
    auto window = make_window();
    ModalDriver driver;
    QString seen;
    // Queued first, because add_device() returns only when its dialog is done. The field expected
    // to be marked follows from the row: a blank name marks name_input, otherwise the address is
    // the one at fault.
    driver.on_next(expect_refusal(name, ip, 4370, name.trimmed().isEmpty() ? "name_input" : "ip_input", &seen));
    window->add_device();
    // Zero pending handlers proves that the dialog did open. Without this, a call that opened
    // nothing would skip the checks inside the handler unnoticed.
    QCOMPARE(driver.pending_handlers(), 0);
    QCOMPARE(driver.boxes.size(), 0);
    QCOMPARE(seen, QStringLiteral("نام و IP دستگاه الزامی است"));
    QVERIFY(window->config()["devices"].empty());
    // A refused entry must not reach the disk either. The test wrote no config itself, so any file
    // here would come from the window.
    QVERIFY(!QFile::exists(data.config_path()));
    wait_for_threads(*window);
}

void DevicesPageTest::duplicates_refused_on_add_and_edit()
{
    DataFolder data;
    // One number is enough for the whole test: the entries use port, port + 1 and port + 2 on the
    // same address, so only the port tells them apart.
    const int port = closed_port();
    data.write_config(base_config(
        Json::array({device_entry("درب اصلی", "127.0.0.1", port), device_entry("انبار", "127.0.0.1", port + 1)})));
    auto window = make_window();
    wait_for_threads(*window);
    ModalDriver driver;
    const QString expected = QStringLiteral("دستگاهی با این IP و پورت قبلاً اضافه شده است!\n\nنام دستگاه موجود: درب "
                                            "اصلی\nIP: 127.0.0.1\nپورت: %1")
                                 .arg(port);

    QString seen;
    driver.on_next(expect_refusal("تازه", "127.0.0.1", port, "ip_input", &seen));
    window->add_device();
    QCOMPARE(driver.boxes.size(), 0);
    QCOMPARE(seen, expected);
    QCOMPARE(window->config()["devices"].size(), size_t(2));

    // Editing the second entry onto the first one's address and port is refused too.
    seen.clear();
    // The mark is expected on port_input here, not on ip_input as for the new entry: entry 1
    // already has this address, and only its port goes from port + 1 to port.
    driver.on_next(expect_refusal("انبار", "127.0.0.1", port, "port_input", &seen));
    window->edit_device(1);
    QCOMPARE(driver.boxes.size(), 0);
    QCOMPARE(seen, expected);
    QCOMPARE(window->config()["devices"][1]["port"].get<int>(), port + 1);

    // The same address on another port is no duplicate, and an entry is no duplicate of itself.
    driver.on_next(fill_dialog("تازه", "127.0.0.1", port + 2));
    window->add_device();
    driver.on_next(fill_dialog("درب اصلی ۲", "127.0.0.1", port));
    // Entry 0 keeps its own address and port and changes only its name. A check that compared it
    // with the whole list, itself included, would refuse this.
    window->edit_device(0);
    // The refusals above brought no boxes, so the two here belong to the add and the edit, in that
    // order.
    QCOMPARE(driver.boxes.size(), 2);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("موفق"));
    QCOMPARE(driver.boxes[0].text, QStringLiteral("دستگاه با موفقیت اضافه شد"));
    QCOMPARE(driver.boxes[1].text, QStringLiteral("دستگاه با موفقیت ویرایش شد"));
    // Read back from the disk, so the test covers the saving as well as the change in memory.
    const Json saved = data.read_config();
    QCOMPARE(saved["devices"].size(), size_t(3));
    QCOMPARE(saved["devices"][0]["name"].get<std::string>(), std::string("درب اصلی ۲"));
    QCOMPARE(column(window->devices()->table(), 0),
             (QStringList{QStringLiteral("درب اصلی ۲"), QStringLiteral("انبار"), QStringLiteral("تازه")}));
    QVERIFY(last_log(*window).endsWith(QStringLiteral("✏️ دستگاه 'درب اصلی ۲' ویرایش شد")));
    wait_for_threads(*window);
}

void DevicesPageTest::edit_accepts_empty_name_and_normalises_stored_values()
{
    DataFolder data;
    // Built by hand instead of with device_entry(), so that `enabled` and `force_udp` are absent
    // and the dialog has to fill in their defaults.
    Json entry = Json::object();
    entry["name"] = "قدیمی";
    entry["ip"] = "127.0.0.1";
    entry["port"] = closed_port();
    // One more than the dialog's field can hold: it shows 999999, and that is also what gets
    // saved.
    entry["password"] = 1000000;
    // Not an encoding the dialog offers, so the combo box falls back to UTF-8, and saving replaces
    // the stored value.
    entry["encoding"] = "latin-9";
    entry["serial"] = "OLD123";
    entry["note"] = "dropped by the dialog";
    data.write_config(base_config(Json::array({entry})));
    auto window = make_window();
    wait_for_threads(*window);
    ModalDriver driver;
    driver.on_next([](QWidget *widget) {
        auto *dialog = qobject_cast<AddDeviceDialog *>(widget);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("ویرایش دستگاه"));
        QCOMPARE(dialog->password_input->value(), 999999);
        QCOMPARE(dialog->encoding_combo->currentText(), QStringLiteral("UTF-8"));
        QVERIFY(dialog->enabled_check->isChecked());
        QVERIFY(!dialog->udp_check->isChecked());
        // A blank name is refused for a new entry but accepted on an edit. It is saved trimmed, as
        // an empty string and not as two spaces.
        dialog->name_input->setText(QStringLiteral("  "));
        dialog->accept();
    });
    window->edit_device(0);
    QCOMPARE(driver.pending_handlers(), 0);
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].text, QStringLiteral("دستگاه با موفقیت ویرایش شد"));

    const Json saved = data.read_config()["devices"][0];
    QStringList keys;
    for (auto it = saved.begin(); it != saved.end(); ++it)
        keys << to_q(it.key());
    // Compared in order, so this also relies on Json keeping its members in the order they were
    // added. `note` is gone while `serial` has come through the edit.
    QCOMPARE(keys, (QStringList{"name", "ip", "port", "password", "enabled", "force_udp", "encoding", "serial"}));
    QCOMPARE(saved["name"].get<std::string>(), std::string(""));
    QCOMPARE(saved["password"].get<int>(), 999999);
    QCOMPARE(saved["encoding"].get<std::string>(), std::string("UTF-8"));
    QCOMPARE(saved["serial"].get<std::string>(), std::string("OLD123"));
    wait_for_threads(*window);
}

void DevicesPageTest::search_by_address_and_letter_case()
{
    DataFolder data;
    auto window = make_window();
    // Put in after start, so the start-up serial read never tries these addresses.
    set_devices(*window, {device_settings("Main Gate", "192.168.1.10", 4370),
                          device_settings("انبار", "192.168.2.20", 4370), device_settings("Office", "10.0.0.5", 4370)});
    window->refresh_devices_table();
    window->devices()->search()->setText(QStringLiteral(" 192.168 "));
    QCOMPARE(visible_names(window->devices()->table()), (QStringList{"Main Gate", QStringLiteral("انبار")}));
    // isVisibleTo() tells whether the label would show along with the window, so the answer does
    // not depend on the window being on the screen.
    QVERIFY(!window->devices()->empty_label()->isVisibleTo(window.get()));
    window->devices()->search()->setText(QStringLiteral("mAIN gATE"));
    QCOMPARE(visible_names(window->devices()->table()), QStringList{"Main Gate"});
    window->devices()->search()->setText(QStringLiteral("nothing like this"));
    QCOMPARE(visible_names(window->devices()->table()), QStringList());
    QVERIFY(window->devices()->empty_label()->isVisibleTo(window.get()));
    QCOMPARE(window->devices()->empty_label()->text(), QStringLiteral("دستگاهی با این مشخصات پیدا نشد."));
    wait_for_threads(*window);

    DataFolder empty;
    // With no entries at all the same label carries another text, the hint for a first start, so
    // an empty list is not mistaken for a search without result.
    auto fresh = make_window();
    QCOMPARE(fresh->devices()->table()->rowCount(), 0);
    QCOMPARE(fresh->devices()->empty_label()->text(),
             QStringLiteral("هنوز دستگاهی اضافه نشده است. برای شروع، «افزودن دستگاه» را انتخاب کنید."));
    wait_for_threads(*fresh);
}

// Two serials of one model differ at the end: cut to a narrow column, the two cells still differ.
void DevicesPageTest::narrow_serials_stay_told_apart()
{
    DataFolder data;
    auto window = make_window();
    set_devices(*window, {device_settings("A", "192.168.1.10", 4370), device_settings("B", "192.168.1.11", 4370)});
    // Handed to the window directly, as if a read had just finished, so no terminal is needed. The
    // two serials are alike up to their last digit, 1 and 2.
    window->on_serial_updated(QStringLiteral("192.168.1.10"), 4370,
                              QStringLiteral("MOVRA-DEMO-0000000000000000000001"));
    window->on_serial_updated(QStringLiteral("192.168.1.11"), 4370,
                              QStringLiteral("MOVRA-DEMO-0000000000000000000002"));
    window->refresh_devices_table();
    QTableWidget *table = window->devices()->table();
    table->resize(900, 300);
    // The column needs a fixed mode first: in a stretching or content-sized mode the header sets
    // the width itself and the 130 pixels would not hold.
    table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Fixed);
    table->setColumnWidth(3, 130);
    // The table has to be shown and its events processed before the picture is taken, so that the
    // new size and column width are laid out.
    table->show();
    QCoreApplication::processEvents();
    // visualItemRect() gives viewport coordinates, so the picture is taken of the viewport. One of
    // the whole table would include the header and shift both cells.
    const QImage shot = table->viewport()->grab().toImage();
    const QImage first = shot.copy(table->visualItemRect(table->item(0, 3)));
    QImage second = shot.copy(table->visualItemRect(table->item(1, 3)));
    // The loop below walks both images with the bounds of the first, so they must be of one size.
    QCOMPARE(second.size(), first.size());
    // Same background for both rows (alternating colours aside), so only the text can differ.
    bool differ = false;
    for (int y = 0; y < first.height() && !differ; ++y)
        for (int x = 0; x < first.width() && !differ; ++x) {
            const QColor a = first.pixelColor(x, y), b = second.pixelColor(x, y);
            // Lightness runs from 0 to 255. Two light row colours, say 255 and 245, differ by 10
            // and do not count, while dark text against a light background passes 80 easily. One
            // such pixel settles it. Had the cut taken the end of the serials, both cells would
            // show the same text.
            differ = qAbs(a.lightness() - b.lightness()) > 80;
        }
    QVERIFY2(differ, "the two serials look the same in a narrow column");
    wait_for_threads(*window);
}

void DevicesPageTest::serial_read_fills_table_and_reports_failures()
{
    sim::TerminalSimulator first, second;
    first.set_option(QStringLiteral("~SerialNumber"), QStringLiteral("SIM-A"));
    second.set_option(QStringLiteral("~SerialNumber"), QStringLiteral("SIM-B"));
    QVERIFY(first.start());
    QVERIFY(second.start());
    DataFolder data;
    const int closed = closed_port();
    // The closed port comes first, so the read also has to carry on after a failure to reach the
    // two terminals that answer.
    data.write_config(base_config(
        Json::array({device_entry("بسته", "127.0.0.1", closed), device_entry("اول", "127.0.0.1", first.port()),
                     device_entry("دوم", "127.0.0.1", second.port())})));
    auto window = make_window();
    ModalDriver driver;
    // The start-up read shows no box but logs its line.
    QTRY_VERIFY_WITH_TIMEOUT(window->background_idle(), 30000);
    QCOMPARE(driver.boxes.size(), 0);
    QVERIFY(last_log(*window).endsWith(QStringLiteral("بروزرسانی سریال دستگاهها تکمیل شد")));
    // Terminals behind one address (port forwarding) each show their own serial; a read of all
    // of them shows but never stores.
    const QStringList shown = column(window->devices()->table(), 3);
    QCOMPARE(shown.size(), 3);
    QVERIFY2(shown[0].startsWith(QStringLiteral("خطا: ")), qPrintable(shown[0]));
    QCOMPARE(shown.mid(1), (QStringList{"SIM-A", "SIM-B"}));
    // Entry 1 shows SIM-A in the table, yet its serial on the disk is still empty.
    QCOMPARE(data.read_config()["devices"][1]["serial"].get<std::string>(), std::string(""));

    // With true the result is reported in a box; with false, as further down, the read stays
    // silent and the number of boxes does not change.
    window->update_device_serials(true);
    QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, 30000);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("نتیجه بروزرسانی سریالها"));
    QVERIFY(driver.boxes[0].text.startsWith(
        QStringLiteral("2 دستگاه با موفقیت بررسی شد.\nبررسی 1 دستگاه ناموفق بود:\n127.0.0.1: خطا: ")));
    // One line break follows the count of successes and one the count of failures, which leaves
    // room for a single failure line, that of the closed port.
    QCOMPARE(driver.boxes[0].text.count(QLatin1Char('\n')), 2);

    // A failing terminal read last does not cover the other port's serial.
    set_devices(*window,
                {device_settings("اول", "127.0.0.1", first.port()), device_settings("بسته", "127.0.0.1", closed)});
    window->update_device_serials(false);
    QTRY_VERIFY_WITH_TIMEOUT(window->background_idle(), 30000);
    QCOMPARE(window->devices()->table()->item(0, 3)->text(), QStringLiteral("SIM-A"));
    QVERIFY(window->devices()->table()->item(1, 3)->text().startsWith(QStringLiteral("خطا: ")));
    QCOMPARE(driver.boxes.size(), 1);
    wait_for_threads(*window);
}

void DevicesPageTest::connection_test_stores_serial_of_single_match()
{
    sim::TerminalSimulator terminal;
    terminal.set_option(QStringLiteral("~SerialNumber"), QStringLiteral("SIM-TEST-1"));
    QVERIFY(terminal.start());
    DataFolder data;
    data.write_config(base_config(Json::array({device_entry("ورودی", "127.0.0.1", terminal.port())})));
    auto window = make_window();
    // The read at the start has to finish first: it connects to the same terminal, and the test
    // below would find that terminal busy.
    wait_for_threads(*window);
    ModalDriver driver;
    window->devices()->table()->setCurrentCell(0, 0);
    // Without an argument the current row is tested, hence setCurrentCell() before it. The later
    // call names its row instead.
    window->test_selected_device();
    QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, 30000);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("تست اتصال موفق"));
    QCOMPARE(driver.boxes[0].text,
             QStringLiteral("اتصال به دستگاه «ورودی» با موفقیت برقرار شد.\nشماره سریال: SIM-TEST-1"));
    // Unlike the read of all terminals, a test of a single one stores the serial it finds.
    QCOMPARE(data.read_config()["devices"][0]["serial"].get<std::string>(), std::string("SIM-TEST-1"));

    // A second terminal behind the same address: each entry gets its own terminal's serial.
    sim::TerminalSimulator forwarded;
    forwarded.set_option(QStringLiteral("~SerialNumber"), QStringLiteral("SIM-TEST-2"));
    QVERIFY(forwarded.start());
    // Added through the store and not through the dialog, so no box appears and the next one is
    // the result of the connection test.
    window->config_store().add_device(device_settings("دوم", "127.0.0.1", forwarded.port()));
    window->save_config();
    window->refresh_devices_table();
    window->test_selected_device(1);
    QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 2, 30000);
    QCOMPARE(driver.boxes[1].text,
             QStringLiteral("اتصال به دستگاه «دوم» با موفقیت برقرار شد.\nشماره سریال: SIM-TEST-2"));
    QCOMPARE(data.read_config()["devices"][0]["serial"].get<std::string>(), std::string("SIM-TEST-1"));
    QCOMPARE(data.read_config()["devices"][1]["serial"].get<std::string>(), std::string("SIM-TEST-2"));
    QCOMPARE(column(window->devices()->table(), 3), (QStringList{"SIM-TEST-1", "SIM-TEST-2"}));

    // Two entries for the very same terminal (address and port): shown, stored in neither.
    window->config_store().add_device(device_settings("سوم", "127.0.0.1", forwarded.port()));
    window->save_config();
    window->on_serial_updated(QStringLiteral("127.0.0.1"), forwarded.port(), QStringLiteral("THIRD"));
    QCOMPARE(data.read_config()["devices"][1]["serial"].get<std::string>(), std::string("SIM-TEST-2"));
    QCOMPARE(column(window->devices()->table(), 3), (QStringList{"SIM-TEST-1", "THIRD", "THIRD"}));
    wait_for_threads(*window);
}

void DevicesPageTest::busy_terminal_test_gives_log_line_only()
{
    sim::TerminalSimulator terminal;
    QVERIFY(terminal.start());
    DataFolder data;
    const Json entry = device_entry("مشغول", "127.0.0.1", terminal.port());
    data.write_config(base_config(Json::array({entry})));
    auto window = make_window();
    wait_for_threads(*window);
    // A copy, not a reference, so that the comparison at the end can notice any change the failed
    // test made to the config.
    const Json before = window->config();
    Holder holder(entry);
    holder.start();
    // Waits until the other thread really has the connection. Without it, the test could reach the
    // terminal first and succeed.
    holder.held.acquire();
    QVERIFY(holder.failure.isEmpty());

    ModalDriver driver;
    window->test_selected_device(0);
    QTRY_VERIFY_WITH_TIMEOUT(window->background_idle(), 30000);
    // Only now, with the window idle again, is the terminal let go, so it was busy for the whole
    // attempt. The wait() after it matters as well: a QThread must not be destroyed while it runs.
    holder.release.release();
    holder.wait();
    QVERIFY(
        last_log(*window).endsWith(QStringLiteral("] ❌ دستگاه مشغول عملیات دیگری است؛ پس از پایان دوباره تلاش کنید")));
    QCOMPARE(driver.boxes.size(), 0);
    QVERIFY(window->config() == before);
    // The serial cell still shows what the window knows for this terminal; the busy message has
    // not been written over it.
    QCOMPARE(window->devices()->table()->item(0, 3)->text(), window->serials().value(terminal_key(entry)));
    wait_for_threads(*window);
}

void DevicesPageTest::clock_button_restores_and_reports()
{
    sim::TerminalSimulator terminal;
    terminal.set_option(QStringLiteral("~SerialNumber"), QStringLiteral("SIM-CLOCK"));
    QVERIFY(terminal.start());
    sim::CloudSimulator cloud(QStringLiteral("test-token"));
    cloud.start();
    // The cloud simulator keeps its time under a serial, so this one has to equal the serial the
    // terminal reports.
    cloud.set_time(QStringLiteral("SIM-CLOCK"), QStringLiteral("2024-03-01 08:30:00"));
    DataFolder data;
    data.write_config(base_config(Json::array({device_entry("ساعت", "127.0.0.1", terminal.port())})));
    ShellOptions options;
    // Sends the clock request to the simulator; the server address in the config points to a
    // different port.
    options.cloud_base_url = cloud.base_url();
    auto window = make_window(options);
    wait_for_threads(*window);
    set_token(*window, QStringLiteral("test-token"));

    ModalDriver driver;
    QPushButton *button = nullptr;
    // The handler answers the question itself, and a box handled this way is not added to
    // driver.boxes. That is why the result box is expected as number 1 and not 2.
    driver.on_next([&](QWidget *widget) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("تأیید"));
        QCOMPARE(box->text(), QStringLiteral("آیا میخواهید ساعت دستگاه 'ساعت' را تنظیم کنید؟"));
        box->button(QMessageBox::Yes)->click();
    });
    window->set_device_time(0);
    button = window->devices()->table()->cellWidget(0, 4)->findChild<QPushButton *>("setDeviceTime");
    QVERIFY(button);
    // No events have been processed since the call, so the result cannot have arrived yet and the
    // button must still show the work in progress.
    QVERIFY(!button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("⏳ در حال تنظیم..."));
    QTRY_COMPARE_WITH_TIMEOUT(driver.boxes.size(), 1, 30000);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("موفق"));
    QCOMPARE(driver.boxes[0].text, QStringLiteral("زمان دستگاه 'ساعت' با موفقیت تنظیم شد"));
    // Looked up again instead of reusing the pointer, which would dangle if the table had rebuilt
    // its cell widgets in the meantime.
    button = window->devices()->table()->cellWidget(0, 4)->findChild<QPushButton *>("setDeviceTime");
    QVERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("تنظیم ساعت"));
    // Only the date is compared, so the check does not depend on the exact time of day the
    // terminal reports.
    QCOMPARE(terminal.clock().date(), QDate(2024, 3, 1));

    // On No nothing starts. The clock thread releases itself once its finished signal has
    // been delivered, which on a slow machine comes after the result box.
    QTRY_VERIFY_WITH_TIMEOUT(window->background_idle(), 30000);
    driver.answer = QMessageBox::No;
    window->set_device_time(0);
    QVERIFY(window->background_idle());
    // This time no handler is queued, so the question itself is recorded: the earlier result box
    // and this question make two.
    QCOMPARE(driver.boxes.size(), 2);
    wait_for_threads(*window);
}

// Deleting asks with "خیر" as the default button: Enter keeps the terminal. The name is shown
// as written, markup and all.
void DevicesPageTest::delete_asks_with_no_as_default()
{
    DataFolder data;
    Json doc = Json::object();
    doc["devices"] = Json::array({device_entry(QStringLiteral("<b>Gate</b>"), QStringLiteral("127.0.0.1"), 1)});
    doc["server"] = {{"url", "http://127.0.0.1:9"}};
    data.write_config(doc);
    auto window = make_window();
    wait_for_threads(*window);
    ModalDriver driver;
    driver.answer = QMessageBox::Cancel; // not offered: the driver presses the default, like Enter
    window->delete_device(0);
    // Only the question: no box reports a deletion, and the entry is still there.
    QCOMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].title, QStringLiteral("تأیید حذف"));
    QCOMPARE(driver.boxes[0].default_button, QStringLiteral("خیر"));
    QCOMPARE(driver.boxes[0].text, QStringLiteral("آیا مطمئن هستید که میخواهید دستگاه '<b>Gate</b>' را حذف کنید؟"));
    QCOMPARE(window->config()["devices"].size(), size_t(1));

    driver.answer = QMessageBox::Yes;
    window->delete_device(0);
    QCOMPARE(driver.boxes.size(), 3); // the question, then "دستگاه با موفقیت حذف شد"
    QVERIFY(window->config()["devices"].empty());
    wait_for_threads(*window);
}

void DevicesPageTest::enabled_means_the_same_to_every_reader_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QByteArray>("enabled"); // the stored member's JSON text; empty: absent
    QTest::addColumn<bool>("takes_part");
    // Each reader gets the same four values, so a reader that judged one of them differently fails
    // in a row that names both.
    for (const char *reader : {"summary", "sync worker", "remote worker", "edit dialog"}) {
        const QString r = QString::fromLatin1(reader);
        QTest::newRow(qPrintable(r + ": \"no\"")) << r << QByteArray(R"("no")") << false;
        QTest::newRow(qPrintable(r + ": false")) << r << QByteArray("false") << false;
        QTest::newRow(qPrintable(r + ": absent")) << r << QByteArray() << true;
        QTest::newRow(qPrintable(r + ": true")) << r << QByteArray("true") << true;
    }
    // A stored 1 does not count as true, and a stored null, in the next row, is not treated as
    // absent: both disable the terminal.
    QTest::newRow("sync worker: 1") << QStringLiteral("sync worker") << QByteArray("1") << false;
    QTest::newRow("remote worker: null") << QStringLiteral("remote worker") << QByteArray("null") << false;
}

// One rule for a terminal's `enabled`, whoever reads it: absent or true takes part, and anything
// else ("no" included) is disabled, in the summary and the table, the sync, the cloud commands
// and the edit dialog's tick box alike.
void DevicesPageTest::enabled_means_the_same_to_every_reader()
{
    QFETCH(QString, reader);
    QFETCH(QByteArray, enabled);
    QFETCH(bool, takes_part);

    // Nothing listens on the port: a reader that takes the terminal up logs its failure at once.
    const int port = closed_port();
    Json probe = device_entry(QStringLiteral("probe"), QStringLiteral("127.0.0.1"), port);
    // device_entry() may write the member itself, so it is removed first; only then does an empty
    // column really mean absent.
    probe.erase("enabled");
    if (!enabled.isEmpty())
        probe["enabled"] = parse_json(enabled);
    // Always taken up, and last: it marks the end of a pass.
    const Json other = device_entry(QStringLiteral("other"), QStringLiteral("127.0.0.1"), port);
    Json config = base_config(Json::array({probe, other}));

    // Looks for the entry's name in the first argument of each recorded signal. The port is
    // closed, so trying the terminal leaves a line with its name, and no such line means it was
    // skipped.
    auto probe_logged = [](const QSignalSpy &spy) {
        for (const QList<QVariant> &line : spy)
            if (line.value(0).toString().contains(QStringLiteral("[probe]")))
                return true;
        return false;
    };

    if (reader == QLatin1String("summary")) {
        DataFolder data;
        data.write_config(config);
        auto window = make_window();
        // The count of active terminals: 2 when the probe takes part beside "other", 1 when
        // "other" is alone.
        QCOMPARE(window->metric_value(1)->text(), persian_digits(takes_part ? 2 : 1));
        QCOMPARE(window->devices()->table()->item(0, 2)->text(),
                 takes_part ? QStringLiteral("فعال") : QStringLiteral("غیرفعال"));
        wait_for_threads(*window);
    } else if (reader == QLatin1String("sync worker")) {
        SyncLimits limits;
        limits.terminal_timeout_s = 2;
        // With `once` set the worker makes one pass and ends by itself, so wait() is enough here
        // and no interruption is needed. The config has the sync switched off, which does not hold
        // back such a single pass.
        SyncWorker worker(config, /*once*/ true, QStringLiteral("http://127.0.0.1:9"), limits);
        QSignalSpy log(&worker, &SyncWorker::log_signal);
        worker.start();
        QVERIFY(worker.wait(30000));
        // wait() runs no event loop, so whatever was posted to this thread meanwhile is delivered
        // here, before the log is read.
        QCoreApplication::sendPostedEvents();
        bool counted = false;
        for (const QList<QVariant> &line : log)
            counted = counted
                      || line.value(0).toString()
                             == QStringLiteral("📱 تعداد دستگاههای فعال: ") + persian_digits(takes_part ? 2 : 1);
        QVERIFY(counted);
        QCOMPARE(probe_logged(log), takes_part);
    } else if (reader == QLatin1String("remote worker")) {
        QTemporaryDir dir;
        config["server"]["token"] = "t";
        RemoteWorker::Timing timing;
        timing.step_ms = 10;
        timing.connection_timeout = 2;
        RemoteWorker worker(config, dir.filePath(QStringLiteral("bridge.sqlite3")), timing);
        QSignalSpy log(&worker, &RemoteWorker::log);
        worker.start();
        // The pass ends with "other"; by then "probe" was either polled or skipped.
        auto other_logged = [&] {
            for (const QList<QVariant> &line : log)
                if (line.value(0).toString().contains(QStringLiteral("[other]")))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(other_logged(), 30000);
        // This worker does not stop after a pass, so it is asked to, and then waited for, because
        // it must have ended before its destructor runs.
        worker.requestInterruption();
        QVERIFY(worker.wait(30000));
        QCOMPARE(probe_logged(log), takes_part);
    } else {
        // The dialog is never shown. The tick box and the settings it would hand back are checked
        // separately, so they cannot disagree.
        AddDeviceDialog dialog(nullptr, probe);
        QCOMPARE(dialog.enabled_check->isChecked(), takes_part);
        QCOMPARE(dialog.device_settings().enabled, takes_part);
    }
}

// A run killed during a write left the terminal disabled and its mark behind: the window's start
// puts it back into service before anything else reaches it.
void DevicesPageTest::start_puts_back_a_terminal_a_killed_run_left_disabled()
{
    sim::TerminalSimulator terminal;
    QVERIFY(terminal.start());
    DataFolder data;
    const Json entry = device_entry("ورودی", "127.0.0.1", terminal.port());
    data.write_config(base_config(Json::array({entry})));
    terminal.set_device_enabled(false);
    // The mark is stored under the terminal's key, the same one the window can form from the
    // config entry, which is how the start finds the terminal to put back.
    mark_out_of_service(terminal_key(entry));
    sim::SimPunch p;
    p.uid = 1;
    // Checks the starting point: a disabled terminal refuses a punch. Otherwise the accepted punch
    // further down would prove nothing.
    QVERIFY(!terminal.punch(p));
    // Empties the record, so that received[0] below is the first command sent by the window's
    // start.
    terminal.clear_received();
    QElapsedTimer since_start;
    since_start.start();
    auto window = make_window();
    // Checked with no wait after make_window(), so the terminal must be back in service by the
    // time the window has been built, not at some later point in the background.
    QVERIFY(terminal.device_enabled());
    // The time is only printed; no limit is enforced.
    qInfo("terminal taking punches %lld ms after the start", since_start.elapsed());
    QVERIFY(terminal.punch(p));
    const auto received = terminal.received();
    // Guards the two index accesses below, which fix the order: connect, then enable, with nothing
    // in between.
    QVERIFY(received.size() >= 2);
    QCOMPARE(received[0].command, quint16(sim::cmd::CONNECT));
    QCOMPARE(received[1].command, quint16(sim::cmd::ENABLEDEVICE));
    // The mark has to go once the terminal is back, or the next start would treat it as left
    // disabled again.
    QVERIFY(out_of_service_marks().empty());
    wait_for_threads(*window);
    QString said;
    // Goes through the whole log and not just its last line, because the serial read at the start
    // adds lines of its own.
    for (QTextBlock b = window->activity_log()->text_view()->document()->firstBlock(); b.isValid(); b = b.next())
        said += b.text() + QLatin1Char('\n');
    QVERIFY2(said.contains(
                 QStringLiteral("[ورودی] دستگاه که با بستهشدن ناگهانی برنامه از سرویس خارج مانده بود دوباره فعال شد")),
             qPrintable(said));
}

// The class has Q_OBJECT and is defined in a .cpp file, so the generated .moc has to be included
// here, after the definition.
MOVRA_TEST_MAIN(DevicesPageTest)
#include "test_devices_page.moc"
