// The device tools page against simulated terminals: backup and restore between two terminals,
// transfer, information window, attendance export, terminal commands, live attendance,
// fingerprint enrolment and shutdown.
#include "tests/support/platform_checks.h"
#include "tests/support/test_main.h"
#include "tests/workspace/workspace_rig.h"

#include "bridge/attendance_export.h"
#include "bridge/backup.h"
#include "bridge/device_connection.h"
#include "tests/bridge/xlsx_reader.h"
#include "ui/jalali_date.h"
#include "ui/progress_panel.h"
#include "ui/ui_theme.h"
#include "workspace/attendance_files.h"
#include "workspace/device_views.h"
#include "workspace/hands_drawing.h"
#include "workspace/personnel_profile.h"
#include "workspace/workspace_values.h"
#include "zk/zk.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <atomic>
#include <thread>

using namespace ws_test;
using movra::sim::cmd::TESTVOICE;
using movra::sim::cmd::UNLOCK;

namespace {

// Shown when another operation holds the terminal's lock. The live capture test expects this same
// sentence twice, in the window's status line and in the log line behind its own prefix, so both
// have to carry it unchanged. The personnel page uses a different sentence, because it retries by
// itself.
const QString kBusyTerminal = QStringLiteral("دستگاه مشغول عملیات دیگری است؛ پس از پایان دوباره تلاش کنید");

// The numbers here are asserted all over the tests: two persons, two fingerprints and one punch.
// Uid 1 has only finger 0, which is why enrolment later offers nine slots starting at 1. The
// password "4321" is there to prove that a backup and restore carry it across.
Json source_fixture()
{
    return Json{
        {"users", Json::array({user_json(1, "1001", "علی رضایی", 14, "4321", 5566, "2"),
                               user_json(2, "1002", "Sara", 0, "", 0, "")})},
        {"templates", Json::array({Json{{"uid", 1}, {"fid", 0}, {"valid", 1}, {"size", 300}},
                                   Json{{"uid", 2}, {"fid", 3}, {"valid", 1}, {"size", 280}}})},
        {"attendance",
         Json::array({Json{{"uid", 1}, {"user_id", "1001"}, {"timestamp", "2024-03-01 08:00:00"}, {"status", 1}}})}};
}

// Built to clash with the source. Uid 1 belongs to somebody else (8000), and code 1002 sits on uid
// 7 instead of 2. A restore that matched by uid would overwrite 8000 and duplicate 1002; only
// matching by code gives the results checked below.
Json target_fixture()
{
    return Json{{"users", Json::array({user_json(1, "8000", "Resident"), user_json(7, "1002", "Old Sara")})}};
}

// Looks the operation up by its stored key, not by the visible Persian label, so the tests survive
// a change of wording or order. A key that isn't in the box gives -1, which would leave the box
// with no current item.
int index_of(const QComboBox *box, const QString &name)
{
    return box->findData(name);
}

// Holds the terminal's lock on another thread, as another part of the program would.
class Holder {
public:
    // Returns before the lock is taken, so a test must wait for held() before relying on a busy
    // terminal. The entry is copied into the thread, so the caller's Json may change or go away
    // meanwhile.
    explicit Holder(const Json &entry)
        : thread_([this, entry] {
              movra::DeviceConnection scope(entry, false, 3);
              held_ = true;
              // The connection object lives as long as this loop does: leaving the lambda destroys
              // it. Yielding keeps the wait from starving the threads under test.
              while (!release_)
                  std::this_thread::yield();
          })
    {
    }
    // Joining after the flag is set means the connection has been destroyed when this returns. A
    // test can therefore expect the terminal to be free right after the holder is gone.
    ~Holder()
    {
        release_ = true;
        thread_.join();
    }
    bool held() const { return held_; }

private:
    // The flags must be declared before the thread. Members are initialised in declaration order,
    // and the thread starts using both flags as soon as it is constructed.
    std::atomic<bool> held_{false}, release_{false};
    std::thread thread_;
};

} // namespace

// Qt Test runs the slots in the order declared, and each builds what it needs, so none depends on
// an earlier one. Most follow one pattern: a Rig starts simulated terminals, a page method starts
// work on another thread, settle() or a polling macro waits for it, and then both the page and the
// simulator are checked. File paths, answers and parameters are set on the page beforehand, in
// place of real dialogs.
class WorkspaceTools : public QObject {
    Q_OBJECT
private slots:
    void page_layout();
    void backup_and_restore_between_terminals();
    void restore_refusals();
    void backup_shows_progress_and_cancels();
    void restore_cancelled_between_persons();
    void slow_read_counts_and_cancels_data();
    void slow_read_counts_and_cancels();
    void transfer();
    void information_window();
    void attendance_export();
    void attendance_export_to_sheet_data();
    void attendance_export_to_sheet();
    void attendance_sheet_without_the_personnel_list();
    void commands();
    void live_capture_shows_punches_and_stops_at_shutdown();
    void live_capture_stops_from_its_window();
    void live_capture_on_a_busy_terminal();
    void demo_terminal_punches_while_watched();
    void live_window_keeps_last_rows();
    void fingerprint_enrolment_and_deletion();
    void shutdown_waits_for_a_running_task();
    void personnel_page_waits_for_a_busy_terminal();
};

void WorkspaceTools::page_layout()
{
    Rig rig;
    rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    ToolsTab &tools = rig.make_tools();
    QVERIFY(!tools.table() && !tools.search());
    // The count and the two ends of the list are pinned together, so adding an operation or moving
    // the first or last one fails here.
    QCOMPARE(tools.operation()->count(), 11);
    QCOMPARE(tools.operation()->itemData(0).toString(), QStringLiteral("test_voice"));
    QCOMPARE(tools.operation()->itemData(10).toString(), QStringLiteral("verify_user"));
    QCOMPARE(tools.controls().size(), 6);
    // The controls are the widgets locked while something runs. The live button stays outside that
    // list because it must remain usable during a capture, to bring its window back.
    QVERIFY(!tools.controls().contains(tools.button("live_button")));
    // Gives anything queued while the page was built a chance to run; without it the check for
    // workers could pass merely because a read had not started yet.
    QCoreApplication::processEvents();
    QVERIFY(tools.workers().isEmpty()); // the tools page never reads a list by itself
    QCOMPARE(tools.output()->placeholderText(),
             QStringLiteral("نتیجه اجرای ابزارها و ترددهای زنده اینجا نمایش داده میشود."));
}

