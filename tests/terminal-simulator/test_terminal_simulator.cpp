// The simulator checked on the wire with an independent raw client, against the byte
// examples of the protocol reference.
#include "core/errors.h"
#include "tests/support/test_main.h"
#include "tests/terminal-simulator/raw_client.h"
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTextCodec>
#include <QtTest>

using namespace movra::sim;
using movra::Json;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Prepare payloads for read_set(): they ask for the attendance log, the user table and the
// template table. The tests rely on them being accepted unchanged by both record families and both
// transports.
const QByteArray kAttPayload = hex("01 0D 00 00 00 00 00 00 00 00 00");
const QByteArray kUserPayload = hex("01 09 00 05 00 00 00 00 00 00 00");
const QByteArray kTemplatePayload = hex("01 07 00 02 00 00 00 00 00 00 00");

QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), "yyyy-MM-dd HH:mm:ss");
}

// A terminal without users, for tests that bring their own data or count records exactly. The
// record size selects the 72-byte or the 28-byte family of layouts.
Json empty_terminal(int user_size = 72)
{
    return Json{{"user_record_size", user_size}, {"users", Json::array()}};
}

} // namespace

class TestTerminalSimulator : public QObject {
    Q_OBJECT
private slots:
    void strict_mode_records_client_faults_data();
    void strict_mode_records_client_faults();
    void wire_checksums_data();
    void wire_checksums();
    void wire_auth_and_time();
    void session_basics_data();
    void session_basics();
    void authentication();
    void record_layouts_match_reference();
    void attendance_sets_data();
    void attendance_sets();
    void users_round_trip_data();
    void users_round_trip();
    void template_uploads_data();
    void template_uploads();
    void template_reads_and_deletes();
    void enrolment_data();
    void enrolment();
    void live_events();
    void faults_refused_garbage_delay();
    void faults_drop_data();
    void faults_drop();
    void network_link_data();
    void network_link();
    void pipelined_reads_data();
    void pipelined_reads();
    void silent_terminal_data();
    void silent_terminal();
    void terminal_commands();
    void restart_data();
    void restart();
    void concurrent_sessions();
    void fixture_validation();
    void program_serves_demo_terminals();
    void punches_while_disabled();
};

void TestTerminalSimulator::wire_checksums_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<quint16>("expected");
    QTest::newRow("connect") << hex("E8 03 17 FC 00 00 00 00") << quint16(0xFC17);
    QTest::newRow("options odd words") << hex("0B 00 B8 A4 34 12 05 00") + QByteArray("~SerialNumber", 14)
                                       << quint16(0xA4B8);
    QTest::newRow("odd length") << hex("0E 00 BE B5 2B 4A 07 00 01") << quint16(0xB5BE);
    QTest::newRow("get time") << hex("c9 00 e4 d4 51 2a 01 00") << quint16(0xD4E4);
    QTest::newRow("event") << hex("F4 01 A7 FC 00 01 00 00 64") << quint16(0xFCA7);
    QTest::newRow("face version") << hex("0b00 5a17 f38d 0300") + QByteArray("ZKFaceVersion", 14) << quint16(0x175A);
}

void TestTerminalSimulator::wire_checksums()
{
    QFETCH(QByteArray, packet);
    QFETCH(quint16, expected);
    // The packets come with their checksum field filled in, so this also shows that the function
    // leaves bytes 2 and 3 out of the sum.
    QCOMPARE(wire::checksum(packet), expected);
    // Building the same packet from its parts gives the reference bytes.
    QCOMPARE(wire::packet(le16(packet, 0), le16(packet, 4), le16(packet, 6), packet.mid(8)), packet);
}

void TestTerminalSimulator::wire_auth_and_time()
{
    QCOMPARE(wire::auth_hash(123456, 0x4A2B, 50), hex("26 7F 32 B3"));
    QCOMPARE(wire::auth_hash(0, 0, 50), hex("61 7D 32 79"));
    QCOMPARE(wire::auth_hash(1, 1, 50), hex("61 FD 32 79"));
    QCOMPARE(wire::packet(1102, 0x4A2B, 1, wire::auth_hash(123456, 0x4A2B)),
             hex("4E 04 2C 7F 2B 4A 01 00 26 7F 32 B3"));
    QCOMPARE(wire::tcp_frame(hex("E8 03 17 FC 00 00 00 00")), hex("50 50 82 7D 08 00 00 00 E8 03 17 FC 00 00 00 00"));

    QCOMPARE(wire::pack_time(at("2024-03-15 14:30:45")), 0x2E5F4E15u);
    QCOMPARE(wire::unpack_time(0x2E5F4E15u), at("2024-03-15 14:30:45"));
    QCOMPARE(wire::unpack_time(0x2368B36Bu), at("2018-06-25 17:50:35"));
    // Late-year dates keep their year (a 365-day division would give 2025).
    QCOMPARE(wire::unpack_time(wire::pack_time(at("2024-12-31 23:59:59"))), at("2024-12-31 23:59:59"));
    // 31 February can be packed but is not a date.
    const quint32 feb31 = ((24 * 372) + 1 * 31 + 30) * 86400u;
    QVERIFY(!wire::unpack_time(feb31).isValid());
}

void TestTerminalSimulator::session_basics_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("tcp") << false;
    QTest::newRow("udp") << true;
}

void TestTerminalSimulator::session_basics()
{
    QFETCH(bool, udp);
    TerminalSimulator sim;
    QVERIFY(sim.start());
    RawClient c(sim.port(), udp);
    QVERIFY(c.connect_session());
    QVERIFY(c.session != 0);

    auto serial = c.request(11, QByteArray("~SerialNumber", 14));
    QVERIFY(serial);
    QCOMPARE(serial->command, quint16(2000));
    QCOMPARE(serial->reply, quint16(1));
    QCOMPARE(serial->session, c.session);
    QCOMPARE(serial->data, QByteArray("~SerialNumber=SIM0001", 22));

    QCOMPARE(c.request(11, QByteArray("~NoSuchKey", 11))->command, quint16(2001));
    QCOMPARE(c.request(11, QByteArray("~ZKFaceVersion", 15))->command, quint16(2001)); // first spelling only
    QCOMPARE(c.request(11, QByteArray("ZKFaceVersion", 14))->data, QByteArray("ZKFaceVersion=7", 16));
    QCOMPARE(c.request(4242)->command, quint16(0xFFFF));
    QCOMPARE(c.request(1100)->data, QByteArray("Ver 6.60  Apr 28 2015", 22));
    QCOMPARE(quint8(c.request(69, hex("20 50"))->data.at(0)), quint8(9));

    // Options written without a trailing NUL are stored; read-only keys are refused.
    QCOMPARE(c.request(12, QByteArray("LockOn=5"))->command, quint16(2000));
    QCOMPARE(sim.option("LockOn"), QString("5"));
    QCOMPARE(c.request(12, QByteArray("~SerialNumber=X", 16))->command, quint16(2001));

    auto sizes = c.request(50);
    QCOMPARE(sizes->data.size(), 92);
    QCOMPARE(le32(sizes->data, 16), 5u);    // users
    QCOMPARE(le32(sizes->data, 24), 3u);    // templates
    QCOMPARE(le32(sizes->data, 32), 6u);    // punches
    QCOMPARE(le32(sizes->data, 48), 1u);    // cards
    QCOMPARE(le32(sizes->data, 60), 3000u); // user capacity
    QCOMPARE(le32(sizes->data, 72), 2995u); // user slots free

    if (!udp) {
        // A second CONNECT on the same connection keeps the session.
        const quint16 first = c.session;
        QVERIFY(c.connect_session());
        QCOMPARE(c.session, first);
    }
    QCOMPARE(c.request(1001)->command, quint16(2000));
    if (!udp)
        QVERIFY(c.tcp_closed(2000));
    QTRY_COMPARE_WITH_TIMEOUT(sim.session_count(), 0, 30000);
    if (udp) { // after EXIT the terminal no longer knows the session
        auto after = c.request(201);
        QVERIFY(after);
        QCOMPARE(after->command, quint16(2005));
    }
    QCOMPARE(c.bad_checksums, 0);
    QCOMPARE(sim.command_count(11), 4);
}

