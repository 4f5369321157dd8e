// The personnel list's model without a page: row texts, the search and one person's
// punches within a day range; the live feed without a page, against the terminal simulator.
#include "core/json_io.h"
#include "tests/support/test_main.h"
#include "tools/terminal-simulator/terminal_simulator.h"
#include "workspace/finger_slots.h"
#include "workspace/live_feed.h"
#include "workspace/personnel_rows.h"

#include <QtTest>

using namespace movra;

// Checks the list helpers on values built in memory, then runs a live feed against a simulated
// terminal on a local port. The helper tests call plain functions and compare what they return, so
// they need no network and no waiting. The feed test depends on a running event loop: its signals
// fill local variables while the QTRY macros wait. The tests share no state. Qt Test pairs the
// day-range test with its _data function by name and runs it once for each row.
class WorkspaceModels : public QObject {
    Q_OBJECT
private slots:
    void rows_and_search();
    void person_punches_within_days_data();
    void person_punches_within_days();
    void free_finger_slots_skip_used_ones();
    void live_feed_without_a_page_relays_every_punch();
};

void WorkspaceModels::rows_and_search()
{
    Person admin;
    admin.uid = 3;
    admin.user_id = QStringLiteral("0042");
    admin.name = QStringLiteral("Ali Rezaei");
    admin.privilege = 14;
    admin.card = 998;
    admin.group_id = QStringLiteral("1");
    Person plain;
    plain.uid = 4;
    plain.user_id = QStringLiteral("7");
    plain.name = QStringLiteral("Sara");
    // The code "0042" keeps its leading zeros because it is text throughout, while uid and card
    // are numbers turned into text. Privilege 14 gives the manager label; the second person leaves
    // the privilege at its default and gets the ordinary one.
    QCOMPARE(personnel_cells(admin),
             (QStringList{QStringLiteral("3"), QStringLiteral("0042"), QStringLiteral("Ali Rezaei"),
                          QStringLiteral("مدیر"), QStringLiteral("998"), QStringLiteral("1")}));
    QCOMPARE(personnel_cells(plain).at(3), QStringLiteral("عادی"));
    QCOMPARE(personnel_cells(plain).at(4), QStringLiteral("0")); // no card: the terminal's 0

    QVERIFY(personnel_matches(admin, QStringLiteral("REZA")));
    QVERIFY(personnel_matches(admin, QStringLiteral("0042")));
    QVERIFY(personnel_matches(admin, QStringLiteral("rezaei 00"))); // the name and the code read as one line
    QVERIFY(!personnel_matches(admin, QStringLiteral("998")));      // the card is not searched
    // An empty search matches everyone, so a cleared search box hides nobody.
    QVERIFY(personnel_matches(plain, QString()));
    QVERIFY(!personnel_matches(plain, QStringLiteral("42")));
}

void WorkspaceModels::person_punches_within_days_data()
{
    // An empty from or to leaves that side of the range open. The kept column lists the expected
    // timestamps in log order.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("kept");
    // Even without limits only three of the five punches stay, because the other two belong to
    // codes 007 and 8.
    QTest::newRow("open range") << QString() << QString()
                                << QStringList{QStringLiteral("2025-03-20 23:59:59"),
                                               QStringLiteral("2025-03-21 08:00:00"),
                                               QStringLiteral("2025-03-22 00:00:00")};
    // The end is a whole day, not an instant. As text "2025-03-22 00:00:00" sorts after
    // "2025-03-22", so comparing the full timestamp with the end would wrongly drop this punch.
    QTest::newRow("both days included") << QStringLiteral("2025-03-21") << QStringLiteral("2025-03-22")
                                        << QStringList{QStringLiteral("2025-03-21 08:00:00"),
                                                       QStringLiteral("2025-03-22 00:00:00")};
    QTest::newRow("one day") << QStringLiteral("2025-03-20") << QStringLiteral("2025-03-20")
                             << QStringList{QStringLiteral("2025-03-20 23:59:59")};
    QTest::newRow("only an end") << QString() << QStringLiteral("2025-03-21")
                                 << QStringList{QStringLiteral("2025-03-20 23:59:59"),
                                                QStringLiteral("2025-03-21 08:00:00")};
    QTest::newRow("empty range") << QStringLiteral("2025-03-23") << QStringLiteral("2025-03-24") << QStringList{};
}

