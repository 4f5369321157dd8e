// Keyboard use of the window: the shortcuts act on the page that is open, Tab follows the
// right-to-left reading order, Enter in a search box searches, icon-only buttons have names.
#include "shell/activity_log_view.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/test_main.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"
#include "workspace/personnel_page.h"
#include "workspace/personnel_profile.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using namespace movra;
using namespace movra::test;

namespace {

// A workspace page's widget by its object name.
template <class Widget> Widget *named(QWidget *page, const char *name)
{
    // The search covers all descendants and needs both the object name and the widget type to
    // match. Otherwise the result is null, and callers here use it unchecked, so renaming a widget
    // means changing its name here too.
    return page->findChild<Widget *>(QLatin1String(name));
}

// One window wired to a simulated terminal and a simulated cloud. Members are destroyed in reverse
// order, so `window`, declared last, goes first, while the data folder and both simulators still
// exist.
struct Rig {
    Rig()
    {
        Json fixture;
        // The tests rely on this order: "1001" is expected in table row 0 and "1002" in row 1.
        fixture["users"] = Json::array({Json{{"uid", 1}, {"user_id", "1001"}, {"name", "علی رضایی"}},
                                        Json{{"uid", 2}, {"user_id", "1002"}, {"name", "Sara"}}});
        terminal = std::make_unique<sim::TerminalSimulator>(fixture);
        terminal->start();
        cloud.start();
        Json doc = Json::object();
        // Both simulators are started by now, so the port and the URL written here are those they
        // really listen on.
        doc["devices"] = Json::array(
            {device_entry(QStringLiteral("ورودی"), QStringLiteral("127.0.0.1"), terminal->port())});
        doc["server"] = {{"url", to_std(cloud.base_url())}};
        doc["sync"] = Json{{"enabled", false}, {"interval_minutes", 10}};
        // The configuration must be on disk before make_window() builds the window that starts
        // from it.
        data.write_config(doc);
        ShellOptions options;
        options.tokens = scratch_token_store();
        options.cloud_base_url = cloud.base_url();
        options.sync_limits.terminal_timeout_s = 5;
        window = make_window(options);
        window->show();
        window->activateWindow();
    }
    ~Rig()
    {
        if (window) {
            // The page is told to shut down before the wait for threads. Both happen in the
            // destructor's body, so the simulators can still answer a worker that is finishing.
            if (auto *tab = qobject_cast<PersonnelPage *>(window->personnel_page()))
                tab->shutdown();
            wait_for_threads(*window);
        }
    }
    PersonnelPage &personnel() { return *qobject_cast<PersonnelPage *>(window->personnel_page()); }
    bool settle()
    {
        // Waits for the personnel page's own workers and for the window's background tasks.
        // qWaitFor keeps the event loop turning, so results are delivered meanwhile; it gives
        // false after 30 seconds.
        return QTest::qWaitFor([&] { return personnel().workers().isEmpty() && window->background_idle(); }, 30000);
    }
    std::unique_ptr<sim::TerminalSimulator> terminal;
    sim::CloudSimulator cloud{QStringLiteral("test-token")};
    DataFolder data;
    std::unique_ptr<MovraApp> window;
};

void press(QWidget *target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(target, Qt::Key(key), mods);
}

// The widgets of `wanted` in the order Tab visits them, starting at the first.
QList<QWidget *> tab_visits(const QList<QWidget *> &wanted)
{
    // `wanted` must not be empty. With wanted A, B, C and a focus chain A, x, C, B the result is
    // A, C, B, which differs from `wanted` and so fails the caller's comparison.
    QList<QWidget *> seen{wanted.first()};
    QWidget *w = wanted.first();
    // The focus chain is a ring, so a widget that is not on it would keep the walk going forever.
    // After 500 steps the list comes back short, and the comparison fails instead of hanging.
    for (int steps = 0; steps < 500 && seen.size() < wanted.size(); ++steps) {
        // This reads the raw chain, which also holds hidden and disabled widgets, so a page can be
        // checked without being opened.
        w = w->nextInFocusChain();
        if (wanted.contains(w) && !seen.contains(w))
            seen << w;
    }
    return seen;
}

} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT
private slots:
    void shortcuts_act_on_the_open_page();
    void tab_follows_the_reading_order();
    void enter_in_search_goes_to_the_first_match();
    void icon_only_buttons_have_names();
};

