// DeviceService against the terminal simulator: personnel, identity checks, information,
// commands, fingerprints and enrolment. Refusals are proven by the terminal's own state.
#include "bridge/device_service.h"
#include "tests/bridge/bridge_fixture.h"
#include "tests/support/test_main.h"

using namespace movra;
using namespace bridge_test;
namespace cmd = movra::sim::cmd;
using movra::sim::EnrollOutcome;

namespace {

// These texts are compared whole, so a change of wording in the service must be made here too. The
// part before the colon is the kind of failure: "validation" where the request is turned down,
// "operational" where the terminal did not carry it out.
const QString kIdentity = QStringLiteral("validation: هویت پرسنل روی دستگاه تغییر کرده است؛ ابتدا فهرست تازه شود");
const QString kDuplicate = QStringLiteral("validation: UID یا کد پرسنلی قبلاً ثبت شده است");
const QString kUidFixed = QStringLiteral("validation: UID هنگام ویرایش قابل تغییر نیست");
const QString kGone = QStringLiteral("validation: کاربر دیگر روی دستگاه وجود ندارد؛ فهرست را تازه کنید");
const QString kNotAllowed = QStringLiteral("validation: عملیات مجاز نیست");
const QString kEnrollFailed = QStringLiteral(
    "operational: ثبت اثر انگشت تکمیل نشد؛ قالب جدیدی برای این انگشت تأیید نشد");

// A terminal with three persons (uids 1, 2, 5) and fingerprints of uid 1 and 2, in the record size
// and encoding given; names are Persian unless the terminal speaks ASCII.
Terminal person_terminal(int record_size = 72, const QString &encoding = QStringLiteral("UTF-8"))
{
    // Persian letters have no ASCII form, so the ASCII terminal needs Latin names; every other
    // encoding gets the Persian ones.
    const bool ascii = encoding == QLatin1String("ASCII");
    Json f = Json::object();
    f["user_record_size"] = record_size;
    f["encoding"] = encoding.toStdString();
    // The tests lean on these values: uids 3, 9 and 77 are free, codes run 1001, 1002, 1005, and
    // uid 2 holds card 555 so that an edit can clear it. The gap between 2 and 5 keeps a list
    // index from passing for a uid.
    f["users"] = Json::array({
        user_json(1, "1001", ascii ? "Ali" : "حسن", "11", 14, "1"),
        user_json(2, "1002", ascii ? "Sara" : "سارا", "22", 0, "2", 555),
        user_json(5, "1005", ascii ? "Reza" : "رضا", "", 0, ""),
    });
    // Uid 1 has fingers 0 and 6 and uid 2 has finger 1, three templates in all. The sizes differ
    // so that a mix-up shows, and finger 3 of uid 1 stays free for enrolment.
    f["templates"] = Json::array({template_json(1, 0, QByteArray(300, 'a')), template_json(1, 6, QByteArray(200, 'b')),
                                  template_json(2, 1, QByteArray(250, 'c'))});
    f["behaviour"] = {{"enroll_step_ms", 1}};
    return start_terminal(f);
}

// One "uid:code:name" entry per person, read from the simulator rather than through the service,
// for comparing the state before and after a call. Card, password and privilege are not part of
// the entry, so a change in those alone does not show here.
QStringList codes(const Terminal &t)
{
    QStringList out;
    // The last two values go in through one arg() call, so a percent sign in a code or name is not
    // taken for a placeholder.
    for (const auto &u : t.sim->users())
        out << QStringLiteral("%1:%2:%3").arg(u.uid).arg(u.user_id, u.name);
    return out;
}

// Keeps the order of arrival and any repeats, whatever the order of the wanted list. Comparing the
// result with an exact list therefore proves both the sequence and that each request was sent just
// that many times.
QVector<quint16> commands(Terminal &t, std::initializer_list<quint16> wanted)
{
    QVector<quint16> out;
    for (const auto &r : t->received())
        if (std::find(wanted.begin(), wanted.end(), r.command) != wanted.end())
            out.append(r.command);
    return out;
}

// CANCELCAPTURE / STARTVERIFY requests sent after the (last) STARTENROLL.
QVector<quint16> after_capture(Terminal &t)
{
    QVector<quint16> out;
    bool started = false;
    for (const auto &r : t->received()) {
        if (r.command == cmd::STARTENROLL) {
            started = true;
            // Requests seen before the capture do not count: CANCELCAPTURE, STARTENROLL,
            // CANCELCAPTURE, STARTVERIFY yields only the last two.
            out.clear();
        } else if (started && (r.command == cmd::CANCELCAPTURE || r.command == cmd::STARTVERIFY)) {
            out.append(r.command);
        }
    }
    // Without a STARTENROLL the result is a single 0 rather than an empty list, so a capture that
    // never started cannot be mistaken for one that was not followed by a reset.
    return started ? out : QVector<quint16>{0};
}

} // namespace

