// Personnel data that must survive the way into and out of a terminal unchanged: one person per
// code, fingerprint flags, Persian names on cp1256 terminals, names cut mid-character, every check
// before the first write, and backup files read within limits.
#include "bridge/backup.h"
#include "bridge/device_service.h"
#include "bridge/personnel.h"
#include "tests/bridge/bridge_fixture.h"
#include "tests/support/test_main.h"

#include <QFile>

using namespace movra;
using namespace bridge_test;
namespace cmd = movra::sim::cmd;

namespace {

// The same text covers a taken uid and a taken code, so a test that is after the code must use a
// free uid. A restore is refused with another text, kDuplicates.
const QString kDuplicate = QStringLiteral("validation: UID یا کد پرسنلی قبلاً ثبت شده است");

// Asks the simulator and not the client, so the lines show what is really stored: for example
// "1|42|A" for uid, code and name. Code and name go into one arg() call, which fills both in a
// single pass, so a percent sign in the code is not taken for a placeholder.
QStringList person_lines(const Terminal &t)
{
    QStringList out;
    for (const auto &u : t.sim->users())
        out << QStringLiteral("%1|%2|%3").arg(u.uid).arg(u.user_id, u.name);
    return out;
}

} // namespace

// A slot ending in _data fills the table for the slot it is named after. data_ supplies the folder
// in which two of the tests write their backup files.
class IntegrityTest : public QObject {
    Q_OBJECT
    DataFolder data_;

private slots:
    void one_person_per_code_on_save_data();
    void one_person_per_code_on_save();
    void one_person_per_code_on_restore_data();
    void one_person_per_code_on_restore();
    void persian_name_on_every_terminal_data();
    void persian_name_on_every_terminal();
    void demo_transfer_moves_every_persian_name();
    void fingerprint_flags_restored_data();
    void fingerprint_flags_restored();
    void cut_name_backup_restores_data();
    void cut_name_backup_restores();
    void restore_checks_templates_before_writing_data();
    void restore_checks_templates_before_writing();
    void backup_file_read_within_limits_data();
    void backup_file_read_within_limits();
};

// The terminal starts with "1|42|A". Each row gives the answer to two saves of a new person, with
// the codes "042" and "۴۲", and the persons stored after both.
void IntegrityTest::one_person_per_code_on_save_data()
{
    QTest::addColumn<int>("record_size");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("zero_expected");    // saving "042" as a new person
    QTest::addColumn<QString>("persian_expected"); // saving "۴۲" as a new person
    QTest::addColumn<QString>("persons");
    // 28-byte records hold the code as a number: "042" and "۴۲" are 42 there. 72-byte records
    // hold text: "042" is another code; "۴۲" is another code in UTF-8, 42 itself on cp1256 (which
    // holds Persian digits as ASCII ones), and cannot be written on ASCII.
    const QString ok = QStringLiteral("ok");
    // The encoding makes no difference here: both spellings become the number 42 before anything
    // could be encoded, so one expectation serves all three.
    for (const char *enc : {"UTF-8", "cp1256", "ASCII"})
        QTest::addRow("28 %s", enc) << 28 << enc << kDuplicate << kDuplicate << "1|42|A";
    QTest::newRow("72 UTF-8") << 72 << "UTF-8" << ok << ok << QStringLiteral("1|42|A;2|042|B;3|۴۲|C");
    // The Persian digits end up as the bytes of "42", which uid 1 already holds; "042" is three
    // bytes and stays a code of its own.
    QTest::newRow("72 cp1256") << 72 << "cp1256" << ok << kDuplicate << "1|42|A;2|042|B";
    QTest::newRow("72 ASCII") << 72 << "ASCII" << ok
                              << QStringLiteral(
                                     "validation: کد پرسنلی: نویسه ۱ با کدگذاری ASCII روی دستگاه نوشته نمیشود")
                              << "1|42|A;2|042|B";
}

// The two saves run one after the other on the same terminal, so the second is checked against the
// result of the first. In the 72-byte UTF-8 row both pass and three persons remain.
void IntegrityTest::one_person_per_code_on_save()
{
    QFETCH(int, record_size);
    QFETCH(QString, encoding);
    QFETCH(QString, zero_expected);
    QFETCH(QString, persian_expected);
    QFETCH(QString, persons);
    Terminal t = start_terminal(terminal_fixture(record_size, encoding, Json::array({user_json(1, "42", "A")})));
    DeviceService svc(t.entry, Json::object(), kTimeout);
    // The uids 2 and 3 are free, so a refusal as a duplicate can come only from the code.
    QCOMPARE(outcome([&] { svc.save_user(user_json(2, "042", "B")); }), zero_expected);
    QCOMPARE(outcome([&] { svc.save_user(user_json(3, QStringLiteral("۴۲"), "C")); }), persian_expected);
    QCOMPARE(person_lines(t).join(';'), persons);
    if (record_size == 28) {
        // Editing the person under its own uid with another spelling of the code is no duplicate.
        QCOMPARE(outcome([&] { svc.save_user(user_json(1, QStringLiteral("۰۴۲"), "D"), 1, QStringLiteral("42")); }),
                 QStringLiteral("ok"));
        QCOMPARE(person_lines(t), QStringList{QStringLiteral("1|42|D")});
    }
}

