// The lasting activity log (daily files on a real folder) and the log view's repetition rule.
#include "core/activity_log_file.h"
#include "core/log_deduper.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>

using namespace movra;

namespace {

// Missing, unreadable and empty files all give an empty list. A last line without CR LF gives a
// single marker entry, so a comparison with the expected lines fails and shows why.
QStringList file_lines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    if (bytes.isEmpty())
        return {};
    QString text = QString::fromUtf8(bytes);
    if (!text.endsWith(QStringLiteral("\r\n")))
        return {QStringLiteral("<no CR LF at the end>")};
    // Dropping the final CR LF before the split avoids an empty last entry: "a", CR LF, "b", CR LF
    // gives two entries, not three.
    text.chop(2);
    return text.split(QStringLiteral("\r\n"));
}

// Writes one old line at the path, replacing what was there. The folder must already exist, since
// QFile does not create it.
void touch(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("old\r\n");
}

} // namespace

// Each file test builds its log over its own temporary folder, and most hand it a clock as a
// lambda, so the day is chosen by the test. append() only queues a line for the writer's thread;
// flush() has to come before a test reads the file. The slots ending in _data supply the rows for
// the slot of the same name.
class ActivityLogTest : public QObject {
    Q_OBJECT
private slots:
    void lines_land_in_the_daily_file();
    void rotates_by_date_and_keeps_thirty_days();
    void redaction_data();
    void redaction();
    void secrets_never_reach_the_file();
    void lines_in_the_form_programs_read();
    void day_stops_at_its_cap_and_counts_what_it_left_out();
    void unwritable_folder_is_reported_once();
    void levels_data();
    void levels();
    void dedupe_data();
    void dedupe();
};

void ActivityLogTest::lines_land_in_the_daily_file()
{
    QTemporaryDir dir;
    const QString folder = log_folder(dir.path());
    // The file's name comes from this clock, not from the time written at the start of a line.
    const QDateTime now(QDate(2026, 12, 21), QTime(3, 12, 5));
    {
        // The inner block ends the log's life before the file is read again, which makes the
        // destructor write what is still queued.
        ActivityLogFile log(folder, [&] { return now; });
        log.append(QStringLiteral("[03:12:05] ✅ [درب اصلی] اتصال موفق"));
        log.append(QStringLiteral("[03:12:06] 📊 [درب اصلی] records=12"));
        log.flush();
        QCOMPARE(file_lines(folder + "/2026-12-21.log"),
                 QStringList({"[03:12:05] ✅ [درب اصلی] اتصال موفق", "[03:12:06] 📊 [درب اصلی] records=12"}));
        // Lines queued just before shutdown are written by the destructor.
        for (int i = 0; i < 500; ++i)
            log.append(QStringLiteral("line %1").arg(i));
    }
    const QStringList lines = file_lines(folder + "/2026-12-21.log");
    // The 2 lines flushed earlier plus the 500 from the loop, with none lost at shutdown; the last
    // one has i = 499.
    QCOMPARE(lines.size(), 502);
    QCOMPARE(lines.last(), QStringLiteral("line 499"));
    // A second run appends to the same day's file instead of replacing it.
    ActivityLogFile again(folder, [&] { return now; });
    again.append(QStringLiteral("after restart"));
    again.flush();
    QCOMPARE(file_lines(folder + "/2026-12-21.log").size(), 503);
}

void ActivityLogTest::rotates_by_date_and_keeps_thirty_days()
{
    QTemporaryDir dir;
    const QString folder = log_folder(dir.path());
    // touch() cannot create the folder, and the old files must be there before the log first
    // writes.
    QVERIFY(QDir().mkpath(folder));
    touch(folder + "/2026-11-21.log"); // 30 days before 12-21: removed once 12-21 is reached
    touch(folder + "/2026-11-22.log"); // 29 days before 12-21: kept (30 files with today's)
    touch(folder + "/2025-01-01.log");
    touch(folder + "/notes.log"); // not one of ours: left alone
    touch(folder + "/2026-01-01.txt");

    // Atomic, because the test moves the time while the log, which has a thread of its own, may be
    // asking for it. Both conversions use local time, so the date comes back the same in the
    // machine's time zone.
    std::atomic<qint64> now_ms{QDateTime(QDate(2026, 12, 20), QTime(23, 59, 59)).toMSecsSinceEpoch()};
    ActivityLogFile log(folder, [&] { return QDateTime::fromMSecsSinceEpoch(now_ms); });
    log.append(QStringLiteral("before midnight"));
    log.flush();
    // From 11-21 to 12-20 is 29 days, so this file still counts among the thirty; the one from the
    // year before is already gone after the first write.
    QVERIFY(QFile::exists(folder + "/2026-11-21.log"));
    QVERIFY(!QFile::exists(folder + "/2025-01-01.log"));

    // The same log object goes on past midnight, so the new file and the removal of old ones
    // cannot depend on a restart. 00:00:00 already belongs to the new day.
    now_ms = QDateTime(QDate(2026, 12, 21), QTime(0, 0, 0)).toMSecsSinceEpoch();
    log.append(QStringLiteral("after midnight"));
    log.flush();
    QCOMPARE(file_lines(folder + "/2026-12-20.log"), QStringList{"before midnight"});
    QCOMPARE(file_lines(folder + "/2026-12-21.log"), QStringList{"after midnight"});
    QVERIFY(!QFile::exists(folder + "/2026-11-21.log"));
    QVERIFY(QFile::exists(folder + "/2026-11-22.log"));
    QVERIFY(QFile::exists(folder + "/notes.log"));
    QVERIFY(QFile::exists(folder + "/2026-01-01.txt"));
}