// Qt Test runs the private slots in the order declared and pairs a slot with the one of the same
// name plus "_data", calling it once per row. Every test starts its own terminal, so changes made
// there do not reach the next test; data_ is created once and lives as long as the test object.
class ServiceTest : public QObject {
    Q_OBJECT
    DataFolder data_;

private slots:
    void users_and_save_by_mode_data();
    void users_and_save_by_mode();
    void save_user_refusals_write_nothing_data();
    void save_user_refusals_write_nothing();
    void delete_user_paths();
    void info_capacity_rules_data();
    void info_capacity_rules();
    void info_survives_failed_reads();
    void command_rules();
    void fingerprints_and_their_deletion();
    void stale_identity_refused_everywhere();
    void enroll_outcomes_data();
    void enroll_outcomes();
    void enroll_capture_failure_still_resets();
};

void ServiceTest::users_and_save_by_mode_data()
{
    // Column names and types must match the QFETCH lines of the test. Text streamed as a plain
    // literal is stored as a QString.
    QTest::addColumn<int>("record_size");
    QTest::addColumn<QString>("encoding");
    QTest::newRow("72 UTF-8") << 72 << "UTF-8";
    QTest::newRow("72 cp1256") << 72 << "cp1256";
    QTest::newRow("72 ASCII") << 72 << "ASCII";
    QTest::newRow("28 UTF-8") << 28 << "UTF-8";
    QTest::newRow("28 cp1256") << 28 << "cp1256";
}

