// The terminal client against the project's terminal simulator on loopback, over TCP and UDP.
#include "core/progress.h"
#include "tests/support/failures.h"
#include "tests/support/test_main.h"
#include "tests/terminal-simulator/strict_check.h"
#include "tools/terminal-simulator/terminal_simulator.h"
#include "zk/zk.h"
#include "zk/zk_codec.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace movra;
using movra::sim::SimPunch;
using movra::sim::SimTemplate;
using movra::sim::SimUser;
using movra::sim::TerminalSimulator;
namespace sim = movra::sim;

namespace {

// Times are compared as text to the second, so milliseconds never make two punches differ.
const QString TS = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Two users whose values suit the record size. The 72-byte pair has a Persian name, the code
// "A-77" with a letter, and a card number above the signed 32-bit limit of 2147483647. The 28-byte
// pair keeps to numeric codes and groups, with 4294967295, the largest unsigned 32-bit number, as
// one code.
Json users_fixture(int record_size)
{
    Json users = Json::array();
    if (record_size == 72) {
        users.push_back({{"uid", 1},
                         {"user_id", "1001"},
                         {"name", "علی رضایی"},
                         {"privilege", 0},
                         {"password", "1234"},
                         {"card", 4000000001u},
                         {"group_id", "1"}});
        users.push_back({{"uid", 2},
                         {"user_id", "A-77"},
                         {"name", "Sara"},
                         {"privilege", 14},
                         {"password", ""},
                         {"card", 0},
                         {"group_id", ""}});
    } else {
        users.push_back({{"uid", 1},
                         {"user_id", "1001"},
                         {"name", "Ali"},
                         {"privilege", 0},
                         {"password", "1234"},
                         {"card", 7},
                         {"group_id", "3"}});
        users.push_back({{"uid", 2},
                         {"user_id", "4294967295"},
                         {"name", "Sara"},
                         {"privilege", 14},
                         {"password", ""},
                         {"card", 0},
                         {"group_id", "0"}});
    }
    return users;
}

// A simulator with a fixture, started on an ephemeral loopback port.
struct Sim {
    // A failed start ends the whole test program, since a constructor cannot use the QVERIFY
    // macros to fail one test.
    explicit Sim(Json fixture = Json::object()) : sim(fixture)
    {
        if (!sim.start(0))
            qFatal("simulator did not start");
    }
    // Each test that uses this wrapper also ends with a check of what the simulator noticed about
    // the client's protocol, even if its own comparisons passed.
    ~Sim() { sim_test::expect_no_anomalies(&sim); }
    TerminalSimulator sim;
};

// Extra keys replace whole top-level entries; nothing is merged deeper down. An extra "users"
// array, for example, drops both standard users instead of adding to them.
Json base_fixture(int record_size = 72, const Json &extra = Json::object())
{
    Json f = {
        {"user_record_size", record_size}, {"clock", "2024-03-15 14:30:45"}, {"users", users_fixture(record_size)}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        f[it.key()] = it.value();
    return f;
}

// Returns a client that is not connected yet; callers chain connect() and keep the connection it
// returns. The key of 0 and the five-second time-out are the usual case, and tests that provoke
// silence pass a shorter time.
ZK client(const Sim &s, bool udp, int key = 0, const QString &encoding = "UTF-8", int timeout = 5)
{
    return ZK("127.0.0.1", s.sim.port(), timeout, key, udp, true, encoding);
}

// Puts a punch into one line such as "1001|2024-03-15 09:00:00|1|0", in the order code, time,
// status, punch. The uid is left out, so tests that care about it check it separately.
QString punch_text(const QString &user_id, const QDateTime &t, int status, int punch)
{
    return QString("%1|%2|%3|%4").arg(user_id, t.toString(TS)).arg(status).arg(punch);
}

// The two overloads bring client records and simulator records to the same text form. Comparing
// the lists then checks the number, the order and the fields at once, and a failure shows readable
// values.
QStringList texts(const QList<Attendance> &list)
{
    QStringList out;
    for (const Attendance &a : list)
        out << punch_text(a.user_id, a.timestamp, a.status, a.punch);
    return out;
}

QStringList texts(const QVector<SimPunch> &list)
{
    QStringList out;
    for (const SimPunch &p : list)
        out << punch_text(p.user_id, p.time, p.status, p.punch);
    return out;
}

void add_transport_rows()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("tcp") << false;
    QTest::newRow("udp") << true;
}

} // namespace

// Lets a vector of scripted packets be stored in a test data column and fetched again. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(QVector<movra::sim::ScriptedPacket>)

// Rows "udp" and "record_size": both transports with both user record sizes.
void transports_and_record_sizes()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("record_size");
    QTest::newRow("tcp 72") << false << 72;
    QTest::newRow("udp 72") << true << 72;
    QTest::newRow("tcp 28") << false << 28;
    QTest::newRow("udp 28") << true << 28;
}

// Qt Test runs each private slot as a test, and a slot with the same name and the ending _data
// supplies its rows first. Each test builds its own simulator and connection, so no terminal state
// passes from one row to the next. A connection is declared after its simulator and is therefore
// destroyed before it.
class TestZkClient : public QObject {
    Q_OBJECT

private slots:
    void information_data() { transports_and_record_sizes(); }
    void information()
    {
        QFETCH(bool, udp);
        QFETCH(int, record_size);
        Sim s(base_fixture(record_size));
        auto c = client(s, udp).connect();
        QVERIFY(c->is_connected());
        QCOMPARE(c->is_tcp(), !udp);
        // The expected values come from the simulator's own options, so this compares the two ends
        // and does not depend on the defaults the simulator happens to have.
        QCOMPARE(c->get_serialnumber(), s.sim.option("~SerialNumber"));
        QCOMPARE(c->get_platform(), s.sim.option("~Platform"));
        QCOMPARE(c->get_device_name(), s.sim.option("~DeviceName"));
        QCOMPARE(c->get_fp_version(), s.sim.option("~ZKFPVersion"));
        QCOMPARE(c->get_face_version(), s.sim.option("ZKFaceVersion"));
        QCOMPARE(c->get_face_fun_on(), s.sim.option("FaceFunOn"));
        QCOMPARE(c->get_pin_width(), s.sim.option("~PIN2Width"));
        QCOMPARE(c->get_mac(), s.sim.option("MAC"));
        QCOMPARE(c->get_network_params(),
                 QString("ip=%1 mask=%2 gateway=%3")
                     .arg(s.sim.option("IPAddress"), s.sim.option("NetMask"), s.sim.option("GATEIPAddress")));
        QCOMPARE(c->get_extend_fmt(), s.sim.option("~ExtendFmt"));
        QCOMPARE(c->get_user_extend_fmt(), s.sim.option("~UserExtFmt"));
        QCOMPARE(c->get_compat_old_firmware(), s.sim.option("CompatOldFirmware"));
        QCOMPARE(c->get_lock_state(), QString("0"));
        QVERIFY(c->get_firmware_version().startsWith("Ver "));
        // The two clocks are read one after the other and may run on in between, hence the
        // tolerance of two seconds.
        QVERIFY(qAbs(c->get_time().secsTo(s.sim.clock())) <= 2);
        QVERIFY(!c->get_time().toString(TS).isEmpty());

        // The counters are plain fields filled by this call; reading them earlier would not give
        // the terminal's numbers.
        c->read_sizes();
        QCOMPARE(c->users, 2);
        QCOMPARE(c->records, s.sim.attendance_count());
        QCOMPARE(c->fingers, s.sim.templates().size());
        QVERIFY(c->users_cap > 0 && c->fingers_cap > 0 && c->rec_cap > 0);
        QVERIFY(c->faces >= 0 && c->faces_cap >= 0); // the simulator sends the 92-byte form
        QCOMPARE(c->user_packet_size(), record_size);

        // Only the TCP rows check the number of sessions, here and after the disconnect, where the
        // simulator may need a moment to notice the closed socket.
        QVERIFY(udp || s.sim.session_count() == 1);
        c->disconnect();
        QVERIFY(!c->is_connected());
        c->disconnect(); // a second call does nothing
        // An empty string from expect_failure means that the call failed as expected. With a
        // second argument the failure message must also contain that text.
        QVERIFY(expect_failure([&] { c->get_serialnumber(); }).isEmpty());
        if (!udp)
            QTRY_COMPARE_WITH_TIMEOUT(s.sim.session_count(), 0, 30000);
    }

    void missing_options_fall_back()
    {
        // Face keys with the "~" spelling only, no PIN-width command: the second spelling is used.
        Sim s(base_fixture(72, {{"options",
                                 {{"ZKFaceVersion", nullptr},
                                  {"~ZKFaceVersion", "9"},
                                  {"FaceFunOn", nullptr},
                                  {"~FaceFunOn", "1"},
                                  {"~PIN2Width", "14"}}},
                                {"behaviour", {{"refused_commands", {69}}}}}));
        // Null takes the plain spelling of an option away, and the refused command 69 forces the
        // PIN width to be read from the option, where 14 is stored.
        auto c = client(s, false).connect();
        QCOMPARE(c->get_face_version(), QString("9"));
        QCOMPARE(c->get_face_fun_on(), QString("1"));
        QCOMPARE(c->get_pin_width(), QString("14"));
        // This test has not asked for the serial before, so the value cannot come from an earlier
        // answer. The failure has to name the missing option.
        s.sim.remove_option("~SerialNumber");
        QCOMPARE(expect_failure([&] { c->get_serialnumber(); }, "~SerialNumber"), QString());
        QCOMPARE(c->get_device_name(), s.sim.option("~DeviceName")); // the session goes on
    }