void WorkspaceModels::person_punches_within_days()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, kept);
    // Codes are compared as text: "7" is not "007".
    auto punch = [](const char *code, const char *time) {
        Punch p;
        p.user_id = QString::fromLatin1(code);
        p.timestamp = QString::fromLatin1(time);
        p.serial_number = QStringLiteral("S1");
        return p;
    };
    const std::vector<Punch> log = {
        punch("7", "2025-03-20 23:59:59"), punch("007", "2025-03-21 07:00:00"), punch("7", "2025-03-21 08:00:00"),
        punch("8", "2025-03-21 09:00:00"), punch("7", "2025-03-22 00:00:00"),
    };
    // The timestamps in the log are all different, so the times alone identify which records were
    // kept and in what order.
    QStringList times;
    for (const Punch &record : person_punches(log, QStringLiteral("7"), from, to))
        times << record.timestamp;
    QCOMPARE(times, kept);
}

void WorkspaceModels::free_finger_slots_skip_used_ones()
{
    // A terminal may send the slot as text; an unreadable slot blocks nothing.
    const std::vector<Json> fingers = {Json::parse(R"({"fid":0,"size":512})"), Json::parse(R"({"fid":"3"})"),
                                       Json::parse(R"({"fid":"x"})"), Json::parse(R"({"size":1})"),
                                       Json::parse(R"({"fid":12})")};
    // Slots 0 and 3 are taken, the second one sent as text. Slot 12 lies outside 0 to 9 and
    // removes nothing, which leaves 10 - 2 = 8 free slots.
    QCOMPARE(free_finger_slots(fingers), (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9}));
    std::vector<Json> all;
    for (int fid = 9; fid >= 0; --fid)
        all.push_back(Json{{"fid", fid}});
    QVERIFY(free_finger_slots(all).empty());
    QCOMPARE(free_finger_slots({}).size(), size_t(10));
}

// The feed is a collaborator of its own: made before any page exists (nothing else in this
// program has registered the record type), it still hands on the names and each punch once.
void WorkspaceModels::live_feed_without_a_page_relays_every_punch()
{
    movra::sim::TerminalSimulator sim(
        Json{{"users", Json::array({Json{{"uid", 1}, {"user_id", "1001"}, {"name", "Ali"}}})},
             {"templates", Json::array()},
             {"attendance", Json::array()},
             {"options", {{"~SerialNumber", "LIVE1"}}}});
    // The simulator must be running before its port is read for the entry below.
    QVERIFY(sim.start());
    const Json entry = {{"name", "Gate"}, {"ip", "127.0.0.1"}, {"port", sim.port()}};

    LiveFeed feed;
    QHash<QString, QString> names;
    std::vector<Json> records;
    QStringList ends;
    // The handlers write to locals by reference, so they must not run after this function ends.
    // Stopping the feed and waiting for it below ensures that when the test passes.
    connect(&feed, &LiveFeed::names, this, [&](const QHash<QString, QString> &list) { names = list; });
    connect(&feed, &LiveFeed::record, this, [&](const Json &record) { records.push_back(record); });
    connect(&feed, &LiveFeed::ended, this, [&](const QString &error) { ends << error; });
    feed.start(entry, 5, 1);
    // The punch is injected only after the simulator counts a listener, since a live event is of
    // use only to a client already listening.
    QTRY_COMPARE_WITH_TIMEOUT(sim.event_listener_count(), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(names.value(QStringLiteral("1001")), QStringLiteral("Ali"), 30000);

    movra::sim::SimPunch punch;
    punch.user_id = QStringLiteral("1001");
    punch.time = QDateTime(QDate(2025, 3, 21), QTime(8, 5, 0));
    QCOMPARE(sim.inject_punch(punch), 1);
    QTRY_COMPARE_WITH_TIMEOUT(records.size(), size_t(1), 30000);
    QCOMPARE(member_text(records[0], "user_id"), QStringLiteral("1001"));
    QCOMPARE(member_text(records[0], "timestamp"), QStringLiteral("2025-03-21 08:05:00"));
    // The entry given to the feed has no serial number, so this value can only come from the
    // simulator's options.
    QCOMPARE(member_text(records[0], "serial_number"), QStringLiteral("LIVE1"));

    feed.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!feed.running(), 30000);
    // One ended signal with an empty error marks an ordinary stop. The expected list holds one
    // empty string and is not an empty list.
    QCOMPARE(ends, QStringList{QString()});
    QCOMPARE(records.size(), size_t(1));
}

MOVRA_TEST_GUILESS_MAIN(WorkspaceModels)
#include "test_workspace_models.moc"