// Reads the list, adds a person, edits another, then checks the simulator's own user table, so
// that a wrong encoding on the way out cannot be hidden by the same mistake on the way back.
void ServiceTest::users_and_save_by_mode()
{
    QFETCH(int, record_size);
    QFETCH(QString, encoding);
    Terminal t = person_terminal(record_size, encoding);
    DeviceService service(t.entry, Json::object(), kTimeout);
    const bool ascii = encoding == QLatin1String("ASCII");

    const std::vector<Json> list = to_records(service.users());
    QCOMPARE(list.size(), size_t(3));
    // The same record is expected for both record sizes and all encodings: uid, privilege and card
    // as numbers, code, group and password as text.
    const Json first = {{"uid", 1},        {"user_id", "1001"}, {"name", ascii ? "Ali" : "حسن"},
                        {"privilege", 14}, {"group_id", "1"},   {"card", 0},
                        {"password", "11"}};
    QCOMPARE(dump(list[0]), dump(first));
    // Uid 5 is the third entry: the missing uids leave no empty places in the list.
    QCOMPARE(list[2]["uid"].get<int>(), 5);

    // A new person; on short records the code may be written in Persian digits (where the encoding
    // has them: cp1256 has not, and measures every field in its own bytes).
    const bool persian_code = record_size == 28 && encoding == QLatin1String("UTF-8");
    // The Persian name has four letters of two bytes each in UTF-8, which makes exactly the 8
    // bytes a short record allows.
    const QString name = ascii ? QStringLiteral("Mina") : QStringLiteral("مونا");
    Json add = {{"uid", 3},
                {"user_id", persian_code ? "۱۰۰۳" : "1003"},
                {"name", name.toStdString()},
                {"password", "123"},
                {"privilege", 0},
                {"group_id", "4"},
                {"card", 42}};
    // Drops the requests of the listing above, so that the next comparison sees only the save.
    t->clear_received();
    QCOMPARE(service.save_user(add), QStringLiteral("پرسنل روی دستگاه ذخیره شد"));
    // The write must lie between disabling and enabling, once each. Without the final ENABLEDEVICE
    // the terminal would stay out of use after a save.
    QCOMPARE(commands(t, {cmd::DISABLEDEVICE, cmd::USER_WRQ, cmd::ENABLEDEVICE}),
             (QVector<quint16>{cmd::DISABLEDEVICE, cmd::USER_WRQ, cmd::ENABLEDEVICE}));
    QVERIFY(t->device_enabled());

    // Editing keeps its own uid and code.
    Json edit = list[1];
    // The edit starts from the record as it was listed, so the fields left alone go back in the
    // form the service itself gave them. Both new names fit a short record: the Persian one takes
    // 6 bytes in UTF-8.
    edit["name"] = ascii ? "Sara K" : "سحر";
    edit["card"] = 0;
    // Uid 2 and code 1002 are already on the terminal, but they belong to the person being edited,
    // so the duplicate check must not count them.
    QCOMPARE(service.save_user(edit, 2, QStringLiteral("1002")), QStringLiteral("پرسنل روی دستگاه ذخیره شد"));

    const auto users = t->users();
    // Three persons plus the new one; a fifth would mean that the edit was added as another person
    // instead of replacing uid 2.
    QCOMPARE(users.size(), 4);
    bool found_new = false, found_edit = false;
    for (const auto &u : users) {
        if (u.uid == 3) {
            found_new = true;
            // Also holds for the row that sent the code in Persian digits: it has to reach the
            // terminal as ASCII digits.
            QCOMPARE(u.user_id, QStringLiteral("1003"));
            QCOMPARE(u.name, name);
            QCOMPARE(u.card, 42u);
            QCOMPARE(u.password, QStringLiteral("123"));
        }
        if (u.uid == 2) {
            found_edit = true;
            QCOMPARE(u.name, QString::fromStdString(edit["name"].get<std::string>()));
            // The card was 555. Zero is a value to write, not a sign to keep the old one.
            QCOMPARE(u.card, 0u);
        }
    }
    // The checks in the loop run only for persons that are found; without the flags a missing
    // person would go unnoticed.
    QVERIFY(found_new && found_edit);
}