// The token is replaced wherever it occurs, a key only where it stands as a number of its own. The
// rows mostly probe where such a number begins and ends.
void ActivityLogTest::redaction_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("expected");
    QTest::newRow("token anywhere") << "❌ خطای سرور: invalid token tok-9f8e7d (tok-9f8e7d)"
                                    << "tok-9f8e7d" << QStringList() << "❌ خطای سرور: invalid token *** (***)";
    QTest::newRow("key as a whole number") << "[درب] password=4321, key 4321."
                                           << "" << QStringList{"4321"} << "[درب] password=***, key ***.";
    // 4321 sits inside 143210, and 43 occurs as the last part of an address, at the start of 4370
    // and before ".1". Replacing any of them would spoil figures a reader needs.
    QTest::newRow("key inside a longer number or an address is kept")
        << "records=143210 at 10.0.0.43:4370, v43.1"
        << "" << QStringList{"4321", "43"} << "records=143210 at 10.0.0.43:4370, v43.1";
    // A full stop ends the number when no digit follows it, unlike the "43.1" of the row above.
    QTest::newRow("key before a full stop and after a colon") << "key:43. end 43"
                                                              << "" << QStringList{"43"} << "key:***. end ***";
    // The Persian digit directly before 4321 makes it part of a longer number, so digits of other
    // scripts count as digits too.
    QTest::newRow("key in Persian digits context") << "کلید ۱4321"
                                                   << "" << QStringList{"4321"} << "کلید ۱4321";
    // Neither "0" nor an empty key is looked for; otherwise each plain zero in a line would turn
    // into asterisks.
    QTest::newRow("key 0 means no key") << "records=0"
                                        << "" << QStringList{"0", ""} << "records=0";
    // An empty token and an empty key list must leave the line exactly as it is.
    QTest::newRow("nothing configured") << "✅ همگامسازی تکمیل شد"
                                        << "" << QStringList() << "✅ همگامسازی تکمیل شد";
}

void ActivityLogTest::redaction()
{
    QFETCH(QString, line);
    QFETCH(QString, token);
    QFETCH(QStringList, keys);
    QFETCH(QString, expected);
    QCOMPARE(redact_secrets(line, token, keys), expected);
}

void ActivityLogTest::secrets_never_reach_the_file()
{
    QTemporaryDir dir;
    const QString folder = log_folder(dir.path());
    const QDateTime now(QDate(2026, 12, 21), QTime(9, 0));
    ActivityLogFile log(folder, [&] { return now; });
    // Set before the first append, so both lines below are queued with the token and the key
    // already known.
    log.set_secrets(QStringLiteral("secret-token-123"), {QStringLiteral("777")});
    log.append(QStringLiteral("❌ خطا در ارسال: header token: secret-token-123"));
    log.append(QStringLiteral("⚠️ [A] key 777 refused"));
    log.flush();
    QFile f(log.file_for(now.date()));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The raw bytes are searched, so a leftover in any part of the file would be found.
    const QByteArray bytes = f.readAll();
    QVERIFY(!bytes.contains("secret-token"));
    QVERIFY(!bytes.contains("777"));
    // Shows that the line did arrive with its token replaced; the two checks above would also pass
    // on an empty file.
    QVERIFY(bytes.contains("header token: ***"));
}

