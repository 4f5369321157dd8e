// CloudClient against the cloud simulator: the URL rule, the token gate and every answer rule.
#include "bridge/cloud_client.h"
#include "core/config_store.h"
#include "core/errors.h"
#include "tests/support/child_run.h"
#include "tests/support/json_compare.h"
#include "tools/cloud-simulator/cloud_simulator.h"

#include <QTcpServer>
#include <QTest>

using namespace movra;
Q_DECLARE_METATYPE(movra::Json)

using movra::sim::CloudSimulator;
using movra::sim::ScriptedReply;

namespace {
const QString kToken = QStringLiteral("org-token-42");

Json server_for(const CloudSimulator &sim, const QString &token = kToken, const QString &suffix = QString())
{
    return Json{{"url", to_std(sim.base_url() + suffix)}, {"token", to_std(token)}};
}
} // namespace

class CloudClientTest : public QObject {
    Q_OBJECT
    CloudSimulator sim{kToken};

private slots:
    void initTestCase() { sim.start(); }
    void init()
    {
        sim.clear_requests();
        sim.clear_scripts();
        sim.set_token(kToken);
    }

    void success_envelope_is_returned_whole()
    {
        sim.set_time("SN9", "2024-03-01 08:30:00");
        const CloudClient client(server_for(sim));
        const Json answer = client.post("getTime", Json{{"serial", "SN9"}});
        QCOMPARE(json_text(answer, "status"), QStringLiteral("success"));
        QCOMPARE(json_text(answer, "time"), QStringLiteral("2024-03-01 08:30:00"));

        const auto req = sim.requests("getTime").value(0);
        QCOMPARE(req.headers.value("token"), kToken);
        QCOMPARE(req.headers.value("accept"), QStringLiteral("application/json"));
        QCOMPARE(req.content_type, QStringLiteral("application/json"));
        QCOMPARE(json_text(req.body, "serial"), QStringLiteral("SN9"));
    }