void ServiceTest::save_user_refusals_write_nothing_data()
{
    QTest::addColumn<int>("record_size");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("original_uid"); // 0 = a new person
    QTest::addColumn<QString>("expected"); // "-" = no expected code
    QTest::addColumn<QString>("message");
    // Expected for privilege 3, which is neither of the two accepted levels, ordinary user or
    // manager.
    const QString p = QStringLiteral("validation: سطح دسترسی باید کاربر عادی یا مدیر باشد");
    // Only the uid clashes in this row and only the code in the next, so each of the two is proven
    // to be checked by itself.
    QTest::newRow("new with taken uid") << 72 << R"({"uid": 1, "user_id": "2001"})" << 0 << "-" << kDuplicate;
    QTest::newRow("new with taken code") << 72 << R"({"uid": 9, "user_id": "1001"})" << 0 << "-" << kDuplicate;
    // Person 1 keeps the uid but asks for 1002, the code of person 2.
    QTest::newRow("edit taking another code") << 72 << R"({"uid": 1, "user_id": "1002"})" << 1 << "1001" << kDuplicate;
    // Uid 3 is free, so this is no duplicate; it is refused because it differs from the original
    // uid 1.
    QTest::newRow("edit changing uid") << 72 << R"({"uid": 3, "user_id": "1001"})" << 1 << "1001" << kUidFixed;
    // This row and the next differ only in the expected code. With none given, the missing uid is
    // reported as gone; with one given, the identity check answers first.
    QTest::newRow("edit of a vanished person") << 72 << R"({"uid": 9, "user_id": "1009"})" << 9 << "-" << kGone;
    QTest::newRow("vanished, with expected code")
        << 72 << R"({"uid": 9, "user_id": "1009"})" << 9 << "1009" << kIdentity;
    QTest::newRow("stale identity") << 72 << R"({"uid": 1, "user_id": "1001"})" << 1 << "7777" << kIdentity;
    // Two things are wrong here, the expected code and privilege 3. The identity message must win;
    // the "invalid field" row has the right code and gets the privilege message.
    QTest::newRow("stale before invalid fields")
        << 72 << R"({"uid": 1, "user_id": "1001", "privilege": 3})" << 1 << "7777" << kIdentity;
    QTest::newRow("invalid field") << 72 << R"({"uid": 1, "user_id": "1001", "privilege": 3})" << 1 << "1001" << p;
    QTest::newRow("28: letters in code") << 28 << R"({"uid": 9, "user_id": "A9"})" << 0 << "-"
                                         << QStringLiteral("validation: این دستگاه فقط کد پرسنلی عددی ۳۲ بیتی میپذیرد");
    // Nine ASCII characters are nine bytes, one more than the limit.
    QTest::newRow("28: long name") << 28 << R"({"uid": 9, "user_id": "9", "name": "123456789"})" << 0 << "-"
                                   << QStringLiteral("validation: نام: حداکثر ۸ بایت با کدگذاری UTF-8");
}

// Each row must give its exact message and leave no trace: no USER_WRQ, the same persons as
// before, and a terminal that is still enabled.
void ServiceTest::save_user_refusals_write_nothing()
{
    QFETCH(int, record_size);
    QFETCH(QString, data);
    QFETCH(int, original_uid);
    QFETCH(QString, expected);
    QFETCH(QString, message);
    Terminal t = person_terminal(record_size);
    const QStringList before = codes(t);
    DeviceService service(t.entry, Json::object(), kTimeout);
    t->clear_received();
    // The columns hold plain values, so 0 and "-" are turned into absent arguments here. Parsing
    // inside the lambda also sends a typing error in a row's JSON through outcome() like any other
    // failure.
    const QString got = outcome([&] {
        service.save_user(Json::parse(data.toStdString()),
                          original_uid ? std::optional<qint64>(original_uid) : std::nullopt,
                          expected == QLatin1String("-") ? std::nullopt : std::optional<QString>(expected));
    });
    QCOMPARE(got, message);
    QCOMPARE(t->command_count(cmd::USER_WRQ), 0);
    QCOMPARE(codes(t), before);
    QVERIFY(t->device_enabled());
}

void ServiceTest::delete_user_paths()
{
    Terminal t = person_terminal();
    DeviceService service(t.entry, Json::object(), kTimeout);
    // Uid 1 exists but carries 1001. The code 1002 is on the terminal too, under uid 2, so it is
    // the pair that has to match, not just the code.
    QCOMPARE(outcome([&] { service.delete_user(1, QStringLiteral("1002")); }), kIdentity);
    QCOMPARE(t->command_count(cmd::DELETE_USER), 0);

    QCOMPARE(service.delete_user(1, QStringLiteral("1001")), QStringLiteral("پرسنل و اثرانگشتهای او حذف شدند"));
    // The other two persons must be untouched, and the loop below checks that the templates of uid
    // 1 went with the person.
    QCOMPARE(codes(t), (QStringList{QStringLiteral("2:1002:سارا"), QStringLiteral("5:1005:رضا")}));
    for (const auto &tpl : t->templates())
        QVERIFY(tpl.uid != 1);
    // Without an expected code a uid that is not there is simply reported deleted.
    QCOMPARE(service.delete_user(77), QStringLiteral("پرسنل و اثرانگشتهای او حذف شدند"));
    QVERIFY(t->device_enabled());

    // A terminal that refuses while the person is still there is not reported as a deletion; a
    // refusal for a uid that is gone anyway still is.
    t->set_refused_command(cmd::DELETE_USER);
    QCOMPARE(outcome([&] { service.delete_user(2, QStringLiteral("1002")); }),
             QStringLiteral("operational: دستگاه حذف پرسنل را نپذیرفت؛ پرسنل هنوز روی دستگاه است"));
    QCOMPARE(t->users().size(), 2);
    QCOMPARE(service.delete_user(77), QStringLiteral("پرسنل و اثرانگشتهای او حذف شدند"));
    QVERIFY(t->device_enabled());
}