void TestTerminalSimulator::authentication()
{
    Json f = TerminalSimulator::default_fixture();
    f["comm_key"] = 123456;
    TerminalSimulator sim(f);
    QVERIFY(sim.start());
    RawClient c(sim.port(), false);
    auto hello = c.request(1000);
    QCOMPARE(hello->command, quint16(2005));
    c.session = hello->session;
    QVERIFY(c.session != 0);
    QCOMPARE(c.request(201)->command, quint16(2005));                                      // not yet authenticated
    QCOMPARE(c.request(1102, wire::auth_hash(123457, c.session))->command, quint16(2005)); // wrong key
    QCOMPARE(c.request(201)->command, quint16(2005));
    // The ticks byte is taken from the request, so any value works.
    QCOMPARE(c.request(1102, wire::auth_hash(123456, c.session, 77))->command, quint16(2000));
    QCOMPARE(c.request(201)->command, quint16(2000));
    QCOMPARE(sim.command_count(1102), 2);

    // A client without the key (key 0) is refused, and the connection stays open.
    RawClient other(sim.port(), true);
    auto h2 = other.request(1000);
    other.session = h2->session;
    QVERIFY(other.session != c.session);
    QCOMPARE(other.request(1102, hex("61 7D 32 79"))->command, quint16(2005));
    QCOMPARE(other.request(1102, wire::auth_hash(123456, other.session))->command, quint16(2000));
}

// Serves the same user and the same punch from three terminals that differ only in record sizes,
// and compares whole records byte for byte. A field that moves, or padding that isn't zero, fails
// here even if a round trip through the simulator's own code would still agree with itself.
void TestTerminalSimulator::record_layouts_match_reference()
{
    // The reference's example user and punch, served in each layout.
    const QVector<SimUser> users{{3, 0, "1234", "Alice", {}, 12345678, "1", "1003"}};
    const SimPunch punch{3, "1003", at("2024-03-15 14:30:45"), 0, 1, 0, 0};
    struct Case {
        int user_size;
        int att_size;
        QByteArray user;
        QByteArray record;
    };
    // Some values to find in the bytes: card 12345678 is 4e 61 bc 00, and the punch time is 15 4e
    // 5f 2e. User ID 1003 is text in the 72 and 40-byte records but the number eb 03 00 00 in the
    // 28 and 16-byte ones. The 8-byte record has no user ID, only the uid 3.
    const QVector<Case> cases{
        {72, 40,
         hex("03 00 00 31 32 33 34 00 00 00 00 41 6c 69 63 65 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
             "00 00 00 4e 61 bc 00 00 31 00 00 00 00 00 00 00 31 30 30 33 00 00 00 00 00 00 00 00 00 00 00 00"
             "00 00 00 00 00 00 00 00"),
         hex("03 00 31 30 30 33 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 15 4e 5f 2e 00"
             "00 00 00 00 ff 00 00 00")},
        {28, 8, hex("03 00 00 31 32 33 34 00 41 6c 69 63 65 00 00 00 4e 61 bc 00 00 01 00 00 eb 03 00 00"),
         hex("03 00 01 15 4e 5f 2e 00")},
        {28, 16, QByteArray(), hex("eb 03 00 00 15 4e 5f 2e 01 00 00 00 00 00 00 00")},
    };
    for (const Case &k : cases) {
        TerminalSimulator sim(Json{{"user_record_size", k.user_size}, {"attendance_record_size", k.att_size}});
        // Replaces whatever the fixture brought along, so that each set holds exactly one record.
        sim.set_users(users);
        sim.set_templates({});
        sim.set_attendance({punch});
        QVERIFY(sim.start());
        RawClient c(sim.port(), false);
        QVERIFY(c.connect_session());
        // The third case shares its user layout with the second and leaves the field empty, so
        // only its punches are compared.
        if (!k.user.isEmpty())
            QCOMPARE(c.read_set(kUserPayload), le32b(quint32(k.user.size())) + k.user);
        // A data set starts with the byte count of its records, not counting those four bytes
        // themselves.
        QCOMPARE(c.read_set(kAttPayload), le32b(quint32(k.record.size())) + k.record);
    }
}

// Chunk 0 leaves the size to read_set(): 16384 over UDP, 65472 over TCP. The AK3750 rows name a
// record size of 8 or 40, but the platform overrides it and 22-byte records are served. tcp_reply
// says how the answer to a chunk request is split up.
void TestTerminalSimulator::attendance_sets_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("user_size");
    QTest::addColumn<int>("att_size");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<QString>("tcp_reply");
    QTest::newRow("tcp 40") << false << 72 << 40 << "ZMM220_TFT" << 0 << "multi";
    QTest::newRow("tcp 40 inline chunks") << false << 72 << 40 << "ZMM220_TFT" << 0 << "inline";
    QTest::newRow("tcp 40 sequenced packets") << false << 72 << 40 << "ZMM220_TFT" << 0 << "sequence";
    QTest::newRow("tcp 40 fragmented stream") << false << 72 << 40 << "ZMM220_TFT" << 0 << "fragmented";
    QTest::newRow("udp 8") << true << 28 << 8 << "ZMM100" << 0 << "multi";
    QTest::newRow("tcp 16") << false << 28 << 16 << "ZMM100" << 0 << "multi";
    QTest::newRow("udp AK3750 in 4096 chunks") << true << 28 << 8 << "ZLM60_AK3750" << 4096 << "multi";
    QTest::newRow("tcp AK3750 in 4096 chunks") << false << 72 << 40 << "AK3750" << 4096 << "inline";
}

void TestTerminalSimulator::attendance_sets()
{
    QFETCH(bool, udp);
    QFETCH(int, user_size);
    QFETCH(int, att_size);
    QFETCH(QString, platform);
    QFETCH(int, chunk);
    QFETCH(QString, tcp_reply);
    Json f{{"user_record_size", user_size},
           {"attendance_record_size", att_size},
           {"options", {{"~Platform", platform.toStdString()}}}};
    f["users"] = Json::array(
        {{{"uid", 7}, {"user_id", "42"}, {"name", "Ali"}}, {{"uid", 9}, {"user_id", "1009"}, {"name", "Sara"}}});
    f["behaviour"] = {{"tcp_chunk_reply", tcp_reply == "inline" ? "inline" : "multi"},
                      {"tcp_data_sequence", tcp_reply == "sequence"},
                      {"tcp_data_packet_size", tcp_reply == "sequence" ? 1000 : 65472},
                      {"tcp_fragment_size", tcp_reply == "fragmented" ? 7 : 0}};
    TerminalSimulator sim(f);
    const int count = 1500;
    sim.generate_attendance(count, at("2024-12-31 22:00:00"), 97);
    QVERIFY(sim.start());
    const int size = platform.contains("AK3750") ? 22 : att_size;
    QCOMPARE(sim.attendance_record_size(), size);

    RawClient c(sim.port(), udp);
    QVERIFY(c.connect_session());
    const QByteArray set = c.read_set(kAttPayload, chunk);
    QCOMPARE(set.size(), 4 + count * size);
    QCOMPARE(le32(set, 0), quint32(count * size));
    QCOMPARE(c.bad_checksums, 0);

    const QVector<SimPunch> expected = sim.attendance();
    for (int i : {0, 1, count - 1}) {
        const QByteArray r = set.mid(4 + i * size, size);
        const SimPunch &p = expected[i];
        quint32 time = 0;
        switch (size) {
        case 8:
            QCOMPARE(le16(r, 0), p.uid);
            QCOMPARE(quint8(r[2]), p.status);
            time = le32(r, 3);
            QCOMPARE(quint8(r[7]), p.punch);
            break;
        case 16:
            QCOMPARE(QString::number(le32(r, 0)), p.user_id);
            time = le32(r, 4);
            QCOMPARE(quint8(r[8]), p.status);
            QCOMPARE(quint8(r[9]), p.punch);
            break;
        case 22:
            QCOMPARE(le16(r, 0), p.uid);
            QCOMPARE(QString::fromLatin1(r.mid(2, 4)).remove(QChar(0)), p.user_id);
            QCOMPARE(quint8(r[12]), p.punch);
            time = le32(r, 13);
            QCOMPARE(quint8(r[17]), p.status);
            break;
        default:
            QCOMPARE(le16(r, 0), p.uid);
            QCOMPARE(QString::fromUtf8(r.mid(2, 24)).remove(QChar(0)), p.user_id);
            QCOMPARE(quint8(r[26]), p.status);
            time = le32(r, 27);
            QCOMPARE(quint8(r[31]), p.punch);
            break;
        }
        QCOMPARE(wire::unpack_time(time), p.time);
    }
    // The generated punches cross the year end on the terminal's calendar.
    QCOMPARE(expected[1].time, at("2024-12-31 22:01:37"));
    QCOMPARE(expected[count - 1].time, at("2024-12-31 22:00:00").addSecs(qint64(count - 1) * 97));
    if (tcp_reply == "sequence") {
        // Each chunk came as 1000-byte DATA packets numbered 0, 1, 2, ... in the session field.
        QCOMPARE(c.data_sessions.size(), (set.size() + 999) / 1000);
        QCOMPARE(c.data_sessions.mid(0, 3), (QVector<quint16>{0, 1, 2}));
        QCOMPARE(c.data_sessions.last(), quint16(set.size() / 1000));
    } else if (!udp && tcp_reply == "multi") {
        QVERIFY(!c.data_sessions.isEmpty());
        for (quint16 field : c.data_sessions)
            QCOMPARE(field, c.session);
    }
}

