// Personnel exchange between a simulated terminal and the simulated cloud, both on loopback.
#include "bridge/device_service.h"
#include "bridge/personnel.h"
#include "bridge/personnel_exchange.h"
#include "core/errors.h"
#include "tests/support/failures.h"
#include "tests/support/json_compare.h"
#include "tests/support/test_main.h"
#include "tests/terminal-simulator/strict_check.h"
#include "tools/cloud-simulator/cloud_simulator.h"
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>

using namespace movra;
using movra::sim::CloudSimulator;
using movra::sim::ScriptedReply;
using movra::sim::SimUser;
using movra::sim::TerminalSimulator;
// Exercises the personnel functions that move people between a terminal and the cloud: uploading
// the list, reading the catalog, importing a person, previewing names and writing a selection to
// the terminal. Each test sets up the simulated terminal and cloud, builds a DeviceService for
// them, calls one of these functions, then inspects what each side received or stored. The cloud
// lives for the whole run, while every test function and data row gets a new terminal. A hook on
// the cloud watches for terminal sessions still open when a request arrives.
Q_DECLARE_METATYPE(movra::Json)

namespace {
const QString kToken = QStringLiteral("exchange-token");
// The terminal reports this serial and the cloud's people are stored under it, so data found under
// it shows that the serial was read from the terminal.
const QString kSerial = QStringLiteral("SIMX0001");

// Builds a terminal user from the fields a test cares about. The defaults mean no password, no
// card, privilege 0 and group 1.
SimUser person(quint16 uid, const QString &code, const QString &name, const QString &password = QString(),
               quint32 card = 0, quint8 privilege = 0, const QString &group = QStringLiteral("1"))
{
    SimUser u;
    u.uid = uid;
    u.user_id = code;
    u.name = name;
    u.password = password;
    u.card = card;
    u.privilege = privilege;
    u.group_id = group;
    return u;
}

} // namespace

class PersonnelExchangeTest : public QObject {
    Q_OBJECT
    QTemporaryDir data_dir;
    CloudSimulator cloud{kToken};
    std::unique_ptr<TerminalSimulator> terminal;
    // Highest number of terminal sessions seen open during a cloud request, or -1 if no request
    // has come. Comparing with 0 thus checks two things: a request did arrive, and no session was
    // open then. Atomic so that the hook can update it from another thread.
    std::atomic<int> sessions_during_request{-1};

    // Returns a terminal that is already running, with no users or attendance. The record size
    // decides how much of a name or code fits; the tests use 72 and 28 bytes. A failed start
    // aborts the run, since no test could go on without a terminal.
    std::unique_ptr<TerminalSimulator> make_terminal(int record_size = 72, const QString &encoding = "UTF-8")
    {
        Json fixture = {{"user_record_size", record_size},
                        {"encoding", to_std(encoding)},
                        {"options", {{"~SerialNumber", to_std(kSerial)}}},
                        {"users", Json::array()},
                        {"attendance", Json::array()}};
        auto t = std::make_unique<TerminalSimulator>(fixture);
        if (!t->start())
            qFatal("terminal simulator did not start");
        return t;
    }

    // Takes the port of the current terminal, so a test that swaps the terminal must call
    // use_terminal() first. The encoding has to match the one the terminal was made with.
    DeviceService service(const QString &encoding = QStringLiteral("UTF-8"))
    {
        const Json entry = {{"name", "T1"},    {"ip", "127.0.0.1"},  {"port", terminal->port()},    {"password", 0},
                            {"enabled", true}, {"force_udp", false}, {"encoding", to_std(encoding)}};
        const Json config = {{"server", {{"url", to_std(cloud.base_url())}, {"token", to_std(kToken)}}}};
        return DeviceService(entry, config, 5);
    }

    // The terminal must be let go before any cloud request is in flight: the cloud notes how
    // many terminal sessions are open whenever a request arrives.
    void use_terminal(std::unique_ptr<TerminalSimulator> t)
    {
        // The previous hook holds a plain pointer to the old terminal, which the next line
        // destroys, so the hook must be gone first.
        cloud.set_request_hook(nullptr);
        terminal = std::move(t);
        TerminalSimulator *raw = terminal.get();
        cloud.set_request_hook([this, raw](const sim::CloudRequest &) {
            // Keeps the maximum, not the latest value, so one request made during an open session
            // is still visible after later ones made without.
            const int open = raw->session_count();
            if (open > sessions_during_request)
                sessions_during_request = open;
        });
    }

private slots:
    void initTestCase()
    {
        // Code that looks up APPDATA gets a temporary directory, which is removed along with this
        // object, and so leaves the user's own data alone.
        qputenv("APPDATA", data_dir.path().toUtf8());
        cloud.start();
    }

