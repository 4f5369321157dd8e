// Remote command actions against the terminal simulator and the cloud simulator.
#include "bridge/device_service.h"
#include "core/errors.h"
#include "remote/remote_actions.h"
#include "tests/remote/remote_rig.h"
#include "tests/support/failures.h"
#include "tests/support/test_main.h"

#include <QtEndian>
#include <QtTest>
#include <ctime>

using namespace movra;
using movra::sim::ScriptedReply;

namespace {

// Gives each person as uid=code, such as "1=1001", in the order of the list. One comparison then
// shows a person added, removed, renumbered or given another code.
QStringList codes_of(const QVector<sim::SimUser> &users)
{
    QStringList out;
    for (const auto &u : users)
        out << QStringLiteral("%1=%2").arg(u.uid).arg(u.user_id);
    return out;
}

} // namespace

class ActionsTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<RemoteRig> rig;
    // Reads the rig's configuration at the time of the call, so it must come after start(), and
    // after the rig has been replaced in tests that do so.
    DeviceService service() const { return DeviceService(rig->config["devices"][0], rig->config, 5); }

private slots:
    void init();
    void cleanup() { rig.reset(); }
    void attendance_filter_data();
    void attendance_filter();
    void create_users_assigns_free_uids_and_reports();
    void batch_compares_codes_as_a_short_record_holds_them_data();
    void batch_compares_codes_as_a_short_record_holds_them();
    void batch_refusals_write_nothing_data();
    void batch_refusals_write_nothing();
    void update_users_moves_codes_and_passwords();
    void delete_user_without_identity_check();
    void attendance_action_filters_and_sends();
    void clear_sends_before_it_clears();
    void clear_sends_a_punch_stored_after_the_read_data();
    void clear_sends_a_punch_stored_after_the_read();
    void clear_refuses_a_log_that_keeps_growing();
    void info_set_time_and_unknown_actions();
    void clear_keeps_a_log_that_could_not_be_read();
    void clear_refuses_when_punches_were_skipped_data();
    void clear_refuses_when_punches_were_skipped();
    void payload_of_wrong_type_is_refused_untouched_data();
    void payload_of_wrong_type_is_refused_untouched();
};

void ActionsTest::init()
{
    rig = std::make_unique<RemoteRig>();
    QVERIFY(rig->start());
}

void ActionsTest::attendance_filter_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("time");
    QTest::addColumn<bool>("passes");
    QTest::newRow("no filter") << QByteArray("{}") << "1"
                               << "2024-03-01 08:00:00" << true;
    QTest::newRow("from keeps midnight") << QByteArray(R"({"from": "2024-03-01"})") << "1"
                                         << "2024-03-01 00:00:00" << true;
    QTest::newRow("from drops the day before") << QByteArray(R"({"from": "2024-03-01"})") << "1"
                                               << "2024-02-29 23:59:59" << false;
    QTest::newRow("to keeps the last second") << QByteArray(R"({"to": "2024-03-01"})") << "1"
                                              << "2024-03-01 23:59:59" << true;
    QTest::newRow("to drops the next day") << QByteArray(R"({"to": "2024-03-01"})") << "1"
                                           << "2024-03-02 00:00:00" << false;
    QTest::newRow("empty bounds and codes") << QByteArray(R"({"from": "", "to": "", "personnel_codes": []})") << "1"
                                            << "2024-03-01 08:00:00" << true;
    QTest::newRow("codes as text") << QByteArray(R"({"personnel_codes": [1001, "7"]})") << "1001"
                                   << "2024-03-01 08:00:00" << true;
    QTest::newRow("code not listed") << QByteArray(R"({"personnel_codes": ["7"]})") << "1001"
                                     << "2024-03-01 08:00:00" << false;
}

// Calls the filter directly on a record made by hand, so these rows test the selection without
// reading the terminal.
void ActionsTest::attendance_filter()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, code);
    QFETCH(QString, time);
    QFETCH(bool, passes);
    Punch record;
    record.user_id = code;
    record.timestamp = time;
    record.serial_number = QStringLiteral("S1");
    QCOMPARE(attendance_selected(record, parse_json(payload)), passes);
}

