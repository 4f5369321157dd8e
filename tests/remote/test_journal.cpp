// The command journal on a real SQLite file.
#include "core/errors.h"
#include "remote/command_journal.h"
#include "tests/support/test_main.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

using namespace movra;

namespace {

// Runs the command journal on temporary SQLite files and compares what pending() returns with what
// the file itself holds. The helper here builds the address and token from which the journal
// derives its scope, the key that separates one cloud account's rows from another's. A row goes
// through begin, finish and acknowledge in that order, and after the last step only raw_row can
// show it, because pending() leaves acknowledged rows out. Tests that depend on age hand the
// journal a clock of their own instead of waiting.
Json config(const char *url, const char *token)
{
    return Json{{"server", {{"url", url}, {"token", token}}}};
}

// Reads one row's columns straight from the file, bypassing the journal.
QStringList raw_row(const QString &path, const QString &id)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt *st = nullptr;
    // The columns are read by position, so value(5) in the tests below means ack. A new column
    // belongs at the end, with the loop's count of 6 raised to match.
    sqlite3_prepare_v2(db, "SELECT scope, serial, lease, state, result, ack FROM commands WHERE id = ?1", -1, &st,
                       nullptr);
    const QByteArray key = id.toUtf8();
    // The length is in UTF-8 bytes, and SQLITE_TRANSIENT makes SQLite take its own copy of the
    // key.
    sqlite3_bind_text(st, 1, key.constData(), key.size(), SQLITE_TRANSIENT);
    QStringList out;
    // A missing row gives an empty list, which is how the pruning test tells a deleted row from an
    // acknowledged one.
    if (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0; c < 6; ++c)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

} // namespace

// Qt Test calls the private slots in declaration order, and scope_digest once for each row that
// scope_digest_data adds. Each test that needs a file makes its own folder, so no rows pass from
// one test to the next.
class JournalTest : public QObject {
    Q_OBJECT
private slots:
    void scope_digest_data();
    void scope_digest();
    void rows_follow_their_lifecycle();
    void scopes_do_not_see_each_other();
    void results_are_cut_to_2000_characters();
    void database_failure_is_operational();
    void ids_keep_their_type_and_older_files_open();
    void durability_is_stated_not_inherited();
    void acknowledged_rows_are_pruned_after_90_days();
};

void JournalTest::scope_digest_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("digest");
    // Both configurations must give this one digest, so neither the order of the keys nor slashes
    // at the end of the url count. Rows are stored under the digest, so a change in how it is
    // computed would hide the rows of journal files already in use.
    const QString known = "7cdb309dcc33092a0902c96f58d4f1ad3db7d4bbe4dfe906b28bba0ad31a3a0e";
    QTest::newRow("plain") << QByteArray(R"({"server": {"url": "https://a.example.com", "token": "tok"}})") << known;
    QTest::newRow("trailing slashes share the scope")
        << QByteArray(R"({"server": {"token": "tok", "url": "https://a.example.com///"}})") << known;
}

void JournalTest::scope_digest()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, digest);
    QCOMPARE(cloud_scope(parse_json(config)), digest);
    // A configuration without a server section still yields a full digest of 64 characters instead
    // of an error.
    QVERIFY(cloud_scope(Json::object()) != digest);
    QCOMPARE(cloud_scope(Json::object()).size(), 64);
}

void JournalTest::rows_follow_their_lifecycle()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bridge.sqlite3");
    CommandJournal journal(path, config("https://a.example.com", "tok"));
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(journal.pending().empty());

    // begin returns the row already held for the id, so an empty answer means the command is new.
    // The number 42 is stored under the text key "42", which the calls below use.
    QVERIFY(!journal.begin(Json{{"id", 42}, {"lease_token", "L1"}, {"action", "users"}}, "SER1"));
    journal.begin(Json{{"id", "x-7"}, {"lease_token", "L2"}, {"action", "info"}}, "SER1");
    auto rows = journal.pending();
    QCOMPARE(int(rows.size()), 2);
    // The row is looked up by its id so that the test does not depend on the order of pending().
    const auto first = std::find_if(rows.begin(), rows.end(), [](const JournalRow &r) { return r.id == "42"; });
    QVERIFY(first != rows.end());
    QCOMPARE(first->serial, QStringLiteral("SER1"));
    QCOMPARE(first->lease, QStringLiteral("L1"));
    QCOMPARE(first->state, QStringLiteral("running"));
    QCOMPARE(first->result, QString());

    journal.finish("42", "succeeded", "فهرست پرسنل سرور تازه شد");
    journal.acknowledge("42");
    rows = journal.pending();
    QCOMPARE(int(rows.size()), 1);
    QCOMPARE(rows[0].id, QStringLiteral("x-7"));
    // The acknowledged row has left pending() but stays in the file with ack 1; it is what lets a
    // later begin recognise the same command.
    QCOMPARE(raw_row(path, "42"),
             (QStringList{journal.scope(), "SER1", "L1", "succeeded", "فهرست پرسنل سرور تازه شد", "1"}));

    // A command handed out again keeps its row, acknowledgement included.
    const auto earlier = journal.begin(Json{{"id", "42"}, {"lease_token", "L9"}}, "OTHER");
    // The text id "42" finds the row begun with the number 42, and the new lease L9 and serial
    // OTHER are not written over the old values.
    QVERIFY(earlier);
    QCOMPARE(earlier->state, QStringLiteral("succeeded"));
    QCOMPARE(earlier->result, QStringLiteral("فهرست پرسنل سرور تازه شد"));
    QCOMPARE(earlier->lease, QStringLiteral("L1"));
    QCOMPARE(raw_row(path, "42"),
             (QStringList{journal.scope(), "SER1", "L1", "succeeded", "فهرست پرسنل سرور تازه شد", "1"}));
    // Updates of an unknown row change nothing and report nothing.
    journal.finish("nope", "failed", "x");
    journal.acknowledge("nope");
    QCOMPARE(int(journal.pending().size()), 1);

    // A new journal object (the next cycle) sees the same rows.
    CommandJournal again(path, config("https://a.example.com/", "tok"));
    // The slash at the end of this url does not change the scope; otherwise x-7 would be invisible
    // here.
    QCOMPARE(int(again.pending().size()), 1);

    // Without an id there is no key to store the row under, so begin throws instead of inventing
    // one.
    QVERIFY_EXCEPTION_THROWN(journal.begin(Json{{"lease_token", "L"}}, "S"), OperationalError);
}