    void communication_key_data() { add_transport_rows(); }
    void communication_key()
    {
        QFETCH(bool, udp);
        Sim s(base_fixture(72, {{"comm_key", 123456}}));
        auto c = client(s, udp, 123456).connect();
        QCOMPARE(c->get_serialnumber(), s.sim.option("~SerialNumber"));
        c->disconnect();
        // A key that is wrong by one and a missing key must both end in the same message about the
        // communication key. The session opened with the right key is closed beforehand.
        QCOMPARE(expect_failure([&] { client(s, udp, 123457).connect(); }, "کلید ارتباطی"), QString());
        QCOMPARE(expect_failure([&] { client(s, udp, 0).connect(); }, "کلید ارتباطی"), QString());
        // A key given to a terminal without one is never sent.
        Sim open(base_fixture());
        // The key 99 is given although the terminal asks for none. Connecting has to succeed, and
        // the count below shows that no authentication request went out.
        client(open, udp, 99).connect()->disconnect();
        QCOMPARE(open.sim.command_count(zkwire::CMD_AUTH), 0);
    }

    void users_data()
    {
        QTest::addColumn<bool>("udp");
        QTest::addColumn<int>("record_size");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("tcp 72 utf8") << false << 72 << "UTF-8";
        QTest::newRow("udp 72 utf8") << true << 72 << "UTF-8";
        QTest::newRow("tcp 72 cp1256") << false << 72 << "cp1256";
        QTest::newRow("tcp 28 ascii") << false << 28 << "ASCII";
        QTest::newRow("udp 28 utf8") << true << 28 << "UTF-8";
    }
    void users()
    {
        QFETCH(bool, udp);
        QFETCH(int, record_size);
        QFETCH(QString, encoding);
        // The simulator stores text in the same encoding the client is told to use; with two
        // different ones the names could not match.
        Json f = base_fixture(record_size, {{"encoding", encoding.toStdString()}});
        if (encoding == "ASCII")
            f["users"][0]["name"] = "Ali";
        if (encoding == "cp1256")
            f["users"][0]["name"] = "علي رضايي"; // Arabic yeh: representable in cp1256
        Sim s(f);
        auto c = client(s, udp, 0, encoding).connect();
        const QList<User> got = c->get_users();
        QCOMPARE(got.size(), 2);
        // Taken from the simulator after the client's read, in the same order, so the loop can
        // compare by index.
        const QVector<SimUser> want = s.sim.users();
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(got[i].uid, int(want[i].uid));
            QCOMPARE(got[i].user_id, want[i].user_id);
            QCOMPARE(got[i].name, want[i].name);
            QCOMPARE(got[i].password, want[i].password);
            QCOMPARE(got[i].privilege, int(want[i].privilege));
            QCOMPARE(got[i].card, want[i].card);
            // An empty group and "0" count as equal on both sides, because a record that stores
            // the group as a number cannot tell them apart. The fixtures contain both spellings.
            QCOMPARE(got[i].group_id.isEmpty() ? QString("0") : got[i].group_id,
                     want[i].group_id.isEmpty() ? QString("0") : want[i].group_id);
            QCOMPARE(got[i].encoding, encoding);
        }
        QCOMPARE(c->user_packet_size(), record_size);

        // Create, overwrite by uid, delete.
        const QString name = encoding == "ASCII" ? "Reza"
                                                 : (record_size == 28 || encoding == "cp1256" ? "رضا" : "رضا کریمی");
        // The card is 4294967295, the largest value of an unsigned 32-bit field, so a signed
        // conversion on the way would show. The group is text in the large record and a number in
        // the small one.
        c->set_user(9, "9009", name, "55", 14, record_size == 72 ? "G7" : "7", 4294967295LL);
        QVector<SimUser> now = s.sim.users();
        QCOMPARE(now.size(), 3);
        // This reference points into the list now, so it must not be used once that list is
        // assigned again below.
        const SimUser &made = now.last();
        QCOMPARE(int(made.uid), 9);
        QCOMPARE(made.user_id, QString("9009"));
        QCOMPARE(made.name, name);
        QCOMPARE(made.password, QString("55"));
        QCOMPARE(int(made.privilege), 14);
        QCOMPARE(made.card, 4294967295u);
        QCOMPARE(made.group_id, record_size == 72 ? QString("G7") : QString("7"));
        // The uid decides which record is written: the same 9 with a new code replaces the user,
        // and the count stays at three.
        c->set_user(9, "9010", "X", "", 0, "", 0);
        now = s.sim.users();
        QCOMPARE(now.size(), 3);
        QCOMPARE(now.last().user_id, QString("9010"));
        // Read again through the client as well, which shows that it does not answer from the list
        // it fetched before the change.
        QCOMPARE(c->get_users().last().user_id, QString("9010"));
        QVERIFY(c->delete_user(9));
        QCOMPARE(s.sim.users().size(), 2);
        // The create, the overwrite and the delete each have to be followed by a refresh, which
        // makes at least three.
        QVERIFY(s.sim.command_count(zkwire::CMD_REFRESHDATA) >= 3);