void ActionsTest::create_users_assigns_free_uids_and_reports()
{
    // Takes uid 4 beforehand, which leaves a gap at 3. The two new persons must then get 3 and 5.
    rig->terminal->add_user(sim::SimUser{4, 0, "", "x", {}, 0, "", "1004"});
    DeviceService s = service();
    // The uid of 99 in the payload must have no effect on a new person. The codes come once as a
    // number and once as text, and both forms are accepted.
    const Json payload = parse_json(R"({"users": [
        {"personal_id": 2001, "name": "مریم", "uid": 99},
        {"personal_id": "2002", "password": "55", "card": 77, "privilege": 14, "group_id": "3"}]})");
    QCOMPARE(save_cloud_batch(s, "create_users", payload), QStringLiteral("2 پرسنل ذخیره شد"));
    QCOMPARE(codes_of(rig->terminal->users()), (QStringList{"1=1001", "2=1002", "3=2001", "4=1004", "5=2002"}));
    // The indexes below are positions in the list, not uids: users[2] is uid 3 and users[4] is uid
    // 5.
    const auto users = rig->terminal->users();
    QCOMPARE(users[2].name, QStringLiteral("مریم"));
    QCOMPARE(users[4].password, QStringLiteral("55"));
    QCOMPARE(users[4].card, 77u);
    // The terminal was put back into service, and the cloud got the new list without secrets.
    QVERIFY(rig->terminal->device_enabled());
    const Json sent = rig->cloud.received_users(rig->serial);
    QCOMPARE(int(sent.size()), 5);
    for (const auto &u : sent)
        QVERIFY(!u.contains("password"));
}

void ActionsTest::batch_compares_codes_as_a_short_record_holds_them_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::addColumn<QString>("persons");
    QTest::newRow("create 01001 while 1001 is held")
        << "create_users" << QByteArray(R"({"users": [{"personal_id": "01001"}]})") << "کد پرسنلی روی دستگاه وجود دارد"
        << "1=1001;2=1002";
    QTest::newRow("create 7 and 007") << "create_users"
                                      << QByteArray(R"({"users": [{"personal_id": "7"}, {"personal_id": "007"}]})")
                                      << "شناسه یا کد پرسنلی تکراری در درخواست"
                                      << "1=1001;2=1002";
    QTest::newRow("update to persian digits of its own code")
        << "update_users" << QByteArray(R"({"users": [{"personal_id": "۱۰۰۲", "uid": 2}]})") << QString()
        << "1=1001;2=1002";
    // A short record holds the group as a number too: Persian digits are written by their value,
    // not refused by the terminal client after the persons before them were written.
    QTest::newRow("create with a group in persian digits")
        << "create_users"
        << QByteArray(R"({"users": [{"personal_id": "3003"}, {"personal_id": "3004", "group_id": "۵"}]})") << QString()
        << "1=1001;2=1002;3=3003;4=3004";
}

void ActionsTest::batch_compares_codes_as_a_short_record_holds_them()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, payload);
    QFETCH(QString, message);
    QFETCH(QString, persons);
    // The rig made by init() has the standard record size, so this test builds another one. The
    // fresh serial keeps its data apart from other tests in the shared cloud simulator.
    Json fixture = RemoteRig::terminal_fixture(RemoteRig::next_serial());
    fixture["user_record_size"] = 28;
    // The standard Persian name takes 17 bytes in UTF-8, more than half of a 28-byte record, so a
    // three-byte name stands in its place.
    fixture["users"][0]["name"] = "Ali";
    rig = std::make_unique<RemoteRig>();
    QVERIFY(rig->start(fixture));
    DeviceService s = service();
    // An accepted row has an empty message, which equals what failure_of() gives when nothing was
    // thrown, so one comparison serves both outcomes.
    QCOMPARE(failure_of([&] { execute(s, action, parse_json(payload)); }), message);
    QCOMPARE(codes_of(rig->terminal->users()).join(';'), persons);
    // Applies to the Persian group row alone: the digit must be stored as an ASCII 5. The person
    // list compared above already proves that 3004 exists where it is expected.
    for (const sim::SimUser &u : rig->terminal->users())
        if (u.user_id == QLatin1String("3004"))
            QCOMPARE(u.group_id, QStringLiteral("5"));
}