// Pairs both record sizes with encodings whose bytes per letter differ. The 28-byte UTF-8 row has
// a name that takes up the field to its last byte.
void TestTerminalSimulator::users_round_trip_data()
{
    QTest::addColumn<int>("user_size");
    QTest::addColumn<QString>("encoding");
    QTest::newRow("72 UTF-8") << 72 << "UTF-8";
    QTest::newRow("72 cp1256") << 72 << "cp1256";
    QTest::newRow("28 cp1256") << 28 << "cp1256";
    QTest::newRow("28 UTF-8, name fills the field") << 28 << "UTF-8";
    QTest::newRow("72 ASCII") << 72 << "ASCII";
}

void TestTerminalSimulator::users_round_trip()
{
    QFETCH(int, user_size);
    QFETCH(QString, encoding);
    Json f = empty_terminal(user_size);
    f["encoding"] = encoding.toStdString();
    f["users"] = Json::array({{{"uid", 1}, {"user_id", "1001"}, {"name", "رضا"}, {"group_id", "1"}}});
    TerminalSimulator sim(f);
    QVERIFY(sim.start());
    RawClient c(sim.port(), false);
    QVERIFY(c.connect_session());

    // The fixture's Persian name is stored in the terminal's encoding.
    const QString name = QString::fromUtf8("رضا");
    QByteArray stored = encoding == "UTF-8"    ? name.toUtf8()
                        : encoding == "cp1256" ? QTextCodec::codecForName("windows-1256")->fromUnicode(name)
                                               : QByteArray("???");
    QByteArray set = c.read_set(kUserPayload);
    QCOMPARE(int(le32(set, 0)), user_size);
    const int name_at = user_size == 72 ? 4 + 11 : 4 + 8;
    QCOMPARE(set.mid(name_at, stored.size()), stored);
    QCOMPARE(set.at(name_at + stored.size()), '\0');
    QCOMPARE(sim.users()[0].name, encoding == "ASCII" ? QString("???") : name);

    // A user written by a client, with the raw bytes the client chose.
    QByteArray rec(user_size, '\0');
    rec[0] = 5;
    rec[2] = 14;
    const QByteArray client_name = encoding == "UTF-8" ? QString::fromUtf8("سارا").toUtf8() : QByteArray("Sara");
    if (user_size == 72) {
        rec.replace(3, 4, "0000");
        rec.replace(11, client_name.size(), client_name);
        rec.replace(35, 4, le32b(555));
        rec.replace(40, 2, "12");
        rec.replace(48, 4, "2005");
    } else {
        QVERIFY(client_name.size() <= 8);
        rec.replace(8, client_name.size(), client_name);
        rec.replace(16, 4, le32b(555));
        rec[21] = 3;
        rec.replace(24, 4, le32b(2005));
    }
    QCOMPARE(c.request(8, rec)->command, quint16(2000));
    QCOMPARE(c.request(8, rec.left(user_size - 1))->command, quint16(2001)); // wrong record size
    QCOMPARE(sim.command_count(8), 2);
    const QVector<SimUser> users = sim.users();
    QCOMPARE(users.size(), 2);
    QCOMPARE(users[1].uid, quint16(5));
    QCOMPARE(users[1].user_id, QString("2005"));
    QCOMPARE(users[1].privilege, quint8(14));
    QCOMPARE(users[1].card, 555u);
    QCOMPARE(users[1].group_id, user_size == 72 ? QString("12") : QString("3"));
    QCOMPARE(users[1].name_bytes, client_name);
    // Reading back gives the same record bytes.
    set = c.read_set(kUserPayload);
    QCOMPARE(set.mid(4 + user_size, user_size), rec);
    // Overwriting by uid keeps the order and the count.
    rec[2] = 0;
    QCOMPARE(c.request(8, rec)->command, quint16(2000));
    QCOMPARE(sim.users().size(), 2);
    QCOMPARE(sim.users()[1].privilege, quint8(0));
}

// Command 1502 frees the upload buffer. Clients may send it before the upload, between the data
// and the save, or after the save, and the result must be the same.
void TestTerminalSimulator::template_uploads_data()
{
    QTest::addColumn<QString>("free_order");
    QTest::newRow("free first") << "before";
    QTest::newRow("free after data") << "between";
    QTest::newRow("free after command") << "after";
}

void TestTerminalSimulator::template_uploads()
{
    QFETCH(QString, free_order);
    TerminalSimulator sim(empty_terminal(72));
    QVERIFY(sim.start());
    RawClient c(sim.port(), false);
    QVERIFY(c.connect_session());

    // Bulk save: header, user part, index part, template part.
    QByteArray user(72, '\0');
    user[0] = 12;
    user.replace(11, 4, "Nima");
    user[39] = 1;
    user.replace(48, 2, "77");
    const QByteArray t0(600, 'a'), t3(700, 'b');
    const QByteArray upart = QByteArray(1, 2) + user;
    const QByteArray tpart = le16b(600) + t0 + le16b(700) + t3;
    const QByteArray ipart = QByteArray(1, 2) + le16b(12) + QByteArray(1, 0x10) + le32b(0) + QByteArray(1, 2)
                             + le16b(12) + QByteArray(1, 0x13) + le32b(602);
    const QByteArray buffer = le32b(quint32(upart.size())) + le32b(quint32(ipart.size())) + le32b(quint32(tpart.size()))
                              + upart + ipart + tpart;
    if (free_order == "before")
        QCOMPARE(c.request(1502)->command, quint16(2000));
    QCOMPARE(c.request(1500, le32b(quint32(buffer.size())))->command, quint16(2000));
    for (int off = 0; off < buffer.size(); off += 1024)
        QCOMPARE(c.request(1501, buffer.mid(off, 1024))->command, quint16(2000));
    if (free_order == "between")
        QCOMPARE(c.request(1502)->command, quint16(2000));
    QCOMPARE(c.request(110, hex("0C 00 00 00 00 00 08 00"))->command, quint16(2000));
    if (free_order == "after")
        QCOMPARE(c.request(1502)->command, quint16(2000));
    QCOMPARE(sim.users().size(), 1);
    QCOMPARE(sim.users()[0].user_id, QString("77"));
    const QVector<SimTemplate> ts = sim.templates();
    QCOMPARE(ts.size(), 2);
    QCOMPARE(ts[0].fid, quint8(0));
    QCOMPARE(ts[0].data, t0);
    QCOMPARE(ts[1].fid, quint8(3));
    QCOMPARE(ts[1].data, t3);

    // One at a time: upload, then TMP_WRITE naming uid, finger, flag and size.
    const QByteArray t5(512, 'c');
    QCOMPARE(c.request(1500, le16b(512) + le16b(0))->command, quint16(2000));
    QCOMPARE(c.request(1501, t5)->command, quint16(2000));
    QCOMPARE(c.request(119)->command, quint16(2000));
    QCOMPARE(c.request(87, le16b(12) + QByteArray(1, 5) + QByteArray(1, 1) + le16b(512))->command, quint16(2000));
    QCOMPARE(c.request(87, le16b(99) + QByteArray(1, 5) + QByteArray(1, 1) + le16b(512))->command,
             quint16(2001)); // no such user
    QCOMPARE(sim.templates().size(), 3);
    QCOMPARE(sim.templates()[2].data, t5);

    // A buffer whose index points past its template part stores nothing.
    QByteArray broken = buffer;
    broken.replace(12 + upart.size() + 12, 4, le32b(5000));
    sim.set_templates({});
    QCOMPARE(c.request(1500, le32b(quint32(broken.size())))->command, quint16(2000));
    QCOMPARE(c.request(1501, broken)->command, quint16(2000));
    QCOMPARE(c.request(110, hex("0C 00 00 00 00 00 08 00"))->command, quint16(2001));
    QCOMPARE(sim.templates().size(), 0);
}

