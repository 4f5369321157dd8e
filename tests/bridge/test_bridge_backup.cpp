// Backup documents, their files, and restores onto simulated terminals of every record size and
// encoding. A refused restore is proven to have written nothing by the target's own state.
#include "bridge/backup.h"
#include "bridge/device_service.h"
#include "core/persian_digits.h"
#include "tests/bridge/bridge_fixture.h"
#include "tests/support/platform_checks.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QRegularExpression>

using namespace movra;
using namespace bridge_test;
namespace cmd = movra::sim::cmd;

namespace {

// Whole expected texts, with the error kind in front, so that a change of wording or of error
// class fails the rows that use them.
const QString kFormat = QStringLiteral("validation: فرمت نسخه پشتیبان معتبر نیست");
const QString kFp = QStringLiteral("validation: نسخه الگوریتم اثرانگشت دستگاه مقصد متفاوت است");

// The source of most restores: three persons, fingerprints of the first two, two punches.
Terminal source_terminal()
{
    Json f = terminal_fixture(
        72, QStringLiteral("UTF-8"),
        Json::array({user_json(1, "1001", "حسن", "111", 14, "1", 9001), user_json(2, "1002", "سارا", "222", 0, "2"),
                     user_json(3, "1003", "رضا", "", 0, "")}),
        Json::array({template_json(1, 0, QByteArray(400, 'x')), template_json(1, 5, QByteArray(380, 'y')),
                     template_json(2, 9, QByteArray(350, 'z'))}));
    f["attendance"] = Json::array({
        {{"uid", 1}, {"user_id", "1001"}, {"timestamp", "2024-03-10 08:00:00"}, {"status", 1}, {"punch", 0}},
        {{"uid", 2}, {"user_id", "1002"}, {"timestamp", "2024-03-10 08:05:00"}, {"status", 1}, {"punch", 0}},
    });
    return start_terminal(f);
}

QStringList person_lines(const Terminal &t)
{
    QStringList out;
    for (const auto &u : t.sim->users())
        out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                   .arg(u.uid)
                   .arg(u.user_id, u.name, u.password)
                   .arg(u.privilege)
                   .arg(u.group_id)
                   .arg(u.card);
    out.sort();
    return out;
}

// Templates as "code:fid:valid:sha" via the owner's personnel code, so that re-addressing shows.
QStringList finger_lines(const Terminal &t)
{
    QHash<int, QString> code_of;
    for (const auto &u : t.sim->users())
        code_of.insert(u.uid, u.user_id);
    QStringList out;
    for (const auto &tpl : t.sim->templates())
        out << QStringLiteral("%1:%2:%3:%4")
                   .arg(code_of.value(tpl.uid, QStringLiteral("?")))
                   .arg(tpl.fid)
                   .arg(tpl.flag)
                   .arg(QString::fromLatin1(
                       QCryptographicHash::hash(tpl.data, QCryptographicHash::Sha1).toHex().left(12)));
    out.sort();
    return out;
}

// A template in the document's form.
Json packed(int uid, int fid, const QByteArray &data, int valid)
{
    // Packs through Finger itself, so the tests hold no second copy of the document's template
    // form. Here the flag comes last, while Finger takes it before the data.
    return Finger(uid, fid, valid, data).json_pack();
}

// `count` persons with numeric codes 5000 + i (uid i + 1) and ASCII names short enough for 28-byte
// records; the sixth person's code is "0042".
Json many_persons(int count)
{
    // For i = 7 this gives uid 8, code 5007, name P7, password 7, privilege 14, group 2 and card
    // 7. A person's index is uid - 1, and tests look owners up that way, so keep the two in step.
    Json users = Json::array();
    for (int i = 0; i < count; ++i)
        users.push_back(user_json(i + 1, i == 5 ? QStringLiteral("0042") : QString::number(5000 + i),
                                  QStringLiteral("P%1").arg(i), QString::number(i % 100), i % 7 == 0 ? 14 : 0,
                                  QString::number(i % 5), i));
    return users;
}

// Requests that were neither CMD_DATA nor part of an upload's data, and the upload's data packets
// with their bytes, as the terminal received them.
struct Traffic {
    // Counts only CMD_DATA requests; the other requests of an upload are not in it.
    int data_packets = 0;
    qint64 data_bytes = 0;
    // One per PREPARE_DATA. Each upload may end in a packet that is not full, so this is the slack
    // in the limit on packets.
    int uploads = 0;
};

Traffic traffic(const Terminal &t)
{
    // Sums everything the simulator has recorded since its last clear_received, so clear the
    // record just before the operation to be measured.
    Traffic out;
    for (const auto &c : t.sim->received()) {
        if (c.command == cmd::DATA) {
            ++out.data_packets;
            out.data_bytes += c.data.size();
        } else if (c.command == cmd::PREPARE_DATA) {
            ++out.uploads;
        }
    }
    return out;
}

} // namespace