void ActionsTest::batch_refusals_write_nothing_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("validation");
    QTest::newRow("code on terminal") << "create_users"
                                      << QByteArray(R"({"users": [{"personal_id": "3000"}, {"personal_id": "1002"}]})")
                                      << "کد پرسنلی روی دستگاه وجود دارد" << true;
    QTest::newRow("duplicate in request")
        << "create_users" << QByteArray(R"({"users": [{"personal_id": "3000"}, {"personal_id": "3000"}]})")
        << "شناسه یا کد پرسنلی تکراری در درخواست" << true;
    QTest::newRow("update unknown uid") << "update_users"
                                        << QByteArray(R"({"users": [{"personal_id": "1", "uid": 9}]})")
                                        << "پرسنل برای ویرایش روی دستگاه پیدا نشد" << true;
    QTest::newRow("stale identity")
        << "update_users" << QByteArray(R"({"users": [{"personal_id": "1001", "uid": 1, "expected_user_id": "1002"}]})")
        << "هویت پرسنل با فهرست سرور متفاوت است؛ ابتدا فهرست تازه شود" << true;
    QTest::newRow("name too long")
        << "create_users" << QByteArray(R"({"users": [{"personal_id": "3000", "name": "abcdefghijklmnopqrstuvwxyz"}]})")
        << "نام: حداکثر ۲۴ بایت با کدگذاری UTF-8" << true;
    QTest::newRow("no users") << "create_users" << QByteArray(R"({})") << "*users" << false;
    QTest::newRow("no personal_id") << "create_users" << QByteArray(R"({"users": [{"name": "x"}]})") << "*personal_id"
                                    << false;
    QTest::newRow("update without uid") << "update_users" << QByteArray(R"({"users": [{"personal_id": "1001"}]})")
                                        << "*uid" << false;
    QTest::newRow("uid not a number") << "update_users"
                                      << QByteArray(R"({"users": [{"personal_id": "1001", "uid": "x"}]})") << "*"
                                      << true;
}

void ActionsTest::batch_refusals_write_nothing()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, payload);
    QFETCH(QString, message);
    QFETCH(bool, validation);
    DeviceService s = service();
    // Starts as the opposite of what is expected, so a flag that failure_of() left untouched would
    // fail the comparison below.
    bool kind = !validation;
    const QString got = failure_of([&] { execute(s, action, parse_json(payload)); }, &kind);
    QVERIFY2(!got.isEmpty(), "the batch was accepted");
    if (message.startsWith('*'))
        QVERIFY2(got.contains(message.mid(1)), qPrintable(got));
    else
        QCOMPARE(got, message);
    QCOMPARE(kind, validation);
    QCOMPARE(codes_of(rig->terminal->users()), (QStringList{"1=1001", "2=1002"}));
    // A refused batch must leave the terminal in service and must not upload a person list.
    QVERIFY(rig->terminal->device_enabled());
    QCOMPARE(rig->cloud.request_count("sendUsers"), 0);
}