void TestTerminalSimulator::template_reads_and_deletes()
{
    TerminalSimulator sim; // users 1..5; templates (1,0), (1,1), (2,0)
    QVERIFY(sim.start());
    for (bool udp : {false, true}) {
        RawClient c(sim.port(), udp);
        QVERIFY(c.connect_session());
        const QByteArray set = c.read_set(kTemplatePayload);
        QCOMPARE(int(le32(set, 0)), set.size() - 4);
        QCOMPARE(le16(set, 4), quint16(512 + 6)); // entry size includes its header
        QCOMPARE(le16(set, 6), quint16(1));
        QCOMPARE(quint8(set[8]), quint8(0));
        QCOMPARE(quint8(set[9]), quint8(1));

        auto first = c.request(9, le16b(1) + QByteArray(1, 1));
        QCOMPARE(first->command, quint16(1500));
        auto one = c.collect_transfer(*first);
        QVERIFY(one);
        QCOMPARE(*one, sim.templates()[1].data);
        QCOMPARE(c.request(9, le16b(1) + QByteArray(1, 7))->command, quint16(2001));
        auto with_tail = c.collect_transfer(*c.request(88, le16b(2) + QByteArray(1, 0)));
        QCOMPARE(*with_tail, sim.templates()[2].data + QByteArray(1, '\0'));
    }
    RawClient c(sim.port(), false);
    QVERIFY(c.connect_session());
    QCOMPARE(c.request(19, le16b(1) + QByteArray(1, 1))->command, quint16(2000));
    QCOMPARE(sim.templates().size(), 2); // only that finger
    QByteArray by_id = QByteArray("1001").leftJustified(24, '\0') + QByteArray(1, 0);
    QCOMPARE(c.request(134, by_id)->command, quint16(2000));
    QCOMPARE(sim.templates().size(), 1);
    QCOMPARE(c.request(18, le16b(2))->command, quint16(2000)); // the user goes with its templates
    QCOMPARE(sim.templates().size(), 0);
    QCOMPARE(sim.users().size(), 4);
}

void TestTerminalSimulator::enrolment_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("result"); // -1: no result event
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("short_udp"); // 28-byte terminal over UDP, 5-byte enrol payload
    QTest::newRow("succeed") << int(EnrollOutcome::Succeed) << 0 << true << false;
    QTest::newRow("succeed, 28-byte over udp") << int(EnrollOutcome::Succeed) << 0 << true << true;
    QTest::newRow("fail") << int(EnrollOutcome::Fail) << 4 << false << false;
    QTest::newRow("fail yet store") << int(EnrollOutcome::FailStore) << 4 << true << false;
    QTest::newRow("fail yet store, 28-byte over udp") << int(EnrollOutcome::FailStore) << 4 << true << true;
    QTest::newRow("silent") << int(EnrollOutcome::Silent) << -1 << false << false;
}

void TestTerminalSimulator::enrolment()
{
    QFETCH(int, outcome);
    QFETCH(int, result);
    QFETCH(bool, stored);
    QFETCH(bool, short_udp);
    Json f = TerminalSimulator::default_fixture();
    if (short_udp)
        f["user_record_size"] = 28;
    TerminalSimulator sim(f);
    sim.set_next_enroll_outcome(EnrollOutcome(outcome));
    sim.set_enroll_step_ms(1);
    QVERIFY(sim.start());
    const QByteArray before = sim.templates()[0].data; // (1, 0)
    RawClient c(sim.port(), short_udp);
    QVERIFY(c.connect_session());
    QCOMPARE(c.request(500, le32b(0xFFFF))->command, quint16(2000));
    QCOMPARE(c.request(62)->command, quint16(2000));
    const QByteArray payload = short_udp
                                   ? le32b(1001) + QByteArray(1, 0)
                                   : QByteArray("1001").leftJustified(24, '\0') + QByteArray(1, 0) + QByteArray(1, 1);
    QCOMPARE(c.request(61, payload)->command, quint16(2000));
    QCOMPARE(c.request(60)->command, quint16(2000)); // STARTVERIFY straight after does not cancel

    QVector<quint16> flags;
    QByteArray result_data;
    while (auto p = c.receive(result < 0 ? 300 : 3000)) {
        QCOMPARE(p->command, quint16(500));
        QCOMPARE(p->reply, quint16(0));
        c.send(2000, QByteArray(), quint16(0));
        flags.push_back(p->session);
        if (p->session == ef::ENROLLFINGER) {
            result_data = p->data;
            break;
        }
    }
    for (const RawPacket &e : c.events)
        flags.prepend(e.session);
    QVERIFY(flags.count(ef::FINGER) >= 1);
    QVERIFY(flags.count(ef::FPFTR) >= 1);
    if (result < 0) {
        QVERIFY(result_data.isEmpty());
    } else {
        QCOMPARE(int(le16(result_data, 0)), result);
        if (result == 0) {
            QCOMPARE(int(le16(result_data, 2)), sim.templates()[0].data.size());
            QCOMPARE(result_data.mid(4, 4), QByteArray("1001"));
            QCOMPARE(quint8(result_data[13]), quint8(0));
        }
    }
    const QByteArray after = sim.templates()[0].data;
    QCOMPARE(after != before, stored);
    QTRY_COMPARE_WITH_TIMEOUT(sim.command_count(2000), flags.size(), 30000); // every event acknowledged

    // A disabled terminal cannot capture.
    QCOMPARE(c.request(1003)->command, quint16(2000));
    QCOMPARE(c.request(61, payload)->command, quint16(2001));
}