    void trailing_slashes_are_dropped_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("one") << QStringLiteral("/");
        QTest::newRow("several") << QStringLiteral("///");
    }
    void trailing_slashes_are_dropped()
    {
        QFETCH(QString, suffix);
        const CloudClient client(server_for(sim, kToken, suffix));
        QCOMPARE(client.base(), sim.base_url());
        client.post("checkPerson", Json{{"personnel_code", "1"}});
        // The simulator only routes "/api/v2/devices/{action}" exactly, so a doubled "/" would miss.
        QCOMPARE(sim.request_count("checkPerson"), 1);
    }

    void invalid_base_url_is_refused_data()
    {
        QTest::addColumn<Json>("url");
        QTest::newRow("ftp") << Json("ftp://cloud.example.com");
        QTest::newRow("no scheme") << Json("cloud.example.com");
        QTest::newRow("no host") << Json("https://");
        QTest::newRow("query") << Json("https://cloud.example.com/?a=1");
        QTest::newRow("fragment") << Json("https://cloud.example.com/#x");
        QTest::newRow("empty") << Json("");
        QTest::newRow("not text") << Json(42);
    }
    void invalid_base_url_is_refused()
    {
        QFETCH(Json, url);
        try {
            CloudClient client(Json{{"url", url}, {"token", "t"}});
            QFAIL("accepted");
        } catch (const ValidationError &e) {
            QCOMPARE(e.message(), QStringLiteral("آدرس سرور باید یک URL معتبر HTTP/HTTPS باشد"));
        }
    }

    void missing_url_means_the_default()
    {
        const CloudClient client(Json{{"token", "t"}});
        QCOMPARE(client.base(), base_url_form(default_server_url()));
    }

    void blank_token_sends_nothing_data()
    {
        QTest::addColumn<Json>("server");
        QTest::newRow("three spaces") << Json{{"token", "   "}};
        QTest::newRow("empty") << Json{{"token", ""}};
        QTest::newRow("absent") << Json::object();
        QTest::newRow("null") << Json{{"token", nullptr}};
        QTest::newRow("tab and newline") << Json{{"token", "\t\n"}};
    }
    void blank_token_sends_nothing()
    {
        QFETCH(Json, server);
        server["url"] = to_std(sim.base_url());
        const CloudClient client(server);
        try {
            client.post("getUsers", Json{{"serial", "S"}});
            QFAIL("posted");
        } catch (const ValidationError &e) {
            QCOMPARE(e.message(), QStringLiteral("توکن سرور تنظیم نشده است"));
        }
        QCOMPARE(sim.request_count(), 0);
    }

    void answer_rules_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected_status"); // 0: none
        QTest::addColumn<bool>("validation");
        QTest::addColumn<QString>("message");     // exact, or empty to check `contains`
        QTest::addColumn<QString>("contains");
        QTest::addColumn<int>("refusal");         // status carried by a CloudRefusal; 0: not one
        QTest::addColumn<bool>("api_answer");

        QTest::newRow("422 with details")
            << 422
            << QByteArray(R"({"message":"داده نامعتبر","errors":{"first_name":["نام لازم است","نام کوتاه است"],"serial":"سریال لازم است"}})")
            << 0 << false
            << QStringLiteral("HTTP 422: داده نامعتبر — نام لازم است؛ نام کوتاه است؛ سریال لازم است") << QString() << 422 << true;
        QTest::newRow("error detail that is not text")
            << 422 << QByteArray(R"({"message":"m","errors":{"n":[5,{"a":1}]}})") << 0 << false
            << QStringLiteral(R"(HTTP 422: m — 5؛ {"a":1})") << QString() << 422 << true;
        QTest::newRow("no message and no errors")
            << 400 << QByteArray(R"({"status":"error"})") << 0 << false << QStringLiteral("HTTP 400: خطای سرور") << QString() << 400 << true;
        QTest::newRow("empty errors")
            << 403 << QByteArray(R"({"message":"دسترسی ندارید","errors":{}})") << 0 << false
            << QStringLiteral("HTTP 403: دسترسی ندارید") << QString() << 403 << true;
        QTest::newRow("500 html page")
            << 500 << QByteArray("<html><body><h1>Server Error</h1></body></html>") << 0 << false << QString()
            << QStringLiteral("500") << 500 << false;
        QTest::newRow("errors not an object")
            << 422 << QByteArray(R"({"message":"m","errors":["a","b"]})") << 0 << false << QString()
            << QStringLiteral("422") << 422 << false;
        QTest::newRow("error body an array")
            << 502 << QByteArray(R"(["bad gateway"])") << 0 << false << QString() << QStringLiteral("502") << 502 << false;
        QTest::newRow("201 where 200 is required")
            << 201 << QByteArray(R"({"status":"success","already_exists":false})") << 200 << false
            << QStringLiteral("HTTP 201: تأیید نهایی ثبت از سرور دریافت نشد") << QString() << 0 << false;
        QTest::newRow("200 json array")
            << 200 << QByteArray(R"([{"status":"success"}])") << 0 << false << QStringLiteral("پاسخ نامعتبر سرور") << QString() << 0 << false;
        QTest::newRow("200 status not success with message")
            << 200 << QByteArray(R"({"status":"failed","message":"دستگاه ثبت نشده است"})") << 0 << false
            << QStringLiteral("دستگاه ثبت نشده است") << QString() << 0 << false;
        QTest::newRow("200 without status or message")
            << 200 << QByteArray(R"({"users":[]})") << 0 << false << QStringLiteral("پاسخ نامعتبر سرور") << QString() << 0 << false;
        QTest::newRow("422 message of 100000 characters on many lines")
            << 422 << QByteArray(R"({"message":")" + QByteArray("line\\n").repeated(12500) + R"(","errors":{"a":["x"]}})")
            << 0 << false << QString() << QStringLiteral("HTTP 422: line line") << 422 << true;
        QTest::newRow("200 not json")
            << 200 << QByteArray("OK") << 0 << true << QString() << QStringLiteral("JSON") << 0 << false;
    }
    void answer_rules()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, expected_status);
        QFETCH(bool, validation);
        QFETCH(QString, message);
        QFETCH(QString, contains);
        QFETCH(int, refusal);
        QFETCH(bool, api_answer);
        ScriptedReply reply;
        reply.status = status;
        reply.body = body;
        sim.script("importPerson", reply);
        const CloudClient client(server_for(sim));
        try {
            client.post("importPerson", Json{{"serial", "S"}},
                        expected_status ? std::optional<long>(expected_status) : std::nullopt);
            QFAIL("no failure");
        } catch (const Failure &e) {
            QCOMPARE(dynamic_cast<const ValidationError *>(&e) != nullptr, validation);
            QCOMPARE(dynamic_cast<const OperationalError *>(&e) != nullptr, !validation);
            if (!message.isEmpty())
                QCOMPARE(e.message(), message);
            else
                QVERIFY2(e.message().contains(contains), qPrintable(e.message()));
            QVERIFY(!e.message().contains(QStringLiteral("خطای سرور")) || status == 400);
            QVERIFY(e.message().size() <= cloud_message_limit && !e.message().contains(QLatin1Char('\n')));
            QVERIFY(!e.message().contains(kToken));
            const auto *r = dynamic_cast<const CloudRefusal *>(&e);
            QCOMPARE(r ? int(r->status()) : 0, refusal);
            QCOMPARE(r && r->api_answer(), api_answer);
        }
        QCOMPARE(sim.request_count("importPerson"), 1);
    }

    // Answers nested far deeper than any the API gives fail like other unreadable answers; in a
    // child process, because the fault they guard against is a stack overflow.
    void deep_answers_fail_cleanly_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("validation");
        QTest::addColumn<QString>("contains");
        const int depth = 100000;
        const QByteArray deep = QByteArray(depth, '[') + "\"x\"" + QByteArray(depth, ']');
        QTest::newRow("422 errors nested 100000 deep")
            << 422 << QByteArray(R"({"message":"m","errors":{"a":)" + deep + "}}") << false << QStringLiteral("422");
        QTest::newRow("422 message nested 100000 deep")
            << 422 << QByteArray(R"({"message":)" + deep + R"(,"errors":{}})") << false << QStringLiteral("422");
        QTest::newRow("200 envelope with a member nested 100000 deep")
            << 200 << QByteArray(R"({"status":"success","users":)" + deep + "}") << true << QStringLiteral("64 سطح");
    }
    void deep_answers_fail_cleanly()
    {
        MOVRA_IN_CHILD_PROCESS();
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, validation);
        QFETCH(QString, contains);
        ScriptedReply reply;
        reply.status = status;
        reply.body = body;
        sim.script("getUsers", reply);
        const CloudClient client(server_for(sim));
        try {
            client.post("getUsers", Json{{"serial", "S"}});
            QFAIL("no failure");
        } catch (const Failure &e) {
            QCOMPARE(dynamic_cast<const ValidationError *>(&e) != nullptr, validation);
            QVERIFY2(e.message().contains(contains), qPrintable(e.message()));
            QVERIFY(e.message().size() < 400);
        }
    }

    void expected_status_met_returns_the_envelope()
    {
        const CloudClient client(server_for(sim));
        const Json person = {{"first_name", "a"}, {"last_name", "b"}, {"personnel_code", "77"},
                             {"password", "x"}, {"password_confirmation", "x"}, {"serial", "S"}};
        JSON_COMPARE(client.post("importPerson", person, 200).at("already_exists"), Json(false));
    }

    void wrong_token_reports_the_server_message()
    {
        const CloudClient client(server_for(sim, QStringLiteral("wrong")));
        try {
            client.post("getUsers", Json{{"serial", "S"}});
            QFAIL("no failure");
        } catch (const CloudRefusal &e) {
            QCOMPARE(e.message(), QStringLiteral("HTTP 401: توکن نامعتبر است"));
            QCOMPARE(e.status(), 401L);
        }
    }

    void transport_failures_are_operational()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        const CloudClient refused(Json{{"url", QStringLiteral("http://127.0.0.1:%1").arg(port).toStdString()},
                                       {"token", to_std(kToken)}},
                                  2, 2);
        QVERIFY_EXCEPTION_THROWN(refused.post("getUsers", Json::object()), OperationalError);

        ScriptedReply stall;
        stall.delay_ms = 3000;
        sim.script("getUsers", stall);
        const CloudClient slow(server_for(sim), 2, 1);
        try {
            slow.post("getUsers", Json{{"serial", "S"}});
            QFAIL("no failure");
        } catch (const OperationalError &e) {
            QVERIFY(!e.message().contains(kToken));
            // No answer arrived, so there is no status to act on.
            QVERIFY(!dynamic_cast<const CloudRefusal *>(&e));
        }
    }
};

QTEST_GUILESS_MAIN(CloudClientTest)
#include "test_cloud_client.moc"