void ActionsTest::update_users_moves_codes_and_passwords()
{
    DeviceService s = service();
    // Swap the two codes within one batch: both uids are in the batch, so step 4 passes.
    // uid 1 gives no password (kept), uid 2 a null one (cleared).
    const Json payload = parse_json(R"({"users": [
        {"uid": 1, "personal_id": "1002", "name": "Ali", "expected_user_id": "1001"},
        {"uid": 2, "personal_id": "1001", "password": null, "expected_user_id": null}]})");
    // Checked one at a time against the terminal, each person would take a code that the other
    // still holds. The batch has to be judged by its final state, in which uid 1 has 1002 and uid
    // 2 has 1001.
    QCOMPARE(execute(s, "update_users", payload), QStringLiteral("2 پرسنل ذخیره شد"));
    const auto users = rig->terminal->users();
    QCOMPARE(codes_of(users), (QStringList{"1=1002", "2=1001"}));
    // An absent password keeps "12", while the explicit null for uid 2 empties the old "99". The
    // name works differently: leaving it out clears it.
    QCOMPARE(users[0].password, QStringLiteral("12"));
    QCOMPARE(users[0].name, QStringLiteral("Ali"));
    QCOMPARE(users[1].password, QString());
    QCOMPARE(users[1].name, QString()); // an absent name is empty
    QCOMPARE(users[1].card, 5u);        // not given: kept
    QCOMPARE(int(users[1].privilege), 14);
}

// A null expected_user_id switches the identity check off, but the key itself must be present. The
// uid may come as text. After the deletion the cloud holds a list with the one remaining person.
void ActionsTest::delete_user_without_identity_check()
{
    DeviceService s = service();
    QCOMPARE(execute(s, "delete_user", parse_json(R"({"uid": "2", "expected_user_id": null})")),
             QStringLiteral("پرسنل و اثرانگشتهای او حذف شدند"));
    QCOMPARE(codes_of(rig->terminal->users()), (QStringList{"1=1001"}));
    QCOMPARE(int(rig->cloud.received_users(rig->serial).size()), 1);

    // Leaving the key out is not a validation failure, whereas a wrong code is one: 999 is given
    // for uid 1, which holds 1001. Neither call may delete the person.
    bool validation = false;
    QVERIFY(failure_of([&] { execute(s, "delete_user", parse_json(R"({"uid": 1})")); }, &validation)
                .contains("expected_user_id"));
    QVERIFY(!validation);
    QVERIFY(!failure_of([&] { execute(s, "delete_user", parse_json(R"({"uid": 1, "expected_user_id": "999"})")); },
                        &validation)
                 .isEmpty());
    QVERIFY(validation);
    QCOMPARE(codes_of(rig->terminal->users()), (QStringList{"1=1001"}));
}

// Using the same day for both bounds selects the second and third of the four punches, the first
// and last seconds of 1 March. Sending does not remove anything, so the terminal still has four.
void ActionsTest::attendance_action_filters_and_sends()
{
    DeviceService s = service();
    QCOMPARE(execute(s, "attendance", parse_json(R"({"from": "2024-03-01", "to": "2024-03-01"})")),
             QStringLiteral("2 تردد برای پردازش ارسال شد"));
    const auto sent = rig->cloud.buffered_attendance(rig->serial);
    QCOMPARE(sent.size(), 2);
    QCOMPARE(QString::fromStdString(sent[0]["timestamp"].get<std::string>()), QStringLiteral("2024-03-01 00:00:00"));
    QCOMPARE(QString::fromStdString(sent[1]["timestamp"].get<std::string>()), QStringLiteral("2024-03-01 23:59:59"));
    QCOMPARE(rig->terminal->attendance_count(), 4);
}