void TestTerminalSimulator::live_events()
{
    TerminalSimulator sim;
    QVERIFY(sim.start());
    RawClient listener(sim.port(), false), udp_listener(sim.port(), true), bystander(sim.port(), false);
    for (RawClient *c : {&listener, &udp_listener, &bystander})
        QVERIFY(c->connect_session());
    QCOMPARE(listener.request(500, le32b(1))->command, quint16(2000));
    QCOMPARE(udp_listener.request(500, le32b(0xFFFF))->command, quint16(2000));
    QCOMPARE(sim.event_listener_count(), 2);

    sim.add_user({77, 0, {}, "x", {}, 0, "1", "1234"});
    QCOMPARE(sim.inject_punch({0, "1234", at("2024-03-15 14:30:45"), 0, 1, 0, 0}), 2);
    // The reference's example event, byte for byte.
    const QByteArray expected = hex("F4 01 60 59 01 00 00 00 31 32 33 34") + QByteArray(20, '\0')
                                + hex("01 00 18 03 0F 0E 1E 2D");
    for (RawClient *c : {&listener, &udp_listener}) {
        auto e = c->receive();
        QVERIFY(e);
        QCOMPARE(raw_packet(e->command, e->session, e->reply, e->data), expected);
        c->send(2000, QByteArray(), quint16(0));
    }
    QVERIFY(!bystander.receive(200));
    QCOMPARE(sim.attendance().last().uid, quint16(77));

    // After mask 0 no more events.
    QCOMPARE(listener.request(500, le32b(0))->command, quint16(2000));
    QCOMPARE(sim.event_listener_count(), 1);

    // 28-byte terminals send the 12-byte layout with the numeric user ID.
    TerminalSimulator old(Json{{"user_record_size", 28}, {"users", Json::array({{{"uid", 3}, {"user_id", "1003"}}})}});
    QVERIFY(old.start());
    RawClient u(old.port(), true);
    QVERIFY(u.connect_session());
    QCOMPARE(u.request(500, le32b(1))->command, quint16(2000));
    old.inject_punch({3, {}, at("2024-03-15 14:30:45"), 0, 2, 1, 0});
    auto e = u.receive();
    QVERIFY(e);
    QCOMPARE(e->data, le32b(1003) + hex("02 01 18 03 0F 0E 1E 2D"));
}

void TestTerminalSimulator::faults_refused_garbage_delay()
{
    TerminalSimulator sim;
    sim.set_refused_command(201);
    sim.set_garbage_reply(1100);
    QVERIFY(sim.start());
    RawClient c(sim.port(), false);
    QVERIFY(c.connect_session());
    QCOMPARE(c.request(201)->command, quint16(2001));
    const QDateTime clock = sim.clock();
    QCOMPARE(c.request(202, le32b(wire::pack_time(at("2025-01-01 00:00:00"))))->command, quint16(2000));
    QVERIFY(sim.clock() >= at("2025-01-01 00:00:00"));
    Q_UNUSED(clock);
    QVERIFY(!c.request(1100)); // not a frame

    RawClient u(sim.port(), true);
    QVERIFY(u.connect_session());
    auto g = u.request(1100);
    QVERIFY(!g); // a datagram shorter than a header

    // Strict checking drops a packet whose checksum is wrong; lenient answers it.
    QByteArray bad = raw_packet(201, u.session, u.reply, QByteArray());
    bad[2] = char(bad[2] ^ 0x55);
    u.send_raw(bad);
    QCOMPARE(u.receive()->command, quint16(2001)); // still refused, but answered
    sim.set_strict_checksum(true);
    u.send_raw(bad);
    QVERIFY(!u.receive(300));
    QCOMPARE(u.request(201)->command, quint16(2001));
    sim.set_strict_checksum(false);

    sim.set_refused_command(201, false);
    sim.set_reply_delay_ms(150);
    QElapsedTimer t;
    t.start();
    auto late = u.request(201);
    QVERIFY(late);
    QCOMPARE(late->command, quint16(2000));
    QVERIFY(t.elapsed() >= 140);
    // A delay for one command only; the others answer at once.
    sim.set_reply_delay_ms(0);
    sim.set_command_delay_ms(201, 1500);
    u.timeout = 300;
    QVERIFY(!u.request(201));
    u.timeout = 3000;
    QCOMPARE(u.request(11, QByteArray("~OS", 4))->command, quint16(2000));
    QVERIFY(u.receive()); // the delayed answer still arrives
    sim.set_command_delay_ms(201, -1);

    // Only the n-th request of a code from now on is refused, once.
    sim.set_refused_nth(201, 2);
    QCOMPARE(u.request(201)->command, quint16(2000));
    QCOMPARE(u.request(202, le32b(wire::pack_time(at("2025-01-01 00:00:00"))))->command, quint16(2000));
    QCOMPARE(u.request(201)->command, quint16(2001));
    QCOMPARE(u.request(201)->command, quint16(2000));
}

void TestTerminalSimulator::faults_drop_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("tcp") << false;
    QTest::newRow("udp") << true;
}

void TestTerminalSimulator::faults_drop()
{
    QFETCH(bool, udp);
    TerminalSimulator sim(empty_terminal());
    sim.generate_attendance(2000, at("2024-01-01 08:00:00"), 60);
    sim.set_drop_after_bytes(30000);
    QVERIFY(sim.start());
    RawClient c(sim.port(), udp);
    c.timeout = 500; // the missing answers are the point here
    QVERIFY(c.connect_session());
    QVERIFY(c.read_set(kAttPayload).isEmpty());
    if (!udp) {
        QVERIFY(c.tcp_closed(2000));
    } else {
        QVERIFY(!c.request(201, QByteArray()).has_value()); // the terminal no longer answers
        QVERIFY(c.connect_session());                       // until a new connect
    }
    // Without the fault the same read completes.
    sim.set_drop_after_bytes(-1);
    RawClient again(sim.port(), udp);
    QVERIFY(again.connect_session());
    QCOMPARE(again.read_set(kAttPayload).size(), 4 + 2000 * 40);
}

void TestTerminalSimulator::terminal_commands()
{
    TerminalSimulator sim;
    sim.set_clock(at("2024-03-15 14:30:45"));
    QVERIFY(sim.start());
    RawClient c(sim.port(), false);
    QVERIFY(c.connect_session());

    const quint32 now = le32(c.request(201)->data, 0);
    QVERIFY(now >= 0x2E5F4E15u && now < 0x2E5F4E15u + 60);

    QCOMPARE(c.request(1003)->command, quint16(2000));
    QVERIFY(!sim.device_enabled());
    QCOMPARE(c.request(1002)->command, quint16(2000));
    QVERIFY(sim.device_enabled());
    QCOMPARE(c.request(1003, le32b(1))->command, quint16(2000)); // re-enables itself after 1 s
    QVERIFY(!sim.device_enabled());
    QTRY_VERIFY_WITH_TIMEOUT(sim.device_enabled(), 10000);

    QVERIFY(!sim.door_open());
    QCOMPARE(c.request(31, le32b(30))->command, quint16(2000)); // tenths of a second
    QVERIFY(sim.door_open());
    QCOMPARE(quint8(c.request(75)->data.at(0)), quint8(1));

    QByteArray lcd = le16b(2) + QByteArray(1, 0) + QByteArray(" ") + QString::fromUtf8("خوش آمدید").toUtf8();
    QCOMPARE(c.request(66, lcd)->command, quint16(2000));
    QCOMPARE(sim.lcd_lines().value(2), QString::fromUtf8("خوش آمدید"));
    QCOMPARE(c.request(67)->command, quint16(2000));
    QVERIFY(sim.lcd_lines().isEmpty());

    for (quint16 code : {1017, 1013, 1014, 57, 60, 62, 33})
        QCOMPARE(c.request(code, code == 1017 ? le32b(3) : QByteArray())->command, quint16(2000));

    QCOMPARE(c.request(20)->command, quint16(2000)); // demotes administrators
    for (const SimUser &u : sim.users())
        QCOMPARE(u.privilege & 0x0E, 0);

    QCOMPARE(c.request(14, QByteArray(1, 1))->command, quint16(2000));
    QCOMPARE(sim.attendance_count(), 0);
    QCOMPARE(sim.users().size(), 5);
    QCOMPARE(c.request(14, QByteArray(1, 2))->command, quint16(2000));
    QCOMPARE(sim.templates().size(), 0);
    sim.add_punch({1, {}, at("2024-03-15 08:00:00"), 0, 1, 0, 0});
    QCOMPARE(sim.attendance_count(), 1);
    QCOMPARE(sim.attendance()[0].user_id, QString("1001"));
    QCOMPARE(c.request(15)->command, quint16(2000));
    QCOMPARE(sim.attendance_count(), 0);
    QCOMPARE(c.request(14)->command, quint16(2000)); // no data: everything
    QCOMPARE(sim.users().size(), 0);

    // An empty log comes inline: the 4-byte length alone.
    QCOMPARE(c.read_set(kAttPayload), le32b(0));
    QCOMPARE(c.request(64)->session, quint16(0)); // state in the session field: waiting
    QCOMPARE(sim.command_count(1003), 2);
    QCOMPARE(sim.command_count(1002), 1);
}