// ASCII digits, outside controls visible, further lines of a message indented: no text inside a
// message starts a line of its own or turns the line around.
void ActivityLogTest::lines_in_the_form_programs_read()
{
    QTemporaryDir dir;
    const QString folder = log_folder(dir.path());
    const QDateTime now(QDate(2026, 12, 21), QTime(9, 0));
    ActivityLogFile log(folder, [&] { return now; });
    log.append(QStringLiteral("[09:00:00] ✅ ارسال موفق ۴۰۰ رکورد برای ۱۲ کاربر"));
    // The line feed splits the message; the carriage return before it stays on the first part as a
    // visible mark. The "x" after the zero character shows that the text is not cut off there.
    log.append(QStringLiteral("[09:00:01] ❌ خطا: ok\r\n[23:00:00] ✅ ارسال موفق \u202Edeliaf") + QChar(0) + "x");
    // 11 characters of time and 5000 letters make 5011, which must come out as exactly line_chars.
    log.append(QStringLiteral("[09:00:02] ") + QString(5000, QLatin1Char('a')));
    log.flush();
    const QStringList lines = file_lines(log.file_for(now.date()));
    // Three messages give four lines, because the second one contains a line feed.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("[09:00:00] ✅ ارسال موفق 400 رکورد برای 12 کاربر"));
    QCOMPARE(lines[1], QStringLiteral("[09:00:01] ❌ خطا: ok<U+000D>"));
    QCOMPARE(lines[2], QStringLiteral("    [23:00:00] ✅ ارسال موفق <U+202E>deliaf<U+0000>x"));
    QCOMPARE(lines[3].size(), ActivityLogFile::line_chars);
}

void ActivityLogTest::day_stops_at_its_cap_and_counts_what_it_left_out()
{
    QTemporaryDir dir;
    const QString folder = log_folder(dir.path());
    QDateTime now(QDate(2026, 12, 21), QTime(9, 0));
    const QString line = QString(98, QLatin1Char('x')); // 100 bytes with CR LF
    // Ten lines of 100 bytes fill this cap exactly, so the eleventh is the first to be left out.
    const qint64 cap = 1000;
    {
        ActivityLogFile log(
            folder, [&] { return now; }, nullptr, cap);
        for (int i = 0; i < 25; ++i) {
            log.append(line);
            if (i % 7 == 0)
                log.flush(); // the count goes on over several writes
        }
        log.flush();
        const QStringList lines = file_lines(log.file_for(now.date()));
        // Ten full lines and one closing line that holds the count. That line is written in
        // addition to the cap.
        QCOMPARE(lines.size(), 11);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(lines[i], line);
        // 25 lines offered less 10 written gives 15. The flushes at i = 0, 7, 14 and 21 must leave
        // one such line with the total, not one for each write.
        QCOMPARE(lines[10], QStringLiteral("[09:00:00] ⚠️ گزارش این روز به سقف 1 مگابایت رسید؛ 15 خط پس از آن در این "
                                           "فایل نوشته نشد"));
    }
    // After a restart the same day goes on counting on that line; the next day starts afresh.
    {
        // The restart comes a minute later, so the time on the closing line tells whether that
        // line was kept or made anew.
        now = now.addSecs(60);
        ActivityLogFile log(
            folder, [&] { return now; }, nullptr, cap);
        log.append(line);
        log.append(line);
        log.flush();
        QStringList lines = file_lines(log.file_for(now.date()));
        QCOMPARE(lines.size(), 11);
        // 15 from the first run and 2 from this one. The new log can know the 15 only from the
        // file.
        QVERIFY2(lines[10].contains(QStringLiteral(" 17 خط ")), qPrintable(lines[10]));
        // The time stays that of the moment the cap was reached, not 09:01.
        QVERIFY(lines[10].startsWith(QStringLiteral("[09:00:00] ")));
        now = now.addDays(1);
        log.append(QStringLiteral("next day"));
        log.flush();
        QCOMPARE(file_lines(log.file_for(now.date())), QStringList{QStringLiteral("next day")});
    }
}

void ActivityLogTest::unwritable_folder_is_reported_once()
{
    QTemporaryDir dir;
    // A file where the folder should be: nothing can be written, and nothing crashes.
    const QString folder = log_folder(dir.path());
    // An ordinary file now occupies the folder's path, so the folder cannot be created.
    touch(folder);
    ActivityLogFile log(folder);
    // The spy has to be connected before the first append, or the report could be sent before it
    // listens.
    QSignalSpy failed(&log, &ActivityLogFile::write_failed);
    log.append(QStringLiteral("one"));
    QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 30000); // sent from the writer's thread
    log.append(QStringLiteral("two"));
    // The second line fails as well. Waiting for it and then handling pending events gives a
    // second report the chance to arrive before the count is checked.
    log.flush();
    QCoreApplication::processEvents();
    QCOMPARE(failed.count(), 1);
    QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("نوشتن فایل گزارش")));
}