// Takes a backup of the first terminal, checks the file byte by byte, restores it to the second
// terminal and checks how the two sets of persons were merged.
void WorkspaceTools::backup_and_restore_between_terminals()
{
    Rig rig;
    auto &source = rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    auto &target = rig.add_terminal(target_fixture(), QStringLiteral("دوم"), "SIMB");
    PersonnelTab &personnel = rig.make_personnel();
    QVERIFY(settle(personnel));
    personnel.devices()->setCurrentIndex(1); // the personnel page holds the target's list
    QVERIFY(settle(personnel));
    QCOMPARE(personnel.table()->rowCount(), 2);
    ToolsTab &tools = rig.make_tools();

    // Cancelling the file choice does nothing.
    tools.backup();
    // No save path has been set yet, which stands for a cancelled dialog. The title and suggested
    // name are still recorded, so they can be checked here.
    QVERIFY(tools.workers().isEmpty());
    QCOMPARE(tools.file_prompts.last().title, QStringLiteral("ذخیره پشتیبان"));
    QCOMPARE(tools.file_prompts.last().text, QStringLiteral("movra-backup.json"));

    const QString path = rig.dir.filePath(QStringLiteral("backup.json"));
    tools.save_path = path;
    tools.backup();
    QVERIFY(settle(tools));
    // U+2066 and U+2069 are the left-to-right isolate and its end. They keep the path readable
    // inside a right-to-left sentence, and a comparison without them would fail although the text
    // looks the same.
    QCOMPARE(tools.output()->toPlainText(),
             QStringLiteral("فایل ذخیره شد: ") + QChar(0x2066) + QDir::toNativeSeparators(path) + QChar(0x2069));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The raw bytes are checked before parsing, since a parser would accept other forms too. The
    // file has no byte order mark, CRLF line ends with a two-space indent, and no line end after
    // the last brace.
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.contains("\r\n  \"format\": \"movra-bridge-backup\""));
    QVERIFY(!bytes.endsWith("\n"));
    QVERIFY(bytes.contains("علی رضایی")); // non-ASCII as it is
    // The file contains the persons' passwords, as the restore below shows, so who may read it is
    // part of the result.
    QVERIFY(test_support::owner_only_or_wine(path));
    const Json doc = movra::parse_json(bytes);
    QCOMPARE(int(doc["users"].size()), 2);
    QCOMPARE(int(doc["templates"].size()), 2);
    QCOMPARE(int(doc["attendance"].size()), 1);
    QCOMPARE(source.users().size(), 2); // nothing changed on the source
    QVERIFY(source.device_enabled());

    tools.devices()->setCurrentIndex(1);
    tools.open_path = path;
    // The count is taken first so the next check can show that restore() returns without having
    // asked anything. Asking at once would mean the question came before the file was known to be
    // readable.
    const int asked = tools.questions.size();
    tools.restore();
    // The file is read on the page's task thread; the question comes once it has been read.
    QCOMPARE(tools.questions.size(), asked);
    QCOMPARE(tools.workers().size(), 1);
    QVERIFY(settle(tools));
    QVERIFY2(tools.warnings.isEmpty(), qPrintable(tools.warning_texts().join(" | ")));
    // The question names the terminal and its address, because a restore changes persons on it.
    // The port comes from the simulator, since it differs from run to run.
    QCOMPARE(
        tools.questions.last().text,
        QStringLiteral("پرسنل و اثرانگشت از فایل بازیابی شوند؟ افراد همکد بهروز میشوند. قبل از ادامه از دستگاه مقصد "
                       "پشتیبان بگیرید.\nدستگاه مقصد: دوم (")
            + QChar(0x2066) + QStringLiteral("127.0.0.1:%1").arg(target.port()) + QChar(0x2069) + QLatin1Char(')'));
    QCOMPARE(tools.output()->toPlainText(),
             QStringLiteral("۲ پرسنل بازیابی شد؛ ترددهای پشتیبان روی دستگاه نوشته نمیشوند"));
    // Keyed by personnel code, as the uids are what the restore may change. Before it, the target
    // had 8000 on uid 1 and 1002 on uid 7; the file brings 1001 on uid 1 and 1002 on uid 2. The
    // result is three persons: 1002 keeps uid 7 and takes the new name, and 1001 moves to uid 2
    // because 1 is taken.
    QMap<QString, movra::sim::SimUser> by_code;
    for (const auto &u : target.users())
        by_code[u.user_id] = u;
    QCOMPARE(by_code.size(), 3);
    QCOMPARE(int(by_code["1002"].uid), 7); // matched by personnel code
    QCOMPARE(by_code["1002"].name, QStringLiteral("Sara"));
    QCOMPARE(int(by_code["1001"].uid), 2); // lowest free uid on the target
    QCOMPARE(by_code["1001"].password, QStringLiteral("4321"));
    QCOMPARE(by_code["8000"].name, QStringLiteral("Resident"));
    // Fingerprints have to follow their owner to the new uid. In the file they are (1, 0) and (2,
    // 3); after the restore they must be (2, 0) and (7, 3). Copied with their old uids, they would
    // end up with the wrong persons.
    QSet<QPair<int, int>> fingers;
    for (const auto &t : target.templates())
        fingers.insert({t.uid, t.fid});
    QCOMPARE(fingers, (QSet<QPair<int, int>>{{2, 0}, {7, 3}}));
    // The file does hold one punch, so an empty log shows that the restore left it out on purpose,
    // as its result text says.
    QVERIFY(target.attendance().isEmpty());

    // The personnel page held this terminal's list: it was cleared and, being visible, read again.
    QVERIFY(settle(personnel));
    QCOMPARE(personnel.table()->rowCount(), 3);
}