void ServiceTest::info_capacity_rules_data()
{
    QTest::addColumn<int>("users_cap");
    QTest::addColumn<int>("faces");
    QTest::addColumn<int>("faces_cap");
    QTest::addColumn<QString>("expected"); // users, users_cap, faces, faces_cap
    // The terminal holds three persons, so the first number of each expected text is 3 whenever
    // the count can be used.
    QTest::newRow("usable") << 3000 << 2 << 100 << "3 3000 2 100";
    // Three persons cannot fit a capacity of 2, so count and capacity both become null. No faces
    // out of 100 is a proper reading and stays 0 rather than null.
    QTest::newRow("count above capacity") << 2 << 0 << 100 << "null null 0 100";
    QTest::newRow("capacity 0") << 0 << 0 << 100 << "null null 0 100";
    // 20000000 is also above its capacity of 3000, yet only the count is dropped here; the
    // capacity is still reported, unlike in "count above capacity".
    QTest::newRow("unreadable count keeps capacity") << 3000 << 20000000 << 3000 << "3 3000 null 3000";
    // Five faces against a capacity of 0 lose both values, while the figures for persons are
    // unaffected.
    QTest::newRow("faces without capacity") << 3000 << 5 << 0 << "3 3000 null null";
}

void ServiceTest::info_capacity_rules()
{
    QFETCH(int, users_cap);
    QFETCH(int, faces);
    QFETCH(int, faces_cap);
    QFETCH(QString, expected);
    Terminal t = person_terminal();
    t->set_capacities(users_cap, 5000, 100000, faces_cap);
    t->set_face_count(faces);
    const Json info = DeviceService(t.entry, Json::object(), kTimeout).info();
    // Dumping the JSON value makes null and numbers comparable as text, so one expected string
    // covers four fields.
    const auto text = [&](const char *k) { return QString::fromStdString(info.at(k).dump()); };
    QCOMPARE(QStringList({text("users"), text("users_cap"), text("faces"), text("faces_cap")}).join(' '), expected);
    // The three templates of person_terminal(), not the number of persons, although both are 3.
    QCOMPARE(text("fingers"), QStringLiteral("3"));
    QCOMPARE(text("fingers_cap"), QStringLiteral("5000"));
    QVERIFY(info.at("cards").is_number());
    QCOMPARE(QString::fromStdString(info.at("capacity_note").get<std::string>()),
             QStringLiteral("مقدار null یعنی ظرفیت این مدل از پاسخ پکیج قابل تشخیص نیست"));

    QStringList keys;
    for (auto it = info.begin(); it != info.end(); ++it)
        keys << QString::fromStdString(it.key());
    // The joined text fixes the names, their number and their order, so adding, renaming or moving
    // a key in the answer means changing it here.
    QCOMPARE(keys.join(','), QStringLiteral("users,fingers,records,cards,faces,users_cap,fingers_cap,rec_cap,faces_cap,"
                                            "capacity_note,serial,firmware,platform,name,mac,network,time,"
                                            "fingerprint_version,face_version,pin_width,lock_state,face_enabled,"
                                            "extend_format,user_format,legacy_compatibility"));
    QCOMPARE(QString::fromStdString(info.at("serial").get<std::string>()), QStringLiteral("SIM0001"));
    QCOMPARE(QString::fromStdString(info.at("fingerprint_version").get<std::string>()), QStringLiteral("10"));
    // A text that does not fit the format gives an invalid QDateTime, so this checks the layout
    // without depending on the current time.
    QVERIFY(QDateTime::fromString(QString::fromStdString(info.at("time").get<std::string>()), "yyyy-MM-dd HH:mm:ss")
                .isValid());
    QCOMPARE(t->command_count(cmd::DISABLEDEVICE), 0); // a read connection
}

