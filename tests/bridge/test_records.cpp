// The typed records without a terminal: the two forms of a punch, cutting a backup down to one
// person, and the body of a cloud registration.
#include "bridge/attendance_records.h"
#include "bridge/backup_document.h"
#include "bridge/cloud_registration.h"
#include "core/errors.h"
#include "tests/support/failures.h"
#include "tests/support/test_main.h"

#include <QtTest>

using namespace movra;

namespace {

QString dump(const Json &value)
{
    return QString::fromStdString(value.dump());
}

Person person(qint64 uid, const char *code, const char *name, const char *password = "", qint64 card = 0)
{
    Person p;
    p.uid = uid;
    p.user_id = QString::fromUtf8(code);
    p.name = QString::fromUtf8(name);
    p.password = QString::fromUtf8(password);
    // Only uid 1 gets privilege 14, so a cut that returned the wrong person differs in more than
    // name and code.
    p.privilege = uid == 1 ? 14 : 0;
    p.group_id = QStringLiteral("2");
    p.card = card;
    return p;
}

Finger finger(int uid, int fid, int valid, const char *bytes)
{
    Finger f;
    f.uid = uid;
    f.fid = fid;
    f.valid = valid;
    f.template_data = QByteArray(bytes);
    return f;
}

// Status, punch and uid are fixed because the tests vary only the code and the time. The uid has
// no counterpart in either JSON form expected by punch_forms().
Attendance attendance(const char *code, const QDateTime &when)
{
    Attendance a;
    a.user_id = QString::fromUtf8(code);
    a.timestamp = when;
    a.status = 15;
    a.punch = 1;
    a.uid = 2;
    return a;
}

// The ip and name come out as device_ip and device_name in a punch; the port appears in neither
// form.
const Json kEntry = {{"name", "ورودی"}, {"ip", "10.0.0.7"}, {"port", 4370}};

BackupDocument source_backup()
{
    BackupDocument doc;
    doc.created_at = QStringLiteral("2026-01-02T03:04:05.000123");
    doc.serial = QStringLiteral("SRC1");
    doc.fp_version = QStringLiteral("10");
    doc.users = {person(1, "1001", "Ali", "11", 5), person(2, "7", "سارا", "2222", 42), person(3, "1003", "Reza")};
    doc.templates = {finger(2, 0, 1, "left"), finger(1, 1, 1, "ali"), finger(2, 3, 3, "duress"),
                     finger(3, 5, 0, "old")};
    const QDateTime when(QDate(2026, 1, 5), QTime(8, 1, 0));
    doc.attendance = {attendance_dict(attendance("7", when), kEntry, QStringLiteral("SRC1")),
                      attendance_dict(attendance("1001", when.addSecs(60)), kEntry, QStringLiteral("SRC1"))};
    return doc;
}

// The whole failure text is compared, prefix and wording, so a change to either message in the
// bridge code has to be repeated here.
const QString kIdentity = QStringLiteral("validation: هویت پرسنل تغییر کرده است؛ فهرست را تازه کنید");
const QString kRegistration = QStringLiteral("validation: شیفت، نام کاربری و رمز حداقل 8 کاراکتری الزامی است");

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data and runs it once per row,
// with QFETCH picking up the columns by name. The slots share no state; each builds its own
// document or form.
class RecordsTest : public QObject {
    Q_OBJECT
private slots:
    void punch_forms();
    void backup_cut_to_one_person_data();
    void backup_cut_to_one_person();
    void registration_body_data();
    void registration_body();
};

void RecordsTest::punch_forms()
{
    // Midnight plus nine seconds makes every part of the time need zero padding: the expected text
    // is 00:00:09.
    const Attendance a = attendance("42", QDateTime(QDate(2026, 3, 21), QTime(0, 0, 9)));
    const Punch read = attendance_dict(a, kEntry, QStringLiteral("SN-1"));
    // Both forms hold the same seven members with the same values and differ only in where
    // serial_number stands: before device_ip here, at the very end in the sync form.
    QCOMPARE(dump(read.to_json()),
             QStringLiteral(R"({"user_id":"42","timestamp":"2026-03-21 00:00:09","status":15,"punch":1,)"
                            R"("serial_number":"SN-1","device_ip":"10.0.0.7","device_name":"ورودی"})"));
    QCOMPARE(dump(read.to_sync_json()),
             QStringLiteral(R"({"user_id":"42","timestamp":"2026-03-21 00:00:09","status":15,"punch":1,)"
                            R"("device_ip":"10.0.0.7","device_name":"ورودی","serial_number":"SN-1"})"));
    // The sync record carries a serial that could not be read as null, and one read empty as it was.
    QVERIFY(Punch::from_terminal(a, DeviceEntry(kEntry), std::nullopt).to_sync_json()["serial_number"].is_null());
    // QString() is a null string to Qt but still counts as a serial that was read; only
    // std::nullopt turns into JSON null.
    QCOMPARE(dump(Punch::from_terminal(a, DeviceEntry(kEntry), QString()).to_sync_json()["serial_number"]),
             QStringLiteral(R"("")"));
    // The attendance record never goes without a serial.
    QCOMPARE(outcome([&] { attendance_dict(a, kEntry, QString()); }),
             QStringLiteral("validation: شماره سریال دستگاه دریافت نشده است"));
}

void RecordsTest::backup_cut_to_one_person_data()
{
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("templates"); // uid/fid of the templates kept, in document order

    QTest::newRow("person with several templates") << qint64(2) << "7"
                                                   << "ok" << QStringList{"2/0", "2/3"};
    QTest::newRow("person with a template of another finger only") << qint64(1) << "1001"
                                                                   << "ok" << QStringList{"1/1"};
    QTest::newRow("invalid template kept as it is") << qint64(3) << "1003"
                                                    << "ok" << QStringList{"3/5"};
    QTest::newRow("person not in the backup") << qint64(9) << "9" << kIdentity << QStringList();
    QTest::newRow("uid now holds someone else") << qint64(2) << "1001" << kIdentity << QStringList();
    QTest::newRow("code moved to another uid") << qint64(1) << "7" << kIdentity << QStringList();
    QTest::newRow("codes compared as text") << qint64(2) << "07" << kIdentity << QStringList();
}

void RecordsTest::backup_cut_to_one_person()
{
    QFETCH(qint64, uid);
    QFETCH(QString, code);
    QFETCH(QString, outcome);
    QFETCH(QStringList, templates);

    const BackupDocument source = source_backup();
    const Json before = source.to_json();
    QCOMPARE(dump(source_backup().to_json()), dump(before)); // a document used up gives the same form
    BackupDocument cut;
    // The :: is needed because the local variable made by QFETCH hides the function of the same
    // name.
    QCOMPARE(::outcome([&] { cut = source.for_person(uid, code); }), outcome);
    QCOMPARE(dump(source.to_json()), dump(before)); // the source document is not changed
    // On a failure row the call threw before assigning, so cut is still an empty document with
    // nothing to compare.
    if (outcome != QLatin1String("ok"))
        return;

    const Json doc = cut.to_json();
    const Json whole = source.to_json();
    // Everything but the three lists stays, in the same member order.
    QStringList keys;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        keys << QString::fromStdString(it.key());
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    QCOMPARE(keys, (QStringList{"format", "version", "created_at", "serial", "fp_version", "users", "templates",
                                "attendance"}));
    for (const char *key : {"format", "version", "created_at", "serial", "fp_version"})
        QCOMPARE(dump(doc[key]), dump(whole[key]));
    // The one person whole, password and all (the restore writes it back).
    QCOMPARE(doc["users"].size(), size_t(1));
    // Stays null if the uid is not found, which then fails the comparison below instead of passing
    // unnoticed.
    Json expected_person;
    for (const Json &p : whole["users"])
        if (p["uid"] == uid)
            expected_person = p;
    QCOMPARE(dump(doc["users"][0]), dump(expected_person));
    // Their templates with finger, flag and bytes unchanged; nobody else's.
    QStringList kept;
    for (const Json &t : doc["templates"]) {
        kept << QStringLiteral("%1/%2").arg(t["uid"].get<int>()).arg(t["fid"].get<int>());
        bool found = false;
        // Compares the whole template, so flag and bytes count too; the kept list only records uid
        // and fid.
        for (const Json &w : whole["templates"])
            found = found || w == t;
        QVERIFY2(found, qPrintable(dump(t)));
    }
    QCOMPARE(kept, templates);
    // The source holds punches for codes 7 and 1001, so an empty list shows that even the chosen
    // person's own punches are left out.
    QCOMPARE(dump(doc["attendance"]), QStringLiteral("[]"));
}

void RecordsTest::registration_body_data()
{
    QTest::addColumn<QByteArray>("shift");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("outcome"); // the body's dump, or the failure

    const auto body = [](const char *username, const char *password, const char *shift_id) {
        return QStringLiteral(
                   R"({"first_name":"مریم","last_name":"احمدی نژاد","username":"%1","nationalID":"0012345678",)"
                   R"("password":"%2","start_date":"2026-03-21","personnel_code":"042","shift_id":%3,)"
                   R"("password_confirmation":"%2"})")
            .arg(QString::fromUtf8(username), QString::fromUtf8(password), QString::fromUtf8(shift_id));
    };
    QTest::newRow("complete, password of exactly 8") << QByteArray(R"({"id": 3, "name": "صبح"})") << "maryam"
                                                     << "12345678" << body("maryam", "12345678", "3");
    QTest::newRow("shift id kept as the cloud gave it")
        << QByteArray(R"({"id": "s-2", "extra": true})") << "maryam"
        << "رمز عبور طولانی" << body("maryam", "رمز عبور طولانی", R"("s-2")");
    QTest::newRow("user name kept as typed") << QByteArray(R"({"id": 7})") << " maryam "
                                             << "abcdefgh" << body(" maryam ", "abcdefgh", "7");
    QTest::newRow("no shift chosen") << QByteArray("null") << "maryam"
                                     << "12345678" << kRegistration;
    QTest::newRow("shift without id") << QByteArray(R"({"name": "صبح"})") << "maryam"
                                      << "12345678" << kRegistration;
    QTest::newRow("shift id null") << QByteArray(R"({"id": null})") << "maryam"
                                   << "12345678" << kRegistration;
    QTest::newRow("shift id 0") << QByteArray(R"({"id": 0})") << "maryam"
                                << "12345678" << kRegistration;
    QTest::newRow("shift id text 0") << QByteArray(R"({"id": "0"})") << "maryam"
                                     << "12345678" << kRegistration;
    QTest::newRow("shift id empty text") << QByteArray(R"({"id": ""})") << "maryam"
                                         << "12345678" << kRegistration;
    QTest::newRow("password of 7") << QByteArray(R"({"id": 3})") << "maryam"
                                   << "1234567" << kRegistration;
    QTest::newRow("blank user name") << QByteArray(R"({"id": 3})") << " \t "
                                     << "12345678" << kRegistration;
}

void RecordsTest::registration_body()
{
    QFETCH(QByteArray, shift);
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(QString, outcome);

    CloudRegistration form;
    form.first_name = QStringLiteral("مریم");
    form.last_name = QStringLiteral("احمدی نژاد");
    form.username = username;
    form.national_id = QStringLiteral("0012345678");
    form.password = password;
    form.start_date = QStringLiteral("2026-03-21");
    // The column carries the shift as JSON text, so a row can tell null, a missing id and
    // differently typed ids apart.
    form.shift = parse_json(shift);
    Json body;
    const QString got = ::outcome([&] { body = form.body(QStringLiteral("042")); });
    // One column serves both results: on success the body is compared, otherwise the failure text.
    // An unexpected failure therefore shows its message in the test log.
    QCOMPARE(got == QLatin1String("ok") ? dump(body) : got, outcome);
}

MOVRA_TEST_GUILESS_MAIN(RecordsTest)
#include "test_records.moc"