// A slow terminal: the progress line follows the steps from the worker thread, and a cancel
// ends the read with the terminal enabled and disconnected and no file written.
void WorkspaceTools::backup_shows_progress_and_cancels()
{
    Rig rig;
    auto &source = rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    ToolsTab &tools = rig.make_tools();
    // With 200 ms on each reply, the step between persons and fingerprints lasts long enough for
    // the test to see it and press cancel.
    source.set_reply_delay_ms(200);
    const QString path = rig.dir.filePath(QStringLiteral("backup.json"));
    tools.save_path = path;
    tools.backup();
    auto *relay = tools.findChild<movra::ProgressRelay *>();
    QVERIFY(relay);
    QSignalSpy spy(relay, &movra::ProgressRelay::progressed);
    QVERIFY(!tools.progress()->isHidden());
    QCOMPARE(tools.progress()->step_label->text(), QStringLiteral("پشتیبانگیری از دستگاه"));
    QVERIFY(!tools.progress()->cancel_button->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(tools.progress()->step_label->text(),
                              QStringLiteral("پرسنل خوانده شد؛ خواندن اثر انگشتها"), 10000);
    QCOMPARE(tools.progress()->count_label->text(), QStringLiteral("۲ پرسنل"));
    QVERIFY(spy.count() >= 2);
    tools.progress()->cancel_button->click();
    // The button goes off with the click, while the task is still running: cancelling is a
    // request, and the worker ends at its next chance to notice it.
    QVERIFY(!tools.progress()->cancel_button->isEnabled());
    QVERIFY(settle(tools));
    QCOMPARE(tools.output()->toPlainText(), QStringLiteral("عملیات لغو شد؛ دستگاه در دسترس است."));
    QVERIFY(tools.warnings.isEmpty());
    QVERIFY(tools.progress()->isHidden());
    QVERIFY(!QFile::exists(path));
    // The read stopped before the attendance: the log was never asked for.
    QCOMPARE(source.command_count(movra::sim::cmd::ATTLOG_RRQ), 0);
    QVERIFY(source.device_enabled());
    // Polled, because the simulator closes its side of the session on its own and may do so a
    // little after the page's task has ended.
    QTRY_COMPARE_WITH_TIMEOUT(source.session_count(), 0, 30000);

    // The next run is not cancelled by the last one's token.
    source.set_reply_delay_ms(0);
    tools.backup();
    QVERIFY(settle(tools));
    QCOMPARE(tools.output()->toPlainText(),
             QStringLiteral("فایل ذخیره شد: ") + QChar(0x2066) + QDir::toNativeSeparators(path) + QChar(0x2069));
}

// A long log over a slow link (40 ms, 400 kbit/s): the read shows its punches of the terminal's
// count as the chunks arrive, a cancel pressed mid-read ends the task within 2 s, and the
// terminal is in service again (the backup's write scope had it disabled during the read).
void WorkspaceTools::slow_read_counts_and_cancels_data()
{
    // The column's name and type must match the QFETCH in the test. Qt Test runs the test once for
    // each row: the export reads without disabling the terminal, the backup disables it.
    QTest::addColumn<bool>("backup");
    QTest::newRow("attendance export") << false;
    QTest::newRow("backup") << true;
}

void WorkspaceTools::slow_read_counts_and_cancels()
{
    QFETCH(bool, backup);
    const int punches = 8000;
    Rig rig;
    auto &sim = rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    sim.generate_attendance(punches, QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 60);
    // Asked from the simulator instead of using the generated number, because the fixture brings a
    // punch of its own.
    const int total = sim.attendance_count();
    // Set only after the log has been generated and before the page exists, so all of the page's
    // traffic goes over the slow link.
    sim.set_network(40, 400);
    ToolsTab &tools = rig.make_tools();
    const QString path = rig.dir.filePath(backup ? QStringLiteral("backup.json") : QStringLiteral("attendance.json"));
    tools.save_path = path;
    if (backup)
        tools.backup();
    else
        tools.attendance();
    auto *relay = tools.findChild<movra::ProgressRelay *>();
    QVERIFY(relay);
    QList<movra::Progress> counts;
    // Passing the page as context makes the lambda run in the page's thread, so the list needs no
    // lock although the reports begin on a worker.
    connect(relay, &movra::ProgressRelay::progressed, &tools, [&](const movra::Progress &p) {
        // Keeps only reports that count punches. A backup also reports persons and fingerprints,
        // and a step's opening report has nothing done yet; either would spoil the comparisons
        // below.
        if (p.unit == QStringLiteral("تردد") && p.total > 0 && p.done > 0)
            counts << p;
    });
    // At least two reports with punches read, before the read is through.
    QTRY_VERIFY_WITH_TIMEOUT(counts.size() >= 2 && counts.last().done > counts.first().done, 30000);
    // Checks the test itself: if the read had already finished, the cancel below would prove
    // nothing. Should this fail, the log is too short or the link too fast.
    QVERIFY2(counts.last().done < total, "the read ended before the cancel");
    for (int i = 1; i < counts.size(); ++i)
        QVERIFY(counts[i].done >= counts[i - 1].done);
    QCOMPARE(counts.last().total, qint64(total));
    // Only the end of the label is compared, because the first number keeps moving while chunks
    // arrive. The total and the unit stay fixed.
    QTRY_VERIFY(tools.progress()->count_label->text().endsWith(QStringLiteral(" از ") + movra::persian_count(total)
                                                               + QStringLiteral(" تردد")));
    // Halfway through, the two rows differ: the export leaves the terminal in service, while the
    // backup has it disabled. This makes the later check that it is enabled meaningful for the
    // backup.
    QCOMPARE(sim.device_enabled(), !backup);

    QElapsedTimer clock;
    clock.start();
    tools.progress()->cancel_button->click();
    // Waits with its own limit instead of settle(), since the two seconds are the thing being
    // tested. The checks after it do not wait, so the result text and the hidden progress line
    // must already be in place when the last worker is gone.
    QVERIFY(QTest::qWaitFor([&] { return tools.workers().isEmpty(); }, 2000));
    qInfo("cancel to stop: %lld ms", clock.elapsed());
    QCOMPARE(tools.output()->toPlainText(), QStringLiteral("عملیات لغو شد؛ دستگاه در دسترس است."));
    QVERIFY(tools.warnings.isEmpty());
    QVERIFY(tools.progress()->isHidden());
    QVERIFY(!QFile::exists(path));
    QVERIFY(sim.device_enabled());
    QTRY_COMPARE_WITH_TIMEOUT(sim.session_count(), 0, 10000);
}

// A restore stops between batches of persons: each person is written whole, and the result says
// how many.
void WorkspaceTools::restore_cancelled_between_persons()
{
    // Derived from the batch size so the test keeps its three batches if that constant changes.
    const int count = 3 * movra::ZKConnection::BULK_SAVE_USERS; // three bulk saves
    Json fixture = source_fixture();
    Json users = Json::array();
    for (int uid = 1; uid <= count; ++uid)
        users.push_back(user_json(uid, QString::number(2000 + uid), QStringLiteral("نفر %1").arg(uid)));
    fixture["users"] = users;
    // The fixture's fingerprints belong to its own two persons, which were just replaced. Without
    // them the restore has only persons to write, and the cancel can only fall among those.
    fixture["templates"] = Json::array();
    Rig rig;
    rig.add_terminal(fixture, QStringLiteral("اول"), "SIMA");
    auto &target = rig.add_terminal(target_fixture(), QStringLiteral("دوم"), "SIMB");
    ToolsTab &tools = rig.make_tools();
    const QString path = rig.dir.filePath(QStringLiteral("backup.json"));
    tools.save_path = path;
    tools.backup();
    QVERIFY(settle(tools));
    // Taken before the restore so that the persons already on the target are not counted as
    // written. The file's codes start at 2001, past the target's 1002, so that writing a person
    // adds one.
    const int before = target.users().size();

    // Each batch ends with a refresh: slow enough to press cancel while the first is written.
    target.set_command_delay_ms(movra::sim::cmd::REFRESHDATA, 300);
    tools.devices()->setCurrentIndex(1);
    tools.open_path = path;
    tools.restore();
    const QString total = movra::persian_count(count);
    // Waiting for the writing step makes sure the question has been answered and the cancel
    // reaches the writing itself, not the reading of the file.
    QTRY_VERIFY_WITH_TIMEOUT(tools.progress()->step_label->text() == QStringLiteral("نوشتن پرسنل روی دستگاه"), 10000);
    tools.progress()->cancel_button->click();
    QVERIFY(settle(tools));
    const int written = target.users().size() - before;
    // Where the cancel lands depends on timing, so no exact number is expected. None, one or two
    // whole batches are all correct; the full count means the cancel was ignored, and a remainder
    // means a batch was cut.
    QVERIFY2(written >= 0 && written < count && written % movra::ZKConnection::BULK_SAVE_USERS == 0,
             qPrintable(QString::number(written)));
    // The message is built from the number counted on the terminal, so a report that differs from
    // what was really written fails here.
    QCOMPARE(
        tools.output()->toPlainText(),
        QStringLiteral("بازیابی لغو شد؛ %1 از %2 پرسنل روی دستگاه نوشته شد").arg(movra::persian_count(written), total));
    QVERIFY(tools.warnings.isEmpty());
    QVERIFY(target.device_enabled());
    QTRY_COMPARE_WITH_TIMEOUT(target.session_count(), 0, 30000);
}

// Goes through the ways a restore is turned down. An unreadable, missing or oversized file is
// refused before any question; a readable file of the wrong version is refused only after the user
// has agreed.
void WorkspaceTools::restore_refusals()
{
    Rig rig;
    auto &target = rig.add_terminal(target_fixture(), QStringLiteral("اول"), "SIMA");
    ToolsTab &tools = rig.make_tools();

    const QString broken = rig.dir.filePath(QStringLiteral("broken.json"));
    movra::write_file_whole(broken, "{ not json");
    tools.open_path = broken;
    tools.restore();
    QVERIFY(settle(tools));
    QCOMPARE(tools.warnings.size(), 1);
    QVERIFY(!tools.warnings[0].text.isEmpty());
    QVERIFY(tools.questions.isEmpty()); // no question for an unreadable file
    QVERIFY(tools.workers().isEmpty());

    tools.open_path = rig.dir.filePath(QStringLiteral("missing.json"));
    tools.restore();
    QVERIFY(settle(tools));
    QCOMPARE(tools.warnings.size(), 2);
    QVERIFY(tools.questions.isEmpty());

    // A file beyond the size bound is refused unread (a sparse file: no disk is filled).
    const QString huge = rig.dir.filePath(QStringLiteral("huge.json"));
    {
        QFile f(huge);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte past the limit, so the boundary itself is tested and not just some very large
        // size.
        QVERIFY(f.resize(movra::backup_file_limit + 1));
    }
    tools.open_path = huge;
    tools.restore();
    QVERIFY(settle(tools));
    QCOMPARE(tools.warnings.size(), 3);
    QVERIFY2(tools.warnings[2].text.contains(QStringLiteral("بزرگتر از ۲۵۶ مگابایت")),
             qPrintable(tools.warnings[2].text));
    QVERIFY(tools.questions.isEmpty());

    // This file is valid JSON and lists a person, so it passes the reading stage and the question
    // is asked. Only its version stands in the way.
    const QString newer = rig.dir.filePath(QStringLiteral("v2.json"));
    movra::write_file_whole(newer, movra::workspace_form(Json{{"format", "movra-bridge-backup"},
                                                              {"version", 2},
                                                              {"users", Json::array({user_json(3, "3", "x")})}}));
    tools.open_path = newer;
    tools.answer = false;
    tools.restore();
    QVERIFY(settle(tools));
    // One question in all, which also confirms that none of the three earlier files led to one.
    QCOMPARE(tools.questions.size(), 1);
    QVERIFY(tools.workers().isEmpty()); // declined: nothing runs
    tools.answer = true;
    tools.restore();
    QVERIFY(settle(tools));
    QCOMPARE(tools.warning_texts().last(), QStringLiteral("فرمت نسخه پشتیبان معتبر نیست"));
    // The person with code 3 from the refused file must not have reached the terminal, so the
    // version check has to come before the first write.
    QCOMPARE(target.users().size(), 2);
}

void WorkspaceTools::transfer()
{
    Rig rig;
    auto &source = rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    ToolsTab &tools = rig.make_tools();
    tools.transfer_all();
    // With a single terminal there is nowhere to transfer to, so the page warns instead of
    // offering an empty list.
    QCOMPARE(tools.warning_texts(), QStringList{QStringLiteral("ابتدا دستگاه مقصد را در مدیریت دستگاهها اضافه کنید")});

    auto &target = rig.add_terminal(target_fixture(), QStringLiteral("دوم"), "SIMB");
    // The page was made when only one terminal existed; its list has to be refreshed before the
    // second can be used.
    tools.refresh_devices();
    tools.transfer_all();
    QVERIFY(settle(tools));
    // The source itself is not among the choices: with two terminals, exactly one is offered.
    QCOMPARE(tools.offered_items.last(),
             QStringList{QStringLiteral("دوم — \u2066127.0.0.1:%1\u2069").arg(target.port())});
    QCOMPARE(tools.questions.last().text,
             QStringLiteral("تمام پرسنل و اثرانگشتها به دستگاه مقصد منتقل شوند؟ افراد همکد بهروز میشوند. ابتدا از مقصد "
                            "پشتیبان بگیرید."));
    // Merged by code as in a restore: 1002 exists on both terminals, so the target's two persons
    // become three, not four.
    QCOMPARE(target.users().size(), 3);
    QCOMPARE(source.users().size(), 2); // nothing removed from the source

    // One person, from the profile: refused once the uid holds someone else on the source.
    PersonnelTab &personnel = rig.make_personnel();
    QVERIFY(settle(personnel));
    personnel.open_profile_row(0);
    QVERIFY(settle(personnel));
    auto moved = source.users()[0];
    // Same uid, different code: the terminal now has 7777 where the open profile still shows 1001.
    // The transfer has to compare the code as well as the uid, or it would copy another person
    // under this one's name.
    moved.user_id = QStringLiteral("7777");
    source.add_user(moved);
    personnel.transfer_person();
    QVERIFY(settle(personnel));
    QCOMPARE(
        personnel.questions.last().text,
        QStringLiteral("علی رضایی (1001) و اثرانگشتهای او به دستگاه مقصد منتقل شوند؟ افراد همکد بهروز میشوند. ابتدا "
                       "از مقصد پشتیبان بگیرید."));
    QCOMPARE(personnel.warning_texts().last(), QStringLiteral("هویت پرسنل تغییر کرده است؛ فهرست را تازه کنید"));
}

void WorkspaceTools::information_window()
{
    Rig rig;
    auto &sim = rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    ToolsTab &tools = rig.make_tools();
    tools.info();
    QVERIFY(tools.info_view());
    // A guarded pointer: it becomes null if Qt deletes the window, where a plain pointer would be
    // left dangling.
    QPointer<movra::DeviceInfoView> view = tools.info_view();
    QCOMPARE(view->status->text(), QStringLiteral("در حال دریافت اطلاعات دستگاه…"));
    QVERIFY(!view->copy_button->isEnabled());
    QVERIFY(settle(tools));
    QCOMPARE(view->status->text(),
             QStringLiteral("اطلاعات دریافت شد. مقادیر نامشخص ممکن است توسط این مدل پشتیبانی نشوند."));
    QCOMPARE(view->values["users"]->text(), QStringLiteral("۲"));
    QCOMPARE(view->device_label->text(), QStringLiteral("اول  ·  \u2066127.0.0.1:%1\u2069").arg(sim.port()));
    QStringList labels;
    for (int r = 0; r < view->table->rowCount(); ++r)
        labels << view->table->item(r, 0)->text();
    QVERIFY(labels.contains(QStringLiteral("شماره سریال")));
    QVERIFY(labels.contains(QStringLiteral("توضیحات ظرفیت")));
    // One table row for each key the terminal returned, so a value that the page has no special
    // handling for is still listed.
    QCOMPARE(labels.size(), int(view->data.size()));
    QVERIFY(view->copy_button->isEnabled());
    view->copy_data();
    const Json copied = movra::parse_json(QApplication::clipboard()->text().toUtf8());
    QCOMPARE(copied["serial"].get<std::string>(), std::string("SIMA"));

    // Busy: warning, no new window.
    std::atomic<bool> release{false};
    tools.task([&] {
        while (!release)
            QThread::msleep(5);
        return QString();
    });
    tools.info();
    release = true;
    QCOMPARE(tools.warnings.last().text, QStringLiteral("ابتدا عملیات جاری یا نمایش زنده را متوقف کنید."));
    QCOMPARE(tools.info_view(), view.data());
    QVERIFY(settle(tools));

    // A map without the count keys: the cards read "نامشخص".
    view->show_data(Json{{"serial", "X"}, {"users", nullptr}});
    QCOMPARE(view->values["users"]->text(), QStringLiteral("نامشخص"));
    QCOMPARE(view->values["records"]->text(), QStringLiteral("نامشخص"));
    QCOMPARE(view->table->rowCount(), 2);
    QCOMPARE(view->table->item(1, 1)->text(), QStringLiteral("نامشخص"));

    // Numbers in Persian digits, flags as بله / خیر, the clock as a Jalali time; identifiers
    // as the terminal gives them. The copy keeps the terminal's own values.
    view->show_data(Json{{"serial", "SN-12"},
                         {"records", 1234},
                         {"face_enabled", "1"},
                         {"extend_format", "0"},
                         {"legacy_compatibility", true},
                         {"lock_state", "0"},
                         {"pin_width", "9"},
                         {"time", "2025-03-21 08:05:00"},
                         {"mac", "00:17:61:10:20:01"}});
    QStringList shown;
    for (int r = 0; r < view->table->rowCount(); ++r)
        shown << view->table->item(r, 1)->text();
    // How a value is shown depends on its key, not on the value alone: "0" reads as no for
    // extend_format but as closed for lock_state, and "9" is a number for pin_width. The serial
    // and the MAC address keep their Latin digits, so that they can be compared with the
    // terminal's own.
    QCOMPARE(shown, (QStringList{QStringLiteral("SN-12"), QStringLiteral("۱۲۳۴"), QStringLiteral("بله"),
                                 QStringLiteral("خیر"), QStringLiteral("بله"), QStringLiteral("بسته"),
                                 QStringLiteral("۹"), movra::jalali_timestamp(QStringLiteral("2025-03-21 08:05:00")),
                                 QStringLiteral("00:17:61:10:20:01")}));
    QCOMPARE(view->values["records"]->text(), QStringLiteral("۱۲۳۴"));
    view->copy_data();
    QCOMPARE(movra::parse_json(QApplication::clipboard()->text().toUtf8())["face_enabled"].get<std::string>(),
             std::string("1"));

    // A terminal that cannot be reached: the window says so, no message box.
    sim.stop();
    // The busy case above left a warning, which would make the later check for an empty list fail.
    tools.warnings.clear();
    tools.info();
    QVERIFY(settle(tools));
    // Read through the page again, not through the earlier pointer, since asking anew may have
    // opened another window. The error text after the prefix varies with the platform, so only the
    // start is compared.
    QVERIFY(tools.info_view()->status->text().startsWith(QStringLiteral("دریافت اطلاعات ناموفق بود: ")));
    QVERIFY(tools.warnings.isEmpty());
    QVERIFY(rig.log.last().startsWith(QStringLiteral("❌ ")));
}

void WorkspaceTools::attendance_export()
{
    Rig rig;
    rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    ToolsTab &tools = rig.make_tools();
    tools.save_path = rig.dir.filePath(QStringLiteral("attendance.json"));
    tools.attendance();
    QVERIFY(settle(tools));
    QCOMPARE(tools.file_prompts.last().title, QStringLiteral("خروجی تردد"));
    QCOMPARE(tools.file_prompts.last().text, QStringLiteral("attendance.xlsx"));
    // The suffix of the chosen file decides the format: the suggested name ends in xlsx, but a
    // json path gives a plain list of punches.
    const Json list = movra::read_json_file(tools.save_path);
    QVERIFY(list.is_array());
    QCOMPARE(int(list.size()), 1);
    QCOMPARE(list[0]["timestamp"].get<std::string>(), std::string("2024-03-01 08:00:00"));
    // The punch in the fixture has no such field; the export adds the terminal's name, so that a
    // file still shows where its rows came from.
    QCOMPARE(list[0]["device_name"].get<std::string>(), std::string("اول"));

    // A folder that does not exist: the failure is reported, not a success.
    tools.save_path = rig.dir.filePath(QStringLiteral("no/such/folder/a.json"));
    tools.attendance();
    QVERIFY(settle(tools));
    QCOMPARE(tools.warnings.size(), 1);
    QVERIFY(!tools.output()->toPlainText().contains(QStringLiteral("no/such")));
}

void WorkspaceTools::attendance_export_to_sheet_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("excel") << QStringLiteral("attendance.xlsx");
    // An upper-case suffix must still produce a workbook, since users can type the name
    // themselves.
    QTest::newRow("excel, upper-case suffix") << QStringLiteral("attendance.XLSX");
    QTest::newRow("csv") << QStringLiteral("attendance.csv");
}