// Qt Test runs initTestCase first and feeds each slot the rows of the slot with the same name plus
// "_data". The tests share only the folder and document_; one that needs a changed document edits
// its own copy, so the order of the tests doesn't matter.
class BackupTest : public QObject {
    Q_OBJECT
    DataFolder data_;
    Json document_; // backup of source_terminal(), made once

private slots:
    void initTestCase();
    void backup_document_form();
    void timestamp_form_data();
    void timestamp_form();
    void backup_file_is_owner_only_and_round_trips();
    void restore_refusals_write_nothing_data();
    void restore_refusals_write_nothing();
    void fp_mismatch_without_templates_restores();
    void restore_matches_codes_and_readdresses();
    void empty_document_writes_nothing();
    void long_name_refused_on_short_records();
    void transfer_between_terminals_data();
    void transfer_between_terminals();
    void restore_in_batches_data();
    void restore_in_batches();
    void restore_failure_part_way_reports_written_data();
    void restore_failure_part_way_reports_written();
};

void BackupTest::initTestCase()
{
    // The terminal is needed only while the backup is read. Later tests work from the JSON alone.
    Terminal source = source_terminal();
    document_ = DeviceService(source.entry, Json::object(), kTimeout).backup().to_json();
}

void BackupTest::backup_document_form()
{
    Terminal source = source_terminal();
    source->clear_received();
    const Json doc = DeviceService(source.entry, Json::object(), kTimeout).backup().to_json();
    QStringList keys;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        keys << QString::fromStdString(it.key());
    QCOMPARE(keys.join(','), QStringLiteral("format,version,created_at,serial,fp_version,users,templates,attendance"));
    QCOMPARE(doc["format"].get<std::string>(), std::string("movra-bridge-backup"));
    QCOMPARE(dump(doc["version"]), QStringLiteral("1"));
    const QString created = QString::fromStdString(doc["created_at"].get<std::string>());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?$"))
                 .match(created)
                 .hasMatch(),
             qPrintable(created));
    QCOMPARE(doc["serial"].get<std::string>(), std::string("SIM0001"));
    QCOMPARE(doc["fp_version"].get<std::string>(), std::string("10"));
    QCOMPARE(doc["users"].size(), size_t(3));
    QCOMPARE(dump(doc["users"][0]), dump(Json{{"uid", 1},
                                              {"user_id", "1001"},
                                              {"name", "حسن"},
                                              {"privilege", 14},
                                              {"group_id", "1"},
                                              {"card", 9001},
                                              {"password", "111"}}));
    QCOMPARE(doc["templates"].size(), size_t(3));
    const Finger f = Finger::json_unpack(doc["templates"][2]);
    QCOMPARE(f, Finger(2, 9, 1, QByteArray(350, 'z')));
    QCOMPARE(doc["attendance"].size(), size_t(2));
    QCOMPARE(doc["attendance"][1]["user_id"].get<std::string>(), std::string("1002"));
    QCOMPARE(doc["attendance"][1]["serial_number"].get<std::string>(), std::string("SIM0001"));
    // One write connection: out of service while read, back in service after.
    QCOMPARE(source->command_count(cmd::DISABLEDEVICE), 1);
    QVERIFY(source->device_enabled());
}