void ActionsTest::clear_sends_before_it_clears()
{
    DeviceService s = service();
    // The upload fails: nothing is cleared.
    rig->cloud.script("sendBufferedAtt", ScriptedReply{500, "<html>down</html>", "text/html"});
    bool validation = true;
    QVERIFY(!failure_of([&] { execute(s, "clear_attendance", Json::object()); }, &validation).isEmpty());
    QVERIFY(!validation);
    QCOMPARE(rig->terminal->attendance_count(), 4);
    QVERIFY(rig->terminal->device_enabled());

    // The terminal refuses: the records were sent, the failure is operational.
    rig->terminal->set_refused_command(sim::cmd::CLEAR_ATTLOG);
    QCOMPARE(failure_of([&] { execute(s, "clear_attendance", Json::object()); }, &validation),
             QStringLiteral("دستگاه حذف داده را نپذیرفت"));
    QVERIFY(!validation);
    QCOMPARE(rig->cloud.buffered_attendance(rig->serial).size(), 4);
    QCOMPARE(rig->terminal->attendance_count(), 4);
    rig->terminal->set_refused_command(sim::cmd::CLEAR_ATTLOG, false);

    QCOMPARE(execute(s, "clear_attendance", Json::object()),
             QStringLiteral("ترددها به سرور ارسال و داده دستگاه پاک شد"));
    QCOMPARE(rig->terminal->attendance_count(), 0);
    QCOMPARE(rig->cloud.buffered_attendance(rig->serial).size(), 8);
    QCOMPARE(rig->terminal->users().size(), 2);

    QCOMPARE(execute(s, "clear_data", Json::object()), QStringLiteral("ترددها به سرور ارسال و داده دستگاه پاک شد"));
    QCOMPARE(rig->terminal->users().size(), 0);
    QCOMPARE(int(rig->cloud.received_users(rig->serial).size()), 0);
    QVERIFY(rig->terminal->device_enabled());
}

void ActionsTest::clear_sends_a_punch_stored_after_the_read_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("clear_attendance") << "clear_attendance";
    QTest::newRow("clear_data") << "clear_data";
}

void ActionsTest::clear_sends_a_punch_stored_after_the_read()
{
    QFETCH(QString, action);
    DeviceService s = service();
    // The terminal was already processing a finger when the disable came: the punch lands once the
    // log has been staged for the read, so the read does not carry it.
    sim::SimPunch late;
    late.uid = 2;
    late.time = QDateTime(QDate(2024, 3, 2), QTime(8, 0, 7));
    rig->terminal->store_punch_after(sim::cmd::PREPARE_BUFFER, late);
    QCOMPARE(execute(s, action, Json::object()), QStringLiteral("ترددها به سرور ارسال و داده دستگاه پاک شد"));
    QCOMPARE(rig->terminal->attendance_count(), 0);
    const auto sent = rig->cloud.buffered_attendance(rig->serial);
    QCOMPARE(sent.size(), 5);
    QCOMPARE(QString::fromStdString(sent.back()["timestamp"].get<std::string>()),
             QStringLiteral("2024-03-02 08:00:07"));
    QVERIFY(rig->terminal->device_enabled());
}

void ActionsTest::clear_refuses_a_log_that_keeps_growing()
{
    DeviceService s = service();
    // A punch lands after every read: each is sent, and the log is left as it is.
    for (int i = 0; i < 6; ++i) {
        sim::SimPunch late;
        late.uid = 1;
        late.time = QDateTime(QDate(2024, 3, 3), QTime(8, i, 0));
        rig->terminal->store_punch_after(sim::cmd::PREPARE_BUFFER, late);
    }
    bool validation = false;
    QCOMPARE(failure_of([&] { execute(s, "clear_attendance", Json::object()); }, &validation),
             QStringLiteral(
                 "ترددهای تازه همچنان روی دستگاه ثبت میشود؛ برای جلوگیری از ازدسترفتن تردد، داده دستگاه پاک نشد"));
    QVERIFY(validation);
    const int stored = rig->terminal->attendance_count();
    QVERIFY(stored > 4);
    QCOMPARE(rig->cloud.buffered_attendance(rig->serial).size(), stored - 1);
    QVERIFY(rig->terminal->device_enabled());
}