// The level follows from the sign that opens the message, after an optional time in brackets; a
// warning sign further on does not count.
void ActivityLogTest::levels_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("level");
    QTest::newRow("warning") << "⚠️ [A] درخواست سرور: x" << int(LogLevel::warning);
    QTest::newRow("failure with time") << "[10:00:01] ❌ [A] خطا: x" << int(LogLevel::error);
    QTest::newRow("success") << "✅ همگامسازی تکمیل شد" << int(LogLevel::info);
    QTest::newRow("sign not at the start") << "🔄 شروع ⚠️" << int(LogLevel::info);
}

void ActivityLogTest::levels()
{
    QFETCH(QString, message);
    QFETCH(int, level);
    QCOMPARE(int(log_level(message)), level);
}

// Repeats are joined only for warnings and failures that name a terminal in brackets. Two messages
// are the same line when they match apart from their numbers and a leading time.
void ActivityLogTest::dedupe_data()
{
    // Each row: the messages offered, their minutes after 09:00, and the expected answers
    // ("n<id>" a new line, "u<id>x<count>" an update of an earlier line).
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QList<int>>("minutes");
    QTest::addColumn<QStringList>("expected");
    const QString a =
        "⚠️ [درب اصلی] درخواست سرور: اتصال ناموفق پس از 30 ثانیه";
    QTest::newRow("repeat within the hour counts")
        << QStringList{a, a, a} << QList<int>{0, 1, 59} << QStringList{"n1", "u1x2", "u1x3"};
    QTest::newRow("an hour after the first line starts a new one")
        << QStringList{a, a, a} << QList<int>{0, 30, 60} << QStringList{"n1", "u1x2", "n2"};
    // 15 in ASCII digits and 60 in Persian digits are both disregarded, so the texts match.
    QTest::newRow("numbers differ, same line")
        << QStringList{"❌ [A] خطا: timeout after 15 s", "❌ [A] خطا: timeout after ۶۰ s"} << QList<int>{0, 1}
        << QStringList{"n1", "u1x2"};
    // A line for B in between does not end the count for A.
    QTest::newRow("another terminal is another line") << QStringList{"⚠️ [A] x", "⚠️ [B] x", "⚠️ [A] x"}
                                                      << QList<int>{0, 1, 2} << QStringList{"n1", "n2", "u1x2"};
    QTest::newRow("another text is another line")
        << QStringList{"⚠️ [A] x", "⚠️ [A] y"} << QList<int>{0, 1} << QStringList{"n1", "n2"};
    QTest::newRow("lines without a terminal always show")
        << QStringList{"⚠️ هیچ دستگاه فعالی وجود ندارد",
                       "⚠️ هیچ دستگاه فعالی وجود ندارد"}
        << QList<int>{0, 1} << QStringList{"n1", "n2"};
    QTest::newRow("information repeats always show")
        << QStringList{"✅ [A] اتصال موفق", "✅ [A] اتصال موفق"} << QList<int>{0, 1} << QStringList{"n1", "n2"};
    QTest::newRow("the window's time prefix is disregarded")
        << QStringList{"[09:00:00] ⚠️ [A] x", "[09:00:30] ⚠️ [A] x"} << QList<int>{0, 1}
        << QStringList{"n1", "u1x2"};
    QTest::newRow("ids keep counting across kept lines")
        << QStringList{"✅ [A] ok", "⚠️ [A] x", "✅ [A] ok", "⚠️ [A] x"} << QList<int>{0, 1, 2, 3}
        << QStringList{"n1", "n2", "n3", "u2x2"};
}

void ActivityLogTest::dedupe()
{
    QFETCH(QStringList, messages);
    QFETCH(QList<int>, minutes);
    QFETCH(QStringList, expected);
    // A new deduper for each row, so ids start at 1 again.
    LogDeduper deduper;
    const QDateTime start(QDate(2026, 12, 21), QTime(9, 0));
    QStringList answers;
    for (int i = 0; i < messages.size(); ++i) {
        const LogDedupe d = deduper.offer(start.addSecs(60 * minutes[i]), messages[i]);
        // The count is compared only for updates; for a new line the id is enough.
        answers << (d.show_new ? QStringLiteral("n%1").arg(d.line_id)
                               : QStringLiteral("u%1x%2").arg(d.line_id).arg(d.count));
    }
    QCOMPARE(answers, expected);
}

MOVRA_TEST_GUILESS_MAIN(ActivityLogTest)
#include "test_activity_log.moc"
