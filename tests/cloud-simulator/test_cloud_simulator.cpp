// The cloud simulator's own behaviour, which the client, worker and exchange tests rely on.
#include "core/errors.h"
#include "core/http_client.h"
#include "tests/support/json_compare.h"
#include "tests/support/test_main.h"
#include "tools/cloud-simulator/cloud_simulator.h"

#include <QTemporaryDir>
#include <QTest>
#include <random>

using namespace movra;
using movra::sim::CloudSimulator;

namespace {
const QString kToken = QStringLiteral("tok");
}

// One simulator serves most of the tests and keeps its state between them, so they use serials of
// their own, such as SNC, SNR and SNP. Tests that need a clean store, a restart or repeated starts
// create local simulators instead.
class CloudSimulatorTest : public QObject {
    Q_OBJECT
    CloudSimulator sim{kToken};

    // A null token leaves the header out altogether, while an empty but non-null one would still
    // be sent. The default is the token the shared simulator was built with.
    HttpResponse post(const char *action, const Json &body, const QString &token = kToken)
    {
        HttpHeaders headers;
        if (!token.isNull())
            headers.append({QStringLiteral("token"), token});
        return http_post_json(sim.base_url() + "/api/v2/devices/" + action, body, headers, 5, 5);
    }

private slots:
    // Qt Test runs this once before the other slots, so the shared simulator is already running
    // when post() asks for its address.
    void initTestCase() { sim.start(); }