void WorkspaceTools::attendance_export_to_sheet()
{
    QFETCH(QString, file);
    Rig rig;
    rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    ToolsTab &tools = rig.make_tools();
    tools.save_path = rig.dir.filePath(file);
    tools.attendance();
    QVERIFY(settle(tools));
    QVERIFY2(tools.warnings.isEmpty(), qPrintable(tools.warnings.isEmpty() ? QString() : tools.warnings[0].text));
    QCOMPARE(tools.output()->toPlainText(), QStringLiteral("فایل ذخیره شد: ") + QChar(0x2066)
                                                + QDir::toNativeSeparators(tools.save_path) + QChar(0x2069)
                                                + QStringLiteral(" (۱ تردد)"));
    // The row as a spreadsheet shows it: the name from the terminal's personnel list.
    const QStringList expected{"1001",      "علی رضایی", "۱۴۰۲/۱۲/۱۱", "08:00:00", "2024-03-01",
                               "اثر انگشت", "ورود",      "اول",        "SIMA"};
    if (file.endsWith(QStringLiteral("csv"))) {
        QFile csv(tools.save_path);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        // Unlike the JSON backup, the CSV starts with the UTF-8 byte order mark, by which
        // spreadsheet programs recognise the encoding. Its three bytes are cut off before
        // decoding, otherwise they would stick to the first header.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // Splitting at plain commas works only because no expected value contains a comma, which
        // would need quoting. Keep that in mind when changing the fixture's names.
        QCOMPARE(lines[1].split(QLatin1Char(',')), expected);
        return;
    }
    XlsxReader book(tools.save_path);
    const char *columns = "ABCDEFGHI";
    // Nine columns, A to I, compared with the shared header list, so an added or moved column
    // shows up here first.
    for (int c = 0; c < 9; ++c)
        QCOMPARE(book.cell(QString(QChar::fromLatin1(columns[c])) + "1").value, movra::attendance_export_headers()[c]);
    QCOMPARE(book.cell("A2").value, expected[0]);
    QCOMPARE(book.cell("B2").value, expected[1]);
    QCOMPARE(book.cell("C2").value, expected[2]);
    QCOMPARE(book.cell("H2").value, expected[7]);
    QCOMPARE(book.cell("I2").value, expected[8]);
    // The Gregorian date is a real date cell: a number of days, not text.
    QVERIFY(book.cell("E2").type.isEmpty());
    // Spreadsheets count days from 1899-12-30. For 2024-03-01 the cell holds 45352, and adding
    // that many days to the start gives the date back.
    QCOMPARE(QDate(1899, 12, 30).addDays(book.cell("E2").value.toDouble()), QDate(2024, 3, 1));
}