void JournalTest::scopes_do_not_see_each_other()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bridge.sqlite3");
    CommandJournal a(path, config("https://a.example.com", "tok"));
    // Only the token differs from the first journal, which shows that the token is part of the
    // scope.
    CommandJournal b(path, config("https://a.example.com", "other"));
    QVERIFY(a.scope() != b.scope());
    a.begin(Json{{"id", "1"}, {"lease_token", "L"}}, "S");
    QVERIFY(b.pending().empty());
    // The same id in another scope is its own row.
    b.begin(Json{{"id", "1"}, {"lease_token", "M"}}, "S");
    b.finish("1", "failed", "no");
    b.acknowledge("1");
    // The finish and acknowledge calls on b used the same id, so updates must match on scope and
    // id together or this row would have changed too.
    QCOMPARE(int(a.pending().size()), 1);
    QCOMPARE(a.pending()[0].state, QStringLiteral("running"));
}

void JournalTest::results_are_cut_to_2000_characters()
{
    QTemporaryDir dir;
    CommandJournal journal(dir.filePath("bridge.sqlite3"), config("https://a.example.com", "tok"));
    journal.begin(Json{{"id", "long"}, {"lease_token", "L"}}, "S");
    // Persian letters and characters outside the BMP: characters count, not bytes or UTF-16 units.
    QString text;
    // Even steps add a character of two UTF-16 units and odd steps one of a single unit, giving
    // 5000 characters in 7500 units.
    for (int i = 0; i < 5000; ++i)
        text += (i % 2) ? QStringLiteral("ش") : QString::fromUcs4(U"😀");
    journal.finish("long", "succeeded", text);
    const QString stored = journal.pending()[0].result;
    // 2000 characters are 1000 such pairs, or 3000 UTF-16 units. A cut at 2000 units would leave
    // only 1333 characters and fail here.
    QCOMPARE(stored.toUcs4().size(), 2000);
    QVERIFY(text.startsWith(stored));
    QVERIFY(!stored.back().isHighSurrogate());
    QCOMPARE(cut_text(QStringLiteral("abc")), QStringLiteral("abc"));
}

