// The personnel page against simulated terminals: selector, task runner, automatic loading,
// the personnel list, the add dialog, the profile and the cloud personnel import.
#include "tests/bridge/xlsx_reader.h"
#include "tests/support/test_main.h"
#include "tests/workspace/workspace_rig.h"
#include "workspace/hands_drawing.h"

#include <QDir>

#include "core/task_worker.h"
#include "ui/jalali_date.h"
#include "workspace/personnel_dialog.h"
#include "workspace/personnel_profile.h"
#include "workspace/selection_dialog.h"
#include "workspace/workspace_values.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>

#include <atomic>

using namespace ws_test;
using movra::PersonnelDialog;

namespace {

// Drives a PersonnelTab as an operator would and checks both the widgets and what reached the
// simulated terminal or cloud. The tests that use a page each build their own Rig, which holds the
// configuration, the log, the simulators and the page. The usual path is to add terminals, make
// the page, let settle() wait for its work, start an operation, settle again and compare. Message
// boxes are recorded on the page, while dialog_handler, answer and save_path supply the operator's
// replies, so they must be set before the operation that needs them. Message texts are compared
// exactly, so changed wording must be changed here too.
const QString kBusyTitle = QStringLiteral("دستگاه مشغول است");
const QString kNoTerminal = QStringLiteral("ابتدا دستگاه را انتخاب کنید");
const QString kPickPerson = QStringLiteral("ابتدا فهرست را دریافت و یک پرسنل انتخاب کنید");
const QString kReadFirst = QStringLiteral("ابتدا فهرست پرسنل دستگاه را دریافت کنید");
const QString kDuplicate = QStringLiteral("UID یا کد پرسنلی قبلاً ثبت شده است");
const QString kIdentity = QStringLiteral("هویت پرسنل روی دستگاه تغییر کرده است؛ ابتدا فهرست تازه شود");

// Many expectations rest on this fixture. Person 1 is a manager with password "12" and the only
// fingerprint, in slot 0. Person 2 has level 3, which is neither the ordinary 0 nor the manager's
// 14, and no fingerprint, so deleting person 1 must leave no templates at all.
Json two_people()
{
    return Json{
        {"users", Json::array({user_json(1, "1001", "علی رضایی", 14, "12"), user_json(2, "1002", "Sara Ahmadi", 3)})},
        {"templates", Json::array({Json{{"uid", 1}, {"fid", 0}, {"valid", 1}, {"size", 300}}})}};
}

} // namespace

// Qt Test runs the slots in declaration order and add_user once for each row of add_user_data. No
// slot relies on an earlier one, so a single test can be run by name.
class WorkspacePages : public QObject {
    Q_OBJECT
private slots:
    void no_terminal_refuses_every_operation();
    void list_is_read_after_each_show();
    void busy_rule();
    void selector_follows_the_terminal_list();
    void list_read_before_readdressing_stays_tagged();
    void search_and_selection();
    void add_user_data();
    void add_user();
    void failed_read_leaves_no_list();
    void dialog_proposes_first_free_uid();
    void profile_edit_and_stale_identity();
    void delete_user();
    void profile_attendance_view_send_export();
    void cloud_download_stores_only_ticked();
    void cloud_registration_form();
    void selection_dialog_counts_and_ticks();
};

void WorkspacePages::no_terminal_refuses_every_operation()
{
    Rig rig;
    PersonnelTab &page = rig.make_personnel();
    QCOMPARE(page.devices()->count(), 0);
    page.load_users();
    page.add_user();
    page.download_users();
    // Each of the three operations adds its own warning; none is dropped or merged with another.
    QTRY_COMPARE_WITH_TIMEOUT(page.warnings.size(), 3, 30000);
    for (const Box &b : page.warnings) {
        QCOMPARE(b.title, QStringLiteral("خطا"));
        QCOMPARE(b.text, kNoTerminal);
    }
    QVERIFY(rig.log.contains(QStringLiteral("❌ ") + kNoTerminal));
    // The refusal comes before any task is started, so no worker is left behind.
    QVERIFY(page.workers().isEmpty());
}

void WorkspacePages::list_is_read_after_each_show()
{
    Rig rig;
    auto &sim = rig.add_terminal(two_people(), QStringLiteral("ورودی"), "SIMA");
    // The page is made hidden here, so the checks before show() see it before any read.
    PersonnelTab &page = rig.make_personnel(false);
    QCOMPARE(page.devices()->count(), 1);
    // The address stands between the isolate marks U+2066 and U+2069, which keep it left to right
    // inside a right-to-left label.
    QCOMPARE(page.devices()->itemText(0), QStringLiteral("ورودی — \u2066127.0.0.1:%1\u2069").arg(sim.port()));
    QVERIFY(!page.loaded_device()); // hidden pages do not read

    page.show();
    // The rows may appear before the worker has finished, so the test waits for them first and
    // then for the page to settle before reading the output line.
    QTRY_COMPARE_WITH_TIMEOUT(page.table()->rowCount(), 2, 30000);
    QVERIFY(settle(page));
    QCOMPARE(page.output()->toPlainText(), QStringLiteral("۲ پرسنل دریافت شد"));
    QCOMPARE(page.table()->item(0, 1)->text(), QStringLiteral("1001"));
    QCOMPARE(page.table()->item(0, 3)->text(), QStringLiteral("مدیر"));
    QCOMPARE(page.table()->item(1, 3)->text(), QStringLiteral("عادی")); // privilege 3
    QCOMPARE(page.table()->item(1, 0)->text(), QStringLiteral("2"));
    // The first person's password is "12", so no cell of that row may hold this text. Column 0 is
    // let through because it holds the uid.
    for (int c = 0; c < 6; ++c) // passwords are never shown
        QVERIFY(page.table()->item(0, c)->text() != QStringLiteral("12") || c == 0);

    page.hide();
    movra::sim::SimUser third;
    third.uid = 3;
    third.user_id = QStringLiteral("1003");
    third.name = QStringLiteral("Third");
    // The person is added while the page is hidden, so a third row can come only from a new read
    // and not from rows kept from the first one.
    sim.add_user(third);
    page.show();
    QTRY_COMPARE_WITH_TIMEOUT(page.table()->rowCount(), 3, 30000);
    QVERIFY(settle(page));
}