void WorkspaceTools::attendance_sheet_without_the_personnel_list()
{
    Rig rig;
    auto &sim = rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    // The log reads (the first buffered read) but the personnel list (the second) does not:
    // the sheet keeps the codes and says why the names are missing.
    sim.set_refused_nth(movra::sim::cmd::PREPARE_BUFFER, 2);
    // Uses the service directly, without a page, so the returned text can be checked as it comes
    // from the export.
    movra::DeviceService svc(rig.config["devices"][0], rig.config, 3);
    const QString path = rig.dir.filePath(QStringLiteral("attendance.csv"));
    const QString text = movra::export_attendance_table(svc, path, {}, {});
    QVERIFY2(text.contains(QStringLiteral(" (۱ تردد)\nنام پرسنل خوانده نشد: ")), qPrintable(text));
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll().mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // The code stays in its column and the name is an empty field, not a missing one, so the
    // columns after it keep their places.
    QCOMPARE(lines[1].split(QLatin1Char(',')).mid(0, 2), (QStringList{QStringLiteral("1001"), QString()}));
}

void WorkspaceTools::commands()
{
    Rig rig;
    auto &sim = rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    PersonnelTab &personnel = rig.make_personnel();
    // The personnel list must be loaded before the commands start. The last one, clear_data, has
    // to make this page drop what it holds.
    QVERIFY(settle(personnel));
    ToolsTab &tools = rig.make_tools();

    // test_voice 0: no question.
    tools.operation()->setCurrentIndex(index_of(tools.operation(), "test_voice"));
    // Prepared answers for the number prompts, used up in order; nullopt stands for a cancelled
    // prompt.
    tools.integers = {0};
    tools.command();
    QVERIFY(settle(tools));
    QVERIFY(tools.questions.isEmpty());
    QCOMPARE(sim.command_count(TESTVOICE), 1);
    QCOMPARE(tools.output()->toPlainText(), QStringLiteral("عملیات انجام شد"));

    // unlock: declined sends nothing; cancelled parameter asks nothing.
    tools.operation()->setCurrentIndex(index_of(tools.operation(), "unlock"));
    tools.integers = {std::nullopt};
    tools.command();
    QVERIFY(tools.questions.isEmpty());
    tools.answer = false;
    tools.integers = {60};
    tools.command();
    QCOMPARE(tools.questions.last().text, QStringLiteral("باز کردن درب برای اول اجرا شود؟"));
    QVERIFY(tools.workers().isEmpty());
    QCOMPARE(sim.command_count(UNLOCK), 0);
    tools.answer = true;
    tools.integers = {1};
    tools.command();
    QVERIFY(settle(tools));
    // Exactly one, after three attempts: the cancelled and the declined one must not have sent
    // anything.
    QCOMPARE(sim.command_count(UNLOCK), 1);

    // write_lcd line 0 with a text.
    tools.operation()->setCurrentIndex(index_of(tools.operation(), "write_lcd"));
    tools.integers = {0};
    tools.texts = {QStringLiteral("Hello")};
    tools.command();
    QVERIFY(settle(tools));
    QCOMPARE(sim.lcd_lines().value(0), QStringLiteral("Hello"));

    // clear_data: the question warns, both pages' lists of this terminal are cleared.
    tools.operation()->setCurrentIndex(index_of(tools.operation(), "clear_data"));
    tools.command();
    QVERIFY(settle(tools));
    QCOMPARE(tools.questions.last().text,
             QStringLiteral("حذف تمام دادههای دستگاه برای اول اجرا شود؟\nحذف برگشتپذیر نیست؛ ابتدا پشتیبان بگیرید."));
    QVERIFY2(tools.warnings.isEmpty(), qPrintable(tools.warning_texts().join(" | ")));
    QVERIFY(sim.users().isEmpty());
    QVERIFY(settle(personnel));
    // Nobody asks the personnel page to read here. It does so after clear_data, and the text with
    // zero persons shows that this is a fresh reading and not merely an emptied table.
    QCOMPARE(personnel.table()->rowCount(), 0);
    QCOMPARE(personnel.output()->toPlainText(), QStringLiteral("۰ پرسنل دریافت شد"));
}