// A restore matches the persons of a document with those on the terminal by code, and the record
// size decides when two codes are equal. The target holds "1|1001|Old" at the start.
void IntegrityTest::one_person_per_code_on_restore_data()
{
    QTest::addColumn<int>("record_size");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("codes");    // of the document, comma-separated
    QTest::addColumn<QString>("expected"); // "ok" or the refusal
    QTest::addColumn<QString>("persons");  // on the target afterwards
    // After a refusal the target must hold exactly what it held before, so the starting state is
    // also the expected result.
    const QString held = QStringLiteral("1|1001|Old");
    for (const char *enc : {"UTF-8", "cp1256", "ASCII"}) {
        // "7" and "007" are both the number 7. The document would put two persons on one code, so
        // the whole restore is refused, including "01001", which by itself would fit.
        QTest::addRow("28 %s: 7 and 007 are one code", enc) << 28 << enc << "01001,7,007" << kDuplicates << held;
        // "01001" is the number 1001, which uid 1 holds: that person is overwritten and keeps the
        // uid, with the new name P0. The code 7 is new and becomes uid 2.
        QTest::addRow("28 %s: 01001 is 1001", enc)
            << 28 << enc << "01001,7" << QStringLiteral("ok") << QStringLiteral("1|1001|P0;2|7|P1");
    }
    // As text all three codes differ from "1001" and from each other, so the old person stays and
    // three new ones follow as uids 2, 3 and 4.
    QTest::newRow("72 UTF-8: texts differ")
        << 72 << "UTF-8"
        << "01001,7,007" << QStringLiteral("ok") << "1|1001|Old;2|01001|P0;3|7|P1;4|007|P2";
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
    // The document's uids start far from those on the target. None of them appears in the expected
    // lines, which shows that the restore goes by code and picks uids on the target.
    int uid = 50;
    int n = 0;
    for (const QString &code : codes.split(','))
        users.push_back(user_json(uid++, code, QStringLiteral("P%1").arg(n++)));
    QString result;
    // `result` is filled only when restore() returns. After a refusal it stays empty, so the
    // message is compared only in the "ok" case.
    const QString got = outcome(
        [&] { result = DeviceService(t.entry, Json::object(), kTimeout).restore(backup_document(users)); });
    QCOMPARE(got, expected);
    if (got == QLatin1String("ok"))
        QCOMPARE(result, restored(int(users.size())));
    QCOMPARE(person_lines(t).join(';'), persons);
}

// The same name is saved on each kind of terminal. The rows give the bytes that must be stored and
// the text that comes back, which need not be the text that was sent.
void IntegrityTest::persian_name_on_every_terminal_data()
{
    QTest::addColumn<int>("record_size");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QByteArray>("stored"); // name bytes on the terminal, hex
    QTest::addColumn<QString>("read");      // the name as read back
    const QString ali = QStringLiteral("علی");
    for (int size : {28, 72}) {
        QTest::addRow("%d UTF-8", size) << size << "UTF-8"
                                        << "ok" << ali.toUtf8().toHex() << ali;
        // cp1256 has no Persian yeh, so the last letter is stored as the Arabic yeh, byte ed.
        // Reading it back gives that letter, and the name differs from the one sent in its last
        // character.
        QTest::addRow("%d cp1256", size) << size << "cp1256"
                                         << "ok" << QByteArray("dae1ed") << QStringLiteral("علي");
        // The first character already fails, so the refusal names character 1 and nothing is
        // stored. The two empty columns are not compared, because the test returns early after a
        // refusal.
        QTest::addRow("%d ASCII", size) << size << "ASCII"
                                        << "validation: نام: نویسه ۱ با کدگذاری ASCII روی دستگاه نوشته نمیشود"
                                        << QByteArray() << QString();
    }
}