// One refused command and one missing option must cost only the fields that depend on them, not
// the whole answer.
void ServiceTest::info_survives_failed_reads()
{
    Terminal t = person_terminal();
    t->set_refused_command(cmd::GET_FREE_SIZES);
    t->remove_option(QStringLiteral("~DeviceName"));
    const Json info = DeviceService(t.entry, Json::object(), kTimeout).info();
    QStringList keys;
    for (auto it = info.begin(); it != info.end(); ++it)
        keys << QString::fromStdString(it.key());
    // The nine count and capacity keys are left out, not set to null: 25 keys in the full answer
    // less 9 makes 16, and capacity_note moves to the front.
    QCOMPARE(keys.size(), 16);
    QCOMPARE(keys.first(), QStringLiteral("capacity_note"));
    const QString note = QString::fromStdString(info.at("capacity_note").get<std::string>());
    // The note must now say something other than its usual explanation of null, since there are no
    // null values to explain.
    QVERIFY(!note.isEmpty() && !note.startsWith(QLatin1String("مقدار null")));
    // A field that cannot be read keeps its key and carries the reason as text behind a fixed
    // prefix.
    QVERIFY(QString::fromStdString(info.at("name").get<std::string>()).startsWith(QStringLiteral("پشتیبانی نشد: ")));
    QCOMPARE(QString::fromStdString(info.at("platform").get<std::string>()), QStringLiteral("ZMM220_TFT"));
}

void ServiceTest::command_rules()
{
    Terminal t = person_terminal();
    DeviceService service(t.entry, Json::object(), kTimeout);
    // Outside the allowed twelve, or with the wrong arguments: refused without a connection.
    QCOMPARE(outcome([&] { service.command(QStringLiteral("set_time")); }), kNotAllowed);
    QCOMPARE(outcome([&] { service.command(QStringLiteral("disconnect")); }), kNotAllowed);
    // One argument is too few, as write_lcd takes a line number and a text; below, unlock gets a
    // text where it takes a number.
    QVERIFY(
        outcome([&] { service.command(QStringLiteral("write_lcd"), Json::array({1})); }).startsWith("validation: "));
    QVERIFY(outcome([&] { service.command(QStringLiteral("unlock"), Json::array({"x"})); }).startsWith("validation: "));
    // Counted from the start of the terminal, so it shows that creating the service opens no
    // connection either.
    QCOMPARE(t->command_count(cmd::CONNECT), 0);

    QCOMPARE(service.command(QStringLiteral("unlock"), Json::array({5})), QStringLiteral("عملیات انجام شد"));
    QCOMPARE(service.command(QStringLiteral("write_lcd"), Json::array({2, "سلام"})), QStringLiteral("عملیات انجام شد"));
    // Read back from the simulator's display; trimmed() lets the line be padded with blanks.
    QCOMPARE(t->lcd_lines().value(2).trimmed(), QStringLiteral("سلام"));
    QCOMPARE(service.command(QStringLiteral("test_voice")), QStringLiteral("عملیات انجام شد"));
    QCOMPARE(t->command_count(cmd::DISABLEDEVICE), 0); // read connections

    // The first command here that changes stored data, and the first for which the terminal is
    // disabled: the count goes from 0 to 1, and clearing the attendance makes it 2.
    QCOMPARE(service.command(QStringLiteral("delete_user_template"), Json::array({1, 6})),
             QStringLiteral("عملیات انجام شد"));
    QCOMPARE(t->command_count(cmd::DISABLEDEVICE), 1);
    // One punch has to be there first, or the count of 0 below would prove nothing.
    t->add_punch(
        movra::sim::SimPunch{1, QStringLiteral("1001"), QDateTime(QDate(2024, 3, 1), QTime(8, 0)), 0, 1, 0, 0});
    QCOMPARE(service.command(QStringLiteral("clear_attendance")), QStringLiteral("عملیات انجام شد"));
    QCOMPARE(t->attendance_count(), 0);
    QCOMPARE(t->command_count(cmd::DISABLEDEVICE), 2);
    QVERIFY(t->device_enabled());

    // A terminal that restarts closes the connection; leaving the scope copes with that.
    t->set_restart_reply(false);
    QCOMPARE(service.command(QStringLiteral("restart")), QStringLiteral("عملیات انجام شد"));
    // The terminal must be released even though the connection ended from the other side.
    QVERIFY(!terminal_busy(t.entry));

    t->set_refused_command(cmd::UNLOCK);
    // The command is allowed and also valid without an argument, so it gets as far as the
    // terminal; the refusal is therefore operational, not a validation message.
    QCOMPARE(outcome([&] { service.command(QStringLiteral("unlock")); }),
             QStringLiteral("operational: دستگاه عملیات را نپذیرفت"));
}