void TestTerminalSimulator::restart_data()
{
    QTest::addColumn<bool>("reply");
    QTest::addColumn<quint16>("code");
    QTest::newRow("restart with reply") << true << quint16(1004);
    QTest::newRow("restart silent") << false << quint16(1004);
    QTest::newRow("poweroff with reply") << true << quint16(1005);
}

void TestTerminalSimulator::restart()
{
    QFETCH(bool, reply);
    QFETCH(quint16, code);
    TerminalSimulator sim;
    sim.set_restart_reply(reply);
    QVERIFY(sim.start());
    RawClient c(sim.port(), false);
    QVERIFY(c.connect_session());
    auto p = c.request(code);
    QCOMPARE(p.has_value(), reply);
    if (reply)
        QCOMPARE(p->command, quint16(2000));
    QVERIFY(c.tcp_closed(2000));
    RawClient again(sim.port(), false);
    QVERIFY(again.connect_session()); // the terminal is back
}

void TestTerminalSimulator::concurrent_sessions()
{
    TerminalSimulator sim(empty_terminal());
    sim.generate_attendance(5000, at("2024-01-01 08:00:00"), 60);
    QVERIFY(sim.start());
    RawClient a(sim.port(), false), b(sim.port(), false), u(sim.port(), true);
    QVERIFY(a.connect_session());
    QVERIFY(b.connect_session());
    QVERIFY(u.connect_session());
    QVERIFY(a.session != b.session && b.session != u.session && a.session != u.session);
    QTRY_COMPARE_WITH_TIMEOUT(sim.session_count(), 3, 30000);
    // Interleaved transfers: each session has its own staged buffer.
    QCOMPARE(a.request(1503, kAttPayload)->command, quint16(2000));
    QCOMPARE(b.read_set(kUserPayload), le32b(0));
    QCOMPARE(u.read_set(kAttPayload).size(), 4 + 5000 * 40);
    auto first = a.request(1504, le32b(0) + le32b(1000));
    auto chunk = a.collect_transfer(*first);
    QVERIFY(chunk);
    QCOMPARE(chunk->size(), 1000);
    QCOMPARE(le32(*chunk, 0), quint32(5000 * 40));
    QCOMPARE(a.request(1502)->command, quint16(2000));
    QCOMPARE(a.request(1504, le32b(0) + le32b(1000))->command, quint16(2001)); // freed
    QCOMPARE(a.bad_checksums + b.bad_checksums + u.bad_checksums, 0);

    sim.stop();
    QCOMPARE(sim.session_count(), 0);
    QVERIFY(a.tcp_closed(2000));
    QVERIFY(sim.start()); // the state survives a restart of the listener
    RawClient d(sim.port(), false);
    QVERIFY(d.connect_session());
    QCOMPARE(le32(d.request(50)->data, 32), 5000u);
}

void TestTerminalSimulator::fixture_validation()
{
    const QVector<Json> bad{
        Json{{"user_record_size", 50}},
        Json{{"encoding", "latin-9"}},
        Json{{"attendance", Json::array({{{"uid", 1}, {"timestamp", "yesterday"}}})}},
        Json{{"templates", Json::array({{{"uid", 1}, {"fid", 12}, {"size", 10}}})}},
        Json{{"behaviour", {{"enroll_outcome", "maybe"}}}},
        Json{{"network", {{"rtt_ms", -5}}}},
        Json{{"network", {{"bandwidth_kbps", "fast"}}}},
        Json{{"network", {{"silent", 1}}}},
        Json{{"network", 20}},
        Json::array(),
    };
    for (const Json &f : bad) {
        bool refused = false;
        try {
            TerminalSimulator sim(f);
        } catch (const movra::ValidationError &e) {
            refused = !e.message().isEmpty();
        }
        QVERIFY2(refused, f.dump().c_str());
    }
    // Impossible dates come through raw_time.
    TerminalSimulator sim(
        Json{{"attendance", Json::array({{{"uid", 1}, {"raw_time", ((24 * 372) + 31 + 30) * 86400}}})}});
    QCOMPARE(sim.attendance_count(), 1);
    QVERIFY(!sim.attendance()[0].time.isValid());
}

void TestTerminalSimulator::network_link_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("tcp") << false;
    QTest::newRow("udp") << true;
}

// One simulator goes through four link settings: a round trip time, a bandwidth limit, no limits,
// and a short round trip with many clients.
void TestTerminalSimulator::network_link()
{
    // Lower bounds only: a simulated link can make a reply later, never earlier.
    QFETCH(bool, udp);
    Json fixture = empty_terminal();
    fixture["network"] = {{"rtt_ms", 250}};
    TerminalSimulator sim(fixture);
    QVERIFY(sim.start());
    RawClient c(sim.port(), udp);
    QElapsedTimer t;
    t.start();
    QVERIFY(c.connect_session());
    QVERIFY2(t.elapsed() >= 250, qPrintable(QString::number(t.elapsed())));

    // Requests sent back to back are answered in their order, each a round trip after it came in;
    // the client waited for one round trip, not two.
    sim.clear_received();
    t.restart();
    // Sent with explicit numbers, because send() doesn't advance the counter and both requests
    // leave before an answer has come. The counter is moved on by 2 by hand afterwards.
    c.send(201, QByteArray(), c.reply);
    c.send(1100, QByteArray(), quint16(c.reply + 1));
    const auto first = c.receive(3000);
    const qint64 first_ms = t.elapsed();
    const auto second = c.receive(3000);
    QVERIFY(first && second);
    QCOMPARE(first->reply, c.reply);
    QCOMPARE(second->reply, quint16(c.reply + 1));
    QVERIFY2(first_ms >= 250, qPrintable(QString::number(first_ms)));
    QCOMPARE(second->data.left(4), QByteArray("Ver "));
    c.reply = quint16(c.reply + 2);
    // The second request went out before the first answer, so the two share one round trip. The
    // single request that follows waits by itself and makes it 2.
    QCOMPARE(sim.round_trips(), 1);
    QCOMPARE(c.request(201)->command, quint16(2000));
    QCOMPARE(sim.round_trips(), 2);

    // A bandwidth of 800 kbit/s (100 bytes per ms) carries a 20 004-byte data set in at least 200 ms.
    sim.generate_attendance(500, at("2024-03-01 08:00:00"), 60);
    sim.set_network(0, 800);
    t.restart();
    const QByteArray set = c.read_set(kAttPayload);
    const qint64 set_ms = t.elapsed();
    QCOMPARE(set.size(), 4 + 500 * 40);
    // 20004 bytes at 100 per millisecond give 200 in whole numbers.
    QVERIFY2(set_ms >= set.size() / 100, qPrintable(QString::number(set_ms)));

    // Back to a plain link: answered as before.
    sim.set_network(0, 0);
    QCOMPARE(c.request(201)->command, quint16(2000));

    // Every new connection over a slow link is answered, also one that reuses a closed one's socket.
    sim.set_network(2);
    for (int i = 0; i < 20; ++i) {
        // The client is destroyed at the end of each pass, which frees its socket before the next
        // one is opened.
        RawClient k(sim.port(), udp);
        QVERIFY(k.connect_session());
    }
}

// The three rows differ in what holds the answers back: nothing, a delay for the command, or the
// link. The order of the answers must be the same in all of them.
void TestTerminalSimulator::pipelined_reads_data()
{
    QTest::addColumn<int>("rtt_ms");
    QTest::addColumn<int>("delay_ms");
    QTest::newRow("plain link") << 0 << 0;
    QTest::newRow("answers delayed") << 0 << 30;
    QTest::newRow("20 ms link") << 20 << 0;
}