void IntegrityTest::persian_name_on_every_terminal()
{
    QFETCH(int, record_size);
    QFETCH(QString, encoding);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, stored);
    QFETCH(QString, read);
    Terminal t = start_terminal(terminal_fixture(record_size, encoding, Json::array({user_json(1, "1", "A")})));
    DeviceService svc(t.entry, Json::object(), kTimeout);
    // The fetched column named `outcome` hides the function of that name, so the function has to
    // be called with its namespace.
    QCOMPARE(bridge_test::outcome([&] {
                 svc.save_user(user_json(2, QStringLiteral("۲"), QStringLiteral("علی"), QStringLiteral("۱۲")));
             }),
             outcome);
    if (outcome != QLatin1String("ok")) {
        QCOMPARE(t->users().size(), 1);
        return;
    }
    // Compares the raw bytes before any decoding. A wrong encoding used both for writing and for
    // reading would otherwise cancel itself out.
    QCOMPARE(t->users().last().name_bytes.toHex(), stored);
    const Json person = svc.users().back().to_json();
    QCOMPARE(QString::fromStdString(person["name"].get<std::string>()), read);
    // What was read back saves again as it is: an edit of the same person, not a new one.
    QCOMPARE(bridge_test::outcome(
                 [&] { svc.save_user(person, 2, QString::fromStdString(person["user_id"].get<std::string>())); }),
             QStringLiteral("ok"));
    // Still the first person and the one added, so the second save changed a person and did not
    // add one.
    QCOMPARE(t->users().size(), 2);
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
    // The test picks the terminals by their position in the demo file. This check stops it if the
    // second one is no longer the cp1256 terminal, because the letter comparison below depends on
    // that.
    QCOMPARE(QString::fromStdString(target_fixture["encoding"]), QStringLiteral("cp1256"));
    Terminal source = start_terminal(source_fixture);
    // The target is reached over UDP, so the whole restore, fingerprints included, is written that
    // way.
    Terminal target = start_terminal(target_fixture, Json{{"force_udp", true}});
    const int before = target->users().size();

    const Json doc = DeviceService(source.entry, Json::object(), kTimeout).backup().to_json();
    QCOMPARE(DeviceService(target.entry, Json::object(), kTimeout).restore(doc), restored(int(doc["users"].size())));

    // Keyed by code, because a person may have another uid on the target than on the source.
    QHash<QString, QString> held;
    for (const auto &u : target->users())
        held.insert(u.user_id, u.name);
    // The sum holds only if the two demo terminals have no code in common and no transferred
    // person was lost or merged with another.
    QCOMPARE(held.size(), before + source->users().size());
    for (const auto &u : source->users()) {
        QVERIFY2(held.contains(u.user_id), qPrintable(u.user_id));
        QString expected = u.name;
        // The same change as in the single-name test: this is the one difference that a cp1256
        // terminal may make to a name.
        expected.replace(QChar(0x06CC), QChar(0x064A)); // Persian yeh held as Arabic yeh
        QCOMPARE(held.value(u.user_id), expected);
    }
    // The target's own fingerprints must still be there, with all of the source's added to them.
    QCOMPARE(target->templates().size(), source->templates().size() + int(target_fixture["templates"].size()));
}

void IntegrityTest::fingerprint_flags_restored_data()
{
    QTest::addColumn<int>("record_size");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<bool>("udp");
    QTest::newRow("72 UTF-8") << 72 << "UTF-8" << false;
    QTest::newRow("72 cp1256 over UDP") << 72 << "cp1256" << true;
    QTest::newRow("28 ASCII") << 28 << "ASCII" << false;
    QTest::newRow("28 UTF-8 over UDP") << 28 << "UTF-8" << true;
}