void ServiceTest::fingerprints_and_their_deletion()
{
    Terminal t = person_terminal();
    DeviceService service(t.entry, Json::object(), kTimeout);
    const std::vector<Json> fingers = service.fingerprints(1, QStringLiteral("1001"));
    // Only the fingers of uid 1; the template of uid 2 must not appear.
    QCOMPARE(fingers.size(), size_t(2));
    QCOMPARE(dump(fingers[0]), dump(Json{{"fid", 0}, {"size", 300}, {"valid", 1}}));
    QCOMPARE(dump(fingers[1]), dump(Json{{"fid", 6}, {"size", 200}, {"valid", 1}}));
    QCOMPARE(t->command_count(cmd::DISABLEDEVICE), 0);

    QCOMPARE(service.delete_fingerprint(1, 6, QStringLiteral("1001")), QStringLiteral("اثر انگشت حذف شد"));
    QCOMPARE(service.fingerprints(1).size(), size_t(1));
    QCOMPARE(t->templates().size(), 2); // only that one finger went

    // Both deletion commands are refused, so the deletion fails whichever of them the service
    // uses.
    t->set_refused_command(cmd::DELETE_USERTEMP);
    t->set_refused_command(cmd::DEL_FPTMP);
    QCOMPARE(outcome([&] { service.delete_fingerprint(1, 0, QStringLiteral("1001")); }),
             QStringLiteral("operational: دستگاه حذف اثر انگشت را نپذیرفت"));
    QVERIFY(t->device_enabled());
}

void ServiceTest::stale_identity_refused_everywhere()
{
    // uid 1 now carries 1001; the caller believes it is 2002.
    Terminal t = person_terminal();
    DeviceService service(t.entry, Json::object(), kTimeout);
    const QString stale = QStringLiteral("2002");
    t->clear_received();
    // The record itself is valid and its code 2002 is free, so only the identity check can refuse
    // it.
    QCOMPARE(outcome([&] { service.save_user(Json{{"uid", 1}, {"user_id", "2002"}}, 1, stale); }), kIdentity);
    QCOMPARE(outcome([&] { service.delete_user(1, stale); }), kIdentity);
    QCOMPARE(outcome([&] { service.fingerprints(1, stale); }), kIdentity);
    QCOMPARE(outcome([&] { service.delete_fingerprint(1, 0, stale); }), kIdentity);
    QCOMPARE(outcome([&] { service.enroll(1, 3, stale); }), kIdentity);
    // None of the commands that would change a person or a finger, or start a capture, may have
    // been sent.
    for (quint16 c : {cmd::USER_WRQ, cmd::DELETE_USER, cmd::DELETE_USERTEMP, cmd::DEL_FPTMP, cmd::STARTENROLL})
        QCOMPARE(t->command_count(c), 0);
    QCOMPARE(t->users().size(), 3);
    QCOMPARE(t->templates().size(), 3);
}