    // Runs before every data row as well. The session mark goes back to -1 so that a value left by
    // the previous row cannot satisfy a check in this one.
    void init()
    {
        cloud.clear_requests();
        cloud.clear_scripts();
        sessions_during_request = -1;
        use_terminal(make_terminal());
    }

    // The order matters: protocol anomalies are read while the terminal still exists, and the hook
    // is removed before the terminal its pointer refers to is destroyed.
    void cleanup()
    {
        sim_test::expect_no_anomalies(terminal.get());
        cloud.set_request_hook(nullptr);
        terminal.reset();
    }

    void upload_users_sends_the_list_without_passwords()
    {
        terminal->set_users({person(1, "1001", "علی رضایی", "1234", 555), person(2, "A7", "Sara", "99")});
        auto s = service();
        const Json answer = upload_users(s);
        QCOMPARE(json_text(answer, "status"), QStringLiteral("success"));

        const Json sent = cloud.received_users(kSerial);
        QVERIFY(sent.is_array());
        QCOMPARE(sent.size(), size_t(2));
        QCOMPARE(json_text(sent[0], "user_id"), QStringLiteral("1001"));
        QCOMPARE(json_text(sent[0], "name"), QStringLiteral("علی رضایی"));
        QCOMPARE(json_text(sent[1], "user_id"), QStringLiteral("A7"));
        // Looks for the member by name; the raw body check below also catches a password sent
        // under some other name.
        for (const Json &u : sent)
            QVERIFY(!u.contains("password"));
        QVERIFY(!cloud.requests("sendUsers").value(0).raw_body.contains("1234"));
        QCOMPARE(sessions_during_request.load(), 0);
    }

    void catalog_comes_for_the_terminals_serial()
    {
        const Json users = Json::array({{{"user_id", "5"}, {"name", "پرسنل پنج"}}});
        cloud.set_cloud_users(kSerial, users);
        cloud.set_shifts(Json::array({{{"id", 3}, {"name", "عصر"}}}));
        auto s = service();
        const Json catalog = cloud_catalog(s);
        // The users were stored for this serial alone, so getting them back shows that the catalog
        // was requested for the right terminal.
        JSON_COMPARE(catalog.at("users"), users);
        JSON_COMPARE(catalog.at("shifts"), cloud.shifts());
        QCOMPARE(json_text(cloud.requests("getUsers").value(0).body, "serial"), kSerial);
        QCOMPARE(sessions_during_request.load(), 0);
    }