void JournalTest::database_failure_is_operational()
{
    QTemporaryDir dir;
    // A folder where the database file should be.
    QDir().mkpath(dir.filePath("bridge.sqlite3"));
    // Caught by hand rather than with the macro, because the message is checked as well.
    try {
        CommandJournal journal(dir.filePath("bridge.sqlite3"), config("https://a.example.com", "tok"));
        QFAIL("opened a folder as a database");
    } catch (const OperationalError &e) {
        QVERIFY(!e.message().isEmpty());
    }
    // A file that is not a database.
    QFile junk(dir.filePath("junk.sqlite3"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    // SQLite opens a file lazily and notices a bad header only when it first reads, so the
    // constructor has to run a statement for the error to surface here.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    QVERIFY_EXCEPTION_THROWN(CommandJournal(junk.fileName(), config("https://a.example.com", "tok")), OperationalError);
}

void JournalTest::ids_keep_their_type_and_older_files_open()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bridge.sqlite3");
    const Json cfg = config("https://a.example.com", "tok");
    // A file written before the cloud's id was kept as given, with one unacknowledged row.
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        // Both rows are stored under the scope of cfg, since pending() would not return row 7
        // under another one.
        const QString insert =
            QStringLiteral(
                "CREATE TABLE commands (scope TEXT NOT NULL, id TEXT NOT NULL, serial TEXT, lease TEXT, state TEXT, "
                "result TEXT, ack INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (scope, id));"
                "INSERT INTO commands VALUES ('%1', '7', 'S', 'L', 'succeeded', 'ok', 0);"
                "INSERT INTO commands VALUES ('%1', '6', 'S', 'L', 'succeeded', 'ok', 1);")
                .arg(cloud_scope(cfg));
        QCOMPARE(sqlite3_exec(db, insert.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    CommandJournal journal(path, cfg);
    auto rows = journal.pending();
    QCOMPARE(int(rows.size()), 1);
    // The old table says nothing about the id's JSON type, so the id comes back as text, not as
    // the number 7.
    QCOMPARE(rows[0].command_id, Json("7"));
    // An acknowledged row from before its time was kept is not taken for an old one.
    QCOMPARE(raw_row(path, "6").value(5), QStringLiteral("1"));
    QVERIFY(!journal.begin(Json{{"id", 42}, {"lease_token", "L1"}}, "S"));
    QVERIFY(!journal.begin(Json{{"id", "42x"}, {"lease_token", "L2"}}, "S"));
    rows = journal.pending();
    // The old row 7 plus the two just begun; row 6 is left out because its ack is 1.
    QCOMPARE(int(rows.size()), 3);
    for (const JournalRow &row : rows) {
        if (row.id == "42")
            QCOMPARE(row.command_id, Json(42));
        else if (row.id == "42x")
            QCOMPARE(row.command_id, Json("42x"));
    }
    // A second begin returns the stored row with the id still a number, and it needs no
    // lease_token for that.
    QCOMPARE(journal.begin(Json{{"id", 42}}, "S")->command_id, Json(42));
}

void JournalTest::durability_is_stated_not_inherited()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bridge.sqlite3");
    // A file another tool (or an older build) left in write-ahead mode, which persists in the file.
    const auto file_mode = [&] {
        sqlite3 *db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr);
        QString mode;
        if (sqlite3_step(st) == SQLITE_ROW)
            mode = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(db);
        return mode;
    };
    {
        sqlite3 *db = nullptr;
        sqlite3_open(path.toUtf8().constData(), &db);
        QCOMPARE(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Read over a fresh connection, this proves that the mode really persisted before the journal
    // opens the file.
    QCOMPARE(file_mode(), QStringLiteral("wal"));

    CommandJournal journal(path, config("https://a.example.com", "tok"));
    journal.begin(Json{{"id", "1"}, {"lease_token", "L"}}, "S");
    // Every connection of the journal runs with a rollback journal and full syncs.
    const auto settings = journal.durability();
    QCOMPARE(settings.first, QStringLiteral("delete"));
    QCOMPARE(settings.second, 2); // FULL
    QCOMPARE(file_mode(), QStringLiteral("delete"));
    QVERIFY(!QFileInfo::exists(path + "-wal"));
    QCOMPARE(int(journal.pending().size()), 1);
}

void JournalTest::acknowledged_rows_are_pruned_after_90_days()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bridge.sqlite3");
    const Json cfg = config("https://a.example.com", "tok");
    const QDateTime start(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QDateTime now = start;
    // The clock captures now by reference, so assigning to now moves time for journals already
    // built.
    const auto clock = [&now] { return now; };
    {
        CommandJournal journal(path, cfg, 15000, clock);
        for (const char *id : {"old", "newer", "open"}) {
            QVERIFY(!journal.begin(Json{{"id", id}, {"lease_token", "L"}}, "S"));
            journal.finish(id, "succeeded", "ok");
        }
        journal.acknowledge("old");
        now = start.addDays(30);
        // The age counts from the acknowledgement, not from begin: this row falls due on day 120,
        // while "old" falls due on day 90.
        journal.acknowledge("newer");
    }
    now = start.addDays(90).addSecs(-60);
    // The temporary object is enough, because pruning happens in the constructor. One minute short
    // of 90 days the row must survive.
    CommandJournal(path, cfg, 15000, clock);
    QVERIFY(!raw_row(path, "old").isEmpty());

    now = start.addDays(90).addSecs(60);
    CommandJournal journal(path, cfg, 15000, clock);
    QVERIFY(raw_row(path, "old").isEmpty());
    QCOMPARE(raw_row(path, "newer").value(5), QStringLiteral("1"));
    // Never acknowledged: kept however old, for the next cycle to finish.
    QCOMPARE(raw_row(path, "open").value(5), QStringLiteral("0"));
    QCOMPARE(int(journal.pending().size()), 1);
    // Another account's acknowledged rows age the same way.
    now = start.addDays(121);
    // Day 121 is 91 days after "newer" was acknowledged. The journal opened here has another
    // scope, so pruning must not be limited to its own rows.
    CommandJournal(path, config("https://b.example.com", "tok"), 15000, clock);
    QVERIFY(raw_row(path, "newer").isEmpty());
}

MOVRA_TEST_GUILESS_MAIN(JournalTest)
#include "test_journal.moc"