void ActionsTest::info_set_time_and_unknown_actions()
{
    DeviceService s = service();
    QCOMPARE(execute(s, "connection_test", Json::object()), QStringLiteral("اتصال و اطلاعات دستگاه بهروز شد"));
    const Json info = rig->cloud.information(rig->serial);
    QCOMPARE(QString::fromStdString(info["serial"].get<std::string>()), rig->serial);

    rig->cloud.set_time(rig->serial, "2025-01-02 03:04:05");
    QCOMPARE(execute(s, "set_time", Json::object()), QStringLiteral("ساعت دستگاه تنظیم شد"));
    // The terminal's clock keeps running after it is set, so a difference of up to a minute is
    // allowed.
    QVERIFY(qAbs(rig->terminal->clock().secsTo(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)))) < 60);

    // A cloud time that this machine's zone skips (Berlin, 2024-03-31 02:30) is set as written.
    {
        const QByteArray saved = qgetenv("TZ");
        // Remembers whether TZ was set at all, because an unset variable and an empty one are
        // different and are put back differently.
        const bool had = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
        rig->cloud.set_time(rig->serial, "2024-03-31 02:30:00");
        rig->terminal->clear_received();
        QString outcome;
        // The failure is caught and kept as text so that the time zone is restored before any
        // check can return from the test. Otherwise the tests after this one would run in the
        // Berlin zone.
        try {
            outcome = execute(s, "set_time", Json::object());
        } catch (const Failure &e) {
            outcome = e.message();
        }
        if (had)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
        QCOMPARE(outcome, QStringLiteral("ساعت دستگاه تنظیم شد"));
        QByteArray packed;
        for (const sim::ReceivedCommand &c : rig->terminal->received())
            if (c.command == sim::cmd::SET_TIME)
                packed = c.data;
        // The packed form counts 31 days for each month and 372 for each year from 2000. For
        // 2024-03-31 that is 24 * 372 + 2 * 31 + 30 = 9020 days, and with 02:30 added as 9000
        // seconds the value is 779,337,000. It is compared as four bytes, lowest first.
        const quint32 expected = (24u * 372 + 2 * 31 + 30) * 86400u + 2 * 3600 + 30 * 60;
        QByteArray want(4, '\0');
        qToLittleEndian<quint32>(expected, want.data());
        QCOMPARE(packed.toHex(), want.toHex());
    }

    // The status says success but the time is missing. The action must name the missing field, and
    // the failure is not a validation one.
    rig->cloud.script("getTime", ScriptedReply{200, R"({"status": "success"})"});
    bool validation = true;
    QVERIFY(failure_of([&] { execute(s, "set_time", Json::object()); }, &validation).contains("time"));
    QVERIFY(!validation);

    QCOMPARE(execute(s, "test_voice", Json::object()), QStringLiteral("عملیات انجام شد"));
    QCOMPARE(rig->terminal->command_count(sim::cmd::TESTVOICE), 1);

    // The terminal does have a restart command, but it is not offered as an action. The name must
    // be refused like a made-up one, and the count below shows that no restart was sent.
    for (const char *action : {"restart", "", "poweroff"}) {
        QCOMPARE(failure_of([&] { execute(s, action, Json::object()); }, &validation),
                 QStringLiteral("عملیات ناشناخته سرور: %1").arg(action));
        QVERIFY(validation);
    }
    QCOMPARE(rig->terminal->command_count(sim::cmd::RESTART), 0);

    // An invalid server URL fails every action before the terminal is reached.
    Json config = rig->config;
    config["server"]["url"] = "ftp://x";
    // Needs a service of its own, built from the changed copy, because the first one was made with
    // the valid address.
    DeviceService bad(config["devices"][0], config, 5);
    QCOMPARE(failure_of([&] { execute(bad, "users", Json::object()); }, &validation),
             QStringLiteral("آدرس سرور باید یک URL معتبر HTTP/HTTPS باشد"));
    QVERIFY(validation);
}