void WorkspacePages::busy_rule()
{
    Rig rig;
    rig.add_terminal(two_people(), QStringLiteral("ورودی"), "SIMA");
    PersonnelTab &page = rig.make_personnel();
    // The page's own first read has to end here, or it would still be busy and refuse the task
    // below.
    QVERIFY(settle(page));
    QVERIFY(page.loaded_device());

    // The worker thread reads this flag while the test thread sets it, so it has to be atomic.
    std::atomic<bool> release{false};
    int second_done = 0, second_failed = 0;
    // The task blocks in its worker until release is set, which holds the page busy for as long as
    // the checks below need. task() returns true because the page was free to accept it.
    QVERIFY(page.task([&] {
        while (!release)
            QThread::msleep(5);
        return QStringLiteral("نخست");
    }));
    QCOMPARE(page.workers().size(), 1);
    QVERIFY(!page.devices()->isEnabled());
    QVERIFY(!page.button("add_button")->isEnabled());
    QVERIFY(!page.button("refresh_button")->isEnabled());
    QVERIFY(!page.table()->isEnabled());

    // A refused task returns false and calls neither callback. The two counters are compared only
    // after the first task has ended, so a call that was merely postponed would also be noticed.
    QVERIFY(!page.task([] { return QVariant(); }, [&](const QVariant &) { ++second_done; },
                       [&](const QString &) { ++second_failed; }));
    QCOMPARE(page.warnings.size(), 1);
    QCOMPARE(page.warnings[0].title, kBusyTitle);
    QCOMPARE(page.warnings[0].text, QStringLiteral("ابتدا منتظر پایان عملیات بمانید یا نمایش زنده را متوقف کنید"));
    QCOMPARE(page.workers().size(), 1);

    // A profile button does nothing while a task runs.
    page.open_profile_row(0);
    QCOMPARE(page.stack()->currentWidget(), page.list_page());
    QVERIFY(!page.profile()->has_user());

    // Showing the page again while busy reads nothing.
    page.hide();
    page.show();
    // Handling the pending events gives a wrongly queued read the chance to start before the
    // workers are counted.
    QCoreApplication::processEvents();
    QCOMPARE(page.workers().size(), 1);

    release = true;
    QTRY_VERIFY_WITH_TIMEOUT(page.workers().isEmpty(), 30000);
    QCOMPARE(page.output()->toPlainText(), QStringLiteral("نخست")); // no done: show_result
    QVERIFY(rig.log.contains(QStringLiteral("✅ عملیات مدیریت دستگاه تکمیل شد: [ورودی] نخست")));
    QVERIFY(page.button("add_button")->isEnabled());
    QVERIFY(page.devices()->isEnabled());
    QCOMPARE(second_done + second_failed, 0);

    // An empty result still reaches `done`, after the release, so it may start the next task.
    bool chained = false;
    // The second task is started from inside the callback. If the callback ran while the page was
    // still busy, task() would return false and the wait on chained would time out.
    QVERIFY(page.task([] { return QVariant(); },
                      [&](const QVariant &v) {
                          // QVERIFY leaves only this lambda when it fails. The chained task is
                          // then never started, so the wait below fails as well.
                          QVERIFY(!v.isValid());
                          chained = page.task([] { return QStringLiteral("دوم"); });
                      }));
    QTRY_VERIFY_WITH_TIMEOUT(chained, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(page.output()->toPlainText(), QStringLiteral("دوم"), 30000);

    // A failure goes to `failed` while the page is still busy, and `done` is not called.
    bool was_busy = false, done_called = false;
    // The body only throws, so the return type has to be written out; otherwise it would be
    // deduced as void. The exception is thrown in the worker and reaches the failure callback as
    // its message.
    page.task([]() -> QVariant { throw movra::OperationalError(QStringLiteral("خرابی")); },
              [&](const QVariant &) { done_called = true; },
              [&](const QString &m) {
                  // The state is captured inside the callback, because by the time the wait below
                  // ends the page is free again.
                  was_busy = page.busy();
                  QCOMPARE(m, QStringLiteral("خرابی"));
              });
    QTRY_VERIFY_WITH_TIMEOUT(page.workers().isEmpty(), 30000);
    QVERIFY(was_busy);
    QVERIFY(!done_called);
}

void WorkspacePages::selector_follows_the_terminal_list()
{
    Rig rig;
    rig.add_terminal(two_people(), QStringLiteral("اول"), "SIMA");
    // This terminal holds one person and the first holds two, so the row count tells which list is
    // on show.
    auto &second = rig.add_terminal(Json{{"users", Json::array({user_json(5, "5005", "Five")})}}, QStringLiteral("دوم"),
                                    "SIMB");
    PersonnelTab &page = rig.make_personnel();
    QVERIFY(settle(page));
    // Selecting another terminal starts a read of its list without a refresh.
    page.devices()->setCurrentIndex(1);
    QVERIFY(settle(page));
    QCOMPARE(page.table()->rowCount(), 1);
    const auto loaded = page.loaded_device();
    QCOMPARE(loaded->port, int(second.port()));

    // Renaming only keeps the selection and the list.
    rig.config["devices"][1]["name"] = "دوم تازه";
    page.refresh_devices();
    QCOMPARE(page.devices()->currentIndex(), 1);
    QVERIFY(page.devices()->currentText().startsWith(QStringLiteral("دوم تازه — ")));
    QCOMPARE(page.loaded_device(), loaded);
    QCOMPARE(page.table()->rowCount(), 1);
    // No worker means that the rename did not trigger a new read; the rows are still those from
    // before.
    QCOMPARE(page.workers().size(), 0);

    // Open a profile, then delete the selected terminal: the first one takes over.
    page.open_profile_row(0);
    QVERIFY(settle(page));
    QCOMPARE(page.stack()->currentWidget(), page.profile());
    // The profile on show belongs to the terminal being removed, so refreshing has to close it as
    // well as move the selection.
    rig.config["devices"].erase(1);
    page.refresh_devices();
    QCOMPARE(page.devices()->currentIndex(), 0);
    QCOMPARE(page.stack()->currentWidget(), page.list_page());
    QVERIFY(!page.profile()->has_user());
    // Moving the selection to the remaining terminal starts a read, and the two rows and the port
    // checked below come from that read.
    QVERIFY(settle(page));
    QCOMPARE(page.table()->rowCount(), 2);
    QCOMPARE(page.loaded_device()->port, int(rig.sims[0]->port()));
}

void WorkspacePages::list_read_before_readdressing_stays_tagged()
{
    Rig rig;
    auto &sim = rig.add_terminal(two_people(), QStringLiteral("اول"), "SIMA");
    PersonnelTab &page = rig.make_personnel(false);
    // The delay keeps the read running long enough to change the address under it. It has to be
    // set before the page is shown, since showing starts the read.
    sim.set_reply_delay_ms(150);
    page.show();
    // The address may change only once the read is under way; changed earlier, the read would
    // already use the new one.
    QTRY_COMPARE_WITH_TIMEOUT(page.workers().size(), 1, 30000);
    const int old_port = sim.port();
    // The terminal is re-addressed while its list is read.
    rig.config["devices"][0]["ip"] = "127.0.0.2";
    page.refresh_devices();
    QTRY_VERIFY_WITH_TIMEOUT(page.workers().isEmpty(), 30000);
    QCoreApplication::processEvents();
    QVERIFY(page.loaded_device());
    QCOMPARE(page.loaded_device()->ip, QStringLiteral("127.0.0.1"));
    QCOMPARE(page.loaded_device()->port, old_port);
    page.warnings.clear();
    // Adding needs a list that belongs to the selected terminal, because free uids and duplicates
    // are judged by it. The old list does not count, so the page asks for a read and opens no
    // dialog.
    page.add_user();
    QCOMPARE(page.warning_texts(), QStringList{kReadFirst});
    QCOMPARE(page.dialogs_run, 0);
    // A current row is not enough: choosing a person throws as long as the list belongs to another
    // address.
    page.table()->setCurrentCell(0, 0);
    QVERIFY_EXCEPTION_THROWN(page.chosen_person(), movra::ValidationError);
}

void WorkspacePages::search_and_selection()
{
    Rig rig;
    rig.add_terminal(two_people(), QStringLiteral("اول"), "SIMA");
    PersonnelTab &page = rig.make_personnel();
    QVERIFY(settle(page));
    page.table()->setCurrentCell(1, 0);
    QCOMPARE(page.chosen_person().user_id, QStringLiteral("1002"));

    page.search()->setText(QStringLiteral("sara ")); // trailing space: name + " " + code
    QVERIFY(page.table()->isRowHidden(0));
    QVERIFY(!page.table()->isRowHidden(1));
    // This text runs from the name into the code and ignores case, as the search treats both as
    // one line.
    page.search()->setText(QStringLiteral("SARA AHMADI 1002"));
    QVERIFY(!page.table()->isRowHidden(1));
    // Row 1 is still the table's current row after the search has hidden it. chosen_person() has
    // to refuse it, or an operation could act on a person the operator cannot see.
    page.search()->setText(QStringLiteral("1001"));
    QVERIFY(page.table()->isRowHidden(1));
    try {
        page.chosen_person();
        // QFAIL ends the test here, so it is reached only if chosen_person() did not throw.
        QFAIL("a hidden row was selectable");
    } catch (const movra::ValidationError &e) {
        QCOMPARE(e.message(), kPickPerson);
    }
    page.search()->clear();
    QVERIFY(!page.table()->isRowHidden(0) && !page.table()->isRowHidden(1));
}

void WorkspacePages::add_user_data()
{
    QTest::addColumn<int>("uid");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    QTest::addColumn<QString>("shown");   // the refusal as the form shows it
    QTest::addColumn<QString>("field");   // the field it marks
    const QString nima = QStringLiteral("نیما");
    // Uid 7 and code 2007 are both unused in the fixture, so this row is saved at the first
    // attempt. Each row below spoils one value of it.
    QTest::newRow("new person") << 7 << "2007" << nima << "0" << QString() << QString() << QString();
    // A clash of uid and a clash of code share one message, and in both cases the code field is
    // the one marked.
    QTest::newRow("uid taken") << 1 << "2007" << nima << "0" << kDuplicate << kDuplicate << "user_id";
    QTest::newRow("code taken") << 7 << "1002" << nima << "0" << kDuplicate << kDuplicate << "user_id";
    QTest::newRow("empty code") << 7 << "" << nima << "0" << QStringLiteral("کد پرسنلی معتبر الزامی است")
                                << QStringLiteral("کد پرسنلی معتبر الزامی است") << "user_id";
    QTest::newRow("card not a number") << 7 << "2007" << nima << "abc"
                                       << QStringLiteral("کارت: مقدار «abc» یک عدد صحیح نیست")
                                       << QStringLiteral("کارت: مقدار «abc» یک عدد صحیح نیست") << "card";
    // 13 Persian letters are 26 bytes in UTF-8, two more than a 72-byte record holds.
    QTest::newRow("name too long") << 7 << "2001" << QStringLiteral("پرویز آزمایشی") << "0"
                                   << QStringLiteral("نام: حداکثر ۲۴ بایت با کدگذاری UTF-8")
                                   << QStringLiteral("نام: حداکثر ۲۴ بایت با کدگذاری UTF-8 (حدود ۱۲ حرف فارسی)")
                                   << "name";
}

void WorkspacePages::add_user()
{
    QFETCH(int, uid);
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(QString, card);
    QFETCH(QString, refusal);
    QFETCH(QString, shown);
    QFETCH(QString, field);
    Rig rig;
    auto &sim = rig.add_terminal(two_people(), QStringLiteral("اول"), "SIMA");
    PersonnelTab &page = rig.make_personnel(false);

    // Before any read the add is refused and no dialog opens.
    page.add_user();
    // Without a list the page cannot tell which uids and codes are taken, so it refuses before
    // building the form.
    QCOMPARE(page.warning_texts(), QStringList{kReadFirst});
    QCOMPARE(page.dialogs_run, 0);
    page.warnings.clear();

    page.show();
    QVERIFY(settle(page));
    const auto before = sim.users();
    bool kept_open = false;
    bool waited = false;
    // The handler plays the operator while the form is open. For a row with a refusal it saves
    // twice, first with the row's values and then with mended ones, so all rows end with the same
    // person on the terminal.
    page.dialog_handler = [&](QDialog &d) -> bool {
        auto *dialog = qobject_cast<PersonnelDialog *>(&d);
        if (!dialog)
            return false;
        dialog->show(); // as the page's exec would, so a close is seen
        dialog->uid->setValue(uid);
        dialog->user_id->setText(code);
        dialog->name->setText(name);
        dialog->password->setText(QStringLiteral("77"));
        dialog->card->setText(card);
        // Entry 1 is the manager level; the terminal must end up with privilege 14.
        dialog->privilege->setCurrentIndex(1);
        // The click only starts the save and returns at once, so the lines after it see the form
        // while it is waiting.
        dialog->buttons->button(QDialogButtonBox::Save)->click();
        // The form waits for the save, its buttons disabled, and cannot be dismissed meanwhile.
        waited = !page.workers().isEmpty() && !dialog->buttons->button(QDialogButtonBox::Cancel)->isEnabled();
        // A cancel during the save has to be ignored. If it closed the form, a later refusal would
        // have nowhere to appear and the typed values would be lost.
        dialog->reject();
        waited = waited && dialog->isVisible();
        // The save ends in one of two ways: the form is accepted or its refusal label is shown.
        // isHidden() reads the label's own flag and does not depend on whether its parents are
        // visible.
        if (!QTest::qWaitFor([&] { return dialog->result() == QDialog::Accepted || !dialog->refusal->isHidden(); },
                             10000))
            return false;
        if (dialog->result() == QDialog::Accepted)
            return !dialog->isVisible();
        // Refused: the form is still open with everything typed and the field marked.
        kept_open = true;
        // QCOMPARE and QVERIFY return without a value on failure, which does not compile in a
        // handler that returns bool. This inner lambda returns nothing and is called at once.
        // After a failure in it the handler still goes on, but the test is already marked as
        // failed.
        [&] {
            QCOMPARE(dialog->refusal->text(), shown);
            QVERIFY(dialog->isVisible());
            QCOMPARE(dialog->user_id->text(), code);
            QCOMPARE(dialog->name->text(), name);
            QCOMPARE(dialog->card->text(), card);
            QCOMPARE(dialog->password->text(), QStringLiteral("77"));
            QVERIFY(dialog->buttons->button(QDialogButtonBox::Save)->isEnabled());
            // The marked widget is found by name, for example "card" gives "card_field".
            QWidget *marked = dialog->findChild<QWidget *>(field + QStringLiteral("_field"));
            QVERIFY(marked);
            QVERIFY(marked->property("invalid").toBool());
            // A refused save must not have written anything, so the terminal still holds as many
            // people as before.
            QCOMPARE(sim.users().size(), before.size());
        }();
        // Mended, the same form saves and closes.
        dialog->uid->setValue(7);
        // All the values a row may have spoiled are set to good ones; the password and the level
        // stay as typed the first time, which the checks on the saved person confirm.
        dialog->user_id->setText(QStringLiteral("2007"));
        dialog->name->setText(QStringLiteral("نیما"));
        dialog->card->setText(QStringLiteral("0"));
        dialog->buttons->button(QDialogButtonBox::Save)->click();
        return QTest::qWaitFor([&] { return dialog->result() == QDialog::Accepted; }, 10000);
    };
    page.add_user();
    QVERIFY(settle(page));
    // Refusals are shown inside the form, so no warning box may appear even in the rows that are
    // refused. The joined texts are printed if one does.
    QVERIFY2(page.warnings.isEmpty(), qPrintable(page.warning_texts().join(QStringLiteral(" | "))));
    // The form stayed open exactly in those rows that expect a refusal.
    QCOMPARE(kept_open, !refusal.isEmpty());
    QVERIFY(waited);
    if (!refusal.isEmpty())
        QVERIFY(rig.log.contains(QStringLiteral("❌ [اول] ") + refusal));
    // Saved (at once, or after the mend): the person is on the terminal and the log says so.
    QCOMPARE(sim.users().size(), before.size() + 1);
    // The simulator lists the new person last, after the two from the fixture.
    const auto added = sim.users().last();
    QCOMPARE(added.uid, quint16(7));
    QCOMPARE(added.user_id, QStringLiteral("2007"));
    QCOMPARE(added.password, QStringLiteral("77"));
    QCOMPARE(int(added.privilege), 14);
    QVERIFY(rig.log.contains(QStringLiteral("✅ عملیات مدیریت دستگاه تکمیل شد: [اول] پرسنل 2007 ذخیره شد")));
    QCOMPARE(page.table()->rowCount(), 3); // cleared and read again
    // The result stays above the reload's own line until the operator's next action.
    QCOMPARE(page.output()->toPlainText(), QStringLiteral("پرسنل روی دستگاه ذخیره شد\n۳ پرسنل دریافت شد"));
    if (refusal.isEmpty()) {
        page.hide();
        page.show(); // coming back reads the list again, the result still stays
        QVERIFY(settle(page));
        QCOMPARE(page.output()->toPlainText(), QStringLiteral("پرسنل روی دستگاه ذخیره شد\n۳ پرسنل دریافت شد"));
        // Refreshing by hand is an action of the operator, so the saved message goes and only the
        // line of the new read remains.
        page.button("refresh_button")->click();
        QVERIFY(settle(page));
        QCOMPARE(page.output()->toPlainText(), QStringLiteral("۳ پرسنل دریافت شد"));
    }
}

void WorkspacePages::failed_read_leaves_no_list()
{
    Rig rig;
    auto &sim = rig.add_terminal(two_people(), QStringLiteral("اول"), "SIMA");
    PersonnelTab &page = rig.make_personnel();
    QVERIFY(settle(page));
    QVERIFY(page.loaded_device());
    QCOMPARE(page.table()->rowCount(), 2);

    // A read again that fails must not leave the earlier list usable.
    sim.stop();
    // The simulator no longer answers, so this read fails after an earlier one had succeeded.
    page.load_users();
    QVERIFY(settle(page));
    QCOMPARE(page.warnings.size(), 1);
    QCOMPARE(page.output()->toPlainText(), QStringLiteral("دریافت پرسنل ناموفق بود؛ برای تلاش دوباره رفرش را بزنید."));
    // The failure's log line names the terminal it happened on.
    QVERIFY(!rig.log.filter(QStringLiteral("❌ [اول] ")).isEmpty());
    // The tag, the people and the rows are dropped together. Any of them left behind would let an
    // add be checked against a list that may no longer be true.
    QVERIFY(!page.loaded_device());
    QVERIFY(page.users().empty());
    QCOMPARE(page.table()->rowCount(), 0);
    page.warnings.clear();
    page.add_user();
    QCOMPARE(page.warning_texts(), QStringList{kReadFirst});
    QCOMPARE(page.dialogs_run, 0);
}

void WorkspacePages::dialog_proposes_first_free_uid()
{
    // Uids start at 1, so an empty terminal gets 1 and not 0.
    QCOMPARE(PersonnelDialog::first_free_uid({}), 1);
    auto person = [](qint64 uid) {
        movra::Person p;
        p.uid = uid;
        return p;
    };
    // The gap is used before the end: with 1 and 3 taken the proposal is 2, not 4.
    QCOMPARE(PersonnelDialog::first_free_uid({person(1), person(3)}), 2);
    std::vector<movra::Person> full;
    for (int i = 1; i <= 65535; ++i)
        full.push_back(person(i));
    // With all of 1 to 65535 taken there is nothing free to propose and the result falls back to
    // 1. Saving it would then be refused as a duplicate, as in the "uid taken" row above.
    QCOMPARE(PersonnelDialog::first_free_uid(full), 1);
    // The form fills its uid from the list it is given, so with uid 1 taken it opens on 2.
    PersonnelDialog dialog(std::vector<movra::Person>{person(1)});
    QCOMPARE(dialog.uid->value(), 2);
    QCOMPARE(dialog.card->text(), QStringLiteral("0"));
    const Json data = dialog.data();
    QCOMPARE(movra::member_text(data, "card"), QStringLiteral("0"));
    QVERIFY(data["card"].is_string()); // values as typed; the service converts them
    QCOMPARE(data["privilege"].get<int>(), 0);
}

void WorkspacePages::profile_edit_and_stale_identity()
{
    Rig rig;
    auto &sim = rig.add_terminal(two_people(), QStringLiteral("اول"), "SIMA");
    PersonnelTab &page = rig.make_personnel();
    QVERIFY(settle(page));

    // Opening reads the fingerprints at once; the panel is disabled meanwhile.
    page.open_profile_row(0);
    QCOMPARE(page.stack()->currentWidget(), page.profile());
    // No events have been handled since the profile was opened, so the fingerprint read cannot
    // have delivered its result yet and the panel must still be disabled.
    QVERIFY(!page.profile()->isEnabled());
    QVERIFY(settle(page));
    QVERIFY(page.profile()->isEnabled());
    QCOMPARE(page.profile()->findChild<QTableWidget *>("finger_table")->rowCount(), 1);
    QCOMPARE(page.profile()->findChild<QLabel *>("finger_status")->text(), QStringLiteral("۱ اثر انگشت ثبت شده است."));
    // Slot 0 is the left little finger, named in the table and marked in the drawing.
    QCOMPARE(page.profile()->findChild<QTableWidget *>("finger_table")->item(0, 1)->text(),
             QStringLiteral("انگشت کوچک چپ"));
    QCOMPARE(page.profile()->findChild<movra::HandsDrawing *>("hands")->enrolled(), QSet<int>{0});
    const QRectF little = page.profile()->findChild<movra::HandsDrawing *>("hands")->finger_rect(0);
    // The drawing has to agree with itself in both directions: slot 0 gives a rectangle, and the
    // centre of that rectangle gives slot 0 again.
    QCOMPARE(page.profile()->findChild<movra::HandsDrawing *>("hands")->slot_at(little.center()), 0);
    // Slot 0 is drawn entirely to the left of slot 9.
    QVERIFY(little.right() < page.profile()->findChild<movra::HandsDrawing *>("hands")->finger_rect(9).left());
    // The profile shows the password that the list leaves out.
    QCOMPARE(page.profile()->field("password")->text(), QStringLiteral("12"));
    QVERIFY(!page.profile()->dirty()); // card 0 and the text "0" are equal

    page.profile()->field("name")->setText(QStringLiteral("علی رضوی"));
    QVERIFY(page.profile()->dirty());
    // The page asks before it discards an edited profile. With the answer no, the profile and the
    // edit stay, and the save below still has something to write.
    page.answer = false;
    page.close_profile(); // not confirmed: stays
    QCOMPARE(page.stack()->currentWidget(), page.profile());
    page.answer = true;

    page.save_profile();
    QVERIFY(settle(page));
    QVERIFY2(page.warnings.isEmpty(), qPrintable(page.warning_texts().join(QStringLiteral(" | "))));
    QCOMPARE(sim.users()[0].name, QStringLiteral("علی رضوی"));
    QCOMPARE(page.stack()->currentWidget(), page.list_page()); // invalidated: closed and read again
    QCOMPARE(page.table()->item(0, 2)->text(), QStringLiteral("علی رضوی"));

    // Someone else now holds uid 2: the save is refused and nothing is written.
    page.open_profile_row(1);
    QVERIFY(settle(page));
    // The copy keeps uid 2 and changes only the code, so adding it replaces the person behind the
    // page's back while the open profile still says 1002.
    auto stranger = sim.users()[1];
    stranger.user_id = QStringLiteral("9999");
    sim.add_user(stranger);
    // The record of commands is emptied after the stranger is in place and before the save, so the
    // count of user writes below covers this save alone.
    sim.clear_received();
    page.profile()->field("name")->setText(QStringLiteral("Other"));
    page.save_profile();
    QVERIFY(settle(page));
    QCOMPARE(page.warning_texts(), QStringList{kIdentity});
    // The identity is compared before any write. Without that check the edit meant for 1002 would
    // land on the person who now holds uid 2.
    QCOMPARE(sim.command_count(movra::sim::cmd::USER_WRQ), 0);
    QCOMPARE(sim.users()[1].name, QStringLiteral("Sara Ahmadi"));

    // A level the form does not offer is kept as an extra entry, and refused on save.
    page.close_profile();
    QCOMPARE(page.stack()->currentWidget(), page.list_page());
    // The list has to be read again so that row 1 carries the new code 9999; with the old identity
    // the next save would be refused for that reason and never reach the check of the level.
    page.load_users();
    QVERIFY(settle(page));
    page.warnings.clear();
    page.open_profile_row(1);
    QVERIFY(settle(page));
    // The list shows level 3 as ordinary, but the profile names the level itself, so the operator
    // sees what the terminal really holds.
    QCOMPARE(page.profile()->findChild<QComboBox *>("privilege")->currentText(), QStringLiteral("سطح دستگاه: 3"));
    page.save_profile();
    QVERIFY(settle(page));
    QCOMPARE(page.warning_texts(), QStringList{QStringLiteral("سطح دسترسی باید کاربر عادی یا مدیر باشد")});

    // While the profile is open for another terminal's person, person operations refuse.
    page.devices()->blockSignals(true);
    // With the selector's signals blocked the page does not react to the change. The selection
    // moves to the second terminal while the open profile still belongs to the first, which is the
    // state chosen_person() has to detect.
    rig.add_terminal(Json::object(), QStringLiteral("دوم"), "SIMB");
    page.refresh_devices();
    page.devices()->setCurrentIndex(1);
    page.devices()->blockSignals(false);
    try {
        page.chosen_person();
        QFAIL("stale profile accepted");
    } catch (const movra::ValidationError &e) {
        QCOMPARE(e.message(), QStringLiteral("دستگاه یا پرسنل تغییر کرده است؛ فهرست را تازه کنید"));
    }
}

void WorkspacePages::delete_user()
{
    Rig rig;
    auto &sim = rig.add_terminal(two_people(), QStringLiteral("اول"), "SIMA");
    PersonnelTab &page = rig.make_personnel();
    QVERIFY(settle(page));
    page.open_profile_row(0);
    QVERIFY(settle(page));

    // Deleting asks first. With the answer no, no worker starts and both people stay on the
    // terminal.
    page.answer = false;
    page.delete_user();
    QCOMPARE(page.questions.last().title, QStringLiteral("تأیید عملیات"));
    QCOMPARE(page.questions.last().text, QStringLiteral("پرسنل علی رضایی (1001) و تمام اثرانگشتهای او حذف شوند؟"));
    QVERIFY(page.workers().isEmpty());
    QCOMPARE(sim.users().size(), 2);

    page.answer = true;
    page.delete_user();
    QVERIFY(settle(page));
    QCOMPARE(sim_codes(sim), QStringList{QStringLiteral("1002")});
    // The fixture's only fingerprint belonged to the deleted person, so none may remain.
    QVERIFY(sim.templates().isEmpty());
    // The deleted person's profile is closed and the list is read again, now with one row.
    QCOMPARE(page.stack()->currentWidget(), page.list_page());
    QCOMPARE(page.table()->rowCount(), 1);
}

void WorkspacePages::profile_attendance_view_send_export()
{
    Rig rig;
    rig.start_cloud();
    Json fixture = two_people();
    // Person 1001 has punches on 1 and 5 March, and 1002 has one between them. The three differ in
    // status and two of them in punch, so both the filter by person and the labels can be checked.
    fixture["attendance"] = Json::array({
        Json{{"uid", 1}, {"user_id", "1001"}, {"timestamp", "2024-03-01 08:00:00"}, {"status", 1}, {"punch", 0}},
        Json{{"uid", 2}, {"user_id", "1002"}, {"timestamp", "2024-03-02 08:00:00"}, {"status", 4}, {"punch", 0}},
        Json{{"uid", 1}, {"user_id", "1001"}, {"timestamp", "2024-03-05 17:00:00"}, {"status", 25}, {"punch", 1}},
    });
    rig.add_terminal(fixture, QStringLiteral("اول"), "SIMA");
    PersonnelTab &page = rig.make_personnel();
    QVERIFY(settle(page));
    page.open_profile_row(0);
    QVERIFY(settle(page));

    page.profile_attendance(movra::AttendanceMode::view);
    QVERIFY(settle(page));
    QCOMPARE(page.profile()->findChild<QTableWidget *>("attendance_table")->rowCount(), 2);
    // Row 1 is the punch of 5 March. Its status 25 is shown as the palm method, and its punch
    // value 1 gives the exit label checked below.
    QCOMPARE(page.profile()->findChild<QTableWidget *>("attendance_table")->item(1, 1)->text(),
             QStringLiteral("کف دست"));
    // Time, verification method and in/out state; the panel's own code and name are not repeated.
    QCOMPARE(page.profile()->findChild<QTableWidget *>("attendance_table")->columnCount(), 3);
    QCOMPARE(page.profile()->findChild<QTableWidget *>("attendance_table")->horizontalHeaderItem(0)->text(),
             QStringLiteral("زمان تردد"));
    QCOMPARE(page.profile()->findChild<QTableWidget *>("attendance_table")->horizontalHeaderItem(1)->text(),
             QStringLiteral("وضعیت"));
    QCOMPARE(page.profile()->findChild<QTableWidget *>("attendance_table")->item(0, 2)->text(), QStringLiteral("ورود"));
    QCOMPARE(page.profile()->findChild<QTableWidget *>("attendance_table")->item(1, 2)->text(), QStringLiteral("خروج"));
    QCOMPARE(page.output()->toPlainText(), QStringLiteral("۲ تردد برای علی رضایی دریافت شد"));

    // A start of 2 March drops the punch of 1 March, and the one of 2 March belongs to 1002. Only
    // 5 March is left, hence a count of one.
    page.profile()->findChild<movra::JalaliDateEdit *>("date_from")->set_gregorian(QStringLiteral("2024-03-02"));
    page.profile_attendance(movra::AttendanceMode::send);
    QVERIFY(settle(page));
    QCOMPARE(page.output()->toPlainText(), QStringLiteral("۱ تردد برای علی رضایی به سرور ارسال شد"));
    QCOMPARE(rig.cloud->request_count(QStringLiteral("sendBufferedAtt")), 1);

    // Nothing in range: nothing posted, count 0.
    page.profile()->findChild<movra::JalaliDateEdit *>("date_from")->set_gregorian(QStringLiteral("2024-04-01"));
    page.profile_attendance(movra::AttendanceMode::send);
    QVERIFY(settle(page));
    QCOMPARE(page.output()->toPlainText(), QStringLiteral("۰ تردد برای علی رضایی به سرور ارسال شد"));
    // The total is still one from the previous send, so the empty range caused no request.
    QCOMPARE(rig.cloud->request_count(QStringLiteral("sendBufferedAtt")), 1);

    // End before start: nothing is read.
    page.profile()->findChild<movra::JalaliDateEdit *>("date_to")->set_gregorian(QStringLiteral("2024-03-01"));
    // The start is still 1 April from the step above, so an end of 1 March lies before it. The
    // number of connections is noted first to show that the refusal never contacts the terminal.
    const int commands = rig.sims[0]->command_count(movra::sim::cmd::CONNECT);
    page.profile_attendance(movra::AttendanceMode::view);
    // The warning is checked without waiting, because the range is tested before any task starts.
    QCOMPARE(page.warning_texts().last(), QStringLiteral("تاریخ پایان قبل از شروع است"));
    QVERIFY(page.workers().isEmpty());
    QCOMPARE(rig.sims[0]->command_count(movra::sim::cmd::CONNECT), commands);

    // Clearing both dates opens the range again, so the export holds both punches of this person.
    page.profile()->findChild<movra::JalaliDateEdit *>("date_from")->clear();
    page.profile()->findChild<movra::JalaliDateEdit *>("date_to")->clear();
    // The ending of the chosen path decides the format: .json here and .xlsx further down. The
    // suggested name is a workbook in either case.
    page.save_path = rig.dir.filePath(QStringLiteral("person.json"));
    page.profile_attendance(movra::AttendanceMode::export_file);
    QVERIFY(settle(page));
    QCOMPARE(page.file_prompts.last().title, QStringLiteral("خروجی تردد این پرسنل"));
    QCOMPARE(page.file_prompts.last().text, QStringLiteral("person-attendance.xlsx"));
    const Json written = movra::read_json_file(page.save_path);
    QVERIFY(written.is_array());
    QCOMPARE(int(written.size()), 2);
    QCOMPARE(written[0]["user_id"].get<std::string>(), std::string("1001"));
    // The exported record names the terminal it came from; the fixture's punches have no serial
    // number of their own.
    QCOMPARE(written[0]["serial_number"].get<std::string>(), std::string("SIMA"));
    QCOMPARE(page.output()->toPlainText(), QStringLiteral("فایل ذخیره شد: ") + QChar(0x2066)
                                               + QDir::toNativeSeparators(page.save_path) + QChar(0x2069));
    // The same range as a workbook: the person's rows, with the person's name.
    page.save_path = rig.dir.filePath(QStringLiteral("person.xlsx"));
    page.profile_attendance(movra::AttendanceMode::export_file);
    QVERIFY(settle(page));
    QCOMPARE(page.output()->toPlainText(), QStringLiteral("فایل ذخیره شد: ") + QChar(0x2066)
                                               + QDir::toNativeSeparators(page.save_path) + QChar(0x2069));
    // The punches start in row 2 of the sheet. Two punches fill rows 2 and 3, so a cell in row 4
    // would mean that another person's punch came along.
    XlsxReader book(page.save_path);
    QVERIFY(book.ok());
    QCOMPARE(book.cell("A2").value, QStringLiteral("1001"));
    QCOMPARE(book.cell("B2").value, page.chosen_person().name);
    QCOMPARE(book.cell("A3").value, QStringLiteral("1001"));
    QVERIFY(!book.has("A4"));
}

void WorkspacePages::cloud_download_stores_only_ticked()
{
    Rig rig;
    rig.start_cloud();
    // Person 1002 has a password and a card, which the cloud records below do not carry. This
    // shows whether an import wipes what it does not know.
    auto &sim = rig.add_terminal(Json{{"users", Json::array({user_json(1, "1001", "علی رضایی", 14, "12"),
                                                             user_json(2, "1002", "Sara", 0, "55", 42)})}},
                                 QStringLiteral("اول"), "SIMA");
    PersonnelTab &page = rig.make_personnel();
    QVERIFY(settle(page));

    // An empty cloud list: information box, no dialog.
    rig.cloud->set_cloud_users(QStringLiteral("SIMA"), Json::array());
    page.download_users();
    QVERIFY(settle(page));
    QCOMPARE(page.infos.size(), 1);
    QCOMPARE(page.infos[0].text, QStringLiteral("پرسنلی برای دریافت وجود ندارد."));
    QCOMPARE(page.dialogs_run, 0);

    // The three records cover the possible cases: 1002 is already on the terminal, 3003 is new,
    // and 4004 is left without a tick.
    rig.cloud->set_cloud_users(QStringLiteral("SIMA"), Json::array({Json{{"user_id", "1002"}, {"name", "سارا احمدی"}},
                                                                    Json{{"user_id", "3003"}, {"name", "رضا کریمی"}},
                                                                    Json{{"user_id", "4004"}, {"name", "نرگس"}}}));
    QString title;
    // The handler ticks the first two rows through their check boxes, as the operator would, and
    // also notes the title for the check below.
    page.dialog_handler = [&](QDialog &d) {
        auto *dialog = qobject_cast<movra::ImportSelectionDialog *>(&d);
        if (!dialog)
            return false;
        title = dialog->windowTitle();
        dialog->table->item(0, 0)->setCheckState(Qt::Checked);
        dialog->table->item(1, 0)->setCheckState(Qt::Checked);
        return true;
    };
    page.download_users();
    QVERIFY(settle(page));
    QCOMPARE(title, QStringLiteral("انتخاب پرسنل برای اول"));
    QVERIFY2(page.warnings.isEmpty(), qPrintable(page.warning_texts().join(QStringLiteral(" | "))));
    // Person 1001 is not in the cloud list and stays, 3003 is added, and 4004 is missing because
    // it was not ticked.
    QCOMPARE(sim_codes(sim), (QStringList{"1001", "1002", "3003"}));
    // The name is taken from the cloud even though the person was already on the terminal.
    QCOMPARE(sim.users()[1].name, QStringLiteral("سارا احمدی"));
    QCOMPARE(sim.users()[1].password, QStringLiteral("55")); // an existing person keeps what it had
    QCOMPARE(sim.users()[1].card, 42u);
    QCOMPARE(page.table()->rowCount(), 3);
    // The result stays; the visible page read its list again and says so on the line below.
    QCOMPARE(page.output()->toPlainText(), QStringLiteral("۲ پرسنل از سرور روی دستگاه ذخیره شد\n۳ پرسنل دریافت شد"));
}

void WorkspacePages::cloud_registration_form()
{
    Rig rig;
    rig.start_cloud();
    // The form needs a shift, and this is the only one on offer; its id 7 has to appear in the
    // request.
    rig.cloud->set_shifts(Json::array({Json{{"id", 7}, {"name", "صبح"}}}));
    rig.add_terminal(Json{{"users", Json::array({user_json(1, "1001", "علی رضایی"), user_json(2, "1002", "Sara")})}},
                     QStringLiteral("اول"), "SIMA");
    PersonnelTab &page = rig.make_personnel();
    QVERIFY(settle(page));
    page.open_profile_row(0);
    QVERIFY(settle(page));

    QStringList statuses;
    page.dialog_handler = [&](QDialog &d) {
        auto *dialog = qobject_cast<movra::SubmissionDialog *>(&d);
        if (!dialog)
            return false;
        // The form's edits are told apart by their content. The name from the terminal arrives
        // split into first and last name, and the password is known by its echo mode. The password
        // is tested before the user name because both start empty, and date fields are skipped
        // because they are line edits too.
        const auto edits = dialog->findChildren<QLineEdit *>();
        QLineEdit *first = nullptr, *last = nullptr, *user = nullptr, *password = nullptr;
        for (QLineEdit *e : edits) {
            if (e->text() == QStringLiteral("علی"))
                first = e;
            else if (e->text() == QStringLiteral("رضایی"))
                last = e;
            else if (e->echoMode() == QLineEdit::Password)
                password = e;
            else if (!user && e->text().isEmpty() && !qobject_cast<movra::JalaliDateEdit *>(e))
                user = e;
        }
        // The handler gives up if any field was not found, since all four pointers are used below.
        if (!first || !last || !user || !password)
            return false;
        auto *status = dialog->findChild<QPlainTextEdit *>();
        auto *save = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
        user->setText(QStringLiteral("ali"));
        password->setText(QStringLiteral("1234567")); // 7 characters: refused before sending
        save->click();
        statuses << status->toPlainText();
        // A user name made only of spaces counts as missing, even though the password is now long
        // enough.
        user->setText(QStringLiteral("   "));
        password->setText(QStringLiteral("12345678"));
        save->click();
        statuses << status->toPlainText();
        user->setText(QStringLiteral("ali"));
        save->click();
        dialog->reject(); // ignored while submitting
        // The state is read right after the refused cancel and before any wait, because submitting
        // is cleared once the cloud has answered.
        const bool stays = dialog->submitting && dialog->result() != QDialog::Rejected;
        if (!QTest::qWaitFor([&] { return !dialog->submitting; }, 10000))
            return false;
        statuses << status->toPlainText();
        return stays && dialog->result() == QDialog::Accepted;
    };
    page.import_person();
    QVERIFY(settle(page));
    QCOMPARE(page.dialogs_run, 1);
    const QString required = QStringLiteral("شیفت، نام کاربری و رمز حداقل 8 کاراکتری الزامی است");
    QCOMPARE(statuses.value(0), required);
    QCOMPARE(statuses.value(1), required);
    QCOMPARE(statuses.value(2), QString());
    QCOMPARE(page.output()->toPlainText(), QStringLiteral("پرسنل با موفقیت در سرور ثبت شد"));
    QVERIFY(rig.cloud->is_registered(QStringLiteral("1001")));
    // The handler clicked save three times but only one request was sent, so the two refused
    // attempts never reached the cloud.
    QCOMPARE(rig.cloud->request_count(QStringLiteral("importPerson")), 1);
    const Json sent = rig.cloud->requests(QStringLiteral("importPerson")).first().body;
    QCOMPARE(sent["shift_id"].get<int>(), 7);
    QCOMPARE(sent["first_name"].get<std::string>(), std::string("علی"));
    // The password was typed into one field, and the request carries it again as its confirmation.
    QCOMPARE(sent["password_confirmation"].get<std::string>(), std::string("12345678"));
    QCOMPARE(sent["serial"].get<std::string>(), std::string("SIMA"));

    // Registered now: the cloud check refuses and no form opens.
    page.import_person();
    QVERIFY(settle(page));
    // The count is still one from the first registration, so the second call stopped before
    // opening a form.
    QCOMPARE(page.dialogs_run, 1);
    QCOMPARE(page.warning_texts().last(), QStringLiteral("این پرسنل در سرور وجود دارد"));
}

void WorkspacePages::selection_dialog_counts_and_ticks()
{
    // The third record has no name at all; the table and the search have to cope with the missing
    // key.
    std::vector<Json> records = {Json{{"user_id", "1"}, {"name", "Ali Karimi"}},
                                 Json{{"user_id", "2"}, {"name", "Sara"}}, Json{{"user_id", "3"}}};
    movra::ImportSelectionDialog dialog(
        nullptr, QStringLiteral("عنوان"), records,
        {{QStringLiteral("user_id"), QStringLiteral("کد")}, {QStringLiteral("name"), QStringLiteral("نام")}});
    QVERIFY(!dialog.accept_button->isEnabled());
    // A new QDialog already has the result Rejected, so an unchanged result shows that accept()
    // was ignored.
    dialog.accept(); // nothing ticked: stays
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.count_label->text(), QStringLiteral("0 انتخاب از 3 مورد | 3 نتیجه جستجو"));

    // Spaces around the search text and its case are ignored.
    dialog.search->setText(QStringLiteral("  KARIMI "));
    QVERIFY(!dialog.table->isRowHidden(0));
    QVERIFY(dialog.table->isRowHidden(1) && dialog.table->isRowHidden(2));
    dialog.select_visible();
    QCOMPARE(dialog.count_label->text(), QStringLiteral("1 انتخاب از 3 مورد | 1 نتیجه جستجو"));
    // A second search adds to the ticks and does not replace them. Ali is ticked but hidden now,
    // so the label counts two chosen, one result and one chosen outside the search.
    dialog.search->setText(QStringLiteral("sara"));
    dialog.select_visible();
    QCOMPARE(dialog.count_label->text(), QStringLiteral("2 انتخاب از 3 مورد | 1 نتیجه جستجو | 1 انتخاب خارج از جستجو"));
    QVERIFY(dialog.accept_button->isEnabled());
    const auto chosen = dialog.selected_records();
    QCOMPARE(int(chosen.size()), 2);
    QCOMPARE(chosen[0]["user_id"].get<std::string>(), std::string("1")); // hidden rows included
    dialog.clear_selection();
    // Clearing also removes the tick of the row hidden by the search, so the count falls to zero
    // and the accept button is disabled again.
    QCOMPARE(dialog.ticked_count(), 0);
    QVERIFY(!dialog.accept_button->isEnabled());
    // The search's clear button fades in with an animation that Qt deletes once it has run out;
    // let it run out and be deleted before the dialog goes, as an event loop would.
    for (QObject *child : dialog.search->children()) {
        // Children without an opacity property are not part of the animation and are skipped. The
        // search still holds "sara" here, so the button has to reach 1.0.
        if (child->property("opacity").isValid())
            QTRY_COMPARE_WITH_TIMEOUT(child->property("opacity").toReal(), dialog.search->text().isEmpty() ? 0.0 : 1.0,
                                      30000);
    }
    // Objects given to deleteLater() go only when this kind of event is delivered, so it is sent
    // here explicitly for all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    movra::SubmissionDialog submission;
    submission.show();
    // The flag alone holds the form open: while it is set, both a cancel and closing the window
    // are ignored, and once it is cleared the same cancel works.
    submission.submitting = true;
    submission.reject();
    QVERIFY(submission.isVisible());
    submission.close();
    QVERIFY(submission.isVisible());
    submission.submitting = false;
    submission.reject();
    QVERIFY(!submission.isVisible());
}

// The test class with Q_OBJECT is defined in this source file, so its generated moc code is
// included right below.
MOVRA_TEST_MAIN(WorkspacePages)
#include "test_workspace_pages.moc"