    // "to" is the start of the real "tok", so a comparison that stopped at the shorter length
    // would let that row through.
    void token_is_required_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("missing") << QString();
        QTest::newRow("wrong") << QStringLiteral("other");
        QTest::newRow("prefix") << QStringLiteral("to");
    }
    // Besides the 401, the refused body must leave no trace. All rows send serial A, so a store by
    // one of them would show.
    void token_is_required()
    {
        QFETCH(QString, token);
        const HttpResponse r = post("sendInformation", Json{{"serial", "A"}, {"information", Json::object()}}, token);
        QCOMPARE(r.status, 401L);
        QVERIFY(sim.information("A").is_null());
    }

    void get_time_in_both_forms()
    {
        sim.set_time("SN1", "2024-03-01 08:30:00");
        const HttpResponse j = post("getTime", Json{{"serial", "SN1"}});
        QCOMPARE(json_text(j.json().value(), "time"), QStringLiteral("2024-03-01 08:30:00"));
        // The form carries ip, port and connect_key beside the serial; they must not disturb the
        // answer.
        const HttpResponse f = http_post_form(
            sim.base_url() + "/api/v2/devices/getTime",
            {{"ip", "1.2.3.4"}, {"port", "4370"}, {"connect_key", "0"}, {"serial", "SN1"}}, {{"token", kToken}}, 5, 5);
        QCOMPARE(f.status, 200L);
        QCOMPARE(json_text(f.json().value(), "time"), QStringLiteral("2024-03-01 08:30:00"));
        // Unknown serial: the simulator's clock, in the wire form.
        const QString now = json_text(post("getTime", Json{{"serial", "other"}}).json().value(), "time");
        // Fails for an empty string as well as for a differently laid out time.
        QVERIFY(QDateTime::fromString(now, "yyyy-MM-dd HH:mm:ss").isValid());
        // A body without a serial is refused, and the errors object names the field at fault.
        const HttpResponse missing = post("getTime", Json::object());
        QCOMPARE(missing.status, 422L);
        QVERIFY(missing.json()->at("errors").contains("serial"));
    }

    void attendance_is_kept_per_serial()
    {
        const Json r1 = {{"user_id", "7"}, {"timestamp", "2024-01-01 08:00:00"}, {"serial_number", "S1"}};
        const Json r2 = {{"user_id", "7"}, {"timestamp", "2024-01-01 17:00:00"}, {"serial_number", "S2"}};
        const Json r3 = {{"user_id", "3"}, {"timestamp", "2024-01-01 09:00:00"}, {"serial_number", "S1"}};
        // Records are filed by their own serial_number, not by the user code they are grouped
        // under: r1 and r2 share code 7 but go to S1 and S2.
        QCOMPARE(post("sendAtt", Json{{"data", {{"7", {r1, r2}}, {"3", {r3}}}}}).status, 200L);
        // Buffered uploads have a separate list. Sending r3 again here must leave the S1
        // attendance at two records, not three.
        QCOMPARE(post("sendBufferedAtt", Json{{"data", {{"3", {r3}}}}}).status, 200L);
        QCOMPARE(sim.attendance("S1").size(), 2);
        // r3 is expected second, so codes are taken in the order sent; sorted codes would put "3"
        // before "7" and r3 first.
        JSON_COMPARE(sim.attendance("S1").value(1), r3);
        QCOMPARE(sim.attendance("S2").size(), 1);
        QCOMPARE(sim.buffered_attendance("S1").size(), 1);
        // A user code must hold an array, so a plain string is refused.
        QCOMPARE(post("sendAtt", Json{{"data", {{"7", "x"}}}}).status, 422L);
    }

    // Attendance uploads are answered from a quick pass and parsed later; every answer must be
    // the one the full parse gives, and odd shapes still get the simulated behaviour's own.
    void upload_answers_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("stored"); // records of serial S afterwards
        // Every stored record in the table is this one, so the last column can be checked against
        // serial S alone.
        const QByteArray r = R"({"user_id":"7","serial_number":"S"})";
        QTest::newRow("plain") << R"({"data":{"7":[)" + r + "," + r + R"(],"3":[]}})" << 200 << 2;
        // The array under "x" holds an object too, but only records under "data" count, which
        // leaves 1.
        QTest::newRow("spaces, other members") << " {\"x\":[{}],\"data\" :\n{ \"7\" : [ " + r + " ] } }\r\n"
                                               << 200 << 1;
        // The NUL is built as a separate byte array because inside a literal it would end the
        // text. What follows it still belongs to the body, so the document is invalid.
        QTest::newRow("NUL after the end")
            << "{\"data\":{\"7\":[" + r + "]}}" + QByteArray(1, '\0') + "junk" << 400 << 0;
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF{\"data\":{\"7\":[" + r + "]}}" << 200 << 1;
        // The second "data" replaces the first with its one record, so the upload is accepted with
        // nothing stored.
        QTest::newRow("repeated data: the last counts")
            << R"({"data":{"7":[)" + r + R"(]},"data":{"3":[]}})" << 200 << 0;
        QTest::newRow("escaped key spelling data") << R"({"d\u0061ta":{"7":[)" + r + "]}}" << 200 << 1;
        // The second array replaces the first: 2 records, not 1 + 2 = 3.
        QTest::newRow("repeated code: the last counts")
            << R"({"data":{"7":[)" + r + R"(],"7":[)" + r + "," + r + "]}}" << 200 << 2;
        // This row and the next two are valid JSON objects of the wrong shape, hence 422. Text
        // that doesn't parse, or whose top level isn't an object, gets 400.
        QTest::newRow("no data") << QByteArray(R"({"rows":[]})") << 422 << 0;
        QTest::newRow("data not an object") << QByteArray(R"({"data":[]})") << 422 << 0;
        QTest::newRow("a code without an array") << R"({"data":{"7":)" + r + "}}" << 422 << 0;
        QTest::newRow("not an object") << QByteArray("[]") << 400 << 0;
        QTest::newRow("trailing comma") << R"({"data":{"7":[)" + r + ",]}}" << 400 << 0;
        QTest::newRow("cut short") << R"({"data":{"7":[)" + r << 400 << 0;
        // A double ends near 1.8e308, so 1e400 has no finite value.
        QTest::newRow("number too large") << QByteArray(R"({"data":{"7":[{"status":1e400}]}})") << 400 << 0;
        QTest::newRow("lone surrogate") << QByteArray(R"({"data":{"7":[{"n":"\ud800"}]}})") << 400 << 0;
        // C0 AF is an overlong encoding of "/", which UTF-8 forbids.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"data\":{\"7\":[{\"n\":\"\xC0\xAF\"}]}}") << 400 << 0;
        // The C++ escape puts a raw tab byte into the JSON string, where control characters must
        // be escaped.
        QTest::newRow("control character") << QByteArray("{\"data\":{\"7\":[{\"n\":\"a\tb\"}]}}") << 400 << 0;
        // The root object, "data" and the code's array make 3 levels, and 62 more make 65, one
        // over the limit of 64.
        QTest::newRow("nested past the parser's limit")
            << R"({"data":{"7":[)" + r + "," + QByteArray(62, '[') + QByteArray(62, ']') + "]}}" << 400 << 0;
        // The root object and 63 arrays make exactly 64 levels, which still parses.
        QTest::newRow("nested to the parser's limit")
            << R"({"x":)" + QByteArray(63, '[') + QByteArray(63, ']') + R"(,"data":{"7":[)" + r + "]}}" << 200 << 1;
    }
    void upload_answers()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, status);
        QFETCH(int, stored);
        // A new simulator per row makes the stored count start at zero and puts this row's request
        // at index 0 of the log.
        CloudSimulator fresh(kToken);
        fresh.start();
        const HttpResponse answer = http_post_json_text(fresh.base_url() + "/api/v2/devices/sendAtt", text,
                                                        {{"token", kToken}}, 5, 5);
        QCOMPARE(answer.status, long(status));
        // The default of -1 makes a missing count fail even in rows that expect 0.
        if (status == 200)
            QCOMPARE(answer.json()->value("count", -1), stored); // every record here is of serial S
        QCOMPARE(fresh.attendance("S").size(), stored);
        // The logged request reads as the full parse of what was sent.
        Json parsed;
        // When the text doesn't parse, the document stays null, and the logged body is then
        // expected to be null too.
        try {
            parsed = parse_json(text);
        } catch (const Failure &) {
        }
        JSON_COMPARE(fresh.requests("sendAtt").value(0).body, parsed);
    }

    // The quick pass agrees with the parser on thousands of damaged uploads: the same verdict,
    // and for the plain shape the same record count.
    void scan_agrees_with_the_parser()
    {
        // Built from documents, so that no raw text with escapes has to be spelt out here.
        const Json record = {{"user_id", "7"},
                             {"timestamp", "2024-03-01 08:00:00"},
                             {"status", 1},
                             {"punch", 0},
                             {"device_name", "دفتر \"مرکزی\" \\ \u0001 \U0001F600"},
                             {"serial_number", nullptr}};
        // Brings in nesting, a negative number with an exponent, an empty array and both boolean
        // literals for the edits to damage.
        const Json nested = {{"a", Json::array({1, -0.5e-3, Json{{"b", Json::array()}}})}, {"c", true}, {"d", false}};
        // The seeds differ in layout: compact with raw UTF-8; a byte-order mark with non-ASCII
        // text escaped; and tab-indented with another member before "data". 1e308 lies so close to
        // the limit of a double that one more exponent digit overflows it.
        const std::vector<QByteArray> seeds = {
            QByteArray::fromStdString(Json{{"data", {{"7", {record, record}}, {"3", {nested}}}}}.dump()),
            "\xEF\xBB\xBF" + QByteArray::fromStdString(Json{{"data", {{"a", {"\u20AC", 1e308}}}}}.dump(-1, ' ', true)),
            QByteArray::fromStdString(Json{{"x", 1}, {"data", {{"a", {12, 0}}, {"b", Json::array()}}}}.dump(1, '\t')),
        };
        // Characters with a meaning in JSON, along with control bytes and UTF-8 lead and
        // continuation bytes, so that edits often hit a grammar or encoding rule.
        static const char alphabet_bytes[] =
            "{}[]\",:\\u0123456789aefE-+. tfnrl\t\n\x01\x7f\x80\xbf\xc1\xc2\xdf\xe0\xed\xf0\xf4\xf5";
        // Leaves out the literal's closing NUL; the loop below adds NUL bytes at a rate of its
        // own, about one pick in 40.
        const QByteArray alphabet(alphabet_bytes, int(sizeof(alphabet_bytes)) - 1);
        // The fixed seed makes a build repeat the same documents on every run, so a failure can be
        // reproduced.
        std::mt19937 random(20261220);
        int valid = 0;
        for (int round = 0; round < 30000; ++round) {
            QByteArray text = seeds[random() % seeds.size()];
            // One to three edits per document; with more, few would stay valid.
            for (int m = 1 + int(random() % 3); m > 0; --m) {
                // The position may equal the size, which allows inserting at the very end. A
                // removal there changes nothing.
                const int at = int(random() % uint(text.size() + 1));
                const char c = random() % 40 == 0 ? '\0' : alphabet[int(random() % uint(alphabet.size()))];
                switch (random() % 3) {
                case 0:
                    text.insert(at, c);
                    break;
                case 1:
                    text.remove(at, 1);
                    break;
                default:
                    // Copies a slice of up to 11 bytes to another place, which can repeat keys,
                    // brackets or parts of numbers. The size can't be zero here, as at most three
                    // bytes are removed per round and the seeds are longer.
                    text.insert(at, text.mid(int(random() % uint(text.size())), int(random() % 12)));
                    break;
                }
            }
            Json doc;
            bool parsed = true;
            try {
                doc = parse_json(text);
            } catch (const Failure &) {
                parsed = false;
            }
            const sim::UploadScan scan = sim::scan_upload(text);
            // The text may hold NUL or invalid bytes, which would cut or garble the failure
            // message, so it is percent-encoded.
            QVERIFY2(scan.valid == parsed, text.toPercentEncoding().constData());
            valid += parsed;
            // For other shapes the scan's count isn't compared; only the verdict above has to
            // match.
            if (!scan.plain)
                continue;
            // A plain result for text that failed to parse is caught here as well, because doc is
            // then still null and not an object.
            QVERIFY2(doc.is_object() && doc.contains("data") && doc["data"].is_object(), text.constData());
            long long count = 0;
            for (const auto &item : doc["data"].items()) {
                QVERIFY2(item.value().is_array(), text.constData());
                // Sums the array lengths over all codes: the first seed, unedited, gives 2 + 1 =
                // 3.
                count += static_cast<long long>(item.value().size());
            }
            QCOMPARE(scan.count, count);
        }
        QVERIFY(valid > 1000); // the mutations leave enough documents whole to compare counts
    }

    // Uploads answered quickly and uploads that took the full parse keep one arrival order per
    // serial; a loaded state replaces uploads not yet spread.
    void uploads_keep_arrival_order()
    {
        CloudSimulator fresh(kToken);
        fresh.start();
        const auto send = [&](const QByteArray &text) {
            return http_post_json_text(fresh.base_url() + "/api/v2/devices/sendAtt", text, {{"token", kToken}}, 5, 5)
                .status;
        };
        // The three uploads alternate between the quick pass and the full parse. If either kind
        // were stored ahead of the other, the order would come out as 1, 3, 2 or 2, 1, 3.
        QCOMPARE(send(R"({"data":{"1":[{"n":1,"serial_number":"S"}]}})"), 200L);
        QCOMPARE(send(R"({"d\u0061ta":{"1":[{"n":2,"serial_number":"S"}]}})"), 200L); // full parse
        QCOMPARE(send(R"({"data":{"1":[{"n":3,"serial_number":"S"}]}})"), 200L);
        QList<int> order;
        for (const Json &r : fresh.attendance("S"))
            order << r["n"].get<int>();
        QCOMPARE(order, (QList<int>{1, 2, 3}));

        // Nothing reads the attendance between this upload and load_state(), so record 4 may still
        // be waiting to be spread. It must not turn up after the empty state is loaded.
        QCOMPARE(send(R"({"data":{"1":[{"n":4,"serial_number":"S"}]}})"), 200L);
        fresh.load_state(Json::object());
        QCOMPARE(fresh.attendance("S").size(), 0);
        // Loading a state leaves the request log alone: all four uploads are still counted.
        QCOMPARE(fresh.request_count("sendAtt"), 4);
    }

    void commands_are_leased_and_acknowledged()
    {
        // A minute is far longer than the test takes, so no lease runs out between the claims and
        // acknowledgements below.
        sim.set_lease_ms(60000);
        const QString id = sim.enqueue_command("SNC", "info");
        sim.enqueue_command("SNC", "create_users", Json{{"users", Json::array()}});
        const Json claimed = post("claimCommands", Json{{"serial", "SNC"}}).json().value();
        QCOMPARE(claimed.at("commands").size(), size_t(2));
        const Json first = claimed.at("commands").at(0);
        QCOMPARE(json_text(first, "id"), id);
        // A command queued without a payload has no such key at all, rather than a null one.
        QVERIFY(!first.contains("payload"));
        QVERIFY(claimed.at("commands").at(1).contains("payload"));
        // Leased commands are not offered twice.
        QCOMPARE(post("claimCommands", Json{{"serial", "SNC"}}).json()->at("commands").size(), size_t(0));

        // Each attempt changes one thing: first a wrong lease gives 409, then the right lease with
        // an unknown status gives 422. Neither may use up the command, since the corrected
        // acknowledgement must still succeed.
        Json ack = {{"serial", "SNC"},
                    {"command_id", to_std(id)},
                    {"lease_token", "stale"},
                    {"execution_status", "succeeded"},
                    {"result", "ok"}};
        QCOMPARE(post("ackCommand", ack).status, 409L);
        ack["lease_token"] = first.at("lease_token");
        ack["execution_status"] = "done";
        QCOMPARE(post("ackCommand", ack).status, 422L);
        ack["execution_status"] = "succeeded";
        QCOMPARE(post("ackCommand", ack).status, 200L);
        QCOMPARE(post("ackCommand", ack).status, 200L); // a replayed acknowledgement is accepted
        const auto cmds = sim.commands("SNC");
        QVERIFY(cmds[0].acknowledged);
        QCOMPARE(cmds[0].execution_status, QStringLiteral("succeeded"));
        // The acknowledgement touches only the command it names, not the others claimed with it.
        QVERIFY(!cmds[1].acknowledged);

        // An expired lease offers the unacknowledged command again, with a new lease.
        sim.set_lease_ms(0);
        sim.enqueue_command("SNE", "users");
        const QString lease1 = json_text(post("claimCommands", Json{{"serial", "SNE"}}).json()->at("commands").at(0),
                                         "lease_token");
        const Json again = post("claimCommands", Json{{"serial", "SNE"}}).json().value();
        QCOMPARE(again.at("commands").size(), size_t(1));
        QVERIFY(json_text(again.at("commands").at(0), "lease_token") != lease1);
    }

    void acknowledged_command_can_be_requeued_with_numeric_id()
    {
        // The simulator is shared and the lease test leaves the duration at 0, so it is set again
        // here.
        sim.set_lease_ms(60000);
        sim.set_numeric_command_ids(true);
        const QString id = sim.enqueue_command("SNR", "users");
        const Json first = post("claimCommands", Json{{"serial", "SNR"}}).json()->at("commands").at(0);
        // Switched off after the first claim, both to restore the shared simulator and to show
        // below that the same command is then offered with a string id. The form is thus chosen
        // when claiming, not fixed when queueing.
        sim.set_numeric_command_ids(false);
        QVERIFY(first.at("id").is_number_integer());
        QCOMPARE(QString::number(first.at("id").get<qint64>()), id);
        // The id goes back as the number it was received as, and must still find the command.
        Json ack = {{"serial", "SNR"},
                    {"command_id", first.at("id")},
                    {"lease_token", first.at("lease_token")},
                    {"execution_status", "succeeded"},
                    {"result", "ok"}};
        QCOMPARE(post("ackCommand", ack).status, 200L);
        QVERIFY(sim.commands("SNR")[0].acknowledged);

        QVERIFY(!sim.requeue_command("SNR", "no-such-id"));
        // Requeueing clears the acknowledgement but keeps the id; the next claim hands out a new
        // lease token.
        QVERIFY(sim.requeue_command("SNR", id));
        QVERIFY(!sim.commands("SNR")[0].acknowledged);
        const Json again = post("claimCommands", Json{{"serial", "SNR"}}).json()->at("commands");
        QCOMPARE(again.size(), size_t(1));
        QCOMPARE(json_text(again.at(0), "id"), id);
        QVERIFY(again.at(0).at("id").is_string());
        QVERIFY(json_text(again.at(0), "lease_token") != json_text(first, "lease_token"));
    }

    void personnel_register_and_lists()
    {
        sim.set_shifts(Json::array({{{"id", 1}, {"name", "صبح"}}}));
        JSON_COMPARE(post("checkPerson", Json{{"personnel_code", "100"}}).json()->at("exists"), Json(false));
        const Json person = {{"first_name", "علی"},
                             {"last_name", "رضایی"},
                             {"username", "ali"},
                             {"nationalID", "0012345678"},
                             {"password", "p"},
                             {"password_confirmation", "p"},
                             {"start_date", "2024-01-01"},
                             {"personnel_code", "100"},
                             {"shift_id", 1},
                             {"serial", "SNP"}};
        // Importing the same person twice isn't an error: the second answer only reports
        // already_exists.
        JSON_COMPARE(post("importPerson", person).json()->at("already_exists"), Json(false));
        JSON_COMPARE(post("importPerson", person).json()->at("already_exists"), Json(true));
        // The code was registered as the string "100" and is asked for as a number; both must
        // match.
        JSON_COMPARE(post("checkPerson", Json{{"personnel_code", 100}}).json()->at("exists"), Json(true));
        // The register must not keep the password that came with the import.
        QVERIFY(!sim.registered().value(0).contains("password"));
        Json bad = person;
        bad["password_confirmation"] = "q";
        // A code not yet registered, so that the refusal comes from the differing passwords and
        // not from the person being known.
        bad["personnel_code"] = "101";
        QCOMPARE(post("importPerson", bad).status, 422L);

        const Json users = post("getUsers", Json{{"serial", "SNP"}}).json().value();
        // Before a user list is set for the serial, the answer is built from the registered
        // people: the code becomes user_id, and first and last name are joined with a space.
        JSON_COMPARE(users.at("users"), Json::array({{{"user_id", "100"}, {"name", "علی رضایی"}}}));
        JSON_COMPARE(users.at("shifts"), sim.shifts());
        sim.set_cloud_users("SNP", Json::array({{{"user_id", "5"}, {"name", "x"}}}));
        // The list set for the serial replaces the registered person; adding to it would give 2
        // users.
        QCOMPARE(post("getUsers", Json{{"serial", "SNP"}}).json()->at("users").size(), size_t(1));

        const Json list = Json::array({{{"uid", 1}, {"user_id", "5"}, {"name", "x"}}});
        QCOMPARE(post("sendUsers", Json{{"serial", "SNP"}, {"users", list}}).status, 200L);
        JSON_COMPARE(sim.received_users("SNP"), list);
    }

    void state_survives_a_restart()
    {
        // Declared before both simulators, so it is destroyed after them and the state file's
        // directory outlives their use of it.
        QTemporaryDir dir;
        const QString file = dir.filePath("state.json");
        CloudSimulator a(kToken);
        a.set_state_file(file);
        a.start();
        a.enqueue_command("S", "info");
        HttpHeaders h = {{"token", kToken}};
        http_post_json(a.base_url() + "/api/v2/devices/sendInformation",
                       Json{{"serial", "S"}, {"information", {{"serial", "S"}}}}, h, 5, 5);
        // The first simulator is stopped before its file is read, as in a real restart.
        a.stop();

        CloudSimulator b(kToken);
        b.load_state(read_json_file(file));
        b.start();
        JSON_COMPARE(b.information("S"), (Json{{"serial", "S"}}));
        QCOMPARE(b.commands("S").size(), 1);
        // The restored state already holds one command, so numbering must go on at 2; starting
        // over would reuse an existing id.
        const QString next = b.enqueue_command("S", "users");
        QCOMPARE(next, QStringLiteral("2"));
    }

    void stop_right_after_start_returns()
    {
        // Tests start and stop simulators around every case; a stop that misses the accept
        // loop would hang the whole suite.
        for (int i = 0; i < 300; ++i) {
            // Stopping directly after starting, with no request in between, and repeating it 300
            // times gives the timing between the two many chances to vary. Each round also
            // destroys a simulator that is already stopped.
            movra::sim::CloudSimulator quick;
            quick.start();
            QVERIFY(quick.running());
            quick.stop();
            QVERIFY(!quick.running());
        }
    }

    // Sent with the valid token, so the answer concerns the action name and not authorization.
    void unknown_action_is_404() { QCOMPARE(post("restart", Json::object()).status, 404L); }
};

MOVRA_TEST_GUILESS_MAIN(CloudSimulatorTest)
#include "test_cloud_simulator.moc"