void ServiceTest::enroll_outcomes_data()
{
    // The outcome travels as an int and is cast back in the test, so the enum need not be
    // registered with Qt's type system.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("fid");
    QTest::addColumn<QString>("expected");
    const QString ok = QStringLiteral("ok");
    QTest::newRow("terminal reports success") << int(EnrollOutcome::Succeed) << 3 << ok;
    // What counts is the template found afterwards, not the terminal's report: finger 3 was empty,
    // so a template there is new.
    QTest::newRow("reported failure, new template stored") << int(EnrollOutcome::FailStore) << 3 << ok;
    QTest::newRow("reported failure, no template") << int(EnrollOutcome::Fail) << 3 << kEnrollFailed;
    // Finger 0 already has its 300-byte template. Finding one is not enough; it has to differ from
    // what was there before the capture.
    QTest::newRow("reported failure, template unchanged") << int(EnrollOutcome::Fail) << 0 << kEnrollFailed;
}

void ServiceTest::enroll_outcomes()
{
    QFETCH(int, outcome);
    QFETCH(int, fid);
    QFETCH(QString, expected);
    Terminal t = person_terminal();
    t->set_next_enroll_outcome(EnrollOutcome(outcome));
    DeviceService service(t.entry, Json::object(), kTimeout);
    t->clear_received();
    QString message;
    // Qualified because the local variable outcome, made by QFETCH, hides the helper function of
    // the same name.
    const QString got = bridge_test::outcome([&] { message = service.enroll(1, fid, QStringLiteral("1001")); });
    QCOMPARE(got, expected);
    if (got == QLatin1String("ok"))
        QCOMPARE(message, QStringLiteral("اثر انگشت ثبت شد"));
    // The reset follows success and failure alike, in this order: first end the capture, then
    // return to verification.
    QCOMPARE(after_capture(t), (QVector<quint16>{cmd::CANCELCAPTURE, cmd::STARTVERIFY}));
    QCOMPARE(t->command_count(cmd::DISABLEDEVICE), 0); // the terminal stays in service to capture
}

void ServiceTest::enroll_capture_failure_still_resets()
{
    // The capture call itself fails (the client refuses finger 12 before sending anything): the
    // terminal is still sent back to normal verification, then the failure propagates.
    Terminal t = person_terminal();
    DeviceService service(t.entry, Json::object(), kTimeout);
    t->clear_received();
    const QString got = outcome([&] { service.enroll(2, 12); });
    QVERIFY2(got.startsWith(QLatin1String("operational: ")) && got != kEnrollFailed, qPrintable(got));
    // Uses commands() because no STARTENROLL is sent here, and after_capture() would then return
    // just its 0. The exact list also proves that absence.
    QCOMPARE(commands(t, {cmd::STARTENROLL, cmd::CANCELCAPTURE, cmd::STARTVERIFY}),
             (QVector<quint16>{cmd::CANCELCAPTURE, cmd::STARTVERIFY}));

    // Nobody places a finger: the capture gives up on its time-out, the terminal is reset, and
    // without a new template the enrolment is reported incomplete.
    t->set_next_enroll_outcome(EnrollOutcome::Silent);
    // The short time-out keeps the wait for a silent terminal brief.
    DeviceService quick(t.entry, Json::object(), 1);
    t->clear_received();
    QCOMPARE(outcome([&] { quick.enroll(2, 4); }), kEnrollFailed);
    QCOMPARE(after_capture(t), (QVector<quint16>{cmd::CANCELCAPTURE, cmd::STARTVERIFY}));
    QVERIFY(!terminal_busy(t.entry));
}

// The class uses Q_OBJECT inside a .cpp file, so the generated .moc must be included after its
// definition; without it the meta-object code would be missing when linking.
MOVRA_TEST_GUILESS_MAIN(ServiceTest)
#include "test_bridge_service.moc"