void BackupTest::timestamp_form_data()
{
    // Microseconds past a whole second, from 0 to 999999.
    QTest::addColumn<qint64>("micros_part");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("fraction zero is left out") << qint64(0) << "";
    // Leading zeros matter: 123 microseconds must read .000123, as .123 would mean 123
    // milliseconds.
    QTest::newRow("six digits") << qint64(123) << ".000123";
    QTest::newRow("full fraction") << qint64(987654) << ".987654";
}

void BackupTest::timestamp_form()
{
    QFETCH(qint64, micros_part);
    QFETCH(QString, suffix);
    const qint64 seconds = 1710500000;
    // The expected date is built in local time, as QDateTime does by default, so the test gives
    // the same verdict in every time zone.
    const QString base = QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // The argument is microseconds since the epoch: 1710500000 seconds and 123 microseconds make
    // 1710500000000123, which needs 64 bits.
    QCOMPARE(backup_timestamp(seconds * 1000000 + micros_part), base + suffix);
}

void BackupTest::backup_file_is_owner_only_and_round_trips()
{
    const QString path = data_.path() + QStringLiteral("/movra-backup.json");
    {
        QFile old(path); // an earlier, world-readable file of that name
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("{}");
        old.close();
        QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                   | QFileDevice::ReadOther));
    }
    QVERIFY(!test_support::only_owner_can_read(path));
    write_backup_file(path, document_);
    QVERIFY(test_support::owner_only_or_wine(path));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    QVERIFY(bytes.startsWith("{\r\n  \"format\": \"movra-bridge-backup\",\r\n"));
    QVERIFY(bytes.contains(QStringLiteral("\"name\": \"حسن\"").toUtf8())); // not escaped
    QVERIFY(!bytes.contains("\n\n") && bytes.count('\n') == bytes.count("\r\n"));
    QCOMPARE(dump(read_backup_file(path)), dump(document_));

    QFile broken(data_.path() + QStringLiteral("/broken.json"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{\"format\": ");
    broken.close();
    QVERIFY(outcome([&] { read_backup_file(broken.fileName()); }).startsWith(QLatin1String("validation: ")));
    QVERIFY(outcome([&] {
                read_backup_file(data_.path() + QStringLiteral("/missing.json"));
            }).startsWith(QLatin1String("operational: ")));
}

void BackupTest::restore_refusals_write_nothing_data()
{
    QTest::addColumn<QString>("change"); // a JSON merge patch over the source document, or a keyword
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("connects");
    QTest::newRow("version 2") << R"({"version": 2})" << kFormat << false;
    QTest::newRow("version as text") << R"({"version": "1"})" << kFormat << false;
    QTest::newRow("other format") << R"({"format": "other-backup"})" << kFormat << false;
    QTest::newRow("not an object") << "array" << kFormat << false;
    QTest::newRow("no users") << "drop users"
                              << "operational" << false;
    QTest::newRow("fp version differs") << R"({"fp_version": "9"})" << kFp << true;
    QTest::newRow("fp version absent") << "drop fp_version" << kFp << true;
    QTest::newRow("finger 10") << "finger 10" << kTemplate << true;
    QTest::newRow("template of unknown uid") << "template uid 44" << kTemplate << true;
    QTest::newRow("template without data") << "empty template" << kTemplate << true;
    QTest::newRow("duplicate code") << "duplicate code" << kDuplicates << true;
    QTest::newRow("duplicate uid") << "duplicate uid" << kDuplicates << true;
    QTest::newRow("invalid person") << "privilege 3"
                                    << QStringLiteral("validation: سطح دسترسی باید کاربر عادی یا مدیر باشد") << true;
}

void BackupTest::restore_refusals_write_nothing()
{
    QFETCH(QString, change);
    QFETCH(QString, expected);
    QFETCH(bool, connects);
    Json doc = document_;
    if (change.startsWith('{'))
        doc.merge_patch(Json::parse(change.toStdString()));
    else if (change == QLatin1String("array"))
        doc = Json::array({doc});
    else if (change.startsWith(QLatin1String("drop ")))
        doc.erase(change.mid(5).toStdString());
    else if (change == QLatin1String("finger 10"))
        doc["templates"][1]["fid"] = 10;
    else if (change == QLatin1String("template uid 44"))
        doc["templates"][2]["uid"] = 44;
    else if (change == QLatin1String("empty template"))
        doc["templates"][0]["template"] = "";
    else if (change == QLatin1String("duplicate code"))
        doc["users"][2]["user_id"] = "1001";
    else if (change == QLatin1String("duplicate uid"))
        doc["users"][2]["uid"] = 2;
    else if (change == QLatin1String("privilege 3"))
        doc["users"][2]["privilege"] = 3;

    Terminal target = start_terminal(
        terminal_fixture(72, QStringLiteral("UTF-8"), Json::array({user_json(7, "1001", "قدیم")})));
    const QStringList before = person_lines(target);
    const QString got = outcome([&] { DeviceService(target.entry, Json::object(), kTimeout).restore(doc); });
    if (expected == QLatin1String("operational"))
        QVERIFY2(got.startsWith(QLatin1String("operational: ")) && got.contains(QLatin1String("users")),
                 qPrintable(got));
    else
        QCOMPARE(got, expected);
    QCOMPARE(target->command_count(cmd::CONNECT) > 0, connects);
    QCOMPARE(target->command_count(cmd::USER_WRQ), 0);
    QCOMPARE(target->command_count(cmd::SAVE_USERTEMPS), 0);
    QCOMPARE(person_lines(target), before);
    QVERIFY(target->templates().isEmpty());
    QVERIFY(target->device_enabled());
}

void BackupTest::fp_mismatch_without_templates_restores()
{
    // Same version conflict as in the refusal rows, but without templates. The version matters
    // only for templates, so the persons must still go through.
    Json doc = document_;
    doc["fp_version"] = "9";
    doc["templates"] = Json::array();
    Terminal target = start_terminal(terminal_fixture(72, QStringLiteral("UTF-8"), Json::array()));
    QCOMPARE(DeviceService(target.entry, Json::object(), kTimeout).restore(doc), restored(3));
    QCOMPARE(target->users().size(), 3);
    QVERIFY(target->templates().isEmpty());
}

void BackupTest::restore_matches_codes_and_readdresses()
{
    // On the target, 1001 lives under uid 7 and uid 1 belongs to someone not in the document.
    Terminal target = start_terminal(
        terminal_fixture(72, QStringLiteral("UTF-8"),
                         Json::array({user_json(1, "9999", "دیگری", "9"), user_json(7, "1001", "قدیم", "0")})));
    target->add_punch(
        movra::sim::SimPunch{1, QStringLiteral("9999"), QDateTime(QDate(2024, 1, 1), QTime(9, 0)), 0, 1, 0, 0});
    QCOMPARE(DeviceService(target.entry, Json::object(), kTimeout).restore(document_), restored(3));

    QCOMPARE(person_lines(target),
             (QStringList{
                 QStringLiteral("1|9999|دیگری|9|0||0"),   // untouched
                 QStringLiteral("2|1002|سارا|222|0|2|0"), // lowest free uid
                 QStringLiteral("3|1003|رضا||0||0"),
                 QStringLiteral("7|1001|حسن|111|14|1|9001"), // matched by code: target's uid, the document's fields
             }));
    QCOMPARE(finger_lines(target), finger_lines(source_terminal()));
    QVector<int> uids_of_1001;
    for (const auto &tpl : target->templates())
        if (tpl.fid == 0 || tpl.fid == 5)
            uids_of_1001.append(tpl.uid);
    QCOMPARE(uids_of_1001, (QVector<int>{7, 7}));
    QCOMPARE(target->attendance_count(), 1); // the document's punches are never written
    QVERIFY(target->device_enabled());
}

void BackupTest::empty_document_writes_nothing()
{
    // The keys stay, with empty lists. That is a valid document which restores nobody, unlike one
    // with no users key, which is refused.
    Json doc = document_;
    doc["users"] = Json::array();
    doc["templates"] = Json::array();
    Terminal target = start_terminal();
    QCOMPARE(DeviceService(target.entry, Json::object(), kTimeout).restore(doc), restored(0));
    QCOMPARE(target->command_count(cmd::USER_WRQ), 0);
    QVERIFY(target->device_enabled());
}

void BackupTest::long_name_refused_on_short_records()
{
    Terminal source = start_terminal(
        terminal_fixture(72, QStringLiteral("UTF-8"), Json::array({user_json(1, "11", "ABCDEFGHIJKLMNOPQRST")})));
    const Json doc = DeviceService(source.entry, Json::object(), kTimeout).backup().to_json();
    Terminal target = start_terminal(
        terminal_fixture(28, QStringLiteral("UTF-8"), Json::array({user_json(4, "40", "Old")})));
    QCOMPARE(outcome([&] { DeviceService(target.entry, Json::object(), kTimeout).restore(doc); }),
             QStringLiteral("validation: نام: حداکثر ۸ بایت با کدگذاری UTF-8"));
    QCOMPARE(target->command_count(cmd::USER_WRQ), 0);
    QCOMPARE(person_lines(target), QStringList{QStringLiteral("4|40|Old||0||0")});
}

void BackupTest::transfer_between_terminals_data()
{
    QTest::addColumn<int>("source_size");
    QTest::addColumn<QString>("source_encoding");
    QTest::addColumn<int>("target_size");
    QTest::addColumn<QString>("target_encoding");
    QTest::addColumn<bool>("target_udp");
    // The same name has other bytes in each encoding, so this row fails if names are passed on as
    // raw bytes and not as text.
    QTest::newRow("72 UTF-8 -> 72 cp1256") << 72 << "UTF-8" << 72 << "cp1256" << false;
    QTest::newRow("28 UTF-8 -> 72 UTF-8") << 28 << "UTF-8" << 72 << "UTF-8" << false;
    QTest::newRow("72 UTF-8 -> 28 UTF-8 over UDP") << 72 << "UTF-8" << 28 << "UTF-8" << true;
    QTest::newRow("28 cp1256 -> 28 cp1256") << 28 << "cp1256" << 28 << "cp1256" << false;
    QTest::newRow("72 ASCII -> 28 ASCII") << 72 << "ASCII" << 28 << "ASCII" << false;
}

void BackupTest::transfer_between_terminals()
{
    QFETCH(int, source_size);
    QFETCH(QString, source_encoding);
    QFETCH(int, target_size);
    QFETCH(QString, target_encoding);
    QFETCH(bool, target_udp);
    // Names and fields that fit every terminal of the table (numeric codes and groups; names of at
    // most 7 bytes, as the simulator keeps a NUL after a short record's name).
    const bool ascii = source_encoding == QLatin1String("ASCII");
    const Json users = Json::array({user_json(1, "501", ascii ? "Hasan" : "حسن", "1234", 14, "3", 77),
                                    user_json(2, "502", ascii ? "Sara" : "سما", "9", 0, "", 0),
                                    user_json(4, "504", ascii ? "Reza" : "رضا", "", 0, "255", 4294967295LL)});
    const Json templates = Json::array({template_json(1, 0, QByteArray(512, '\x11')),
                                        template_json(1, 1, QByteArray(500, '\x22')),
                                        template_json(4, 8, QByteArray(480, '\x33'))});
    Terminal source = start_terminal(terminal_fixture(source_size, source_encoding, users, templates));
    // The target already holds 504 under uid 2 and an unrelated person under uid 1.
    Terminal target = start_terminal(
        terminal_fixture(target_size, target_encoding,
                         Json::array({user_json(1, "900", "X"), user_json(2, "504", "Y")})),
        Json{{"force_udp", target_udp}});

    const Json doc = DeviceService(source.entry, Json::object(), kTimeout).backup().to_json();
    QCOMPARE(DeviceService(target.entry, Json::object(), kTimeout).restore(doc), restored(3));

    // Short records hold the group as a number, so an empty group reads back as 0 from them.
    const QString no_group = target_size == 28 || source_size == 28 ? QStringLiteral("0") : QString();
    QStringList expected = {
        QStringLiteral("1|900|X||0||0"),
        QStringLiteral("2|504|%1||0|255|4294967295").arg(ascii ? "Reza" : "رضا"),
        QStringLiteral("3|501|%1|1234|14|3|77").arg(ascii ? "Hasan" : "حسن"),
        QStringLiteral("4|502|%1|9|0|%2|0").arg(ascii ? "Sara" : "سما", no_group),
    };
    QCOMPARE(person_lines(target), expected);
    QCOMPARE(finger_lines(target), finger_lines(source));
    QVERIFY(target->device_enabled());
    QVERIFY(source->device_enabled());
}

void BackupTest::restore_in_batches_data()
{
    QTest::addColumn<int>("record_size");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<bool>("udp");
    // Each record size runs once over TCP and once over UDP.
    QTest::newRow("72 UTF-8 TCP") << 72 << "UTF-8" << false;
    QTest::newRow("72 cp1256 UDP") << 72 << "cp1256" << true;
    QTest::newRow("28 UTF-8 TCP") << 28 << "UTF-8" << false;
    QTest::newRow("28 ASCII UDP") << 28 << "ASCII" << true;
}

void BackupTest::restore_in_batches()
{
    // 130 persons: two bulk saves. Templates flagged 1, 0 (invalidated) and 3 (duress) in both
    // batches; the sixth person's code "0042" is the target's 42 on 28-byte terminals only.
    QFETCH(int, record_size);
    QFETCH(QString, encoding);
    QFETCH(bool, udp);
    constexpr int persons = 130;
    const Json users = many_persons(persons);
    const Json templates = Json::array({packed(1, 0, QByteArray(700, 'a'), 1), packed(1, 3, QByteArray(650, 'b'), 3),
                                        packed(1, 7, QByteArray(600, 'c'), 0), packed(6, 2, QByteArray(2100, 'd'), 3),
                                        packed(121, 1, QByteArray(500, 'e'), 0),
                                        packed(121, 4, QByteArray(1500, 'f'), 1),
                                        packed(130, 9, QByteArray(400, 'g'), 1)});
    constexpr int flagged = 4;
    const Json doc = backup_document(users, templates);
    // The target holds an unrelated person under uid 1 and code 42 under uid 300, and answers every
    // request 20 ms late, so that requests sent ahead of their answers show.
    Json fixture = terminal_fixture(record_size, encoding,
                                    Json::array({user_json(1, "9000", "Other"), user_json(300, "42", "Old")}));
    fixture["network"] = {{"rtt_ms", 20}};
    Terminal target = start_terminal(fixture, Json{{"force_udp", udp}});
    DeviceService svc(target.entry, Json::object(), kTimeout);

    // What a restore costs before it writes anything (connect, read the target, leave).
    target->clear_received();
    QCOMPARE(svc.restore(backup_document(Json::array(), Json::array())), restored(0));
    const int setup = target->round_trips();

    target->clear_received();
    QCOMPARE(svc.restore(doc), restored(persons));
    const int round_trips = target->round_trips();
    const Traffic sent = traffic(target);

    // Persons: matched by code, else the lowest free uid (1 and 300 are taken).
    const bool short_records = record_size == 28;
    QStringList expected_persons{QStringLiteral("1|9000|Other||0||0")};
    QHash<QString, int> uid_of; // document code -> uid on the target
    int next_free = 2;
    for (int i = 0; i < persons; ++i) {
        const Json &u = users[size_t(i)];
        QString code = QString::fromStdString(u["user_id"].get<std::string>());
        int uid;
        if (short_records && code == QLatin1String("0042")) {
            code = QStringLiteral("42");
            uid = 300;
        } else {
            uid = next_free++;
        }
        uid_of.insert(QString::fromStdString(u["user_id"].get<std::string>()), uid);
        expected_persons << QStringLiteral("%1|%2|P%3|%4|%5|%6|%7")
                                .arg(uid)
                                .arg(code)
                                .arg(i)
                                .arg(i % 100)
                                .arg(i % 7 == 0 ? 14 : 0)
                                .arg(i % 5)
                                .arg(i);
    }
    if (!short_records)
        expected_persons << QStringLiteral("300|42|Old||0||0");
    expected_persons.sort();
    QCOMPARE(person_lines(target), expected_persons);

    // Templates, with their flags, under their owner's code.
    QStringList expected_fingers;
    for (const Json &t : templates) {
        const Finger f = Finger::json_unpack(t);
        const QString code = QString::fromStdString(users[size_t(f.uid - 1)]["user_id"].get<std::string>());
        expected_fingers
            << QStringLiteral("%1:%2:%3:%4")
                   .arg(short_records && code == QLatin1String("0042") ? QStringLiteral("42") : code)
                   .arg(f.fid)
                   .arg(f.valid)
                   .arg(QString::fromLatin1(
                       QCryptographicHash::hash(f.template_data, QCryptographicHash::Sha1).toHex().left(12)));
    }
    expected_fingers.sort();
    QCOMPARE(finger_lines(target), expected_fingers);
    // And as the client reads them back.
    QStringList read;
    for (const Json &f : svc.fingerprints(uid_of.value(QStringLiteral("5000"))))
        read << QStringLiteral("%1:%2").arg(f["fid"].get<int>()).arg(f["valid"].get<int>());
    QCOMPARE(read, (QStringList{"0:1", "3:3", "7:0"}));

    // Few round trips: two bulk saves carry every user (no user written on its own), the flagged
    // templates go one at a time, and the data packets of an upload go out without waiting for
    // each answer.
    constexpr int batches = 2;
    QCOMPARE(target->command_count(cmd::SAVE_USERTEMPS), batches);
    QCOMPARE(target->command_count(cmd::USER_WRQ), 0);
    QCOMPARE(target->command_count(cmd::TMP_WRITE), flagged);
    QVERIFY2(round_trips <= setup + 2 + 6 * batches + 4 * flagged,
             qPrintable(QStringLiteral("%1 round trips, %2 before writing").arg(round_trips).arg(setup)));
    // Each record and template is sent once, in full packets.
    qint64 payload = 0;
    for (const Json &t : templates)
        payload += Finger::json_unpack(t).template_data.size();
    const qint64 records = persons * (1 + record_size);
    QVERIFY2(sent.data_bytes <= payload + records + 12 * batches + 10 * qint64(templates.size()),
             qPrintable(QString::number(sent.data_bytes)));
    QVERIFY(sent.data_packets <= sent.data_bytes / 1024 + sent.uploads);
    QVERIFY(target->device_enabled());
}

void BackupTest::restore_failure_part_way_reports_written_data()
{
    QTest::addColumn<int>("refused_command");
    // Which occurrence of the command is refused, counted from 1; the earlier ones are accepted.
    QTest::addColumn<int>("nth");
    QTest::addColumn<int>("written");     // persons complete on the terminal, in file order
    QTest::addColumn<int>("in_progress"); // persons of the batch that failed
    // Can exceed written: persons already saved don't count as complete until the flagged
    // templates of their batch are on the terminal too.
    QTest::addColumn<int>("held");        // persons of the document on the terminal afterwards
    QTest::addColumn<int>("templates");   // templates on the terminal afterwards
    // 250 persons: batches of 100, 100 and 50; the first person of each batch has a valid and a
    // duress template.
    QTest::newRow("second bulk save refused") << int(cmd::SAVE_USERTEMPS) << 2 << 100 << 100 << 100 << 2;
    // The failing batch is the last one, so 200 + 50 leaves nobody over and the message must not
    // speak of others.
    QTest::newRow("third bulk save refused") << int(cmd::SAVE_USERTEMPS) << 3 << 200 << 50 << 200 << 4;
    // The bulk save of the first batch went through, so 100 persons and one valid template are on
    // the terminal. With the duress template missing, none of them is reported as complete.
    QTest::newRow("first duress template refused") << int(cmd::TMP_WRITE) << 1 << 0 << 100 << 100 << 1;
    // The first batch makes two uploads, its bulk data and its duress template, so the third opens
    // the second batch.
    QTest::newRow("an upload refused in the second batch") << int(cmd::PREPARE_DATA) << 3 << 100 << 100 << 100 << 2;
}

void BackupTest::restore_failure_part_way_reports_written()
{
    QFETCH(int, refused_command);
    QFETCH(int, nth);
    QFETCH(int, written);
    QFETCH(int, in_progress);
    QFETCH(int, held);
    QFETCH(int, templates);
    constexpr int persons = 250;
    const Json users = many_persons(persons);
    Json fingers = Json::array();
    for (int uid : {1, 101, 201}) {
        fingers.push_back(packed(uid, 0, QByteArray(600, 'v'), 1));
        fingers.push_back(packed(uid, 1, QByteArray(600, 'd'), 3));
    }
    Terminal target = start_terminal(
        terminal_fixture(72, QStringLiteral("UTF-8"), Json::array({user_json(1, "9000", "Other")})));
    target->set_refused_nth(quint16(refused_command), nth);
    const QString got = outcome(
        [&] { DeviceService(target.entry, Json::object(), kTimeout).restore(backup_document(users, fingers)); });

    const auto code = [&](int i) { return QString::fromStdString(users[size_t(i)]["user_id"].get<std::string>()); };
    QVERIFY2(got.startsWith(QStringLiteral("operational: بازیابی در میانه کار متوقف شد: ")), qPrintable(got));
    QVERIFY2(got.contains(QStringLiteral("نپذیرفت")), qPrintable(got)); // the terminal's refusal
    if (written > 0)
        QVERIFY2(got.contains(QStringLiteral("%1 پرسنل نخست فایل از %2 کامل روی دستگاه نوشته شدند (کدهای پرسنلی %3، %4")
                                  .arg(persian_digits(written), persian_digits(persons), code(0), code(1)))
                     && got.contains(QStringLiteral("… تا %1)").arg(code(written - 1))),
                 qPrintable(got));
    else
        QVERIFY2(got.contains(QStringLiteral("هیچ پرسنلی بهطور کامل نوشته نشد")), qPrintable(got));
    QVERIFY2(
        got.contains(
            QStringLiteral("نوشتن %1 پرسنل بعدی ناتمام ماند و ممکن است بخشی از آنها روی دستگاه باشد (کدهای پرسنلی %2،")
                .arg(persian_digits(in_progress), code(written))),
        qPrintable(got));
    const int rest = persons - written - in_progress;
    if (rest > 0)
        QVERIFY2(got.contains(QStringLiteral("%1 پرسنل دیگر نوشته نشدند").arg(persian_digits(rest))), qPrintable(got));
    else
        QVERIFY2(!got.contains(QStringLiteral("دیگر نوشته نشدند")), qPrintable(got));

    // What the message says is what the terminal holds: the leading persons, in file order.
    QSet<QString> on_terminal;
    for (const auto &u : target->users())
        on_terminal.insert(u.user_id);
    QCOMPARE(on_terminal.size(), held + 1);
    for (int i = 0; i < persons; ++i)
        QCOMPARE(on_terminal.contains(code(i)), i < held);
    QCOMPARE(target->templates().size(), templates);
    QVERIFY(target->device_enabled());
}

MOVRA_TEST_GUILESS_MAIN(BackupTest)
#include "test_bridge_backup.moc"
