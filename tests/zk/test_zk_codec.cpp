// Wire encoders and decoders of the terminal client against the protocol reference's byte vectors.
#include "tests/support/test_main.h"
#include "zk/zk_codec.h"

#include <QtTest>

#include <ctime>

using namespace movra;
using namespace movra::zkwire;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QDateTime at(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

QByteArray zeros(int n)
{
    return QByteArray(n, '\0');
}

const char *USER72 = "03 00 00 31 32 33 34 00 00 00 00 41 6c 69 63 65"
                     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                     "00 00 00 4e 61 bc 00 01 00 00 00 00 00 00 00 00"
                     "31 30 30 33 00 00 00 00 00 00 00 00 00 00 00 00"
                     "00 00 00 00 00 00 00 00";
const char *USER28 = "03 00 00 31 32 33 34 00 41 6c 69 63 65 00 00 00 4e 61 bc 00 00 01 00 00 eb 03 00 00";
const char *ATT40 = "03 00 31 30 30 33 00 00 00 00 00 00 00 00 00 00"
                    "00 00 00 00 00 00 00 00 00 00 01 15 4e 5f 2e 00"
                    "00 00 00 00 00 00 00 00";

} // namespace

class TestZkCodec : public QObject {
    Q_OBJECT

private slots:
    void packets_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("session");
        QTest::addColumn<int>("reply");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("connect") << 1000 << 0 << 0 << QByteArray() << hex("E8 03 17 FC 00 00 00 00");
        QTest::newRow("serial option") << 11 << 0x1234 << 5 << QByteArray("~SerialNumber", 14)
                                       << hex("0B 00 B8 A4 34 12 05 00 7E 53 65 72 69 61 6C 4E 75 6D 62 65 72 00");
        QTest::newRow("odd length") << 14 << 0x4A2B << 7 << hex("01") << hex("0E 00 BE B5 2B 4A 07 00 01");
        QTest::newRow("A face version") << 11 << 0x8DF3 << 3 << QByteArray("ZKFaceVersion", 14)
                                        << (hex("0b00 5a17 f38d 0300") + QByteArray("ZKFaceVersion", 14));
        QTest::newRow("A ack odd") << 2000 << 0x8DF3 << 10 << hex("09") << hex("d007 296a f38d 0a00 09");
        QTest::newRow("A os") << 11 << 0xC0C5 << 5 << QByteArray("~OS", 4)
                              << (hex("0B 00 58 EF C5 C0 05 00") + QByteArray("~OS", 4));
        QTest::newRow("A event") << 500 << 0x0100 << 0 << hex("64") << hex("F4 01 A7 FC 00 01 00 00 64");
        QTest::newRow("C get time") << 201 << 0x2A51 << 1 << QByteArray() << hex("c9 00 e4 d4 51 2a 01 00");
        QTest::newRow("trace unauth") << 2005 << 0x4A2B << 0 << QByteArray() << hex("D5 07 FF AD 2B 4A 00 00");
        QTest::newRow("trace auth") << 1102 << 0x4A2B << 1 << hex("26 7F 32 B3")
                                    << hex("4E 04 2C 7F 2B 4A 01 00 26 7F 32 B3");
        QTest::newRow("trace get time") << 201 << 0x4A2B << 2 << QByteArray() << hex("C9 00 09 B5 2B 4A 02 00");
        QTest::newRow("trace time reply")
            << 2000 << 0x4A2B << 2 << hex("15 4E 5F 2E") << hex("D0 07 8E 31 2B 4A 02 00 15 4E 5F 2E");
        QTest::newRow("trace exit") << 1001 << 0x4A2B << 3 << QByteArray() << hex("E9 03 E8 B1 2B 4A 03 00");
        QTest::newRow("event ack") << 2000 << 0x4A2B << 0 << QByteArray() << hex("D0 07 04 AE 2B 4A 00 00");
        QTest::newRow("delete user 14") << 18 << 0x4A2B << 5 << hex("0E 00") << hex("12 00 AF B5 2B 4A 05 00 0E 00");
        QTest::newRow("unlock 3") << 31 << 0x4A2B << 6 << hex("03 00 00 00")
                                  << hex("1F 00 AC B5 2B 4A 06 00 03 00 00 00");
        QTest::newRow("read buffer") << 1504 << 0x4A2B << 5 << hex("00 00 00 00 C0 FF 00 00")
                                     << hex("E0 05 2E B0 2B 4A 05 00 00 00 00 00 C0 FF 00 00");
        QTest::newRow("attendance event")
            << 500 << 1 << 0 << (QByteArray("1234") + zeros(20) + hex("01 00 18 03 0F 0E 1E 2D"))
            << (hex("F4 01 60 59 01 00 00 00 31 32 33 34") + zeros(20) + hex("01 00 18 03 0F 0E 1E 2D"));
        // Words summing to 0x1FFFF: one fold would give 0xFFFF, full folding 0xFFFE.
        QTest::newRow("double carry") << 0xFFFF << 0xFFFF << 1 << QByteArray() << hex("FF FF FE FF FF FF 01 00");
    }
    void packets()
    {
        QFETCH(int, command);
        QFETCH(int, session);
        QFETCH(int, reply);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, expected);
        const QByteArray p = make_packet(quint16(command), quint16(session), quint16(reply), data);
        QCOMPARE(p.toHex(' '), expected.toHex(' '));
        QCOMPARE(checksum(expected), u16_at(expected, 2)); // the field's own value is ignored
        const auto parsed = parse_packet(p);
        QVERIFY(parsed);
        QCOMPARE(int(parsed->command), command);
        QCOMPARE(int(parsed->session), session);
        QCOMPARE(int(parsed->reply), reply);
        QCOMPARE(parsed->data, data);
    }

    void tcp_frames()
    {
        QCOMPARE(tcp_frame(make_packet(1000, 0, 0)).toHex(' '),
                 hex("50 50 82 7D 08 00 00 00 E8 03 17 FC 00 00 00 00").toHex(' '));
        QCOMPARE(tcp_frame(make_packet(1503, 0x4A2B, 4, hex("01 09 00 05 00 00 00 00 00 00 00"))).toHex(' '),
                 hex("50 50 82 7D 13 00 00 00 DF 05 F0 A1 2B 4A 04 00 01 09 00 05 00 00 00 00 00 00 00").toHex(' '));
        QCOMPARE(tcp_frame(make_packet(11, 0x4A2B, 3, QByteArray("~PIN2Width", 11))).toHex(' '),
                 hex("50 50 82 7D 13 00 00 00 0B 00 EE F2 2B 4A 03 00 7E 50 49 4E 32 57 69 64 74 68 00").toHex(' '));

        // A stream split at every byte and two frames coalesced in one read.
        const QByteArray a = make_packet(2000, 7, 1, "abc"), b = make_packet(1501, 7, 1, QByteArray(3000, 'x'));
        const QByteArray stream = tcp_frame(a) + tcp_frame(b);
        TcpFramer split;
        QList<QByteArray> got;
        for (char c : stream) {
            split.append(QByteArray(1, c));
            while (auto p = split.next())
                got.append(*p);
        }
        QCOMPARE(got, (QList<QByteArray>{a, b}));
        TcpFramer whole;
        whole.append(stream);
        QCOMPARE(*whole.next(), a);
        QCOMPARE(*whole.next(), b);
        QVERIFY(!whole.next());
        QCOMPARE(whole.buffered(), 0);
    }

    void tcp_frame_faults_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::newRow("bad magic") << hex("50 50 82 7E 08 00 00 00 E8 03 17 FC 00 00 00 00");
        QTest::newRow("length below header") << hex("50 50 82 7D 04 00 00 00 E8 03 17 FC");
        QTest::newRow("absurd length") << hex("50 50 82 7D 00 00 00 7F E8 03 17 FC");
    }
    void tcp_frame_faults()
    {
        QFETCH(QByteArray, stream);
        TcpFramer f;
        f.append(stream);
        QVERIFY_EXCEPTION_THROWN(f.next(), OperationalError);
    }

    void reply_numbers()
    {
        QCOMPARE(int(next_reply(0)), 1);
        QCOMPARE(int(next_reply(65533)), 65534);
        QCOMPARE(int(next_reply(65534)), 0);
    }

    void commkey_data()
    {
        QTest::addColumn<quint32>("key");
        QTest::addColumn<int>("session");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("worked example") << quint32(123456) << 0x4A2B << hex("26 7F 32 B3");
        QTest::newRow("zero") << quint32(0) << 0 << hex("61 7D 32 79");
        QTest::newRow("one") << quint32(1) << 1 << hex("61 FD 32 79");
    }
    void commkey()
    {
        QFETCH(quint32, key);
        QFETCH(int, session);
        QFETCH(QByteArray, expected);
        QCOMPARE(make_commkey(key, quint16(session), 50).toHex(' '), expected.toHex(' '));
    }
    void bit_reversal()
    {
        QCOMPARE(bit_reverse(0x0001E240), 0x02478000u);
        QCOMPARE(bit_reverse(1), 0x80000000u);
        // The addition wraps at 32 bits.
        QCOMPARE(make_commkey(0xFFFFFFFF, 1, 50), make_commkey(0, 0, 50));
    }

    void packed_time_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<quint32>("packed");
        QTest::newRow("worked example") << at(2024, 3, 15, 14, 30, 45) << quint32(0x2E5F4E15);
        QTest::newRow("A capture") << at(2018, 6, 25, 17, 50, 35) << quint32(0x2368B36B);
        QTest::newRow("late in the year")
            << at(2024, 12, 31, 23, 59, 59) << ((24 * 372 + 11 * 31 + 30) * 86400u) + 86399u;
        QTest::newRow("first") << at(2000, 1, 1, 0, 0, 0) << quint32(0);
        QTest::newRow("last") << at(2099, 12, 31, 23, 59, 59) << ((99 * 372 + 11 * 31 + 30) * 86400u) + 86399u;
    }
    void packed_time()
    {
        QFETCH(QDateTime, time);
        QFETCH(quint32, packed);
        QCOMPARE(*encode_time(time), packed);
        const auto back = decode_time(packed);
        QVERIFY(back);
        QCOMPARE(back->toString("yyyy-MM-dd HH:mm:ss"), time.toString("yyyy-MM-dd HH:mm:ss"));
    }
    void impossible_times()
    {
        // 31 February and 31 April exist in the packing, not in the calendar.
        QVERIFY(!decode_time((24 * 372 + 1 * 31 + 30) * 86400u));
        QVERIFY(!decode_time((23 * 372 + 3 * 31 + 30) * 86400u));
        QVERIFY(!encode_time(at(1999, 12, 31, 23, 59, 59)));
        QVERIFY(!encode_time(at(2100, 1, 1, 0, 0, 0)));
        QVERIFY(!encode_time(QDateTime()));
        QCOMPARE(decode_time6(hex("12 06 19 11 29 05").constData())->toString("yyyy-MM-dd HH:mm:ss"),
                 QString("2018-06-25 17:41:05"));
        QVERIFY(!decode_time6(hex("18 02 1E 00 00 00").constData()));
        QVERIFY(!decode_time6(hex("18 03 0F 18 00 00").constData()));
    }

    void local_times_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("utc") << QByteArray("UTC");
        QTest::newRow("tehran") << QByteArray("Asia/Tehran");
        QTest::newRow("berlin, with daylight saving") << QByteArray("Europe/Berlin");
    }
    void local_times()
    {
        // The per-day offset cache gives the same instants and fields as building each time locally,
        // also on the days the clocks change (Berlin: 2024-03-31 02:00 → 03:00, 2024-10-27 03:00 → 02:00).
        QFETCH(QByteArray, zone);
        const QByteArray saved = qgetenv("TZ");
        qputenv("TZ", zone);
        tzset();
        LocalTimes cache;
        for (const QDate d : {QDate(2024, 3, 30), QDate(2024, 3, 31), QDate(2024, 10, 27), QDate(2024, 12, 31)}) {
            for (const QTime t : {QTime(0, 0, 0), QTime(1, 59, 59), QTime(2, 30, 0), QTime(3, 0, 0), QTime(14, 30, 45),
                                  QTime(23, 59, 59)}) {
                const QDateTime got = cache.make(d, t);
                const QDateTime local(d, t, Qt::LocalTime);
                QCOMPARE(got.date(), d);
                QCOMPARE(got.time(), t);
                QVERIFY(got.isValid());
                if (local.isValid() && local.time() == t)
                    QCOMPARE(got.toMSecsSinceEpoch(), local.toMSecsSinceEpoch());
                // Packed values through the cache: the same as the one-by-one decoder.
                const quint32 v = *encode_time(QDateTime(d, t, Qt::UTC));
                const auto packed = cache.packed(v);
                QVERIFY(packed);
                QCOMPARE(packed->toMSecsSinceEpoch(), decode_time(v)->toMSecsSinceEpoch());
                QCOMPARE(packed->toString("yyyy-MM-dd HH:mm:ss"),
                         QDateTime(d, t, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss"));
            }
        }
        // A day that does not exist (31 April) gives nothing, also right after a valid one.
        QVERIFY(cache.packed(*encode_time(QDateTime(QDate(2024, 4, 30), QTime(9, 0), Qt::UTC))));
        QVERIFY(!cache.packed((24 * 372 + 3 * 31 + 30) * 86400u + 3600));
        if (saved.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", saved);
        tzset();
    }

    void users_72()
    {
        const TextCodec utf8("UTF-8");
        const QList<User> users = decode_users(hex(USER72), 72, utf8);
        QCOMPARE(users.size(), 1);
        const User &u = users[0];
        QCOMPARE(u.uid, 3);
        QCOMPARE(u.privilege, 0);
        QCOMPARE(u.password, QString("1234"));
        QCOMPARE(u.name, QString("Alice"));
        QCOMPARE(u.card, 12345678u);
        QCOMPARE(u.group_id, QString()); // byte 39 is a flag, the group text starts at 40
        QCOMPARE(u.user_id, QString("1003"));
        QCOMPARE(encode_user(u, 72, utf8, 1).toHex(' '), hex(USER72).toHex(' '));
        QByteArray single = hex(USER72);
        single[39] = 0;
        QCOMPARE(encode_user(u, 72, utf8).toHex(' '), single.toHex(' '));

        User g = u;
        g.group_id = "Sales";
        const QByteArray r = encode_user(g, 72, utf8);
        QCOMPARE(r.mid(40, 8), QByteArray("Sales\0\0\0", 8));
        QCOMPARE(decode_users(r, 72, utf8)[0].group_id, QString("Sales"));
    }

    void users_28()
    {
        const TextCodec utf8("UTF-8");
        const QList<User> users = decode_users(hex(USER28), 28, utf8);
        QCOMPARE(users.size(), 1);
        const User &u = users[0];
        QCOMPARE(u.uid, 3);
        QCOMPARE(u.password, QString("1234"));
        QCOMPARE(u.name, QString("Alice"));
        QCOMPARE(u.card, 12345678u);
        QCOMPARE(u.group_id, QString("1"));
        QCOMPARE(u.user_id, QString("1003"));
        QCOMPARE(encode_user(u, 28, utf8).toHex(' '), hex(USER28).toHex(' '));
        // Byte 20 is padding: garbage there is ignored on reading.
        QByteArray junk = hex(USER28);
        junk[20] = '\x7F';
        QCOMPARE(decode_users(junk, 28, utf8)[0].group_id, QString("1"));
    }

    void user_fields_that_do_not_fit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("user_id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("password");
        QTest::newRow("name 25 bytes") << 72 << "UTF-8"
                                       << "1" << QString(25, 'n') << ""
                                       << "";
        QTest::newRow("persian name in ascii") << 72 << "ASCII"
                                               << "1" << QString::fromUtf8("علی") << ""
                                               << "";
        QTest::newRow("password 9 bytes") << 72 << "UTF-8"
                                          << "1"
                                          << "a"
                                          << ""
                                          << "123456789";
        QTest::newRow("group 8 bytes") << 72 << "UTF-8"
                                       << "1"
                                       << "a"
                                       << "12345678"
                                       << "";
        QTest::newRow("user id 25 bytes") << 72 << "UTF-8" << QString(25, '7') << "a"
                                          << ""
                                          << "";
        QTest::newRow("nul in name") << 72 << "UTF-8"
                                     << "1" << QString("a") + QChar(0) + "b"
                                     << ""
                                     << "";
        QTest::newRow("short name 9 bytes") << 28 << "UTF-8"
                                            << "1" << QString(9, 'n') << ""
                                            << "";
        QTest::newRow("short password 6") << 28 << "UTF-8"
                                          << "1"
                                          << "a"
                                          << ""
                                          << "123456";
        QTest::newRow("short letter id") << 28 << "UTF-8"
                                         << "12a"
                                         << "a"
                                         << ""
                                         << "";
        QTest::newRow("short id too big") << 28 << "UTF-8"
                                          << "4294967296"
                                          << "a"
                                          << ""
                                          << "";
        QTest::newRow("short group 256") << 28 << "UTF-8"
                                         << "1"
                                         << "a"
                                         << "256"
                                         << "";
        QTest::newRow("short group text") << 28 << "UTF-8"
                                          << "1"
                                          << "a"
                                          << "x"
                                          << "";
    }
    void user_fields_that_do_not_fit()
    {
        QFETCH(int, size);
        QFETCH(QString, encoding);
        QFETCH(QString, user_id);
        QFETCH(QString, name);
        QFETCH(QString, group);
        QFETCH(QString, password);
        const User u(5, user_id, name, 0, group, 0, password, encoding);
        QVERIFY_EXCEPTION_THROWN(encode_user(u, size, TextCodec(encoding)), OperationalError);
    }

    void user_limits_that_fit()
    {
        const TextCodec utf8("UTF-8"), cp1256("cp1256");
        // 12 Arabic-script letters are 24 UTF-8 bytes (a full field, no NUL) and 12 cp1256 bytes.
        const QString name = QString::fromUtf8("علي").repeated(4);
        const User u(9, QString(24, '9'), name, 14, "1234567", 4294967295u, "12345678", "UTF-8");
        const QByteArray r = encode_user(u, 72, utf8);
        QCOMPARE(decode_users(r, 72, utf8)[0], u);
        const QByteArray c = encode_user(u, 72, cp1256);
        QCOMPARE(c.mid(11, 13), cp1256.encode(name)->append('\0'));
        QCOMPARE(decode_users(c, 72, cp1256)[0].name, name);
        const User s(9, "4294967295", "abcdefgh", 0, "255", 1, "12345", "UTF-8");
        QCOMPARE(decode_users(encode_user(s, 28, utf8), 28, utf8)[0], s);
    }

    void text_codecs()
    {
        const TextCodec cp1256("cp1256"), ascii("ASCII"), utf8("UTF-8");
        const QString persian = QString::fromUtf8("پرسنل") + QChar(0x200C) + QString::fromUtf8("ها");
        QCOMPARE(cp1256.encode(persian)->size(), persian.size()); // ZWNJ is 0x9D in cp1256
        QCOMPARE(utf8.encode(persian)->size(), 17);
        QVERIFY(!ascii.encode(persian));
        QVERIFY(!cp1256.encode(QString::fromUtf8("😀")));
        // Persian yeh is not in cp1256: written as the Arabic yeh, as Windows does.
        QCOMPARE(*cp1256.encode(QString(QChar(0x06CC))), QByteArray("\xED"));
        QVERIFY(!cp1256.encode(QString::fromUtf8("ψ")));
        QCOMPARE(*cp1256.encode(QString(QChar(0x064A))), QByteArray("\xED"));
        QCOMPARE(ascii.decode_field("ab\xC3z", 4), QString("ab") + QChar(QChar::ReplacementCharacter) + "z");
        QCOMPARE(utf8.decode_field("12\0"
                                   "9",
                                   4),
                 QString("12"));
        QVERIFY_EXCEPTION_THROWN(TextCodec("klingon-8"), OperationalError);
    }

    void utf8_field_drops_a_cut_character_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("expected");
        const QByteArray sin = QString::fromUtf8("س").toUtf8();  // 2 bytes
        const QByteArray euro = QString::fromUtf8("€").toUtf8(); // 3 bytes
        const QByteArray face = QString::fromUtf8("😀").toUtf8(); // 4 bytes
        QTest::newRow("whole") << sin + sin << QString::fromUtf8("سس");
        QTest::newRow("2-byte cut after its lead") << sin + sin.left(1) << QString::fromUtf8("س");
        QTest::newRow("3-byte cut after 2") << QByteArray("a") + euro.left(2) << QString("a");
        QTest::newRow("3-byte cut after 1") << QByteArray("a") + euro.left(1) << QString("a");
        QTest::newRow("4-byte cut after 3") << QByteArray("ab") + face.left(3) << QString("ab");
        QTest::newRow("4-byte whole") << QByteArray("ab") + face << QString::fromUtf8("ab😀");
        QTest::newRow("cut before the NUL") << sin + sin.left(1) + QByteArray(1, '\0') + "zz" << QString::fromUtf8("س");
        QTest::newRow("only a lead byte") << sin.left(1) << QString();
        // A stray byte inside the text is not a cut and stays visible as a replacement.
        QTest::newRow("stray continuation byte") << QByteArray("a\x80"
                                                               "b")
                                                 << QString("a") + QChar(QChar::ReplacementCharacter) + "b";
        // A field is not a file: a leading U+FEFF is part of the name, not a byte-order mark.
        QTest::newRow("leading U+FEFF kept") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                           "a")
                                             << QString(QChar(0xFEFF)) + QChar(0xFEFF) + "a";
        QTest::newRow("leading U+FEFF cut") << QByteArray("\xEF\xBB\xBF\xEF\xBB") << QString(QChar(0xFEFF));
    }
    void utf8_field_drops_a_cut_character()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, expected);
        QCOMPARE(TextCodec("UTF-8").decode_field(field.constData(), field.size()), expected);
    }

    void attendance_layouts_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("40") << 40 << hex(ATT40);
        QTest::newRow("8") << 8 << hex("03 00 01 15 4e 5f 2e 00");
        QTest::newRow("16") << 16 << hex("eb 03 00 00 15 4e 5f 2e 01 00 00 00 00 00 00 00");
    }
    void attendance_layouts()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, record);
        const QHash<int, QString> ids{{3, "1003"}};
        const QHash<QString, int> uids{{"1003", 3}};
        int skipped = -1;
        const auto list = decode_attendance(record + record, size, TextCodec("UTF-8"), ids, uids, &skipped);
        QCOMPARE(list.size(), 2);
        QCOMPARE(skipped, 0);
        const Attendance &a = list[0];
        QCOMPARE(a.uid, 3);
        QCOMPARE(a.user_id, QString("1003"));
        QCOMPARE(a.status, 1); // fingerprint
        QCOMPARE(a.punch, 0);  // check-in
        QCOMPARE(a.timestamp.toString("yyyy-MM-dd HH:mm:ss"), QString("2024-03-15 14:30:45"));
        // The compact log the read keeps: the same punches, its time fields without a QDateTime.
        const QByteArray both = record + record;
        const AttendanceLog log = decode_attendance_log(both.constData(), both.size(), size, TextCodec("UTF-8"), ids,
                                                        uids, &skipped);
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.user_id(1), QString("1003"));
        QCOMPARE(log.record(1).uid, quint16(3));
        QCOMPARE(log.timestamp_text(0), QString("2024-03-15 14:30:45"));
        QCOMPARE(log.fields(0).second, 45);
        QCOMPARE(log.at(1), list[1]);
        QCOMPARE(log.to_list(), list);
    }
    void attendance_faults()
    {
        const TextCodec utf8("UTF-8");
        // An impossible date skips that record only.
        QByteArray bad = hex("04 00 01 00 00 00 00 05");
        const quint32 feb31 = (24 * 372 + 1 * 31 + 30) * 86400u;
        for (int i = 0; i < 4; ++i)
            bad[3 + i] = char((feb31 >> (8 * i)) & 0xFF);
        int skipped = 0;
        const auto list = decode_attendance(hex("03 00 01 15 4e 5f 2e 00") + bad, 8, utf8, {}, {}, &skipped);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].user_id, QString("3")); // no user list: the uid stands in
        QCOMPARE(skipped, 1);
        const QByteArray mixed = bad + hex("03 00 01 15 4e 5f 2e 00") + bad;
        const AttendanceLog log = decode_attendance_log(mixed.constData(), mixed.size(), 8, utf8, {}, {}, &skipped);
        QCOMPARE(log.size(), 1);
        QCOMPARE(skipped, 2);
        QCOMPARE(log.timestamp_text(0), QString("2024-03-15 14:30:45"));
        // A 40-byte record with an empty user ID falls back to the uid.
        QByteArray blank = hex(ATT40);
        blank.replace(2, 4, zeros(4));
        QCOMPARE(decode_attendance(blank, 40, utf8, {}, {})[0].user_id, QString("3"));
        QVERIFY_EXCEPTION_THROWN(decode_attendance(hex(ATT40) + "x", 40, utf8, {}, {}), OperationalError);
        QVERIFY_EXCEPTION_THROWN(decode_attendance(zeros(22), 22, utf8, {}, {}), OperationalError);
    }

    void attendance_events_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("punches"); // "user status punch time"
        const QByteArray long_form = QByteArray("1234") + zeros(20) + hex("01 00 18 03 0F 0E 1E 2D");
        const QString p1234 = "1234 1 0 2024-03-15 14:30:45";
        QTest::newRow("32") << long_form << QStringList{p1234};
        QTest::newRow("36") << long_form + zeros(4) << QStringList{p1234};
        QTest::newRow("37") << long_form + zeros(5) << QStringList{p1234};
        QTest::newRow("52") << long_form + zeros(20) << QStringList{p1234};
        QTest::newRow("104") << long_form + zeros(20) + long_form + zeros(20) << QStringList{p1234, p1234};
        QTest::newRow("84") << long_form + zeros(20) + long_form << QStringList{p1234, p1234};
        QTest::newRow("A capture") << (QByteArray("999111333") + zeros(15) + hex("01 00 12 06 19 11 29 05"))
                                   << QStringList{"999111333 1 0 2018-06-25 17:41:05"};
        // The short layouts carry the uid: the user list names its owner (uid 7 is "1007").
        QTest::newRow("10") << hex("07 00 02 01 18 03 0F 0E 1E 2D") << QStringList{"1007 2 1 2024-03-15 14:30:45"};
        QTest::newRow("10 unknown uid") << hex("08 00 02 01 18 03 0F 0E 1E 2D")
                                        << QStringList{"8 2 1 2024-03-15 14:30:45"};
        QTest::newRow("14") << hex("07 00 02 01 18 03 0F 0E 1E 2D 00 00 00 00")
                            << QStringList{"1007 2 1 2024-03-15 14:30:45"};
        QTest::newRow("12") << hex("E9 03 00 00 0F 04 18 03 0F 0E 1E 2D")
                            << QStringList{"1001 15 4 2024-03-15 14:30:45"};
        QTest::newRow("other length") << zeros(20) << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
        QTest::newRow("impossible date") << (QByteArray("1") + zeros(23) + hex("01 00 18 02 1E 00 00 00"))
                                         << QStringList{};
    }
    void attendance_events()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, punches);
        QStringList got;
        for (const Attendance &a : decode_attendance_event(data, TextCodec("UTF-8"), {{7, "1007"}}))
            got << QString("%1 %2 %3 %4")
                       .arg(a.user_id)
                       .arg(a.status)
                       .arg(a.punch)
                       .arg(a.timestamp.toString("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(got, punches);
    }
    void event_checksum_of_A_capture()
    {
        const QByteArray data = QByteArray("999111333") + zeros(15) + hex("01 00 12 06 19 11 29 05");
        QCOMPARE(int(u16_at(make_packet(500, 1, 0, data), 2)), 0x12AC);
    }

    void templates()
    {
        const QByteArray t1(1214, 'a'), t2(10, 'b');
        QByteArray set = hex("C4 04 0E 00 04 01") + t1 + hex("10 00 02 00 09 03") + t2;
        const auto list = decode_templates(set + hex("00 00 00")); // fewer than 6 trailing bytes: end
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0], Finger(14, 4, 1, t1));
        QCOMPARE(list[0].size(), 1214);
        QCOMPARE(list[1], Finger(2, 9, 3, t2));
        QVERIFY(decode_templates(QByteArray()).isEmpty());
        QVERIFY_EXCEPTION_THROWN(decode_templates(hex("05 00 01 00 00 01 00 00")), OperationalError);
        QVERIFY_EXCEPTION_THROWN(decode_templates(hex("20 00 01 00 00 01 00 00")), OperationalError);
    }

    void sizes()
    {
        QByteArray words;
        for (quint32 i = 0; i < 23; ++i)
            put_u32(words, 100 + i);
        const Sizes full = decode_sizes(words);
        QCOMPARE(full.users, 104);
        QCOMPARE(full.fingers, 106);
        QCOMPARE(full.records, 108);
        QCOMPARE(full.cards, 112);
        QCOMPARE(full.fingers_cap, 114);
        QCOMPARE(full.users_cap, 115);
        QCOMPARE(full.rec_cap, 116);
        QCOMPARE(full.faces, 120);
        QCOMPARE(full.faces_cap, 122);
        const Sizes short_form = decode_sizes(words.left(80));
        QCOMPARE(short_form.rec_cap, 116);
        QCOMPARE(short_form.faces, -1);
        QCOMPARE(short_form.faces_cap, -1);
        QVERIFY_EXCEPTION_THROWN(decode_sizes(words.left(64)), OperationalError);
    }

    void envelope()
    {
        QCOMPARE(strip_envelope(hex("03 00 00 00 61 62 63")), QByteArray("abc"));
        QCOMPARE(strip_envelope(hex("00 00 00 00")), QByteArray());
        QCOMPARE(strip_envelope(QByteArray()), QByteArray());
        QVERIFY_EXCEPTION_THROWN(strip_envelope(hex("04 00 00 00 61 62 63")), OperationalError);
        QVERIFY_EXCEPTION_THROWN(strip_envelope(hex("00 00")), OperationalError);
    }

    void bulk_template_buffer()
    {
        const TextCodec utf8("UTF-8");
        const User u(3, "1003", "Alice", 0, "", 12345678, "1234", "UTF-8");
        const QByteArray t0(5, 'x'), t6(3, 'y');
        const QByteArray b = encode_user_templates(u, {Finger(3, 0, 1, t0), Finger(3, 6, 1, t6)}, 72, utf8);
        QCOMPARE(u32_at(b, 0), 73u);
        QCOMPARE(u32_at(b, 4), 16u);
        QCOMPARE(u32_at(b, 8), 2u + 5u + 2u + 3u);
        QCOMPARE(b.mid(12, 73), QByteArray("\x02") + hex(USER72)); // byte 39 = 1 in bulk saves
        QCOMPARE(b.mid(85, 16).toHex(' '), hex("02 03 00 10 00 00 00 00 02 03 00 16 07 00 00 00").toHex(' '));
        QCOMPARE(b.mid(101), hex("05 00") + t0 + hex("03 00") + t6);
        QVERIFY_EXCEPTION_THROWN(encode_user_templates(u, {Finger(3, 10, 1, t0)}, 72, utf8), OperationalError);
        QVERIFY_EXCEPTION_THROWN(encode_user_templates(u, {Finger(3, 1, 1, QByteArray())}, 72, utf8), OperationalError);
    }

    void options()
    {
        QCOMPARE(*option_value(QByteArray("~SerialNumber=ABC123\0", 21), "~SerialNumber"), QString("ABC123"));
        QCOMPARE(*option_value(QByteArray("MAC=00:17:61:10:50:3b"), "MAC"), QString("00:17:61:10:50:3b"));
        QCOMPARE(*option_value(QByteArray("~X=a=b\0junk", 11), "~X"), QString("a=b"));
        QVERIFY(!option_value(QByteArray("garbage\0", 8), "~X"));
    }

    void finger_json()
    {
        const Finger f(7, 3, 1, QByteArray("\x00\x01\xFFtemplate", 11));
        const Json j = f.json_pack();
        QCOMPARE(QString::fromStdString(j.dump()),
                 QString(R"({"uid":7,"fid":3,"valid":1,"template":"AAH/dGVtcGxhdGU="})"));
        QCOMPARE(Finger::json_unpack(j), f);
    }
    void finger_json_faults_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not an object") << "[1]";
        QTest::newRow("no uid") << R"({"fid":1,"template":"AA=="})";
        QTest::newRow("text uid") << R"({"uid":"7","fid":1,"template":"AA=="})";
        QTest::newRow("no template") << R"({"uid":7,"fid":1})";
        QTest::newRow("bad base64") << R"({"uid":7,"fid":1,"template":"@@@"})";
        QTest::newRow("huge uid") << R"({"uid":99999999999,"fid":1,"template":"AA=="})";
    }
    void finger_json_faults()
    {
        QFETCH(QString, text);
        QVERIFY_EXCEPTION_THROWN(Finger::json_unpack(Json::parse(text.toStdString())), ValidationError);
    }

    void device_text_normalises()
    {
        QCOMPARE(device_text(QString("e") + QChar(0x0301)), QString(QChar(0x00E9)));
        QCOMPARE(device_text("a\tb\nc"), QString("a b c"));
        const QString zwnj = QString::fromUtf8("می\u200cرود");
        QCOMPARE(device_text(zwnj), zwnj); // the non-joiner is part of Persian words
        QCOMPARE(device_text("  x  "), QString("  x  "));
    }
};

MOVRA_TEST_GUILESS_MAIN(TestZkCodec)
#include "test_zk_codec.moc"