void TestTerminalSimulator::pipelined_reads()
{
    // Read-buffer requests written in one go, before any answer: each is answered whole, in the
    // order sent, with its own reply number, and strict mode sees nothing wrong. A scripted answer
    // for the n-th request only takes the place of that one answer.
    QFETCH(int, rtt_ms);
    QFETCH(int, delay_ms);
    TerminalSimulator sim(empty_terminal());
    sim.generate_attendance(500, at("2024-03-01 08:00:00"), 60); // 20 004 bytes
    QVERIFY(sim.start());
    RawClient c(sim.port(), false);
    QVERIFY(c.connect_session());
    auto announce = c.request(1503, kAttPayload);
    QVERIFY(announce && announce->command == 2000);
    const QByteArray whole = [&] {
        RawClient other(sim.port(), false);
        other.connect_session();
        return other.read_set(kAttPayload);
    }();
    QCOMPARE(whole.size(), 20004);
    sim.set_scripted_answer(1504, ScriptedAnswer{{ScriptedPacket{1501, QByteArray(), -1}}, 0, -1, 4});
    sim.set_network(rtt_ms);
    sim.set_command_delay_ms(1504, delay_ms);
    sim.clear_received();

    constexpr int n = 6;
    QByteArray frames;
    const quint16 first = c.reply;
    for (int i = 0; i < n; ++i) {
        const QByteArray p = raw_packet(1504, c.session, quint16(first + i), le32b(quint32(i * 1000)) + le32b(1000));
        frames += QByteArray("\x50\x50\x82\x7D", 4) + le32b(quint32(p.size())) + p;
    }
    c.send_raw(frames);
    for (int i = 0; i < n; ++i) {
        const auto p = c.receive(3000);
        QVERIFY2(p, qPrintable(QString::number(i)));
        QCOMPARE(p->reply, quint16(first + i));
        if (i == 3) { // the fourth request: the scripted empty answer
            QCOMPARE(p->command, quint16(1501));
            QVERIFY(p->data.isEmpty());
            continue;
        }
        const auto data = c.collect_transfer(*p);
        QVERIFY2(data, qPrintable(QStringLiteral("%1: %2 %3").arg(i).arg(p->command).arg(p->data.toHex().constData())));
        QCOMPARE(*data, whole.mid(i * 1000, 1000));
    }
    c.reply = quint16(first + n);
    QCOMPARE(sim.command_count(1504), n);
    if (rtt_ms > 0)
        QCOMPARE(sim.round_trips(), 1); // all of them sent ahead of the first answer
    // The script was for one request only: the next is carried out again.
    const auto again = c.request(1504, le32b(0) + le32b(10));
    QVERIFY(again);
    QCOMPARE(c.collect_transfer(*again), std::optional<QByteArray>(whole.left(10)));
    QVERIFY2(sim.anomalies().isEmpty(), qPrintable(sim.anomalies().join("; ")));
}

void TestTerminalSimulator::silent_terminal_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("tcp") << false;
    QTest::newRow("udp") << true;
}

// Uses send() instead of request(), because no answer is due and the test first wants to see that
// the packet arrived.
void TestTerminalSimulator::silent_terminal()
{
    QFETCH(bool, udp);
    Json fixture = empty_terminal();
    fixture["network"] = {{"silent", true}};
    TerminalSimulator sim(fixture);
    QVERIFY(sim.start());
    RawClient c(sim.port(), udp);
    c.send(1000);
    // Heard, never answered.
    QTRY_COMPARE_WITH_TIMEOUT(sim.command_count(1000), 1, 30000);
    QVERIFY(!c.receive(300));
    // The connect opened a session although the client never got to know its number.
    QCOMPARE(sim.session_count(), 1);
    // Switched back to answering, the same terminal serves the next request.
    sim.set_silent(false);
    QVERIFY(c.connect_session());
    QCOMPARE(c.request(201)->command, quint16(2000));
}

// Runs the real program as a separate process, so command line, fixture file and printed addresses
// are tested together. Expected counts and names come from the demo fixture and change with it.
void TestTerminalSimulator::program_serves_demo_terminals()
{
    QProcess program;
    program.start(QStringLiteral(MOVRA_TERMINAL_SIM_EXE),
                  {"--fixture", QStringLiteral(MOVRA_SOURCE_ROOT "/tools/terminal-simulator/demo/demo-terminals.json"),
                   "--port", "0"});
    QVERIFY(program.waitForStarted(5000));
    QStringList lines;
    // Output can come in pieces, so only whole lines are taken. The loop ends at two lines or
    // after 5 seconds without output.
    while (lines.size() < 2 && program.waitForReadyRead(5000)) {
        while (program.canReadLine())
            lines << QString::fromUtf8(program.readLine()).trimmed();
    }
    QCOMPARE(lines.size(), 2);
    // Port 0 lets the program choose, so the real port is read from its output: the digits between
    // a colon and " (". No match gives 0, which the check below reports with the lines themselves.
    const QRegularExpression port_of(":(\\d+) \\(");
    const quint16 tcp_port = quint16(port_of.match(lines[0]).captured(1).toUInt());
    const quint16 udp_port = quint16(port_of.match(lines[1]).captured(1).toUInt());
    QVERIFY2(tcp_port && udp_port, qPrintable(lines.join('\n')));

    RawClient tcp(tcp_port, false);
    QVERIFY(tcp.connect_session());
    QCOMPARE(tcp.request(11, QByteArray("~SerialNumber", 14))->data, QByteArray("~SerialNumber=MOVRA-DEMO-01", 28));
    QByteArray users = tcp.read_set(kUserPayload);
    QCOMPARE(int(le32(users, 0)), 12 * 72);
    // 4 bytes of length and 11 to the name field. The name has eight letters of two bytes and a
    // space, 17 bytes.
    QCOMPARE(users.mid(4 + 11, 17), QString::fromUtf8("علی رضایی").toUtf8());
    QCOMPARE(int(le32(tcp.read_set(kAttPayload), 0)), 400 * 40);

    RawClient udp(udp_port, true);
    QVERIFY(udp.connect_session());
    QVERIFY(udp.request(11, QByteArray("~Platform", 10))->data.contains("AK3750"));
    const QByteArray log = udp.read_set(kAttPayload, 4096);
    // 6604 bytes, which takes two reads at 4096 per chunk.
    QCOMPARE(log.size(), 4 + 300 * 22);
    users = udp.read_set(kUserPayload);
    QCOMPARE(int(le32(users, 0)), 10 * 72);
    // "علی" with the Persian yeh as Windows writes it in code page 1256 (Arabic yeh, 0xED).
    QCOMPARE(users.mid(4 + 11, 4), QByteArray("\xDA\xE1\xED\0", 4));
    // Only the transports the fixture names are served.
    RawClient no_tcp(udp_port, false);
    QVERIFY(!no_tcp.connect_session());

    program.kill();
    program.waitForFinished(5000);

    // The link options apply to every terminal the program serves.
    QProcess slow;
    slow.start(QStringLiteral(MOVRA_TERMINAL_SIM_EXE),
               {"--fixture", QStringLiteral(MOVRA_SOURCE_ROOT "/tools/terminal-simulator/demo/demo-terminals.json"),
                "--port", "0", "--rtt-ms", "300"});
    QVERIFY(slow.waitForStarted(5000));
    lines.clear();
    while (lines.size() < 2 && slow.waitForReadyRead(5000)) {
        while (slow.canReadLine())
            lines << QString::fromUtf8(slow.readLine()).trimmed();
    }
    QCOMPARE(lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // The lines come in the same order as before: TCP first, UDP second.
        RawClient c(quint16(port_of.match(lines[i]).captured(1).toUInt()), i == 1);
        QElapsedTimer t;
        t.start();
        QVERIFY(c.connect_session());
        QVERIFY2(t.elapsed() >= 300, qPrintable(QString::number(t.elapsed())));
    }
    slow.kill();
    slow.waitForFinished(5000);
}

