// Personnel data that must survive the way into and out of a terminal unchanged: one person per
// code, fingerprint flags, Persian names on cp1256 terminals, names cut mid-character, every check
// before the first write, and backup files read within limits.
#include "bridge/backup.h"
#include "bridge/device_service.h"
#include "bridge/personnel.h"
#include "bridge_fixture.h"

#include <QFile>

using namespace movra;
using namespace bridge_test;
namespace cmd = movra::sim::cmd;

namespace {

const QString kDuplicate = QStringLiteral("validation: UID یا کد پرسنلی قبلاً ثبت شده است");
const QString kDuplicates = QStringLiteral("validation: کاربران تکراری در فایل پشتیبان");
const QString kTemplate = QStringLiteral("validation: اثر انگشت نامعتبر یا بدون پرسنل در فایل");

QString restored(int count)
{
    return QStringLiteral("%1 پرسنل بازیابی شد؛ ترددهای پشتیبان روی دستگاه نوشته نمیشوند").arg(count);
}

Json terminal_fixture(int record_size, const QString &encoding, const Json &users, const Json &templates = Json::array())
{
    Json f = Json::object();
    f["user_record_size"] = record_size;
    f["encoding"] = encoding.toStdString();
    f["users"] = users;
    f["templates"] = templates;
    return f;
}

Json document(const Json &users, const Json &templates = Json::array())
{
    return Json{{"format", "movra-bridge-backup"}, {"version", 1}, {"created_at", "2024-03-15T10:00:00"},
                {"serial", "SIM0001"}, {"fp_version", "10"}, {"users", users}, {"templates", templates},
                {"attendance", Json::array()}};
}

QStringList person_lines(const Terminal &t)
{
    QStringList out;
    for (const auto &u : t.sim->users())
        out << QStringLiteral("%1|%2|%3").arg(u.uid).arg(u.user_id, u.name);
    return out;
}

} // namespace

class IntegrityTest : public QObject {
    Q_OBJECT
    DataFolder data_;

private slots:
    void one_person_per_code_on_save_data();
    void one_person_per_code_on_save();
    void one_person_per_code_on_restore_data();
    void one_person_per_code_on_restore();
    void demo_transfer_moves_every_persian_name();
};

void IntegrityTest::one_person_per_code_on_save_data()
{
    QTest::addColumn<int>("record_size");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("second_expected");
    // 28-byte records hold the code as a number: "042" and "۴۲" are 42 there. 72-byte records
    // hold text, so those are other codes (cp1256 and ASCII store the digits as ASCII).
    QTest::newRow("28 UTF-8") << 28 << "UTF-8" << kDuplicate;
    QTest::newRow("28 cp1256") << 28 << "cp1256" << kDuplicate;
    QTest::newRow("28 ASCII") << 28 << "ASCII" << kDuplicate;
    QTest::newRow("72 UTF-8") << 72 << "UTF-8" << QStringLiteral("ok");
}

void IntegrityTest::one_person_per_code_on_save()
{
    QFETCH(int, record_size);
    QFETCH(QString, encoding);
    QFETCH(QString, second_expected);
    Terminal t = start_terminal(terminal_fixture(record_size, encoding, Json::array({user_json(1, "42", "A")})));
    DeviceService svc(t.entry, Json::object(), kTimeout);
    QCOMPARE(outcome([&] { svc.save_user(user_json(2, "042", "B")); }), second_expected);
    if (record_size == 28) {
        QCOMPARE(outcome([&] { svc.save_user(user_json(3, QStringLiteral("۴۲"), "C")); }), kDuplicate);
        QCOMPARE(person_lines(t), QStringList{QStringLiteral("1|42|A")});
        // Editing the person under its own uid with another spelling of the code is no duplicate.
        QCOMPARE(outcome([&] { svc.save_user(user_json(1, QStringLiteral("۰۴۲"), "D"), 1, QStringLiteral("42")); }),
                 QStringLiteral("ok"));
        QCOMPARE(person_lines(t), QStringList{QStringLiteral("1|42|D")});
    } else {
        QCOMPARE(person_lines(t), (QStringList{QStringLiteral("1|42|A"), QStringLiteral("2|042|B")}));
    }
}