void KeyboardTest::shortcuts_act_on_the_open_page()
{
    Rig rig;
    MovraApp &w = *rig.window;
    // Focus and window shortcuts only work reliably in the active window, so key presses wait for
    // it.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(rig.settle());
    ModalDriver driver;

    // Ctrl+S saves where the page saves, and nowhere else.
    w.navigate(0);
    press(&w, Qt::Key_S, Qt::ControlModifier);
    // The driver's count runs on through the test: 0 here, then 1 after page 4 and 2 after page 3.
    // A second box from one press would break the next comparison.
    QCOMPARE(driver.boxes.size(), 0);
    w.navigate(4);
    press(&w, Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(driver.boxes.size(), 1);
    QCOMPARE(driver.boxes[0].text, QStringLiteral("تنظیمات همگامسازی ذخیره شد"));
    // The box had the focus; the shortcuts are the window's.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.navigate(3);
    press(&w, Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(driver.boxes.size(), 2);
    QCOMPARE(driver.boxes[1].text, QStringLiteral("تنظیمات سرور ذخیره شد"));
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    // Ctrl+F: the open page's search box.
    w.navigate(0);
    press(&w, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), w.devices()->search());
    w.navigate(5);
    press(&w, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), w.activity_log()->search_field());

    // F5 on the personnel page reads the list again.
    w.navigate(1);
    QTRY_COMPARE_WITH_TIMEOUT(named<QTableWidget>(&rig.personnel(), "personnel_table")->rowCount(), 2, 30000);
    // The first read has to be over before the third user is added, or that read could be the one
    // that brings it in and F5 would prove nothing.
    QVERIFY(rig.settle());
    press(&w, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), named<QLineEdit>(&rig.personnel(), "search"));
    sim::SimUser third;
    third.uid = 3;
    third.user_id = QStringLiteral("1003");
    third.name = QStringLiteral("Third");
    rig.terminal->add_user(third);
    press(&w, Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(named<QTableWidget>(&rig.personnel(), "personnel_table")->rowCount(), 3, 30000);
    QVERIFY(rig.settle());

    // F9: a manual sync from any page.
    w.navigate(0);
    // No worker may exist yet, so the one found after the key press can only come from F9.
    QVERIFY(!w.manual_sync_worker());
    press(&w, Qt::Key_F9);
    QVERIFY(w.manual_sync_worker());
    // Only the end of the run is awaited; its outcome is not checked. The pointer must stay valid
    // after the thread stops, because it is read again here.
    QTRY_VERIFY_WITH_TIMEOUT(!w.manual_sync_worker()->isRunning(), 60000);
}

void KeyboardTest::tab_follows_the_reading_order()
{
    Rig rig;
    MovraApp &w = *rig.window;
    QVERIFY(rig.settle());
    PersonnelPage &p = rig.personnel();
    QList<QWidget *> personnel;
    for (const char *name :
         {"devices", "add_button", "download_button", "search", "refresh_button", "personnel_table", "output"})
        personnel << named<QWidget>(&p, name);
    // The names are listed in the expected order, so the list serves both as the set to look for
    // and as the answer.
    QCOMPARE(tab_visits(personnel), personnel);
    QList<QWidget *> tool_order;
    for (const char *name : {"devices", "backup_button", "restore_button", "info_button", "attendance_button",
                             "transfer_all_button", "operation", "command_button", "live_button", "output"})
        tool_order << named<QWidget>(w.tools_page(), name);
    QCOMPARE(tab_visits(tool_order), tool_order);
}

void KeyboardTest::enter_in_search_goes_to_the_first_match()
{
    Rig rig;
    MovraApp &w = *rig.window;
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.navigate(1);
    PersonnelPage &p = rig.personnel();
    QTRY_COMPARE_WITH_TIMEOUT(named<QTableWidget>(&p, "personnel_table")->rowCount(), 2, 30000);
    QVERIFY(rig.settle());
    named<QLineEdit>(&p, "search")->setFocus();
    QTest::keyClicks(named<QLineEdit>(&p, "search"), QStringLiteral("1002"));
    press(named<QLineEdit>(&p, "search"), Qt::Key_Return);
    // The match is expected at its index in the full list: "1002" is the second user, hence row 1.
    // A search that removed the other rows would leave it at 0.
    QCOMPARE(named<QTableWidget>(&p, "personnel_table")->currentRow(), 1);
    QCOMPARE(QApplication::focusWidget(), named<QTableWidget>(&p, "personnel_table"));
}

void KeyboardTest::icon_only_buttons_have_names()
{
    Rig rig;
    MovraApp &w = *rig.window;
    w.navigate(1);
    PersonnelPage &p = rig.personnel();
    QTRY_COMPARE_WITH_TIMEOUT(named<QTableWidget>(&p, "personnel_table")->rowCount(), 2, 30000);
    QVERIFY(rig.settle());
    p.open_profile_row(0); // its fingerprint rows carry delete buttons
    // Opening the profile may start more reads; the buttons are collected once these are done, so
    // those created by the results are included.
    QVERIFY(rig.settle());
    QStringList unnamed;
    // The search starts at the window, so buttons on pages that are not open are checked as well.
    for (QAbstractButton *b : w.findChildren<QAbstractButton *>()) {
        // Qt's own: a table's corner button (row headers are hidden) and a field's clear button,
        // which Tab never reaches; the field itself carries the name.
        const QString kind = QString::fromLatin1(b->metaObject()->className());
        // The order of the conditions matters: defaultAction() is tested for null before its name
        // is read. Any other icon button inside a field is still checked.
        if (kind == QLatin1String("QTableCornerButton")
            || (kind == QLatin1String("QLineEditIconButton") && b->focusPolicy() == Qt::NoFocus
                && qobject_cast<QToolButton *>(b)->defaultAction()
                && qobject_cast<QToolButton *>(b)->defaultAction()->objectName()
                       == QLatin1String("_q_qlineeditclearaction")))
            continue;
        // Text made only of spaces counts as no name, and a tooltip alone does not help.
        if (b->text().trimmed().isEmpty() && b->accessibleName().trimmed().isEmpty())
            unnamed << QStringLiteral("%1 (%2, in %3)")
                           .arg(b->objectName(), QString::fromLatin1(b->metaObject()->className()),
                                b->parentWidget() ? QString::fromLatin1(b->parentWidget()->metaObject()->className())
                                                  : QString());
    }
    // Offenders are gathered first, so one failure lists them all with class and parent.
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral("; "))));
}

MOVRA_TEST_MAIN(KeyboardTest)
#include "test_keyboard.moc"