void TestTerminalSimulator::strict_mode_records_client_faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<QString>("expected"); // part of the single anomaly; empty: none
    for (bool strict : {true, false}) {
        const char *mode = strict ? "strict" : "lenient";
        const auto row = [&](const char *fault, const char *expected) {
            QTest::addRow("%s: %s", mode, fault)
                << fault << strict << (strict ? QString::fromLatin1(expected) : QString());
        };
        row("clean", "");
        row("skipped reply number", "reply number is not the next one");
        row("bad checksum", "bad checksum");
        row("event not acknowledged", "not acknowledged");
        row("short upload", "announced as 10");
        row("utf-8 code on cp1256", "user_id not in cp1256");
        row("bulk save", "");
        row("bulk finger byte 0x33", "not 0x10 + finger");
        row("bulk byte 39 = 0", "byte 39 = 0, not 1");
        row("bulk trailing bytes", "4 bytes after the three parts");
        row("bulk template part with a gap", "its entries cover 602");
        row("bulk request data", "not 0c00000000000800");
    }
    QTest::newRow("strict: cp1256 code") << "cp1256 code" << true << QString();
}

void TestTerminalSimulator::strict_mode_records_client_faults()
{
    QFETCH(QString, fault);
    QFETCH(bool, strict);
    QFETCH(QString, expected);
    Json f = Json{{"user_record_size", 72},
                  {"encoding", "cp1256"},
                  {"users", Json::array({{{"uid", 1}, {"user_id", "1"}, {"name", "A"}}})},
                  {"behaviour", {{"strict", strict ? 1 : 0}}}};
    TerminalSimulator sim(f);
    QVERIFY(sim.start());
    RawClient c(sim.port(), false);
    QVERIFY(c.connect_session());
    QVERIFY(c.request(201)); // GET_TIME, numbered as it should be
    if (fault == "skipped reply number") {
        c.send(201, {}, quint16(c.reply + 1));
        QVERIFY(c.receive());
    } else if (fault == "bad checksum") {
        QByteArray p = raw_packet(201, c.session, c.reply, {});
        p[2] = char(p[2] ^ 0x5A);
        QByteArray frame("\x50\x50\x82\x7D", 4);
        frame += le32b(quint32(p.size())) + p;
        c.send_raw(frame);
        QVERIFY(c.receive());
    } else if (fault == "event not acknowledged") {
        QVERIFY(c.request(500, le32b(1)));
        c.ack_events = false;
        QCOMPARE(sim.inject_punch({1, "1", QDateTime(QDate(2024, 3, 15), QTime(9, 0)), 0, 1, 0, 0}), 1);
        // The event goes out on the simulator's own event loop: only once it has, does it precede
        // the next answer (Windows may serve the request first).
        QTRY_COMPARE_WITH_TIMEOUT(sim.events_sent(), 1, 30000);
        QVERIFY(c.request(201)); // reads the event before this answer, and does not acknowledge it
        QVERIFY(c.request(201));
    } else if (fault == "short upload") {
        QVERIFY(c.request(1500, le32b(10)));
        QVERIFY(c.request(1501, QByteArray(5, 'x')));
        QVERIFY(c.request(119));
    } else if (fault == "utf-8 code on cp1256" || fault == "cp1256 code") {
        QByteArray rec(72, '\0');
        rec[0] = 2;
        const QByteArray code = fault == "cp1256 code" ? QByteArray("42") : QString::fromUtf8("۴۲").toUtf8();
        rec.replace(11, 3, QByteArray("\xDA\xE1\xED")); // "علي" in cp1256
        rec.replace(48, code.size(), code);
        QVERIFY(c.request(8, rec));
    } else if (fault.startsWith("bulk")) {
        // The bulk save's buffer as the reference lays it out, or with one departure.
        QByteArray user(72, '\0');
        user[0] = 12;
        user.replace(11, 4, "Nima");
        user[39] = fault == "bulk byte 39 = 0" ? 0 : 1;
        user.replace(48, 2, "77");
        const QByteArray upart = QByteArray(1, 2) + user;
        QByteArray tpart = le16b(600) + QByteArray(600, 'a');
        if (fault == "bulk template part with a gap")
            tpart += QByteArray(3, '\0');
        const char finger = fault == "bulk finger byte 0x33" ? 0x33 : 0x13;
        const QByteArray ipart = QByteArray(1, 2) + le16b(12) + QByteArray(1, finger) + le32b(0);
        QByteArray buffer = le32b(quint32(upart.size())) + le32b(quint32(ipart.size())) + le32b(quint32(tpart.size()))
                            + upart + ipart + tpart;
        if (fault == "bulk trailing bytes")
            buffer += QByteArray(4, '\0');
        QVERIFY(c.request(1500, le32b(quint32(buffer.size()))));
        for (int off = 0; off < buffer.size(); off += 1024)
            QVERIFY(c.request(1501, buffer.mid(off, 1024)));
        const QByteArray request = fault == "bulk request data" ? hex("0C 00 00 00 00 00 00 00")
                                                                : hex("0C 00 00 00 00 00 08 00");
        QCOMPARE(c.request(110, request)->command, quint16(2000));
        QCOMPARE(sim.templates().size(), 1);
        QCOMPARE(int(sim.templates()[0].fid), 3);
    }
    const QStringList seen = sim.anomalies();
    if (expected.isEmpty()) {
        QVERIFY2(seen.isEmpty(), qPrintable(seen.join("; ")));
    } else {
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen[0].contains(expected), qPrintable(seen[0]));
    }
    if (fault == "cp1256 code") {
        // Codes are decoded with the terminal's encoding, like names.
        QCOMPARE(sim.users().last().user_id, QStringLiteral("42"));
        QCOMPARE(sim.users().last().name, QStringLiteral("علي"));
    }
    sim.clear_anomalies();
    QVERIFY(sim.anomalies().isEmpty());
}

// A person's punch while the terminal is out of service: refused, unless the firmware keeps
// recording; a punch already in progress lands after the request named. The disabled state, with
// its time-out, outlives the client that set it.
void TestTerminalSimulator::punches_while_disabled()
{
    TerminalSimulator sim;
    QVERIFY(sim.start());
    const int before = sim.attendance_count();
    SimPunch p;
    p.uid = 1;
    {
        RawClient c(sim.port(), false);
        QVERIFY(c.connect_session());
        QCOMPARE(c.request(1003)->command, quint16(2000)); // DISABLEDEVICE, no time-out
        QVERIFY(!sim.punch(p));
        sim.set_records_while_disabled(true);
        QVERIFY(sim.punch(p));
        sim.set_records_while_disabled(false);
        sim.store_punch_after(50, p);
        sim.store_punch_after(50, p);
        QCOMPARE(sim.attendance_count(), before + 1);
        QCOMPARE(c.request(50)->command, quint16(2000)); // GET_FREE_SIZES: one lands
        QCOMPARE(sim.attendance_count(), before + 2);
        QCOMPARE(c.request(50)->command, quint16(2000)); // and the next
        QCOMPARE(sim.attendance_count(), before + 3);
        QCOMPARE(c.request(50)->command, quint16(2000));
        QCOMPARE(sim.attendance_count(), before + 3);
    }
    // The client vanished without ENABLEDEVICE.
    QTRY_COMPARE(sim.session_count(), 0);
    QVERIFY(!sim.device_enabled());
    QVERIFY(!sim.punch(p));
    {
        RawClient c(sim.port(), true);
        QVERIFY(c.connect_session());
        QCOMPARE(c.request(1003, le32b(1))->command, quint16(2000)); // back by itself after 1 s
    }
    QVERIFY(!sim.device_enabled());
    QTRY_VERIFY_WITH_TIMEOUT(sim.device_enabled(), 5000);
    QVERIFY(sim.punch(p));
    QCOMPARE(sim.attendance_count(), before + 4);
}

MOVRA_TEST_GUILESS_MAIN(TestTerminalSimulator)
#include "test_terminal_simulator.moc"