// Backs up one terminal, restores the document onto another and compares the flags twice: as the
// simulator stores them and as the client reads them.
void IntegrityTest::fingerprint_flags_restored()
{
    // A duress finger stays a duress finger and an invalidated template stays unusable.
    QFETCH(int, record_size);
    QFETCH(QString, encoding);
    QFETCH(bool, udp);
    // Person 1 has flag 1 on finger 0, flag 3 on finger 3 and flag 0 on finger 7. Each template
    // has a length and a fill letter of its own, so swapped data would show in the lines compared
    // below.
    const Json templates = Json::array(
        {template_json(1, 0, QByteArray(400, 'v'), 1), template_json(1, 3, QByteArray(380, 'd'), 3),
         template_json(1, 7, QByteArray(360, 'i'), 0), template_json(2, 1, QByteArray(300, 'w'), 1)});
    Terminal source = start_terminal(terminal_fixture(
        record_size, encoding, Json::array({user_json(1, "11", "Ali"), user_json(2, "12", "Sara")}), templates));
    Terminal target = start_terminal(terminal_fixture(record_size, encoding, Json::array({user_json(4, "40", "Old")})),
                                     Json{{"force_udp", udp}});
    const Json doc = DeviceService(source.entry, Json::object(), kTimeout).backup().to_json();
    QCOMPARE(DeviceService(target.entry, Json::object(), kTimeout).restore(doc), restored(2));

    QStringList flags;
    // A line holds uid, finger, flag and the first data byte: "1/3/3/d" is person 1, finger 3,
    // flag 3 and the template filled with "d".
    for (const auto &t : target->templates())
        flags
            << QStringLiteral("%1/%2/%3/%4").arg(t.uid).arg(t.fid).arg(t.flag).arg(QString::fromLatin1(t.data.left(1)));
    QCOMPARE(flags, (QStringList{"1/0/1/v", "1/3/3/d", "1/7/0/i", "2/1/1/w"}));
    // And as the client reads them back.
    QStringList read;
    for (const Json &f : DeviceService(target.entry, Json::object(), kTimeout).fingerprints(1))
        read << QStringLiteral("%1:%2").arg(f["fid"].get<int>()).arg(f["valid"].get<int>());
    // `valid` carries the flag's number, not merely yes or no: finger 3 reads as 3 and finger 7 as
    // 0.
    QCOMPARE(read, (QStringList{"0:1", "3:3", "7:0"}));
    QVERIFY(target->device_enabled());
}

// A name may end in the first bytes of a character whose rest is gone. Reading must drop that
// remainder and keep all the whole characters before it.
void IntegrityTest::cut_name_backup_restores_data()
{
    QTest::addColumn<int>("record_size");
    QTest::addColumn<QByteArray>("name_bytes");
    QTest::addColumn<QString>("name");
    // This letter takes two bytes in UTF-8. Eleven of them and a lead byte make 23 bytes, and
    // three and a lead byte make 7.
    const QByteArray sin = QString::fromUtf8("س").toUtf8();
    // Another program cut the names at the field's size, inside the last character.
    QTest::newRow("72: 11 letters and a lead byte")
        << 72 << sin.repeated(11) + sin.left(1) << QString::fromUtf8("س").repeated(11);
    QTest::newRow("28: 3 letters and a lead byte") << 28 << sin.repeated(3) + sin.left(1) << QString::fromUtf8("سسس");
    const QByteArray euro = QString::fromUtf8("€").toUtf8();
    // Four bytes for "Ali " and two of the euro sign's three. The name read back keeps its
    // trailing space: the cut character is removed, nothing more.
    QTest::newRow("72: 3-byte character cut after 2")
        << 72 << QByteArray("Ali ") + euro.left(2) << QStringLiteral("Ali ");
}

void IntegrityTest::cut_name_backup_restores()
{
    QFETCH(int, record_size);
    QFETCH(QByteArray, name_bytes);
    QFETCH(QString, name);
    Json person = user_json(1, "11", "x");
    // The raw bytes are handed over as hex, because half a character cannot be written as text in
    // the fixture.
    person["name_hex"] = name_bytes.toHex().toStdString();
    Terminal source = start_terminal(terminal_fixture(record_size, QStringLiteral("UTF-8"), Json::array({person})));
    const Json doc = DeviceService(source.entry, Json::object(), kTimeout).backup().to_json();
    // The remainder is gone in the document already, so what is written to the file is whole text.
    QCOMPARE(QString::fromStdString(doc["users"][0]["name"].get<std::string>()), name);

    // The file written and read back restores whole onto a terminal of the same kind.
    const QString path = data_.path() + QStringLiteral("/cut.json");
    write_backup_file(path, doc);
    // (The target holds someone: an empty terminal cannot tell its record size.)
    Terminal target = start_terminal(
        terminal_fixture(record_size, QStringLiteral("UTF-8"), Json::array({user_json(9, "99", "Z")})));
    QCOMPARE(outcome([&] { DeviceService(target.entry, Json::object(), kTimeout).restore(read_backup_file(path)); }),
             QStringLiteral("ok"));
    // The restored person stands before the one the target already held, and the name has no trace
    // of the cut character.
    QCOMPARE(person_lines(target), (QStringList{QStringLiteral("1|11|") + name, QStringLiteral("9|99|Z")}));
}