    void check_person_answer_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("outcome"); // 0 go on, 1 validation, 2 operational
        QTest::newRow("false") << QByteArray(R"({"status":"success","exists":false})") << 0;
        QTest::newRow("true") << QByteArray(R"({"status":"success","exists":true})") << 1;
        // Only a JSON true or false counts as an answer. Text, null, 0 and a missing member are
        // operational errors, so an unclear reply is never taken to mean that the person is new.
        QTest::newRow("text false") << QByteArray(R"({"status":"success","exists":"false"})") << 2;
        QTest::newRow("absent") << QByteArray(R"({"status":"success"})") << 2;
        QTest::newRow("null") << QByteArray(R"({"status":"success","exists":null})") << 2;
        QTest::newRow("zero") << QByteArray(R"({"status":"success","exists":0})") << 2;
    }
    void check_person_answer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, outcome);
        ScriptedReply reply;
        reply.body = answer;
        cloud.script("checkPerson", reply);
        auto s = service();
        if (outcome == 0) {
            const Json catalog = prepare_person_import(s, "1001");
            QVERIFY(catalog.contains("shifts"));
            QCOMPARE(cloud.request_count("getUsers"), 1);
        } else {
            // The leading colons reach the helper function, because the fetched column named
            // outcome hides it inside this test.
            QCOMPARE(::outcome([&] { prepare_person_import(s, "1001"); }),
                     outcome == 1 ? QStringLiteral("validation: این پرسنل در سرور وجود دارد")
                                  : QStringLiteral("operational: پاسخ استعلام پرسنل از سرور معتبر نیست"));
            // A refused or unclear check must stop the import preparation before the catalog is
            // requested; the accepted case above requests it once.
            QCOMPARE(cloud.request_count("getUsers"), 0);
        }
        const auto check = cloud.requests("checkPerson").value(0);
        JSON_COMPARE(check.body, (Json{{"personnel_code", "1001"}}));
    }

    void import_sends_the_list_first_and_the_terminals_serial()
    {
        terminal->set_users({person(1, "1001", "Ali", "secret")});
        // The form brings a serial of its own, FORGED, which must be replaced by the terminal's
        // serial before the person is sent.
        const Json form = {{"first_name", "علی"},        {"last_name", "رضایی"}, {"username", "ali"},
                           {"nationalID", "0012345678"}, {"password", "pw"},     {"start_date", "2024-01-01"},
                           {"personnel_code", "1001"},   {"shift_id", 3},        {"password_confirmation", "pw"},
                           {"serial", "FORGED"}};
        auto s = service();
        QCOMPARE(import_cloud_person(s, form), QStringLiteral("پرسنل با موفقیت در سرور ثبت شد"));
        const auto reqs = cloud.requests();
        QCOMPARE(reqs.size(), 2);
        // The terminal's list has to reach the cloud before the registration request does.
        QCOMPARE(reqs[0].action, QStringLiteral("sendUsers"));
        QCOMPARE(reqs[1].action, QStringLiteral("importPerson"));
        QCOMPARE(json_text(reqs[1].body, "serial"), kSerial);
        QVERIFY(cloud.is_registered("1001"));
        QVERIFY(!reqs[0].raw_body.contains("secret"));
        QCOMPARE(sessions_during_request.load(), 0);

        // Registered already: refused, although the list went out again.
        QCOMPARE(outcome([&] { import_cloud_person(s, form); }),
                 QStringLiteral("validation: این پرسنل در سرور وجود دارد"));
        // Two uploads for two attempts: the list is sent before the cloud gets to refuse the
        // duplicate, so a refusal does not undo it.
        QCOMPARE(cloud.request_count("sendUsers"), 2);
    }

    void import_requires_status_200()
    {
        ScriptedReply created;
        created.status = 201;
        // The body alone would pass as a successful registration; the status 201 is what makes it
        // fail.
        created.body = R"({"status":"success","already_exists":false})";
        cloud.script("importPerson", created);
        auto s = service();
        QCOMPARE(outcome([&] {
                     import_cloud_person(s, Json{{"personnel_code", "9"}});
                 }),
                 QStringLiteral("operational: HTTP 201: تأیید نهایی ثبت از سرور دریافت نشد"));
        // The list upload had already succeeded when the registration was rejected.
        QCOMPARE(cloud.request_count("sendUsers"), 1);
    }

    void preview_fits_names_to_the_terminal_data()
    {
        QTest::addColumn<int>("record_size");
        QTest::addColumn<QString>("name");
        // An empty value means that the row relies on the general checks in the test instead of an
        // exact result.
        QTest::addColumn<QString>("expected");
        QTest::newRow("short") << 72 << QStringLiteral("Sara") << QStringLiteral("Sara");
        // 24 bytes on 72-byte records: twelve two-byte Persian letters.
        QTest::newRow("persian cut") << 72 << QStringLiteral("محمدرضا حسین‌زاده‌ی بزرگ")
                                     << QString();
        // A 28-byte record keeps 8 bytes of the name, so the nine letters of Alexander lose the
        // last one.
        QTest::newRow("8 bytes") << 28 << QStringLiteral("Alexander") << QStringLiteral("Alexande");
    }
    void preview_fits_names_to_the_terminal()
    {
        QFETCH(int, record_size);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // Replaces the 72-byte terminal made by init(), and must come before service() reads the
        // port.
        use_terminal(make_terminal(record_size));
        terminal->set_users({person(1, "1", "x")});
        const Json users = Json::array({{{"user_id", "5"}, {"name", to_std(name)}, {"extra", 1}}});
        cloud.set_cloud_users(kSerial, users);
        auto s = service();
        const Json preview = preview_cloud_users(s);
        QCOMPARE(preview.size(), size_t(1));
        const QString fitted = json_text(preview[0], "device_name");
        // The preview must use the same fitting rule as device_name(), for the record size the
        // terminal really has.
        QCOMPARE(fitted, device_name(name, record_size, "UTF-8"));
        if (!expected.isEmpty())
            QCOMPARE(fitted, expected);
        QVERIFY(fitted.toUtf8().size() <= (record_size == 28 ? 8 : 24));
        // The prefix check also guards the cut itself: Persian letters take two bytes each, and a
        // letter cut in half would not decode to the start of the original name.
        QVERIFY(name.startsWith(fitted));
        QCOMPARE(preview[0].value("extra", 0), 1); // the cloud's map is kept
        QCOMPARE(sessions_during_request.load(), 0);
    }

    // The first name fits ASCII and the second cannot be encoded in it. One such name fails the
    // whole preview rather than leaving that person out.
    void preview_fails_on_a_name_the_terminal_cannot_hold()
    {
        use_terminal(make_terminal(72, "ASCII"));
        cloud.set_cloud_users(kSerial,
                              Json::array({{{"user_id", "1"}, {"name", "Ali"}}, {{"user_id", "2"}, {"name", "علی"}}}));
        auto s = service("ASCII");
        QVERIFY_EXCEPTION_THROWN(preview_cloud_users(s), ValidationError);
    }

    void apply_keeps_existing_fields_and_fills_lowest_uids()
    {
        // UIDs 1 and 3 are taken, so the two new people must get 2 and then 4. The user with UID 1
        // has every field set, to show which of them survive a rename.
        terminal->set_users({person(1, "1001", "Old", "pin1", 777, 14, "3"), person(3, "1003", "C")});
        const Json selection = Json::array({{{"user_id", "2002"}, {"name", "New A"}},
                                            {{"user_id", 1001}, {"name", "Renamed"}, {"device_name", "Renamed"}},
                                            {{"user_id", "2003"}, {"name", "New B"}}});
        auto s = service();
        // The count in Persian digits covers all three people, the renamed one as well as the two
        // new ones.
        QCOMPARE(apply_cloud_users(s, selection), QStringLiteral("۳ پرسنل از سرور روی دستگاه ذخیره شد"));
        QMap<int, SimUser> by_uid;
        for (const SimUser &u : terminal->users())
            by_uid.insert(u.uid, u);
        // Two existing and two new people make four; a fifth would mean that the rename had
        // created a second record.
        QCOMPARE(by_uid.size(), 4);
        const SimUser kept = by_uid.value(1);
        QCOMPARE(kept.user_id, QStringLiteral("1001"));
        QCOMPARE(kept.name, QStringLiteral("Renamed"));
        QCOMPARE(kept.password, QStringLiteral("pin1"));
        QCOMPARE(kept.card, quint32(777));
        QCOMPARE(int(kept.privilege), 14);
        QCOMPARE(kept.group_id, QStringLiteral("3"));
        QCOMPARE(by_uid.value(2).user_id, QStringLiteral("2002"));
        QCOMPARE(by_uid.value(4).user_id, QStringLiteral("2003"));
        QCOMPARE(by_uid.value(4).name, QStringLiteral("New B"));
        QCOMPARE(by_uid.value(4).password, QString());
        // Applying a selection works from the list passed in and does not contact the cloud.
        QCOMPARE(cloud.request_count(), 0);
    }

    // Spaces around a code are ignored when matching. The single remaining user, with its UID and
    // password unchanged, shows that the record was updated and not added again.
    void apply_matches_a_padded_code_to_its_person()
    {
        terminal->set_users({person(1, "1001", "Old", "pin1")});
        auto s = service();
        apply_cloud_users(s, Json::array({{{"user_id", " 1001 "}, {"name", "Renamed"}}}));
        const QVector<SimUser> users = terminal->users();
        QCOMPARE(users.size(), 1);
        QCOMPARE(users[0].uid, quint16(1));
        QCOMPARE(users[0].user_id, QStringLiteral("1001"));
        QCOMPARE(users[0].name, QStringLiteral("Renamed"));
        QCOMPARE(users[0].password, QStringLiteral("pin1"));
    }

    void apply_matches_another_spelling_of_a_numeric_code_data()
    {
        QTest::addColumn<int>("record_size");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("persons");
        // 28-byte records hold the code as a number: "042" and "۴۲" are the person holding 42.
        QTest::newRow("28, leading zero") << 28 << "042"
                                          << "1=42:B";
        QTest::newRow("28, persian digits") << 28 << QStringLiteral("۴۲") << "1=42:B";
        // 72-byte records hold the code as text, so "042" differs from "42" and becomes a new
        // person with UID 2, while the first keeps the name A.
        QTest::newRow("72, leading zero is another code") << 72 << "042"
                                                          << "1=42:A;2=042:B";
    }

    void apply_matches_another_spelling_of_a_numeric_code()
    {
        QFETCH(int, record_size);
        QFETCH(QString, code);
        QFETCH(QString, persons);
        use_terminal(make_terminal(record_size));
        terminal->set_users({person(1, "42", "A")});
        auto s = service();
        apply_cloud_users(s, Json::array({{{"user_id", to_std(code)}, {"name", "B"}}}));
        QStringList got;
        // Each user is written as uid=code:name, so "1=42:B" reads as UID 1 still holding code 42
        // and now named B.
        for (const SimUser &u : terminal->users())
            got << QStringLiteral("%1=%2:%3").arg(u.uid).arg(u.user_id, u.name);
        QCOMPARE(got.join(';'), persons);
    }

    void apply_refusals_write_nobody_data()
    {
        QTest::addColumn<Json>("selection");
        QTest::addColumn<QString>("message");
        // The whole name is 18 bytes and fits the 24 of this terminal, so the shorter device_name
        // from an earlier preview no longer matches. The first person is valid, which shows that
        // one bad entry holds back all the writes.
        QTest::newRow("stale device name")
            << Json::array({{{"user_id", "2001"}, {"name", "Fine"}},
                            {{"user_id", "2002"}, {"name", "Longer than before"}, {"device_name", "Longer"}}})
            << QStringLiteral("ظرفیت نام دستگاه تغییر کرده است؛ پیشنمایش پرسنل را دوباره دریافت کنید");
        QTest::newRow("same code twice") << Json::array(
            {{{"user_id", "2001"}, {"name", "A"}}, {{"user_id", "2001"}, {"name", "B"}}})
                                         << QStringLiteral("کد پرسنلی تکراری در پاسخ سرور");
        // The number 1001 and the text "1001" are the same code, so this counts as a duplicate.
        QTest::newRow("code as number and text")
            << Json::array({{{"user_id", 1001}, {"name", "A"}}, {{"user_id", "1001"}, {"name", "B"}}})
            << QStringLiteral("کد پرسنلی تکراری در پاسخ سرور");
    }
    void apply_refusals_write_nobody()
    {
        QFETCH(Json, selection);
        QFETCH(QString, message);
        terminal->set_users({person(1, "1001", "Old")});
        // Empties the command log so that the count of user writes below covers just this call.
        terminal->clear_received();
        auto s = service();
        QCOMPARE(outcome([&] { apply_cloud_users(s, selection); }), QStringLiteral("validation: ") + message);
        QCOMPARE(terminal->command_count(sim::cmd::USER_WRQ), 0);
        QCOMPARE(terminal->users().size(), 1);
        QCOMPARE(terminal->users()[0].name, QStringLiteral("Old"));
        // A refusal must also leave the terminal enabled for its users, not locked as it might be
        // during a write.
        QVERIFY(terminal->device_enabled());
    }

    void apply_without_free_uid_writes_nobody()
    {
        QVector<SimUser> full;
        full.reserve(65535);
        // Takes every UID from 1 to 65535. The counter is an int because a 16-bit one would wrap
        // to 0 after 65535 and the loop would never end.
        for (int uid = 1; uid <= 65535; ++uid)
            full.append(person(quint16(uid), QString::number(uid), QString()));
        terminal->set_capacities(70000, 3000, 100000, 0);
        terminal->set_users(full);
        terminal->clear_received();
        auto s = service();
        // Renaming person 1 needs no new UID, but X1 does and none is left. Both are refused
        // together, so the rename is not written either.
        QCOMPARE(outcome([&] {
                     apply_cloud_users(s, Json::array({{{"user_id", "1"}, {"name", "renamed"}},
                                                       {{"user_id", "X1"}, {"name", "new"}}}));
                 }),
                 QStringLiteral("validation: UID آزاد وجود ندارد"));
        QCOMPARE(terminal->command_count(sim::cmd::USER_WRQ), 0);
    }
};

MOVRA_TEST_GUILESS_MAIN(PersonnelExchangeTest)
#include "test_personnel_exchange.moc"