void IntegrityTest::one_person_per_code_on_restore_data()
{
    QTest::addColumn<int>("record_size");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("codes");     // of the document, comma-separated
    QTest::addColumn<QString>("expected");  // "ok" or the refusal
    QTest::addColumn<QString>("persons");   // on the target afterwards
    const QString held = QStringLiteral("1|1001|Old");
    for (const char *enc : {"UTF-8", "cp1256", "ASCII"}) {
        QTest::addRow("28 %s: 7 and 007 are one code", enc) << 28 << enc << "01001,7,007" << kDuplicates << held;
        QTest::addRow("28 %s: 01001 is 1001", enc) << 28 << enc << "01001,7" << QStringLiteral("ok")
                                                  << QStringLiteral("1|1001|P0;2|7|P1");
    }
    QTest::newRow("72 UTF-8: texts differ") << 72 << "UTF-8" << "01001,7,007" << QStringLiteral("ok")
                                            << "1|1001|Old;2|01001|P0;3|7|P1;4|007|P2";
}

void IntegrityTest::one_person_per_code_on_restore()
{
    QFETCH(int, record_size);
    QFETCH(QString, encoding);
    QFETCH(QString, codes);
    QFETCH(QString, expected);
    QFETCH(QString, persons);
    Terminal t = start_terminal(terminal_fixture(record_size, encoding, Json::array({user_json(1, "1001", "Old")})));
    Json users = Json::array();
    int uid = 50;
    int n = 0;
    for (const QString &code : codes.split(','))
        users.push_back(user_json(uid++, code, QStringLiteral("P%1").arg(n++)));
    QString result;
    const QString got = outcome([&] { result = DeviceService(t.entry, Json::object(), kTimeout).restore(document(users)); });
    QCOMPARE(got, expected);
    if (got == QLatin1String("ok"))
        QCOMPARE(result, restored(int(users.size())));
    QCOMPARE(person_lines(t).join(';'), persons);
}

void IntegrityTest::demo_transfer_moves_every_persian_name()
{
    // The demo's two terminals: every person of the UTF-8 one, with Persian names and
    // fingerprints, goes onto the cp1256 one.
    QFile file(QStringLiteral(MOVRA_SOURCE_ROOT "/tools/terminal-simulator/demo/demo-terminals.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Json demo = Json::parse(file.readAll().toStdString());
    Json source_fixture = demo["terminals"][0];
    Json target_fixture = demo["terminals"][1];
    QCOMPARE(QString::fromStdString(target_fixture["encoding"]), QStringLiteral("cp1256"));
    Terminal source = start_terminal(source_fixture);
    Terminal target = start_terminal(target_fixture, Json{{"force_udp", true}});
    const int before = target->users().size();

    const Json doc = DeviceService(source.entry, Json::object(), kTimeout).backup();
    QCOMPARE(DeviceService(target.entry, Json::object(), kTimeout).restore(doc), restored(int(doc["users"].size())));

    QHash<QString, QString> held;
    for (const auto &u : target->users())
        held.insert(u.user_id, u.name);
    QCOMPARE(held.size(), before + int(source->users().size()));
    for (const auto &u : source->users()) {
        QVERIFY2(held.contains(u.user_id), qPrintable(u.user_id));
        QString expected = u.name;
        expected.replace(QChar(0x06CC), QChar(0x064A)); // Persian yeh held as Arabic yeh
        QCOMPARE(held.value(u.user_id), expected);
    }
    QCOMPARE(target->templates().size(), source->templates().size() + int(target_fixture["templates"].size()));
}

QTEST_GUILESS_MAIN(IntegrityTest)
#include "test_bridge_integrity.moc"