// The rows stand on both sides of each limit. A template of exactly Finger::MAX_SIZE bytes passes
// and one byte more is refused.
void IntegrityTest::restore_checks_templates_before_writing_data()
{
    QTest::addColumn<int>("record_size");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("valid");
    QTest::addColumn<bool>("passes");
    QTest::newRow("72: largest template") << 72 << Finger::MAX_SIZE << 1 << true;
    QTest::newRow("72: one byte over") << 72 << Finger::MAX_SIZE + 1 << 1 << false;
    // Flag 3 is a valid one, as the last row shows, so the refusal here is due to the size alone.
    QTest::newRow("28: one byte over") << 28 << Finger::MAX_SIZE + 1 << 3 << false;
    // Flags 1 and 3 pass in this table and 0 passes in the fingerprint test, while 2, 4 and -1 are
    // refused. The flag is thus checked against a set of values, not a range.
    QTest::newRow("72: flag 2") << 72 << 300 << 2 << false;
    QTest::newRow("28: flag 4") << 28 << 300 << 4 << false;
    QTest::newRow("72: flag -1") << 72 << 300 << -1 << false;
    QTest::newRow("28: flag 3") << 28 << 300 << 3 << true;
}

void IntegrityTest::restore_checks_templates_before_writing()
{
    QFETCH(int, record_size);
    QFETCH(int, size);
    QFETCH(int, valid);
    QFETCH(bool, passes);
    // The first person has no fingerprints; the second one's template is checked with the others
    // before the first person is written.
    const Json users = Json::array({user_json(1, "11", "A"), user_json(2, "12", "B")});
    // The template belongs to uid 2, the second person. A check made person by person would find
    // it only after the first person had been written.
    Json bad = Finger(2, 4, valid, QByteArray(size, 't')).json_pack();
    Terminal target = start_terminal(
        terminal_fixture(record_size, QStringLiteral("UTF-8"), Json::array({user_json(9, "99", "Z")})));
    const QString got = outcome([&] {
        DeviceService(target.entry, Json::object(), kTimeout).restore(backup_document(users, Json::array({bad})));
    });
    if (passes) {
        QCOMPARE(got, QStringLiteral("ok"));
        QCOMPARE(target->templates().size(), 1);
        QCOMPARE(target->templates()[0].data.size(), size);
        QCOMPARE(int(target->templates()[0].flag), valid);
    } else {
        QCOMPARE(got, kTemplate);
        // Counting the write commands is stricter than comparing persons: it would also catch a
        // person who was written and then taken away again.
        QCOMPARE(target->command_count(cmd::USER_WRQ), 0);
        QCOMPARE(person_lines(target), QStringList{QStringLiteral("9|99|Z")});
    }
    // Checked after success and after refusal alike: neither may leave the terminal out of
    // service.
    QVERIFY(target->device_enabled());
}

// Both limits are inclusive, so each is tried at its exact value and one step beyond it.
void IntegrityTest::backup_file_read_within_limits_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("expected"); // "ok" or a part of the refusal
    const QByteArray doc = workspace_form(backup_document(Json::array({user_json(1, "11", "A")})));
    // The document's own size serves as the limit, so it just fits; the next row lowers the limit
    // by one byte.
    QTest::newRow("a backup") << doc << qint64(doc.size()) << "ok";
    QTest::newRow("one byte over the bound") << doc << qint64(doc.size() - 1) << "validation: ";
    // Nested empty arrays are valid JSON but no backup, and still the expected result is "ok":
    // reading checks the size, the depth and the syntax, and does not look at what the document
    // holds.
    QTest::newRow("nested at the limit") << QByteArray(backup_depth_limit, '[') + QByteArray(backup_depth_limit, ']')
                                         << backup_file_limit << "ok";
    QTest::newRow("nested too deep") << QByteArray(backup_depth_limit + 1, '[')
                                            + QByteArray(backup_depth_limit + 1, ']')
                                     << backup_file_limit << "validation: ";
    // A parser that calls itself once per level could exhaust the stack on this input. It has to
    // end in an ordinary refusal.
    QTest::newRow("a million levels") << QByteArray(1000000, '[') << backup_file_limit << "validation: ";
    QTest::newRow("not JSON") << QByteArray("{ not json") << backup_file_limit << "validation: ";
}

void IntegrityTest::backup_file_read_within_limits()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, limit);
    QFETCH(QString, expected);
    const QString path = data_.path() + QStringLiteral("/limits.json");
    // The content is written as plain bytes, because several rows are no valid document and could
    // not go through write_backup_file().
    write_file_whole(path, content);
    const QString got = outcome([&] { read_backup_file(path, limit); });
    // A refusal must also contain the path, so that the user can tell which file was turned down.
    if (expected == QLatin1String("ok"))
        QCOMPARE(got, expected);
    else
        QVERIFY2(got.startsWith(expected) && got.contains(path), qPrintable(got));
}

MOVRA_TEST_GUILESS_MAIN(IntegrityTest)
#include "test_bridge_integrity.moc"