void ActionsTest::clear_keeps_a_log_that_could_not_be_read()
{
    // An AK3750 terminal whose buffered read fails: the reader gives an empty list.
    rig->terminal->set_option("~Platform", "AK3750_TFT");
    rig->terminal->set_refused_command(sim::cmd::PREPARE_BUFFER);
    DeviceService s = service();
    bool validation = true;
    const QString why = failure_of([&] { execute(s, "clear_attendance", Json::object()); }, &validation);
    QVERIFY2(why.contains(QStringLiteral("پاک نشد")), qPrintable(why));
    QVERIFY(!validation);
    QCOMPARE(rig->terminal->attendance_count(), 4);
    QCOMPARE(rig->terminal->command_count(sim::cmd::CLEAR_ATTLOG), 0);

    // An empty log is still cleared.
    rig->terminal->set_attendance({});
    QCOMPARE(execute(s, "clear_attendance", Json::object()),
             QStringLiteral("ترددها به سرور ارسال و داده دستگاه پاک شد"));
    QCOMPARE(rig->terminal->command_count(sim::cmd::CLEAR_ATTLOG), 1);
}

void ActionsTest::clear_refuses_when_punches_were_skipped_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<int>("skipped");
    // 31 April 2024, in the standard packed form: a date that does not exist.
    const quint32 april_31 = (24u * 372 + 3 * 31 + 30) * 86400u + 10 * 3600;
    QTest::newRow("impossible date, clear_attendance") << "clear_attendance" << QString() << int(april_31);
    QTest::newRow("impossible date, clear_data") << "clear_data" << QString() << int(april_31);
    // The buffered reader keeps only 2020 to 2030.
    QTest::newRow("AK3750, year 2019") << "clear_attendance"
                                       << "ZEM600_AK3750_TFT" << 0;
}

void ActionsTest::clear_refuses_when_punches_were_skipped()
{
    QFETCH(QString, action);
    QFETCH(QString, platform);
    QFETCH(int, skipped);
    if (!platform.isEmpty())
        rig->terminal->set_option("~Platform", platform);
    sim::SimPunch bad;
    bad.uid = 1;
    bad.user_id = "1001";
    if (skipped)
        bad.raw_time = quint32(skipped);
    else
        bad.time = QDateTime(QDate(2019, 6, 1), QTime(8, 0));
    rig->terminal->add_punch(bad);
    rig->terminal->add_punch(bad);
    QCOMPARE(rig->terminal->attendance_count(), 6);
    rig->terminal->clear_received();

    DeviceService s = service();
    bool validation = false;
    QCOMPARE(failure_of([&] { execute(s, action, Json::object()); }, &validation),
             QStringLiteral("2 تردد دستگاه خوانا نبود و به سرور نمیرسید؛ برای جلوگیری از ازدسترفتن تردد، "
                            "داده دستگاه پاک نشد"));
    QVERIFY(validation);
    QCOMPARE(rig->terminal->attendance_count(), 6);
    QCOMPARE(rig->terminal->users().size(), 2);
    QCOMPARE(rig->terminal->command_count(sim::cmd::CLEAR_ATTLOG), 0);
    QCOMPARE(rig->terminal->command_count(sim::cmd::CLEAR_DATA), 0);
    QCOMPARE(rig->cloud.request_count("sendBufferedAtt"), 0);
    QVERIFY(rig->terminal->device_enabled());
}