        // Fields the record cannot hold are refused before anything is sent.
        const int writes = s.sim.command_count(zkwire::CMD_USER_WRQ);
        // The refused values lie just outside the limits: a name of 25 characters, a card of
        // 4294967296, one above the 32-bit maximum, and the uid 0. A code with a letter is refused
        // for the 28-byte record alone, as it is stored there as a number.
        QCOMPARE(expect_failure([&] { c->set_user(10, "10", QString(25, 'n'), "", 0, "", 0); }), QString());
        QCOMPARE(expect_failure([&] { c->set_user(10, "10", "n", "", 0, "", 4294967296LL); }), QString());
        QCOMPARE(expect_failure([&] { c->set_user(0, "10", "n", "", 0, "", 0); }), QString());
        if (record_size == 28)
            QCOMPARE(expect_failure([&] { c->set_user(10, "A10", "n", "", 0, "", 0); }), QString());
        // An unchanged count proves that the checks ran before the write and that the terminal was
        // not the one to refuse.
        QCOMPARE(s.sim.command_count(zkwire::CMD_USER_WRQ), writes);
    }

    void empty_terminal_user_size_data() { add_transport_rows(); }
    void empty_terminal_user_size()
    {
        QFETCH(bool, udp);
        // The transport also selects the record size, so the two rows cover both sizes: 28 bytes
        // over UDP and 72 over TCP.
        Sim s(Json{{"user_record_size", udp ? 28 : 72},
                   {"users", Json::array()},
                   {"attendance", Json::array()},
                   {"templates", Json::array()}});
        auto c = client(s, udp).connect();
        QVERIFY(c->get_users().isEmpty());
        QVERIFY(c->get_templates().isEmpty());
        QVERIFY(c->get_attendance_strict().isEmpty());
        // With no user stored there is no data set from which the size could be worked out by
        // division, yet the client must know it before the first write.
        QCOMPARE(c->user_packet_size(), udp ? 28 : 72);
        // A record written in the wrong size would be misread by the terminal, so the user is
        // checked on the simulator and then through a fresh read.
        c->set_user(1, "1", "A", "", 0, "", 0);
        QCOMPARE(s.sim.users().size(), 1);
        QCOMPARE(c->get_users().first().user_id, QString("1"));
    }

    void attendance_data()
    {
        QTest::addColumn<bool>("udp");
        QTest::addColumn<int>("record_size");
        QTest::addColumn<int>("count");
        // Two transports, three record sizes and two counts give twelve rows. Three punches make a
        // small answer, and 5000 need several chunks.
        for (bool udp : {false, true}) {
            for (int size : {40, 16, 8}) {
                for (int count : {3, 5000}) {
                    const QByteArray name =
                        QString("%1 %2-byte %3").arg(udp ? "udp" : "tcp").arg(size).arg(count).toUtf8();
                    QTest::newRow(name.constData()) << udp << size << count;
                }
            }
        }
    }
    void attendance()
    {
        QFETCH(bool, udp);
        QFETCH(int, record_size);
        QFETCH(int, count);
        // The 40-byte punch belongs to terminals with 72-byte users, and the shorter ones to
        // terminals with 28-byte users.
        const int user_size = record_size == 40 ? 72 : 28;
        // Steps of 97 seconds make the minutes and seconds change from punch to punch. Over 5000
        // punches they span about five and a half days, so day changes are covered as well.
        Sim s(base_fixture(
            user_size, {{"attendance_record_size", record_size},
                        {"generate_attendance",
                         {{"count", count}, {"start", "2024-03-01 08:00:00"}, {"step_seconds", 97}, {"status", 1}}}}));
        auto c = client(s, udp).connect();
        const QList<Attendance> got = c->get_attendance_strict();
        QCOMPARE(got.size(), count);
        QCOMPARE(texts(got), texts(s.sim.attendance()));
        QCOMPARE(c->skipped_attendance, 0);
        // Some record forms carry just one of uid and code, so the client completes the other from
        // the user list. Each punch has to lead back to one of the two fixture users.
        for (const Attendance &a : got)
            QVERIFY(a.uid == 1 || a.uid == 2);
        if (count > 1000) // large sets come through the chunked path and the buffer is released
            QVERIFY(s.sim.command_count(zkwire::CMD_READ_BUFFER) > 0 && s.sim.command_count(zkwire::CMD_FREE_DATA) > 0);
    }

    void attendance_impossible_date()
    {
        // The packed time counts months of 31 days, so a year has 12 * 31 = 372. Year 24, month
        // index 1 and day index 30 give 24 * 372 + 31 + 30 = 8989 days, which means 31 February
        // 2024, a date no calendar type accepts.
        Sim s(base_fixture(72, {{"attendance",
                                 {{{"uid", 1}, {"timestamp", "2024-03-15 08:00:00"}},
                                  {{"uid", 1}, {"raw_time", (24 * 372 + 1 * 31 + 30) * 86400u}},
                                  {{"uid", 2}, {"timestamp", "2024-03-15 17:00:00"}, {"punch", 1}}}}}));
        auto c = client(s, false).connect();
        const QList<Attendance> got = c->get_attendance_strict();
        // Of three records two are returned and one is counted as skipped. The punch after the bad
        // record keeps its own user and time, which shows that skipping does not shift the
        // decoding.
        QCOMPARE(got.size(), 2);
        QCOMPARE(c->skipped_attendance, 1);
        QCOMPARE(got[0].user_id, QString("1001"));
        QCOMPARE(got[1].user_id, QString("A-77"));
        QCOMPARE(got[1].timestamp.toString(TS), QString("2024-03-15 17:00:00"));
        QCOMPARE(got[1].punch, 1);
    }

    void attendance_across_chunks_data() { add_transport_rows(); }
    void attendance_across_chunks()
    {
        // Records are decoded while later chunks are still on their way; chunk borders fall inside
        // records, and impossible dates and blank codes lie on both sides of them.
        QFETCH(bool, udp);
        // The fixture and the expected lines are built in the same loop. A record that must be
        // skipped adds to the count and leaves no line in want.
        Json punches = Json::array();
        QStringList want;
        int impossible = 0;
        for (int i = 0; i < 4000; ++i) {
            const QDateTime t = QDateTime(QDate(2024, 3, 1), QTime(8, 0)).addSecs(i * 61);
            // This branch is tested first, so a number that meets both conditions counts as
            // impossible. It is taken for i = 5, 102, 199 and so on, 42 times below 4000, and
            // adding i keeps the raw times different from each other.
            if (i % 97 == 5) {
                punches.push_back({{"uid", 1}, {"raw_time", (24 * 372 + 1 * 31 + 30) * 86400u + quint32(i)}});
                ++impossible;
            } else if (i % 31 == 3) {
                // The uids 900 to 902 have no entry in the user list, so no code is known for them
                // and the number itself is expected as the code. The punch field is left out and
                // expected as 0.
                punches.push_back({{"uid", 900 + i % 3}, {"timestamp", t.toString(TS).toStdString()}});
                want << punch_text(QString::number(900 + i % 3), t, 1, 0);
            } else {
                // Even numbers belong to uid 1 and odd ones to uid 2, so for i = 7 the line has
                // the code "A-77" and punch 3. The status is not given and is expected as 1.
                punches.push_back({{"uid", 1 + i % 2}, {"timestamp", t.toString(TS).toStdString()}, {"punch", i % 4}});
                want << punch_text(i % 2 ? "A-77" : "1001", t, 1, i % 4);
            }
        }
        // With 40 bytes a record and a length field of 4, the set has 160004 bytes. The capacity
        // is set to 10000 so that the 4000 punches fit within the declared limit.
        Sim s(base_fixture(72, {{"attendance", punches}, {"capacities", {{"records", 10000}}}}));
        auto c = client(s, udp).connect();
        QCOMPARE(texts(c->get_attendance_strict()), want);
        QCOMPARE(c->skipped_attendance, impossible);
        c->disconnect();
    }

    void bulk_paths_data()
    {
        // The behaviour is written as JSON text, since a string fits into a test column easily,
        // and the test parses it into the fixture.
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<int>("timeout_s");
        QTest::newRow("inline chunks") << R"({"tcp_chunk_reply": "inline"})" << 5;
        QTest::newRow("small data packets with sequence numbers")
            << R"({"tcp_data_packet_size": 1000, "tcp_data_sequence": true})" << 5;
        // A 64 KB packet in 7-byte pieces is thousands of writes: on a loaded machine (Wine) it
        // can take longer than 5 s as a whole; reassembly is what this row is about.
        QTest::newRow("fragmented stream") << R"({"tcp_fragment_size": 7})" << 60;
        // The threshold of ten million bytes is far above the 100004 bytes of this set, so the
        // terminal sends it straight away instead of staging it for chunk reads.
        QTest::newRow("whole set inline") << R"({"inline_threshold": 10000000})" << 5;
        QTest::newRow("strict checksums") << R"({"strict_checksum": true})" << 5;
    }
    void bulk_paths()
    {
        QFETCH(QString, behaviour);
        QFETCH(int, timeout_s);
        Sim s(base_fixture(72, {{"behaviour", Json::parse(behaviour.toStdString())},
                                {"generate_attendance", {{"count", 2500}, {"start", "2024-01-01 07:00:00"}}}}));
        auto c = client(s, false, 0, "UTF-8", timeout_s).connect();
        QCOMPARE(texts(c->get_attendance_strict()), texts(s.sim.attendance()));
        // A further read on the same connection shows that the bulk answer was consumed to its
        // end; leftover bytes would be taken for the next reply.
        QCOMPARE(c->get_users().size(), 2);
        c->disconnect();
    }

    void templates_data() { add_transport_rows(); }
    void templates()
    {
        QFETCH(bool, udp);
        Json f = base_fixture(72);
        // The three templates differ in size, and one has the flag 3, so the comparison below also
        // covers a flag other than 1.
        f["templates"] = {{{"uid", 1}, {"fid", 0}, {"valid", 1}, {"size", 700}},
                          {{"uid", 1}, {"fid", 5}, {"valid", 3}, {"size", 1200}},
                          {{"uid", 2}, {"fid", 9}, {"valid", 1}, {"size", 40}}};
        Sim s(f);
        auto c = client(s, udp).connect();
        QList<Finger> got = c->get_templates();
        const QVector<SimTemplate> want = s.sim.templates();
        QCOMPARE(got.size(), want.size());
        // The equality of Finger covers the uid, the finger number, the flag and the data, and the
        // index keeps the order under test.
        for (int i = 0; i < got.size(); ++i)
            QCOMPARE(got[i], Finger(want[i].uid, want[i].fid, want[i].flag, want[i].data));
        QCOMPARE(c->get_fp_version(), QString("10"));

        // Saving templates writes the user and both fingers.
        const User u(7, "7007", "Neda", 0, "", 0, "", "UTF-8");
        // Each template is filled with its own byte and has its own length, so swapped or cut data
        // cannot pass as equal.
        const QByteArray t3(600, '\x33'), t4(2500, '\x44');
        c->save_user_template(u, {Finger(7, 3, 1, t3), Finger(7, 4, 1, t4)});
        QCOMPARE(s.sim.users().last().user_id, QString("7007"));
        got = c->get_templates();
        // The three templates of the fixture are still there and the two new ones come on top.
        QCOMPARE(got.size(), 5);
        QVERIFY(got.contains(Finger(7, 3, 1, t3)));
        QVERIFY(got.contains(Finger(7, 4, 1, t4)));

        // Deleting one template leaves the others.
        QVERIFY(c->delete_user_template(7, 3));
        got = c->get_templates();
        QCOMPARE(got.size(), 4);
        QVERIFY(!got.contains(Finger(7, 3, 1, t3)));
        QVERIFY(got.contains(Finger(7, 4, 1, t4)));
        // Deleting the user removes its fingerprints too.
        QVERIFY(c->delete_user(7));
        // Only finger 4 was left for this user, so removing the user brings the count from four
        // back to three.
        QCOMPARE(c->get_templates().size(), 3);
    }

    // Firmware that handles the first request of each TCP read drops requests sent ahead: every
    // person and template arrives once, and nothing is sent ahead to that terminal again.
    void upload_to_firmware_taking_one_packet_at_a_time()
    {
        Json fixture = base_fixture(72);
        fixture["behaviour"] = {{"one_request_per_read", 1}};
        // The simulator is used without the wrapper, so no protocol check runs at the end. The
        // variable also hides the namespace alias of the same name, but a name before :: is looked
        // up among namespaces and types alone, so sim::cmd still works.
        TerminalSimulator sim(fixture);
        QVERIFY(sim.start(0));
        QList<UserTemplates> persons;
        // Thirty persons with two fingers each. The fill letters follow from the uid, so for uid
        // 40 they are 'o' and 'O', since 40 % 26 is 14; a template stored under a neighbour's uid
        // would show.
        for (int uid = 40; uid < 70; ++uid)
            persons.append({User(uid, QString::number(uid), "P", 0, "", 0, "", "UTF-8"),
                            {Finger(uid, 1, 1, QByteArray(1500, char('a' + uid % 26))),
                             Finger(uid, 2, 1, QByteArray(1400, char('A' + uid % 26)))}});
        QList<int> fills;
        // The second round uses a new connection to the same port, so what was learned about the
        // terminal has to outlive the first connection object.
        for (int save = 1; save <= 2; ++save) {
            auto c = ZK("127.0.0.1", sim.port(), 3, 0, false, true).connect();
            // Cleared after connecting, so the count below belongs to the save alone. It is taken
            // before the templates are read back.
            sim.clear_received();
            c->save_users_templates(persons);
            fills << sim.command_count(sim::cmd::PREPARE_DATA);
            int found = 0;
            for (const Finger &f : c->get_templates())
                if (f.uid >= 40 && f.uid < 70) {
                    ++found;
                    QCOMPARE(f.template_data,
                             QByteArray(f.fid == 1 ? 1500 : 1400, char((f.fid == 1 ? 'a' : 'A') + f.uid % 26)));
                }
            // Exactly two templates for each of thirty persons: a request dropped by the terminal
            // would lower the number, and one repeated without need could raise it.
            QCOMPARE(found, 60);
            int users = 0;
            for (const User &u : c->get_users())
                users += u.uid >= 40 && u.uid < 70 ? 1 : 0;
            QCOMPARE(users, 30);
            c->disconnect();
        }
        // The first read of the users already finds out (the counts sent behind its prepare
        // request go unanswered), so no upload is ever sent ahead to this terminal.
        QCOMPARE(fills, (QList<int>{1, 1}));
    }

    void template_flags_saved_as_given_data() { transports_and_record_sizes(); }
    void template_flags_saved_as_given()
    {
        // The bulk save marks every template valid; duress and invalid ones go one at a time.
        QFETCH(bool, udp);
        QFETCH(int, record_size);
        Sim s(base_fixture(record_size));
        auto c = client(s, udp).connect();
        const User u(7, "7007", "Neda", 0, "", 0, "", "UTF-8");
        const QByteArray valid(600, 'v'), duress(2500, 'd'), invalid(900, 'i');
        s.sim.clear_received();
        // The three templates have the flags 1, 3 and 0 and three lengths. The list read back has
        // to show the same flags, not a common one.
        c->save_user_template(u, {Finger(7, 1, 1, valid), Finger(7, 2, 3, duress), Finger(7, 3, 0, invalid)});
        QStringList flags;
        for (const Finger &f : c->get_templates())
            if (f.uid == 7)
                flags << QStringLiteral("%1:%2:%3").arg(f.fid).arg(f.valid).arg(f.size());
        QCOMPARE(flags, (QStringList{"1:1:600", "2:3:2500", "3:0:900"}));
        // One bulk request is enough for the user and the valid template, and the other two
        // templates take one request each.
        QCOMPARE(s.sim.command_count(110), 1);
        QCOMPARE(s.sim.command_count(87), 2);
        // A flag the terminal does not know is refused before anything is written.
        const int writes = s.sim.command_count(8);
        // The first template in the list is fine and only the second has the flag 2. The unchanged
        // write count shows that the list is checked as a whole before the first template goes
        // out.
        QCOMPARE(expect_failure([&] {
                     c->save_user_template(u, {Finger(7, 4, 1, valid), Finger(7, 5, 2, duress)});
                 }),
                 QString());
        QCOMPARE(s.sim.command_count(8), writes);

        // Many persons at once: the same flags, and a bad template of the last batch's last person
        // refuses the whole list before the first write.
        QList<UserTemplates> persons;
        // The uids run from 20 to 169, so index 149 is uid 169. Most persons have no fingers; the
        // first and the last carry the cases to be checked.
        for (int uid = 20; uid < 20 + 150; ++uid)
            persons.append({User(uid, QString::number(uid), "P", 0, "", 0, "", "UTF-8"), {}});
        persons[0].fingers = {Finger(20, 1, 1, valid), Finger(20, 2, 3, duress)};
        // The flag 2 sits at the very end, in the second batch. If checking went batch by batch,
        // the first hundred persons would already be stored when it was found.
        persons[149].fingers = {Finger(169, 3, 0, invalid), Finger(169, 4, 2, valid)};
        const int bulk_saves = s.sim.command_count(110);
        const int users_before = s.sim.users().size();
        QCOMPARE(expect_failure([&] { c->save_users_templates(persons); }), QString());
        QCOMPARE(s.sim.command_count(110), bulk_saves);
        QCOMPARE(s.sim.users().size(), users_before);
        // Removing the one bad template makes the same list acceptable, so the refusal above had
        // no other cause.
        persons[149].fingers.removeLast();
        QList<QPair<int, int>> progress;
        c->save_users_templates(persons, [&](int written, int end) { progress.append({written, end}); });
        // The callback is told the number written so far and the end of the batch to come. For 150
        // persons in batches of 100 this gives 0 of 100, then 100 of 150, and a last call with 150
        // twice.
        QCOMPARE(progress, (QList<QPair<int, int>>{{0, 100}, {100, 150}, {150, 150}}));
        QCOMPARE(s.sim.command_count(110), bulk_saves + 2);
        QCOMPARE(s.sim.users().size(), users_before + 150);
        // The templates saved for uid 7 earlier are still on the terminal, so the loop takes only
        // uids from 20 upwards.
        flags.clear();
        for (const Finger &f : c->get_templates())
            if (f.uid >= 20)
                flags << QStringLiteral("%1/%2:%3").arg(f.uid).arg(f.fid).arg(f.valid);
        QCOMPARE(flags, (QStringList{"20/1:1", "20/2:3", "169/3:0"}));
    }

    void clock_data() { add_transport_rows(); }
    void clock()
    {
        QFETCH(bool, udp);
        Sim s(base_fixture());
        auto c = client(s, udp).connect();
        // Two seconds before the year changes, on the last day of a leap year, so month, day and
        // year are at their upper ends. Comparing with secsTo still works if the clock passes
        // midnight in the meantime.
        const QDateTime t(QDate(2024, 12, 31), QTime(23, 59, 58));
        c->set_time(t);
        QVERIFY(qAbs(s.sim.clock().secsTo(t)) <= 1);
        QVERIFY(qAbs(c->get_time().secsTo(t)) <= 1);
        // The first moment of 2100 lies outside the years the client accepts, and it must say so
        // instead of setting another year.
        QCOMPARE(expect_failure([&] { c->set_time(QDateTime(QDate(2100, 1, 1), QTime(0, 0))); }), QString());
    }

    void commands_data() { add_transport_rows(); }
    void commands()
    {
        QFETCH(bool, udp);
        Sim s(base_fixture(72, {{"generate_attendance", {{"count", 10}, {"start", "2024-01-01 07:00:00"}}}}));
        auto c = client(s, udp).connect();
        // Removes the connection's own requests, so the search below sees the commands of this
        // test alone.
        s.sim.clear_received();
        QVERIFY(c->unlock(3));
        QVERIFY(s.sim.door_open());
        QVERIFY(c->clear_lcd());
        QVERIFY(c->write_lcd(2, "سلام"));
        QCOMPARE(s.sim.lcd_lines().value(2), QString("سلام"));
        QVERIFY(c->test_voice(4));
        QVERIFY(c->refresh_data());
        QVERIFY(c->cancel_capture());
        QVERIFY(c->verify_user());
        c->disable_device();
        // The simulator's state is checked after each half of the pair; checking just at the end
        // would not show whether the terminal had ever been disabled.
        QVERIFY(!s.sim.device_enabled());
        c->enable_device();
        QVERIFY(s.sim.device_enabled());
        // What went on the wire: unlock in tenths of a second, the LCD line with its space, the sound index.
        QByteArray unlock, lcd, voice;
        // If a command appeared more than once, the last one would be kept. Each of the three is
        // sent once up to this point.
        for (const auto &r : s.sim.received()) {
            if (r.command == zkwire::CMD_UNLOCK)
                unlock = r.data;
            if (r.command == zkwire::CMD_WRITE_LCD)
                lcd = r.data;
            if (r.command == zkwire::CMD_TESTVOICE)
                voice = r.data;
        }
        // Three seconds are 30 tenths, which is 0x1e, sent as four bytes with the lowest first.
        QCOMPARE(unlock.toHex(' '), QByteArray("1e 00 00 00"));
        // The length 4 is needed because the literal contains zero bytes; without it the array
        // would end after the first byte. The text follows in UTF-8.
        QCOMPARE(lcd, QByteArray("\x02\x00\x00 ", 4) + QString("سلام").toUtf8());
        QCOMPARE(voice.toHex(' '), QByteArray("04 00 00 00"));

        // Runs before clear_data(), so a count of zero can only come from this command.
        QVERIFY(c->clear_attendance());
        QCOMPARE(s.sim.attendance_count(), 0);
        QVERIFY(c->clear_data());
        QCOMPARE(s.sim.users().size(), 0);

        // Refusal is reported in two ways: clear_attendance() and unlock() return false, whereas
        // enable_device() fails with a message, as the next check shows.
        s.sim.set_refused_command(zkwire::CMD_CLEAR_ATTLOG);
        s.sim.set_refused_command(zkwire::CMD_UNLOCK);
        QVERIFY(!c->clear_attendance());
        QVERIFY(!c->unlock(1));
        QCOMPARE(expect_failure(
                     [&] {
                         // The terminal is disabled first and the refusal is set up in between, so
                         // the failure can come from enable_device() alone.
                         c->disable_device();
                         s.sim.set_refused_command(zkwire::CMD_ENABLEDEVICE);
                         c->enable_device();
                     },
                     "نپذیرفت"),
                 QString());
    }

    void restart_and_poweroff_data()
    {
        // The reply column says whether the terminal answers before it goes away. Over TCP a
        // closed connection can stand in for the answer; UDP has no such sign, so its rows have a
        // reply.
        QTest::addColumn<bool>("udp");
        QTest::addColumn<bool>("reply");
        QTest::addColumn<bool>("power");
        QTest::newRow("tcp restart ok then close") << false << true << false;
        QTest::newRow("tcp restart close only") << false << false << false;
        QTest::newRow("tcp poweroff close only") << false << false << true;
        QTest::newRow("udp restart ok") << true << true << false;
        QTest::newRow("udp poweroff ok") << true << true << true;
    }
    void restart_and_poweroff()
    {
        QFETCH(bool, udp);
        QFETCH(bool, reply);
        QFETCH(bool, power);
        Sim s(base_fixture());
        // Set before the command goes out, as it decides how the terminal reacts to it.
        s.sim.set_restart_reply(reply);
        auto c = client(s, udp).connect();
        // The call counts as successful with an answer and with a mere close. Afterwards the
        // connection object has to know by itself that the session is over.
        QVERIFY(power ? c->poweroff() : c->restart());
        QVERIFY(!c->is_connected());
        c->disconnect(); // nothing left to close
    }

    void enrolment_data()
    {
        QTest::addColumn<bool>("udp");
        QTest::addColumn<int>("record_size");
        // The outcome is stored as an int, a type the test data knows already, and is converted
        // back to the enumeration in the test.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<bool>("enrolled");
        using O = movra::sim::EnrollOutcome;
        QTest::newRow("tcp 72 succeed") << false << 72 << int(O::Succeed) << true;
        QTest::newRow("udp 28 succeed") << true << 28 << int(O::Succeed) << true;
        QTest::newRow("tcp fail") << false << 72 << int(O::Fail) << false;
        // The terminal reports a failure but keeps the template. The result follows the report, so
        // this row expects false while the template exists.
        QTest::newRow("tcp fail but stored") << false << 72 << int(O::FailStore) << false;
        QTest::newRow("udp silent") << true << 72 << int(O::Silent) << false;
    }
    void enrolment()
    {
        QFETCH(bool, udp);
        QFETCH(int, record_size);
        QFETCH(int, outcome);
        QFETCH(bool, enrolled);
        Sim s(base_fixture(record_size));
        s.sim.set_next_enroll_outcome(movra::sim::EnrollOutcome(outcome));
        // Short steps keep the simulated finger placements fast. The time-out of one second on the
        // connection below limits the row in which the terminal stays silent.
        s.sim.set_enroll_step_ms(5);
        auto c = client(s, udp, 0, "UTF-8", 1).connect();
        QCOMPARE(c->enroll_user(1, 6), enrolled);
        const QVector<SimTemplate> after = s.sim.templates();
        // Looks at the terminal's own store, so the result of enroll_user() and the stored
        // template are judged independently.
        const bool stored = std::any_of(after.begin(), after.end(),
                                        [](const SimTemplate &t) { return t.uid == 1 && t.fid == 6; });
        QCOMPARE(stored, enrolled || outcome == int(movra::sim::EnrollOutcome::FailStore));
        // The listener has to be gone in the failed and silent cases too; later events would
        // otherwise arrive among the answers to ordinary commands.
        QCOMPARE(s.sim.event_listener_count(0xFFFF), 0); // events unregistered afterwards
        QVERIFY(c->cancel_capture());
        QVERIFY(c->verify_user());
        QCOMPARE(c->get_users().size(), 2); // the session is still in step
        // There is no user with uid 55 in the fixture, and the message has to name that uid.
        QCOMPARE(expect_failure([&] { c->enroll_user(55, 1); }, "55"), QString());
    }

    void live_capture_data()
    {
        QTest::addColumn<bool>("udp");
        QTest::addColumn<int>("event_size");
        QTest::newRow("tcp 32") << false << 32;
        QTest::newRow("udp 32") << true << 32;
        QTest::newRow("tcp 12") << false << 12;
        QTest::newRow("udp 10") << true << 10;
        QTest::newRow("tcp 37") << false << 37;
    }
    void live_capture()
    {
        QFETCH(bool, udp);
        QFETCH(int, event_size);
        // Events of 32 and 37 bytes are paired with the 72-byte users, and those of 10 and 12
        // bytes with the 28-byte users.
        const int user_size = event_size == 32 || event_size == 37 ? 72 : 28;
        Sim s(base_fixture(user_size, {{"live_event_size", event_size}}));
        auto c = client(s, udp).connect();
        const QDateTime t0(QDate(2024, 3, 15), QTime(9, 0, 0));
        // Tells the feeder to give up if the capture ends early. Without it the thread could wait
        // for a listener for ever, and join() would not return.
        std::atomic<bool> stop_feeder{false};
        std::thread feeder([&] {
            // A punch made before the client has registered for events would not reach it live, so
            // the feeder waits until a listener exists.
            while (!stop_feeder && s.sim.event_listener_count() == 0)
                std::this_thread::yield();
            for (int i = 0; i < 3 && !stop_feeder; ++i) {
                SimPunch p;
                p.uid = 1;
                p.user_id = "1001";
                // Time and punch code both change with i, so a lost, repeated or swapped event
                // shows in the comparison.
                p.time = t0.addSecs(i * 60);
                p.status = 1;
                p.punch = i;
                s.sim.inject_punch(p);
            }
        });
        QStringList got;
        int ticks = 0;
        // The callback gets a value for a punch and nullopt when the waiting time of one second
        // passes without one. It runs on this thread, so got and ticks need no lock.
        c->live_capture(
            [&](const std::optional<Attendance> &a) {
                if (a)
                    got << punch_text(a->user_id, a->timestamp, a->status, a->punch);
                else
                    ++ticks;
                // Ending requires three punches and at least one idle tick, so both kinds of call
                // are covered.
                if (got.size() == 3 && ticks > 0)
                    c->end_live_capture = true;
                // A limit for the case that punches go missing: the eleventh tick ends the
                // capture, and the comparison fails instead of the test hanging.
                if (ticks > 10)
                    c->end_live_capture = true;
            },
            1);
        stop_feeder = true;
        // Joined before the comparisons, because a failed one leaves the function, and destroying
        // a thread that can still be joined ends the program.
        feeder.join();
        const QStringList want{punch_text("1001", t0, 1, 0), punch_text("1001", t0.addSecs(60), 1, 1),
                               punch_text("1001", t0.addSecs(120), 1, 2)};
        QCOMPARE(got, want);
        QVERIFY(ticks >= 1);
        QVERIFY(!c->end_live_capture); // reset for the next capture
        // The request to stop events may still be on its way when the capture returns, so the
        // count is polled rather than read once.
        QTRY_COMPARE_WITH_TIMEOUT(s.sim.event_listener_count(), 0, 30000);
        QCOMPARE(c->get_users().size(), 2);
        // Every event was acknowledged with reply number 0.
        int acks = 0;
        // A wrong reply number adds 1000 instead of 1. Two right answers and a wrong one give
        // 1002, so the sum is 3 only if there were three answers with the number 0.
        for (const auto &r : s.sim.received())
            if (r.command == zkwire::CMD_ACK_OK)
                acks += r.reply_number == 0 ? 1 : 1000;
        QCOMPARE(acks, 3);
    }

    void live_capture_stop_from_another_thread()
    {
        Sim s(base_fixture());
        auto c = client(s, false).connect();
        // Waits for the registration before it sets the flag, so the request to stop falls into a
        // running capture and not before its start.
        std::thread stopper([&] {
            while (s.sim.event_listener_count() == 0)
                std::this_thread::yield();
            c->end_live_capture = true;
        });
        int ticks = 0;
        // No punch is made, so the call could only go on ticking. At most one tick may pass before
        // the flag set by the other thread is noticed.
        c->live_capture([&](const std::optional<Attendance> &a) { ticks += a ? 0 : 1; }, 1);
        stopper.join();
        QVERIFY(ticks <= 1);
        QCOMPARE(s.sim.event_listener_count(), 0);
    }

    void live_capture_connection_lost()
    {
        // The terminal going away ends the capture with a failure, not with silence.
        Sim s(base_fixture());
        auto c = client(s, false).connect();
        // The simulator is stopped from another thread because this one is held inside
        // live_capture().
        std::thread killer([&] {
            while (s.sim.event_listener_count() == 0)
                std::this_thread::yield();
            s.sim.stop();
        });
        int values = 0;
        const QString e = expect_failure(
            [&] { c->live_capture([&](const std::optional<Attendance> &) { ++values; }, 1); }, "قطع شد");
        // The thread is joined before the result is looked at, since a failed comparison returns
        // at once and must not leave a running thread behind.
        killer.join();
        QCOMPARE(e, QString());
        QVERIFY(!c->is_connected());
        // Ending through a failure has to leave the flag down as well.
        QVERIFY(!c->end_live_capture);
    }

    void buffered_reader_primitives_data() { add_transport_rows(); }
    void buffered_reader_primitives()
    {
        // What the AK3750 reader does with the raw calls: prepare, read 4096-byte chunks, free.
        QFETCH(bool, udp);
        Sim s(base_fixture(72, {{"options", {{"~Platform", "JZ4725_AK3750"}}},
                                {"generate_attendance", {{"count", 1000}, {"start", "2024-01-01 07:00:00"}}}}));
        auto c = client(s, udp).connect();
        // The request has eleven bytes: one leading byte, the command whose data is wanted as a
        // 16-bit number, and two 32-bit zeros.
        QByteArray req;
        req.append('\x01');
        zkwire::put_u16(req, ZKConnection::CMD_ATTLOG_RRQ);
        zkwire::put_u32(req, 0);
        zkwire::put_u32(req, 0);
        const CommandReply r = c->send_command(ZKConnection::CMD_PREPARE_BUFFER, req, 1024);
        QVERIFY(r.status);
        // Any code other than CMD_DATA means that the set was staged on the terminal, so its size
        // has to be read from the answer.
        QVERIFY(r.code != ZKConnection::CMD_DATA);
        // The size starts at offset 1, behind the first byte of the answer.
        const quint32 total = zkwire::u32_at(c->last_data(), 1);
        QCOMPARE(total, quint32(4 + 22 * 1000));
        QByteArray buffer;
        // With 22004 bytes this makes six requests: five full chunks and a last one of 22004 -
        // 20480 = 1524 bytes. The minimum keeps the last request within the staged data.
        for (quint32 pos = 0; pos < total; pos += 4096)
            buffer += c->read_chunk(int(pos), int(std::min<quint32>(4096, total - pos)));
        c->free_data();
        QCOMPARE(quint32(buffer.size()), total);
        // The set begins with its own length, which does not include these four bytes: 22000 for a
        // total of 22004.
        QCOMPARE(zkwire::u32_at(buffer, 0), quint32(22 * 1000));
        // A range beyond the staged buffer is refused or short: never partial data.
        QCOMPARE(expect_failure([&] {
                     // The earlier buffer has been freed, so it is prepared again. The read then
                     // starts ten bytes before the end and asks for 4096, which cannot be met in
                     // full.
                     c->send_command(ZKConnection::CMD_PREPARE_BUFFER, req, 1024);
                     c->read_chunk(int(total) - 10, 4096);
                 }),
                 QString());
        // A small set answers inline with CMD_DATA.
        s.sim.set_inline_threshold(10000000);
        // The threshold is now above the 22004 bytes, so the same request brings the data itself.
        // It includes the length field and equals the total announced before.
        const CommandReply inline_reply = c->send_command(ZKConnection::CMD_PREPARE_BUFFER, req, 1024);
        QCOMPARE(inline_reply.code, ZKConnection::CMD_DATA);
        QCOMPARE(quint32(c->last_data().size()), total);
        // A refusal is a status, not a failure.
        s.sim.set_refused_command(ZKConnection::CMD_PREPARE_BUFFER);
        const CommandReply refused = c->send_command(ZKConnection::CMD_PREPARE_BUFFER, req, 1024);
        QVERIFY(!refused.status);
        QCOMPARE(refused.code, int(zkwire::CMD_ACK_ERROR));
    }

    // Data reads keep chunk requests in flight (a few round trips for the whole set). Firmware
    // made for one request at a time may answer them out of order or drop one: the read goes on
    // one request at a time, comes out complete and exact, and the terminal is remembered, so a
    // later connection does not send ahead to it.
    void data_reads_sent_ahead_data()
    {
        QTest::addColumn<bool>("udp");
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("fault");
        for (const bool udp : {false, true}) {
            const QByteArray t = udp ? "udp " : "tcp ";
            for (const char *fault : {"", "out of order", "dropped"})
                QTest::newRow((t + "attendance " + fault).constData()) << udp << "attendance" << fault;
            QTest::newRow((t + "users out of order").constData()) << udp << "users"
                                                                  << "out of order";
            QTest::newRow((t + "templates dropped").constData()) << udp << "templates"
                                                                 << "dropped";
            QTest::newRow((t + "templates").constData()) << udp << "templates"
                                                         << "";
        }
    }
    void data_reads_sent_ahead()
    {
        QFETCH(bool, udp);
        QFETCH(QString, set);
        QFETCH(QString, fault);
        // Sets of several chunks: 200 004 bytes of punches, 144 076 of users, 271 204 of templates.
        Json users = Json::array();
        Json templates = Json::array();
        // The codes run from 5001 to 7001, so the expected code of each position can be worked out
        // from the index when the users are checked.
        for (int uid = 1; uid <= 2001; ++uid)
            users.push_back({{"uid", uid}, {"user_id", std::to_string(5000 + uid)}, {"name", "P"}});
        for (int uid = 1; uid <= 300; ++uid)
            templates.push_back({{"uid", uid},
                                 {"fid", uid % 10},
                                 {"valid", 1},
                                 {"template_base64", QByteArray(900, char('a' + uid % 26)).toBase64().toStdString()}});
        Sim s(base_fixture(72, {{"users", users},
                                {"templates", templates},
                                {"generate_attendance", {{"count", 5000}, {"start", "2024-01-01 07:00:00"}}}}));
        s.sim.set_network(5); // so that the terminal counts the round trips
        // The simulator is new, so nothing has been learned about it yet and the window must have
        // its full width.
        auto c = client(s, udp, 0, "UTF-8", 3).connect();
        QCOMPARE(c->chunk_window(), ZKConnection::CHUNK_WINDOW);
        // The faults are set after connecting and concern the second chunk, when several requests
        // can already be on their way.
        if (fault == "out of order")
            s.sim.set_read_buffer_out_of_order(2);
        if (fault == "dropped")
            s.sim.set_read_buffer_dropped(2);
        // From here on only the requests of the read under test are counted.
        s.sim.clear_received();
        qint64 bytes = 0;
        if (set == "attendance") {
            const QList<Attendance> got = c->get_attendance_strict();
            QCOMPARE(texts(got), texts(s.sim.attendance()));
            bytes = 4 + 40 * 5000;
        } else if (set == "users") {
            const QList<User> got = c->get_users();
            QCOMPARE(got.size(), 2001);
            for (int i = 0; i < got.size(); ++i)
                QCOMPARE(got[i].user_id, QString::number(5001 + i));
            bytes = 4 + 72 * 2001;
        } else {
            const QList<Finger> got = c->get_templates();
            const QVector<SimTemplate> want = s.sim.templates();
            QCOMPARE(got.size(), want.size());
            bytes = 4;
            for (int i = 0; i < got.size(); ++i) {
                QCOMPARE(got[i].uid, int(want[i].uid));
                QCOMPARE(got[i].template_data, want[i].data);
                // Each template takes six bytes in front of its data, and the set starts with a
                // length of four. With 900 bytes of data this gives 4 + 300 * 906 = 271804.
                bytes += 6 + want[i].data.size();
            }
            QVERIFY(bytes > 3 * zkwire::TCP_CHUNK);
        }
        const int chunk = udp ? zkwire::UDP_CHUNK : zkwire::TCP_CHUNK;
        // Division rounded up: adding chunk - 1 makes a remainder count as one more chunk, while
        // an exact multiple adds none.
        const int chunks = int((bytes + chunk - 1) / chunk);
        const int requests = s.sim.command_count(sim::cmd::READ_BUFFER);
        if (fault.isEmpty()) {
            QCOMPARE(requests, chunks);
            // Prepare with the counts behind it, a round trip per window of chunks, free.
            const int window = std::min(ZKConnection::CHUNK_WINDOW, (udp ? 256 : 1024) * 1024 / chunk);
            QVERIFY2(s.sim.round_trips() <= 2 + (chunks + window - 1) / window,
                     qPrintable(QString::number(s.sim.round_trips())));
            QCOMPARE(c->chunk_window(), ZKConnection::CHUNK_WINDOW);
        } else {
            QVERIFY2(requests > chunks, qPrintable(QString::number(requests))); // chunk 2 asked again alone
            // After a fault the window stays at one chunk, and a second connection to the same
            // terminal has to begin with that width without meeting the fault itself.
            QCOMPARE(c->chunk_window(), 1);
            auto later = client(s, udp).connect();
            QCOMPARE(later->chunk_window(), 1);
            later->disconnect();
        }
        c->disconnect();
    }

    // The terminal keeps recording during a read: punches stored between the count and the data
    // (and during the data) never fail the read. The records the set carries are returned, with
    // the record size taken from the set, and the count reported is never less than before.
    void attendance_read_while_the_log_grows_data()
    {
        QTest::addColumn<bool>("udp");
        QTest::addColumn<int>("record_size");
        QTest::addColumn<int>("punches");
        // The rows cover three record sizes and both small and large sets. With a single punch at
        // the start, three new ones make the set several times larger than the count.
        QTest::newRow("tcp 40-byte records, 400 punches") << false << 40 << 400;
        QTest::newRow("udp 40-byte records, 6000 punches") << true << 40 << 6000;
        QTest::newRow("tcp 16-byte records, 400 punches") << false << 16 << 400;
        QTest::newRow("udp 8-byte records, 3000 punches") << true << 8 << 3000;
        QTest::newRow("tcp 40-byte records, 1 punch") << false << 40 << 1;
    }
    void attendance_read_while_the_log_grows()
    {
        QFETCH(bool, udp);
        QFETCH(int, record_size);
        QFETCH(int, punches);
        Sim s(base_fixture(record_size == 40 ? 72 : 28,
                           {{"attendance_record_size", record_size},
                            {"generate_attendance", {{"count", punches}, {"start", "2024-01-01 07:00:00"}}}}));
        // Three people punch right after every count the terminal gives.
        s.sim.set_punches_after_count(3);
        auto c = client(s, udp).connect();
        // Repeated on one connection, as the log is longer each time and the size of the previous
        // read must not be reused.
        for (int read = 0; read < 3; ++read) {
            c->read_sizes();
            // Three punches follow the count at once, so with 400 reported the log already holds
            // 403 when the data is asked for. That is why more than this number is demanded.
            const int earlier = c->records;
            QList<Attendance> got;
            // Turned into a test failure here, so the message is shown with the row instead of the
            // exception leaving the test.
            try {
                got = c->get_attendance_strict();
            } catch (const OperationalError &e) {
                QFAIL(qPrintable(e.message()));
            }
            QVERIFY2(got.size() > earlier, qPrintable(QStringLiteral("%1 of %2").arg(got.size()).arg(earlier)));
            QVERIFY(c->records >= earlier);
            QCOMPARE(c->records, got.size());
            // More punches may have come after the set was taken, so the simulator's list can be
            // longer. The client's records must equal its beginning.
            QCOMPARE(texts(got), texts(s.sim.attendance()).mid(0, got.size()));
        }
        c->disconnect();
    }

    // A throwing observer stops a read on a slow link at once: the requests still owed are
    // dropped, the terminal's buffer freed, and the connection still enables the terminal and
    // disconnects. Before that it was called while answers were awaited, and as chunks came.
    void read_observer_stops_a_read_data() { add_transport_rows(); }
    void read_observer_stops_a_read()
    {
        QFETCH(bool, udp);
        // 60000 punches of 40 bytes make 2400004 bytes, enough for the read to be still running
        // when the first chunk has arrived.
        Sim s(base_fixture(72, {{"generate_attendance", {{"count", 60000}, {"start", "2024-01-01 07:00:00"}}}}));
        s.sim.set_network(400);
        auto c = client(s, udp).connect();
        QList<QPair<qint64, qint64>> calls;
        QList<qint64> at;
        QElapsedTimer clock;
        clock.start();
        qint64 thrown_at = -1;
        c->set_read_observer([&](qint64 done, qint64 total) {
            calls.append({done, total});
            at.append(clock.elapsed());
            // Throws at the first sign of received data. The calls before it, with nothing done
            // yet, belong to the time spent waiting for an answer.
            if (done > 0) {
                thrown_at = clock.elapsed();
                throw OperationCancelled();
            }
        });
        QCOMPARE(expect_failure([&] { c->get_attendance_strict(); }, QStringLiteral("عملیات لغو شد")), QString());
        // Measured from the throw, so the time the slow link took before it does not count against
        // the limit of two seconds.
        const qint64 stopped = clock.elapsed() - thrown_at;
        QVERIFY(thrown_at >= 0);
        QVERIFY2(stopped < 2000, qPrintable(QString::number(stopped)));
        QCOMPARE(calls.first(), qMakePair(qint64(0), qint64(0))); // the prepare answer still on its way
        QCOMPARE(calls.last().second, qint64(4 + 40 * 60000));
        // Gaps of less than a second show that the observer was also called while nothing arrived,
        // which is what lets an operator cancel during a wait.
        for (int i = 1; i < at.size(); ++i)
            QVERIFY2(at[i] - at[i - 1] < 1000, qPrintable(QString::number(at[i] - at[i - 1])));
        // The connection is declared before the lists that the lambda refers to and outlives them,
        // so the observer is removed before the test ends.
        c->set_read_observer({});
        c->enable_device();
        QVERIFY(s.sim.device_enabled());
        c->disconnect();
        QVERIFY(!c->is_connected());
        // The buffer is freed exactly once, also after the abandoned read. The request may reach
        // the simulator late, hence the polling.
        QTRY_COMPARE_WITH_TIMEOUT(s.sim.command_count(sim::cmd::FREE_DATA), 1, 5000);
    }

    void chunks_sent_ahead_data() { add_transport_rows(); }
    void chunks_sent_ahead()
    {
        // Read-buffer requests sent ahead: answers taken in order and whole; given-up requests
        // never handed out, those never written taken back with their reply numbers (strict mode
        // checks that the numbers stay consecutive).
        QFETCH(bool, udp);
        Sim s(base_fixture(72, {{"options", {{"~Platform", "JZ4725_AK3750"}}},
                                {"generate_attendance", {{"count", 1000}, {"start", "2024-01-01 07:00:00"}}}}));
        auto c = client(s, udp).connect();
        QCOMPARE(c->chunk_window(), ZKConnection::CHUNK_WINDOW);
        // A window narrower than the four requests made below.
        c->set_chunk_window(3);
        QCOMPARE(c->chunk_window(), 3);
        QByteArray req;
        req.append('\x01');
        zkwire::put_u16(req, ZKConnection::CMD_ATTLOG_RRQ);
        zkwire::put_u32(req, 0);
        zkwire::put_u32(req, 0);
        QVERIFY(c->send_command(ZKConnection::CMD_PREPARE_BUFFER, req, 1024).status);
        const quint32 total = zkwire::u32_at(c->last_data(), 1);
        // A copy read one chunk at a time serves as the reference for the requests sent ahead.
        QByteArray whole;
        for (quint32 pos = 0; pos < total; pos += 4096)
            whole += c->read_chunk(int(pos), int(std::min<quint32>(4096, total - pos)));
        QCOMPARE(quint32(whole.size()), total);

        s.sim.clear_received();
        for (int i = 0; i < 4; ++i)
            c->request_chunk(i * 4096, 4096);
        QCOMPARE(c->chunks_owed(), 4);
        if (udp) // one datagram each, at once
            QTRY_COMPARE_WITH_TIMEOUT(s.sim.command_count(ZKConnection::CMD_READ_BUFFER), 4, 30000);
        else // held until an answer is awaited
            QCOMPARE(s.sim.command_count(ZKConnection::CMD_READ_BUFFER), 0);
        // Answers come out in the order in which they were requested: the first 4096 bytes and
        // then the next.
        QCOMPARE(c->take_chunk(), whole.mid(0, 4096));
        QCOMPARE(c->take_chunk(), whole.mid(4096, 4096));
        c->discard_chunks(); // two written, answered, and never handed out
        QCOMPARE(c->chunks_owed(), 0);
        // With nothing owed there is no answer to wait for, so the call has to fail instead of
        // blocking.
        QCOMPARE(expect_failure([&] { c->take_chunk(); }), QString());
        c->request_chunk(8192, 100);
        c->request_chunk(0, 10);
        c->discard_chunks(); // never written over TCP: taken back
        // An ordinary read right after the discard must get its own bytes. An answer kept from the
        // given-up requests would have another length or content.
        QCOMPARE(c->read_chunk(4096, 50), whole.mid(4096, 50));
        // Over UDP the count is 4 + 2 + 1 = 7, since each request left at once. Over TCP the two
        // requests taken back were never written, which leaves 4 + 1 = 5.
        QCOMPARE(s.sim.command_count(ZKConnection::CMD_READ_BUFFER), udp ? 7 : 5);
        // A refused chunk fails its own take only.
        s.sim.set_refused_nth(ZKConnection::CMD_READ_BUFFER, 2);
        // Three requests are on their way and the second is refused. The takes before and after it
        // must still return bytes 0 to 9 and 20 to 29.
        c->request_chunk(0, 10);
        c->request_chunk(10, 10);
        c->request_chunk(20, 10);
        QCOMPARE(c->take_chunk(), whole.mid(0, 10));
        QCOMPARE(expect_failure([&] { c->take_chunk(); }, QStringLiteral("نپذیرفت")), QString());
        QCOMPARE(c->take_chunk(), whole.mid(20, 10));
        c->free_data();
        QVERIFY(c->is_connected());
    }

    void faults_data()
    {
        QTest::addColumn<bool>("udp");
        QTest::addColumn<QString>("fault");
        // Where this text is empty, any failure is accepted, because what the client notices first
        // can vary.
        QTest::addColumn<QString>("message");
        for (bool udp : {false, true}) {
            const char *t = udp ? "udp " : "tcp ";
            QTest::newRow((QByteArray(t) + "refused attendance").constData()) << udp << "refuse"
                                                                              << "نپذیرفت";
            QTest::newRow((QByteArray(t) + "garbage reply").constData()) << udp << "garbage"
                                                                         << "";
            QTest::newRow((QByteArray(t) + "slow reply").constData()) << udp << "delay"
                                                                      << "پاسخ نداد";
        }
        // TCP reports the loss of the connection as such. Over UDP there is no close to notice, so
        // that row asks for no particular message.
        QTest::newRow("tcp dropped mid-transfer") << false << "drop"
                                                  << "قطع شد";
        QTest::newRow("udp dropped mid-transfer") << true << "drop"
                                                  << "";
    }
    void faults()
    {
        QFETCH(bool, udp);
        QFETCH(QString, fault);
        QFETCH(QString, message);
        Sim s(base_fixture(72, {{"generate_attendance", {{"count", 6000}, {"start", "2024-01-01 07:00:00"}}}}));
        // Connected before a fault is set, so the opening exchange succeeds and the fault meets
        // the read. The time-out of one second is well below the delay of 2.5 seconds.
        auto c = client(s, udp, 0, "UTF-8", 1).connect();
        if (fault == "refuse")
            s.sim.set_refused_command(zkwire::CMD_PREPARE_BUFFER);
        if (fault == "garbage")
            s.sim.set_garbage_reply(zkwire::CMD_PREPARE_BUFFER);
        if (fault == "delay")
            s.sim.set_reply_delay_ms(2500);
        // The set has 240004 bytes, so a stop after 100000 falls into the middle of the transfer.
        if (fault == "drop")
            s.sim.set_drop_after_bytes(100000);
        QList<Attendance> got;
        QCOMPARE(expect_failure([&] { got = c->get_attendance_strict(); }, message), QString());
        // A failed read gives nothing at all: the caller must not take the part that did arrive
        // for the complete log.
        QVERIFY(got.isEmpty());
    }

    // A broken or hostile terminal: what it announces never makes the client allocate beyond the
    // data set cap, and nothing it keeps sending holds a request past the time-outs.
    void hostile_answers_data()
    {
        QTest::addColumn<bool>("udp");
        QTest::addColumn<int>("command");
        QTest::addColumn<QVector<sim::ScriptedPacket>>("packets");
        QTest::addColumn<int>("repeat_ms");
        QTest::addColumn<QString>("message");
        // Builds the four-byte numbers of the scripted answers in the byte order of the protocol.
        auto u32 = [](quint32 v) {
            QByteArray b;
            zkwire::put_u32(b, v);
            return b;
        };
        using P = sim::ScriptedPacket;
        // Stored as an int because the type of a value has to match its column exactly; the
        // restart command below is cast for the same reason.
        const int prepare = zkwire::CMD_PREPARE_BUFFER;
        for (bool udp : {false, true}) {
            const QByteArray t = udp ? "udp " : "tcp ";
            // The announced size is 4294967280 bytes, just under 4 GB. It has to be refused on the
            // announcement alone, as no data follows.
            QTest::newRow(t + "4 GB announced in PREPARE_DATA")
                << udp << prepare << QVector<P>{{zkwire::CMD_PREPARE_DATA, u32(0xFFFFFFF0u) + u32(1024)}} << 0
                << "اندازه اعلامشده";
            // The same size in the other form of answer, where it follows a leading byte. Both
            // ways of learning a size need the limit.
            QTest::newRow(t + "4 GB announced for the buffer")
                << udp << prepare << QVector<P>{{zkwire::CMD_ACK_OK, QByteArray(1, '\0') + u32(0xFFFFFFF0u) + u32(0)}}
                << 0 << "اندازه اعلامشده بافر";
            // 1000 bytes are announced, 100 are sent and the final acknowledgement follows, so the
            // end is reached with 900 bytes missing.
            QTest::newRow(t + "data set cut short") << udp << prepare
                                                    << QVector<P>{{zkwire::CMD_PREPARE_DATA, u32(1000) + u32(1024)},
                                                                  {zkwire::CMD_DATA, QByteArray(100, 'x')},
                                                                  {zkwire::CMD_ACK_OK, {}}}
                                                    << 0 << "ناقص";
            // 200 bytes come for an announced 100. The surplus has to be noticed when it arrives,
            // without waiting for an end.
            QTest::newRow(t + "more data than announced")
                << udp << prepare
                << QVector<P>{{zkwire::CMD_PREPARE_DATA, u32(100) + u32(1024)},
                              {zkwire::CMD_DATA, QByteArray(200, 'x')}}
                << 0 << "بیش از اندازه";
            // A packet arrives every 20 ms but never brings a byte. If each packet restarted the
            // waiting time, the request would not end while they kept coming.
            QTest::newRow(t + "endless empty data packets")
                << udp << prepare
                << QVector<P>{{zkwire::CMD_PREPARE_DATA, u32(1000) + u32(1024)}, {zkwire::CMD_DATA, {}}} << 20
                << "پاسخ نداد";
            // The reply number 60000 does not belong to the request, so these answers have to be
            // ignored, and ignoring them must not extend the wait.
            QTest::newRow(t + "endless stale answers")
                << udp << prepare << QVector<P>{{zkwire::CMD_ACK_OK, {}, 60000}} << 20 << "پاسخ نداد";
            QTest::newRow(t + "endless stale answers to a restart")
                << udp << int(zkwire::CMD_RESTART) << QVector<P>{{zkwire::CMD_ACK_OK, {}, 60000}} << 20 << "پاسخ نداد";
        }
    }
    void hostile_answers()
    {
        QFETCH(bool, udp);
        QFETCH(int, command);
        QFETCH(QVector<sim::ScriptedPacket>, packets);
        QFETCH(int, repeat_ms);
        QFETCH(QString, message);
        Sim s(base_fixture(72, {{"generate_attendance", {{"count", 50}, {"start", "2024-01-01 07:00:00"}}}}));
        auto c = client(s, udp, 0, "UTF-8", 1).connect();
        // A stream outlasting the 1 s time-out many times over: a client waiting it out fails below.
        s.sim.set_scripted_answer(quint16(command), {packets, repeat_ms, repeat_ms > 0 ? 400 : 0});
        QElapsedTimer clock;
        clock.start();
        if (command == zkwire::CMD_RESTART)
            QCOMPARE(expect_failure([&] { c->restart(); }, message), QString());
        else
            QCOMPARE(expect_failure([&] { c->get_attendance_strict(); }, message), QString());
        // The repeated answers go on for 400 * 20 ms = 8 seconds. A limit of four seconds
        // therefore tells a client that keeps its time-out from one that waits for the stream to
        // end.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
        s.sim.clear_scripted_answer(quint16(command));
    }

    void unreachable_terminal_data() { add_transport_rows(); }
    void unreachable_terminal()
    {
        QFETCH(bool, udp);
        quint16 port = 0;
        {
            // A simulator is started only to obtain a free port, and the end of the block stops it
            // again.
            Sim s;
            port = s.sim.port();
        } // stopped: the port is closed now
        const QString e = expect_failure([&] { ZK("127.0.0.1", port, 1, 0, udp, true).connect(); });
        QCOMPARE(e, QString());
        // The message names the encoding although the port is closed too, so the encoding is
        // checked before a connection is tried.
        QCOMPARE(
            expect_failure([&] { ZK("127.0.0.1", port, 1, 0, udp, true, "no-such-code").connect(); }, "no-such-code"),
            QString());
    }

    void several_clients_at_once_data() { add_transport_rows(); }
    void several_clients_at_once()
    {
        QFETCH(bool, udp);
        Sim s(base_fixture(72, {{"generate_attendance", {{"count", 3000}, {"start", "2024-01-01 07:00:00"}}}}));
        // The expected list is worked out before the threads start, and they only read it.
        const QStringList want = texts(s.sim.attendance());
        const quint16 port = s.sim.port();
        std::vector<std::thread> threads;
        std::atomic<int> good{0};
        // Each thread writes to its own entry, so no lock is needed, and the entries are read
        // after the threads have ended.
        QStringList errors[4];
        for (int i = 0; i < 4; ++i) {
            // The index is captured by value, since the loop variable changes while the threads
            // run; the rest is shared by reference and lives until after the joins.
            threads.emplace_back([&, i] {
                // An exception that left the thread function would end the whole program, so it is
                // kept as text and reported on the main thread.
                try {
                    auto c = ZK("127.0.0.1", port, 5, 0, udp, true).connect();
                    for (int round = 0; round < 2; ++round) {
                        if (texts(c->get_attendance_strict()) == want && c->get_users().size() == 2)
                            ++good;
                    }
                    c->disconnect();
                } catch (const Failure &e) {
                    errors[i] << e.message();
                }
            });
        }
        // Joining comes before the checks, because a failed check returns and would destroy
        // threads that are still running.
        for (auto &t : threads)
            t.join();
        // The messages are checked before the number, so a failure shows its cause and not merely
        // a low count.
        for (const auto &e : errors)
            QVERIFY2(e.isEmpty(), qPrintable(e.join("; ")));
        // Four clients with two rounds each give eight. A round counts only if both the punches
        // and the number of users are right.
        QCOMPARE(good.load(), 8);
    }
};

// The class with Q_OBJECT is defined in a source file, so the generated moc code has to be
// included after it.
MOVRA_TEST_GUILESS_MAIN(TestZkClient)
#include "test_zk_client.moc"