void WorkspaceTools::live_capture_shows_punches_and_stops_at_shutdown()
{
    Rig rig;
    auto &sim = rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    ToolsTab &tools = rig.make_tools();

    // The live button does nothing while a task runs.
    std::atomic<bool> release{false};
    QVERIFY(tools.task([&] {
        while (!release)
            QThread::msleep(5);
        return QString();
    }));
    tools.toggle_live();
    // Checks both the capture and its window, since an empty window left behind by a refused start
    // would mislead the user.
    QVERIFY(!tools.live_feed()->running() && !tools.live_view());
    release = true;
    QVERIFY(settle(tools));
    tools.output()->clear();

    tools.toggle_live();
    QVERIFY(tools.live_feed()->running());
    QVERIFY(tools.live_view());
    QCOMPARE(tools.button("live_button")->text(), QStringLiteral("باز کردن نمایش زنده"));
    QVERIFY(tools.button("live_button")->isEnabled());
    QVERIFY(!tools.button("backup_button")->isEnabled());
    QVERIFY(!tools.devices()->isEnabled());
    // The capture connects on its own thread. A punch injected before it listens would reach
    // nobody, so the test waits for the listener first.
    QTRY_COMPARE_WITH_TIMEOUT(sim.event_listener_count(), 1, 30000);
    QCOMPARE(tools.live_view()->status->text(), QStringLiteral("در حال اتصال؛ منتظر دریافت تردد از دستگاه…"));

    // While it runs: no task, and the button brings back the same window.
    QPointer<movra::LiveAttendanceView> view = tools.live_view();
    // task() returns false when it refuses to start, so callers can tell that nothing was begun.
    QVERIFY(!tools.task([] { return QString(); }));
    tools.toggle_live();
    QCOMPARE(tools.live_view(), view.data());

    // The capture holds the terminal: the personnel page waits for it, without a box.
    PersonnelTab &personnel = rig.make_personnel();
    QTRY_VERIFY_WITH_TIMEOUT(personnel.busy_retry()->isActive(), 30000);
    QVERIFY(personnel.warnings.isEmpty());
    QVERIFY(!personnel.loaded_device());

    movra::sim::SimPunch punch;
    punch.uid = 1;
    punch.user_id = QStringLiteral("1001");
    punch.time = QDateTime(QDate(2025, 3, 21), QTime(8, 5, 0));
    punch.status = 15;
    // The result is the number of listeners reached. One here means that a row missing below would
    // be the page's doing, not the simulator's.
    QCOMPARE(sim.inject_punch(punch), 1);
    QTRY_COMPARE_WITH_TIMEOUT(view->table->rowCount(), 1, 30000);
    QCOMPARE(view->table->item(0, 1)->text(), QStringLiteral("1001"));
    // The punch carries only a uid and a code, so the name has to come from the terminal's
    // personnel list.
    QCOMPARE(view->table->item(0, 2)->text(), QStringLiteral("علی رضایی"));
    QCOMPARE(view->table->item(0, 3)->text(), QStringLiteral("چهره"));
    QCOMPARE(view->table->item(0, 0)->text(), movra::jalali_timestamp(QStringLiteral("2025-03-21 08:05:00")));
    QCOMPARE(view->count_label->text(), QStringLiteral("1 تردد دریافت شد  ·  نمایش آخرین 1 رکورد"));
    QCOMPARE(view->status->text(), QStringLiteral("دریافت زنده فعال است؛ ترددهای جدید به جدول اضافه میشوند."));

    tools.shutdown();
    // Checked without waiting: shutdown() must not return while the capture thread runs. The
    // page's own running state is polled afterwards, as it may follow only once events are
    // processed.
    QVERIFY(tools.live_feed()->worker->isFinished());
    QTRY_VERIFY_WITH_TIMEOUT(!tools.live_feed()->running(), 30000);
    QCOMPARE(view->status->text(),
             QStringLiteral("نمایش زنده متوقف شد. رکوردهای دریافتشده در این پنجره باقی میمانند."));
    QCOMPARE(tools.button("live_button")->text(), QStringLiteral("نمایش زنده تردد"));
    QVERIFY(tools.button("backup_button")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(sim.event_listener_count(), 0, 30000);
    // Stopping the capture leaves the received rows in place, as the status text promises.
    QCOMPARE(view->table->rowCount(), 1);
    // The terminal is free again: the waiting personnel page reads its list.
    QTRY_COMPARE_WITH_TIMEOUT(personnel.table()->rowCount(), 2, 10000);
    QVERIFY(personnel.warnings.isEmpty());
}

void WorkspaceTools::live_capture_stops_from_its_window()
{
    Rig rig;
    auto &sim = rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    ToolsTab &tools = rig.make_tools();
    tools.toggle_live();
    QTRY_COMPARE_WITH_TIMEOUT(sim.event_listener_count(), 1, 30000);
    QPointer<movra::LiveAttendanceView> view = tools.live_view();
    view->close(); // closing asks the capture to stop
    QVERIFY(!view->stop_button->isEnabled());
    QCOMPARE(view->status->text(), QStringLiteral("در انتظار پایان دریافت و قطع اتصال…"));
    // The capture may already have ended by this point, depending on timing. Only if it is still
    // stopping does the button have an old window to bring back; otherwise pressing it would start
    // a new capture.
    if (tools.live_feed()->running()) { // still stopping: the button shows the same window again
        tools.toggle_live();
        QCOMPARE(tools.live_view(), view.data());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!tools.live_feed()->running(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sim.event_listener_count(), 0, 30000);
    QVERIFY(tools.button("live_button")->isEnabled());

    // A new press makes a new window and a new capture.
    tools.toggle_live();
    // If the first window has been deleted, the guarded pointer is null and the second part
    // accepts that. If it still exists, the new window must be a different one.
    QVERIFY(tools.live_view() != view.data() || !view);
    QTRY_COMPARE_WITH_TIMEOUT(sim.event_listener_count(), 1, 30000);
    tools.live_view()->request_stop();
    QTRY_VERIFY_WITH_TIMEOUT(!tools.live_feed()->running(), 10000);
}

// The demo's terminals punch on their own every few seconds, but only while a live view listens,
// so that every other read finds the log as the fixture left it.
void WorkspaceTools::demo_terminal_punches_while_watched()
{
    Rig rig;
    Json fixture = source_fixture();
    // One second between punches keeps the test short: two rows need about two seconds, well
    // within the limit below.
    fixture["live_punch_seconds"] = 1;
    auto &sim = rig.add_terminal(fixture, QStringLiteral("اول"), "SIMA");
    const int before = sim.attendance_count();
    ToolsTab &tools = rig.make_tools();
    tools.toggle_live();
    QTRY_COMPARE_WITH_TIMEOUT(sim.event_listener_count(), 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(tools.live_view()->table->rowCount() >= 2, 15000);
    // Read after two rows have appeared, so the log must have grown by at least as many. A punch
    // shown live also has to be in the terminal's log.
    QVERIFY(sim.attendance_count() >= before + 2);
    tools.live_view()->request_stop();
    QTRY_VERIFY_WITH_TIMEOUT(!tools.live_feed()->running(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(sim.event_listener_count(), 0, 30000);
}

void WorkspaceTools::live_capture_on_a_busy_terminal()
{
    Rig rig;
    rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    ToolsTab &tools = rig.make_tools();
    // Declared after the rig, so it is destroyed first and lets go of the terminal while the
    // simulator still exists.
    Holder holder(rig.config["devices"][0]);
    QTRY_VERIFY_WITH_TIMEOUT(holder.held(), 30000);
    tools.toggle_live();
    // Nothing asks the capture to stop: when the lock cannot be taken it has to end by itself and
    // report why in its window, without a message box.
    QTRY_VERIFY_WITH_TIMEOUT(!tools.live_feed()->running(), 30000);
    QCOMPARE(tools.live_view()->status->text(), QStringLiteral("دریافت متوقف شد: %1").arg(kBusyTerminal));
    QVERIFY(rig.log.contains(QStringLiteral("❌ دریافت زنده: ") + kBusyTerminal));
    QVERIFY(tools.warnings.isEmpty());
}

void WorkspaceTools::live_window_keeps_last_rows()
{
    movra::LiveAttendanceView view(Json{{"name", "x"}, {"ip", "127.0.0.1"}, {"port", 4370}});
    // Five more than the window keeps. The codes run from 0 to 1004, so a row's code tells
    // directly how many were dropped before it.
    for (int i = 0; i < movra::LiveAttendanceView::MAX_ROWS + 5; ++i)
        view.append_record(Json{{"user_id", std::to_string(i)}, {"timestamp", "2024-01-01 00:00:00"}, {"status", 99}});
    QCOMPARE(view.total, 1005);
    QCOMPARE(view.table->rowCount(), 1000);
    // Codes 0 to 4 were dropped, so the oldest row left is 5 and row 999 holds 1004. The total
    // still counts all 1005.
    QCOMPARE(view.table->item(0, 1)->text(), QStringLiteral("5"));
    // A status without a known meaning is shown as its number instead of being left blank.
    QCOMPARE(view.table->item(999, 3)->text(), QStringLiteral("99"));
    // Names that arrive after the rows fill the rows already shown.
    view.set_names({{QStringLiteral("1004"), QStringLiteral("Sara")}});
    QCOMPARE(view.table->item(999, 2)->text(), QStringLiteral("Sara"));
    // Row 998 holds code 1003, which the new names do not include; it must stay empty, not take
    // its neighbour's name.
    QCOMPARE(view.table->item(998, 2)->text(), QString());
    QCOMPARE(view.count_label->text(), QStringLiteral("1005 تردد دریافت شد  ·  نمایش آخرین 1000 رکورد"));
    view.finish(QStringLiteral("قطع شد"));
    QCOMPARE(view.status->text(), QStringLiteral("دریافت متوقف شد: قطع شد"));
    QVERIFY(!view.stop_button->isEnabled());
}

void WorkspaceTools::fingerprint_enrolment_and_deletion()
{
    Rig rig;
    auto &sim = rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    PersonnelTab &personnel = rig.make_personnel();
    QVERIFY(settle(personnel));
    personnel.open_profile_row(0);
    QVERIFY(settle(personnel));

    // Cancelling the choice enrols nothing; the choice offers only free slots.
    personnel.choose = [](const QStringList &) { return std::nullopt; };
    personnel.enroll();
    QVERIFY(settle(personnel));
    // Ten fingers less the one the fixture already has. Slot 0 is taken, so the first choice
    // offered is slot 1, and choosing the first item below enrols exactly that one.
    QCOMPARE(personnel.offered_items.last().size(), 9);
    QCOMPARE(personnel.offered_items.last().first(), QStringLiteral("انگشت حلقه چپ (شماره ۱)"));
    QVERIFY(personnel.questions.isEmpty());

    personnel.choose = [](const QStringList &items) { return std::optional<QString>(items.first()); };
    personnel.enroll();
    QVERIFY(settle(personnel));
    QCOMPARE(personnel.questions.last().text,
             QStringLiteral("آماده ثبت هستید؟ پس از شروع انگشت را طبق پیام دستگاه قرار دهید."));
    QVERIFY2(personnel.warnings.isEmpty(), qPrintable(personnel.warning_texts().join(" | ")));
    bool enrolled = false;
    for (const auto &t : sim.templates())
        enrolled |= t.uid == 1 && t.fid == 1;
    QVERIFY(enrolled);
    QCOMPARE(personnel.profile()->findChild<QTableWidget *>("finger_table")->rowCount(), 2); // read again
    QCOMPARE(personnel.profile()->findChild<QTableWidget *>("finger_table")->item(1, 1)->text(),
             QStringLiteral("انگشت حلقه چپ"));
    QCOMPARE(personnel.profile()->findChild<movra::HandsDrawing *>("hands")->enrolled(), (QSet<int>{0, 1}));
    QVERIFY(!rig.log.filter(QStringLiteral("✅ عملیات مدیریت دستگاه تکمیل شد: [اول] ")).isEmpty());
    // The delete button draws whole, 36 x 36, inside its row, with the sheet's item padding.
    personnel.setStyleSheet(movra::STYLE());
    // Reads the fingerprints again so that the table and its delete buttons are built with the
    // style sheet already in force.
    personnel.fingerprints();
    QVERIFY(settle(personnel));
    // The table is on the second tab. While another tab is in front its cells are not visible, and
    // the wait below would run out.
    personnel.profile()->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
    QWidget *cell = personnel.profile()->findChild<QTableWidget *>("finger_table")->cellWidget(0, 4);
    QVERIFY(cell);
    QTRY_VERIFY_WITH_TIMEOUT(cell->isVisible(), 30000);
    auto *bin = cell->findChild<QAbstractButton *>();
    QVERIFY(bin);
    QCOMPARE(bin->size(), QSize(36, 36));
    QVERIFY(cell->rect().contains(bin->geometry()));

    // The 0 fits both the first row and finger 0 at this point. Only finger 1, enrolled above, may
    // remain.
    personnel.delete_finger(0);
    QVERIFY(settle(personnel));
    QCOMPARE(personnel.questions.last().text, QStringLiteral("اثر انگشت شماره 0 حذف شود؟"));
    QCOMPARE(personnel.profile()->findChild<QTableWidget *>("finger_table")->rowCount(), 1);
    QCOMPARE(personnel.profile()->findChild<movra::HandsDrawing *>("hands")->enrolled(), QSet<int>{1});

    // Every slot in use: the information box, and nothing is enrolled.
    for (int fid = 0; fid <= 9; ++fid)
        sim.add_template({1, quint8(fid), 1, QByteArray(64, char('a' + fid))});
    const int questions = personnel.questions.size();
    personnel.enroll();
    QVERIFY(settle(personnel));
    QCOMPARE(personnel.infos.last().text,
             QStringLiteral("همه انگشتها قبلاً ثبت شدهاند. برای ثبت مجدد، ابتدا اثر انگشت موردنظر را حذف کنید."));
    QCOMPARE(personnel.questions.size(), questions);

    // The profile closed while the list was read: no choice is offered.
    const int offers = personnel.offered_items.size();
    // Slow replies keep the list reading while the next lines run. With no wait between enroll()
    // and device_changed(), the profile is gone before the answer arrives.
    sim.set_reply_delay_ms(100);
    personnel.enroll();
    personnel.device_changed();
    QVERIFY(settle(personnel));
    QCOMPARE(personnel.offered_items.size(), offers);
}

void WorkspaceTools::shutdown_waits_for_a_running_task()
{
    Rig rig;
    auto &sim = rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    PersonnelTab &personnel = rig.make_personnel(false);
    // Set before the page is shown, because showing it starts the first read, and that read has to
    // be still running at shutdown.
    sim.set_reply_delay_ms(100);
    personnel.show();
    QTRY_COMPARE_WITH_TIMEOUT(personnel.workers().size(), 1, 30000);
    // Taken before shutdown, since the page may empty its set of workers by then.
    movra::TaskWorker *running = *personnel.workers().begin();
    personnel.shutdown();
    // Checked at once, without processing events, so only a shutdown that really waits for the
    // thread can pass. The page can then be destroyed with no thread still using it.
    QVERIFY(running->isFinished());
}

// Opening the personnel page while another operation holds its terminal raises no box: the
// page says it waits, and reads the list once the terminal is free.
void WorkspaceTools::personnel_page_waits_for_a_busy_terminal()
{
    Rig rig;
    rig.add_terminal(source_fixture(), QStringLiteral("اول"), "SIMA");
    PersonnelTab &personnel = rig.make_personnel(false);
    // Held by pointer, so the terminal can be released in the middle of the test instead of at its
    // end.
    auto holder = std::make_unique<Holder>(rig.config["devices"][0]);
    QTRY_VERIFY_WITH_TIMEOUT(holder->held(), 30000);
    personnel.show();
    const QString waiting = QStringLiteral(
        "دستگاه مشغول عملیات دیگری است؛ فهرست پرسنل پس از پایان آن خودکار دریافت میشود.");
    QTRY_COMPARE_WITH_TIMEOUT(personnel.output()->toPlainText(), waiting, 30000);
    // Between attempts no worker stays behind. Waiting is left to a timer, so the page is not
    // locked in the meantime.
    QVERIFY(personnel.workers().isEmpty());
    QVERIFY(!personnel.loaded_device());
    QSignalSpy retries(personnel.busy_retry(), &QTimer::timeout);
    // Lets at least one retry happen while the terminal is still held. The text and the active
    // timer afterwards show that a failed retry plans the next one.
    QVERIFY(retries.wait(5000)); // a retry while the terminal stays busy finds it busy again
    QCOMPARE(personnel.output()->toPlainText(), waiting);
    QVERIFY(personnel.busy_retry()->isActive());
    QVERIFY2(personnel.warnings.isEmpty(), qPrintable(personnel.warning_texts().join(" | ")));

    // Returns only after the holding thread has ended, so the next retry can succeed. From here on
    // nothing but the timer prompts the page to read.
    holder.reset();
    QTRY_COMPARE_WITH_TIMEOUT(personnel.table()->rowCount(), 2, 10000);
    QVERIFY(settle(personnel));
    QCOMPARE(personnel.output()->toPlainText(), QStringLiteral("۲ پرسنل دریافت شد"));
    QVERIFY(personnel.warnings.isEmpty());
}

// The class is declared in this source file and not in a header, so the moc output has to be
// included here, after the class, for its meta-object code to be compiled.
MOVRA_TEST_MAIN(WorkspaceTools)
#include "test_workspace_tools.moc"