void ActionsTest::payload_of_wrong_type_is_refused_untouched_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("field"); // named in the message
    // Values streamed into a row must have the exact types of its columns, so the plain literals
    // are converted here once instead of in each row.
    const auto row = [](const char *name, const char *action, const char *payload, const char *field) {
        QTest::newRow(name) << QString(action) << QByteArray(payload) << QString(field);
    };
    row("delete: uid an object", "delete_user", R"({"uid": {"n": 1}, "expected_user_id": null})", "uid");
    row("delete: uid a list", "delete_user", R"({"uid": [1], "expected_user_id": null})", "uid");
    // A lenient conversion would turn true into uid 1 and delete a real person. The neighbouring
    // rows cover other values that could be bent into a number, such as 1.5 or the text "0".
    row("delete: uid true", "delete_user", R"({"uid": true, "expected_user_id": null})", "uid");
    row("delete: uid above range", "delete_user", R"({"uid": 70000, "expected_user_id": null})", "uid");
    row("delete: uid 0", "delete_user", R"({"uid": "0", "expected_user_id": null})", "uid");
    row("delete: uid a fraction", "delete_user", R"({"uid": 1.5, "expected_user_id": null})", "uid");
    row("delete: expected code an object", "delete_user", R"({"uid": 1, "expected_user_id": {"c": "1001"}})",
        "expected_user_id");
    row("create: users an object", "create_users", R"({"users": {"personal_id": "3000"}})", "users");
    row("create: entry a text", "create_users", R"({"users": ["3000"]})", "users");
    row("create: name a list", "create_users", R"({"users": [{"personal_id": "3000", "name": ["x"]}]})", "name");
    row("create: code an object", "create_users", R"({"users": [{"personal_id": {"c": 3000}}]})", "personal_id");
    row("create: code null", "create_users", R"({"users": [{"personal_id": null}]})", "personal_id");
    row("create: password an object", "create_users", R"({"users": [{"personal_id": "3000", "password": {}}]})",
        "password");
    row("create: card a list", "create_users", R"({"users": [{"personal_id": "3000", "card": [5]}]})", "card");
    row("create: privilege an object", "create_users",
        R"({"users": [{"personal_id": "3000", "privilege": {"v": 14}}]})", "privilege");
    row("create: group a list", "create_users", R"({"users": [{"personal_id": "3000", "group_id": ["1"]}]})",
        "group_id");
    row("update: uid an object", "update_users", R"({"users": [{"uid": {"n": 1}, "personal_id": "1001"}]})", "uid");
    // 65536 is the first number that no longer fits 16 bits; cut to that size it would become 0.
    row("update: uid above range", "update_users", R"({"users": [{"uid": 65536, "personal_id": "1001"}]})", "uid");
    row("update: expected code a list", "update_users",
        R"({"users": [{"uid": 1, "personal_id": "1001", "expected_user_id": ["1001"]}]})", "expected_user_id");
    row("attendance: codes an object", "attendance", R"({"personnel_codes": {"c": "1001"}})", "personnel_codes");
    row("attendance: a code a list", "attendance", R"({"personnel_codes": [["1001"]]})", "personnel_codes");
    row("attendance: from a number", "attendance", R"({"from": 20240301})", "from");
    row("attendance: to an object", "attendance", R"({"to": {"d": "2024-03-01"}})", "to");
    row("attendance: from without leading zeros", "attendance", R"({"from": "2024-3-1"})", "from");
    // 2024 is a leap year, but February still ends on the 29th. The text has the right shape, so
    // only a check of the calendar can refuse it.
    row("attendance: to not a date", "attendance", R"({"to": "2024-02-30"})", "to");
    row("attendance: from with a time", "attendance", R"({"from": "2024-03-01 08:00"})", "from");
}

void ActionsTest::payload_of_wrong_type_is_refused_untouched()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, payload);
    QFETCH(QString, field);
    DeviceService s = service();
    rig->terminal->clear_received();
    bool validation = false;
    const QString why = failure_of([&] { execute(s, action, parse_json(payload)); }, &validation);
    QVERIFY2(!why.isEmpty(), "the payload was accepted");
    QVERIFY2(validation, qPrintable(why));
    // The field name is searched together with its quotation marks, so a longer name that merely
    // contains it does not count.
    QVERIFY2(why.contains(QStringLiteral("«%1»").arg(field)), qPrintable(why));
    // No connection was opened, so the payload was refused before the terminal was involved. The
    // cloud's log, cleared when the rig started, must be empty as well.
    QCOMPARE(rig->terminal->command_count(sim::cmd::CONNECT), 0);
    QCOMPARE(codes_of(rig->terminal->users()), (QStringList{"1=1001", "2=1002"}));
    QCOMPARE(rig->cloud.request_count(), 0);
}

MOVRA_TEST_GUILESS_MAIN(ActionsTest)
#include "test_actions.moc"
