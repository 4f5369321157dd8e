// CloudClient against the cloud simulator: the URL rule, the token gate and every answer rule.
#include "bridge/cloud_client.h"
#include "core/config_store.h"
#include "core/errors.h"
#include "tests/support/child_run.h"
#include "tests/support/json_compare.h"
#include "tests/support/test_main.h"
#include "tools/cloud-simulator/cloud_simulator.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <mutex>

using namespace movra;
// Runs CloudClient and the lower-level cloud_post against loopback HTTP servers and checks what
// goes out and how each answer is turned into a result or an exception. Cases about URLs, tokens
// and answers use one shared CloudSimulator, often with a scripted reply queued before the post;
// cases about exact bytes use a WireRecorder of their own. The simulator is started once and its
// request log, scripts and token are reset before every test function and data row, so request
// counts refer to the current row. The metatype declaration lets Json values be used as test data
// columns.
Q_DECLARE_METATYPE(movra::Json)

using movra::sim::CloudSimulator;
using movra::sim::ScriptedReply;

namespace {
// Both the simulator and server_for() take this value, so a client built with the defaults passes
// the token check. Failure messages are also searched for it, to show that an error text does not
// carry the token.
const QString kToken = QStringLiteral("org-token-42");

// Builds the server settings a CloudClient is constructed from. The suffix goes straight onto the
// simulator's address, which lets a row add trailing slashes without changing the host or port.
Json server_for(const CloudSimulator &sim, const QString &token = kToken, const QString &suffix = QString())
{
    return Json{{"url", to_std(sim.base_url() + suffix)}, {"token", to_std(token)}};
}

// A loopback HTTP server that keeps each request's bytes as they came, header order included
// (the simulator keeps headers by name), and answers every one with a success envelope. It
// serves on a thread of its own, since the client blocks the thread that posts.
class WireRecorder : public QThread {
public:
    // Returns once the server thread has published a port, so base() is usable straight after
    // construction. The predicate also covers the case where run() sets the port before this wait
    // begins, when the notification alone would be missed.
    WireRecorder()
    {
        start();
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return port_ != 0; });
    }
    // Ends the event loop and joins the thread before the members go away. The server lives on the
    // stack of run() and its handlers use mutex_ and requests_, so the thread has to be finished
    // first.
    ~WireRecorder() override
    {
        quit();
        wait();
    }
    // Reads port_ without the lock: it is written once, and the constructor does not return until
    // that write has been seen.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    // Hands back a copy taken under the lock, because the server thread may append while the test
    // thread reads.
    QList<QByteArray> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

protected:
    // The server is created here rather than as a member so that it and its sockets belong to this
    // thread, and their signals are delivered by the event loop started at the end.
    void run() override
    {
        QTcpServer server;
        // Port 0 lets the system pick a free port, so recorders do not collide with each other or
        // with other programs.
        const bool listening = server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this, &server] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // One buffer per connection, since a request can arrive split over several
                // readyRead signals. It is shared by the two handlers below and freed when the
                // socket disconnects.
                auto *seen = new QByteArray;
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, seen] {
                    delete seen;
                    // Deletion is deferred because this handler runs inside a signal of the same
                    // socket.
                    socket->deleteLater();
                });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, seen] {
                    seen->append(socket->readAll());
                    // Until the blank line that ends the headers has arrived, the body length is
                    // unknown; the bytes stay in the buffer for the next signal.
                    const int end = seen->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // Stays 0 when there is no Content-Length header, so such a request counts as
                    // complete at the end of its headers. The 15 skips the text "content-length:",
                    // and trimming removes the carriage return left by splitting on the line feed
                    // alone.
                    qint64 length = 0;
                    for (const QByteArray &line : seen->left(end).split('\n'))
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    // The 4 is the size of the blank-line separator. With the headers ending at
                    // offset 100 and a body of 20 bytes, the request is complete at 124 bytes;
                    // with fewer, the handler waits for more.
                    if (seen->size() < end + 4 + length)
                        return;
                    {
                        // Recorded before the answer is written, so once a post has returned, its
                        // request is already visible through requests().
                        std::lock_guard<std::mutex> lock(mutex_);
                        requests_.append(seen->left(int(end + 4 + length)));
                    }
                    seen->clear();
                    const QByteArray body = R"({"status":"success","time":"2024-03-01 08:30:00"})";
                    // The answer announces that the connection closes, and the disconnect below
                    // takes effect after the pending bytes are written. The next request therefore
                    // comes on a new connection with an empty buffer.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                  "Content-Length: "
                                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A failed listen still publishes a nonzero port. Leaving it 0 would block the
            // constructor forever; with 1, the wait ends and the test goes on to fail at its post.
            port_ = listening ? server.serverPort() : quint16(1);
        }
        ready_.notify_all();
        // Connections are handled from here on. One that arrives between listen() and this call
        // waits in the system's queue.
        exec();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    quint16 port_ = 0;
    QList<QByteArray> requests_;
};

// The request line, the headers the program sets (in the order they went out) and the body.
QStringList wire_form(const QByteArray &request)
{
    const int end = request.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = request.left(end).split('\n');
    QStringList form{QString::fromUtf8(lines.value(0).trimmed())};
    for (const QByteArray &line : lines.mid(1)) {
        // Lowercased for matching only. The line is added with its original spelling, so a change
        // in header case shows up in the comparison as well as a change in order.
        const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
        // Headers outside this set, such as Host with its varying port, are left out to keep the
        // expected lists fixed. An Expect header is kept although no row lists one, so a client
        // that sent it would fail the comparison.
        if (name == "token" || name == "accept" || name == "content-type" || name == "expect")
            form << QString::fromUtf8(line.trimmed());
    }
    form << QString::fromUtf8(request.mid(end + 4));
    return form;
}
} // namespace

// Each slot with a matching _data function runs once per row. The simulator outlives all of them,
// so a slot that changes its state relies on init() to restore it for the next.
class CloudClientTest : public QObject {
    Q_OBJECT
    CloudSimulator sim{kToken};

private slots:
    void initTestCase() { sim.start(); }
    // QTest calls this before every row, not just every function. Without it, a count of exactly 1
    // or 0 would include requests from earlier rows, and an unused scripted reply could answer the
    // wrong test.
    void init()
    {
        sim.clear_requests();
        sim.clear_scripts();
        sim.set_token(kToken);
    }

    void success_envelope_is_returned_whole()
    {
        // Gives the simulator a known time for this serial, so the check on "time" shows that
        // members beyond the status reach the caller.
        sim.set_time("SN9", "2024-03-01 08:30:00");
        const CloudClient client(server_for(sim));
        const Json answer = client.post("getTime", Json{{"serial", "SN9"}});
        QCOMPARE(json_text(answer, "status"), QStringLiteral("success"));
        QCOMPARE(json_text(answer, "time"), QStringLiteral("2024-03-01 08:30:00"));

        // value(0) gives an empty record when nothing was received, so the comparisons below fail
        // normally instead of reading past the end of the list.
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
        // The column holds Json rather than text so that the last row can pass a number where a
        // string belongs.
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
            // The constructor itself has to refuse the address; no post is made. An exception of
            // another type is not caught below and fails the row too.
            CloudClient client(Json{{"url", url}, {"token", "t"}});
            QFAIL("accepted");
        } catch (const ValidationError &e) {
            QCOMPARE(e.message(), QStringLiteral("آدرس سرور باید یک URL معتبر HTTP/HTTPS باشد"));
        }
    }

    void missing_url_means_the_default()
    {
        const CloudClient client(Json{{"token", "t"}});
        // The default goes through base_url_form() before the comparison because base() reports
        // the address in that form, not as it was configured.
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
        // The real simulator address is filled in for every row, so a request count of 0 means
        // nothing was sent, not that it went elsewhere.
        server["url"] = to_std(sim.base_url());
        // Built outside the try block: a blank token must not stop the client from being
        // constructed, and the refusal is expected from post().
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
        QTest::addColumn<QString>("message"); // exact, or empty to check `contains`
        QTest::addColumn<QString>("contains");
        QTest::addColumn<int>("refusal"); // status carried by a CloudRefusal; 0: not one
        QTest::addColumn<bool>("api_answer");

        // An entry in errors may be a list of texts or a single text. Here two from first_name and
        // one from serial become three details after the dash, separated by the Persian semicolon.
        QTest::newRow("422 with details")
            << 422
            << QByteArray(
                   R"({"message":"داده نامعتبر","errors":{"first_name":["نام لازم است","نام کوتاه است"],"serial":"سریال لازم است"}})")
            << 0 << false << QStringLiteral("HTTP 422: داده نامعتبر — نام لازم است؛ نام کوتاه است؛ سریال لازم است")
            << QString() << 422 << true;
        // Details that are not strings are expected as their JSON text, so the number 5 and the
        // object both appear in the message instead of being dropped.
        QTest::newRow("error detail that is not text")
            << 422 << QByteArray(R"({"message":"m","errors":{"n":[5,{"a":1}]}})") << 0 << false
            << QStringLiteral(R"(HTTP 422: m — 5؛ {"a":1})") << QString() << 422 << true;
        QTest::newRow("no message and no errors") << 400 << QByteArray(R"({"status":"error"})") << 0 << false
                                                  << QStringLiteral("HTTP 400: خطای سرور") << QString() << 400 << true;
        QTest::newRow("empty errors") << 403 << QByteArray(R"({"message":"دسترسی ندارید","errors":{}})") << 0 << false
                                      << QStringLiteral("HTTP 403: دسترسی ندارید") << QString() << 403 << true;
        // A body that is not JSON still yields a refusal carrying status 500, but api_answer is
        // false, which tells it apart from an error the API itself worded.
        QTest::newRow("500 html page") << 500 << QByteArray("<html><body><h1>Server Error</h1></body></html>") << 0
                                       << false << QString() << QStringLiteral("500") << 500 << false;
        QTest::newRow("errors not an object") << 422 << QByteArray(R"({"message":"m","errors":["a","b"]})") << 0
                                              << false << QString() << QStringLiteral("422") << 422 << false;
        QTest::newRow("error body an array") << 502 << QByteArray(R"(["bad gateway"])") << 0 << false << QString()
                                             << QStringLiteral("502") << 502 << false;
        // The body reports success, yet the caller demands 200, so this fails as an operational
        // error. It is not a CloudRefusal, hence the 0 in the refusal column.
        QTest::newRow("201 where 200 is required")
            << 201 << QByteArray(R"({"status":"success","already_exists":false})") << 200 << false
            << QStringLiteral("HTTP 201: تأیید نهایی ثبت از سرور دریافت نشد") << QString() << 0 << false;
        // The array holds a valid success object, but the envelope must be an object itself, so
        // the answer is still invalid.
        QTest::newRow("200 json array") << 200 << QByteArray(R"([{"status":"success"}])") << 0 << false
                                        << QStringLiteral("پاسخ نامعتبر سرور") << QString() << 0 << false;
        QTest::newRow("200 status not success with message")
            << 200 << QByteArray(R"({"status":"failed","message":"دستگاه ثبت نشده است"})") << 0 << false
            << QStringLiteral("دستگاه ثبت نشده است") << QString() << 0 << false;
        QTest::newRow("200 without status or message")
            << 200 << QByteArray(R"({"users":[]})") << 0 << false << QStringLiteral("پاسخ نامعتبر سرور") << QString()
            << 0 << false;
        // The line breaks are JSON escapes in the body and turn into real ones only after parsing.
        // The expected "line line" shows them replaced by spaces, and the checks in answer_rules()
        // hold the result to cloud_message_limit.
        QTest::newRow("422 message of 100000 characters on many lines")
            << 422
            << QByteArray(R"({"message":")") + QByteArray("line\\n").repeated(12500)
                   + QByteArray(R"(","errors":{"a":["x"]}})")
            << 0 << false << QString() << QStringLiteral("HTTP 422: line line") << 422 << true;
        // The one row here that must end in a ValidationError: the status was fine, but the body
        // could not be parsed.
        QTest::newRow("200 not json") << 200 << QByteArray("OK") << 0 << true << QString() << QStringLiteral("JSON")
                                      << 0 << false;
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
            // Together the two lines require each failure to be exactly one of the two kinds,
            // since callers can tell them apart by type.
            QCOMPARE(dynamic_cast<const ValidationError *>(&e) != nullptr, validation);
            QCOMPARE(dynamic_cast<const OperationalError *>(&e) != nullptr, !validation);
            if (!message.isEmpty())
                QCOMPARE(e.message(), message);
            else
                QVERIFY2(e.message().contains(contains), qPrintable(e.message()));
            // The generic server error text may appear only in the status 400 row, the one error
            // answer whose readable object has neither a message nor errors. Elsewhere it would
            // mean that a more specific reason was lost.
            QVERIFY(!e.message().contains(QStringLiteral("خطای سرور")) || status == 400);
            QVERIFY(e.message().size() <= cloud_message_limit && !e.message().contains(QLatin1Char('\n')));
            QVERIFY(!e.message().contains(kToken));
            const auto *r = dynamic_cast<const CloudRefusal *>(&e);
            // A failure that is not a CloudRefusal gives a null pointer and is compared as 0,
            // matching the refusal column.
            QCOMPARE(r ? int(r->status()) : 0, refusal);
            QCOMPARE(r && r->api_answer(), api_answer);
        }
        // Exactly one request shows that a failed post is not repeated on its own.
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
        // Builds 100000 nested arrays around one string, giving a body of over 200000 bytes once
        // it is wrapped in an envelope.
        const QByteArray deep = QByteArray(depth, '[') + "\"x\"" + QByteArray(depth, ']');
        QTest::newRow("422 errors nested 100000 deep")
            << 422 << QByteArray(R"({"message":"m","errors":{"a":)") + deep + "}}" << false << QStringLiteral("422");
        QTest::newRow("422 message nested 100000 deep")
            << 422 << QByteArray(R"({"message":)") + deep + R"(,"errors":{}})" << false << QStringLiteral("422");
        // With status 200 the nesting itself is the failure, so the message names the limit of 64
        // levels. In the two 422 rows the status is what has to be reported.
        QTest::newRow("200 envelope with a member nested 100000 deep")
            << 200 << QByteArray(R"({"status":"success","users":)") + deep + "}" << true << QStringLiteral("64 سطح");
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
            // Keeps the huge body from being echoed in the message.
            QVERIFY(e.message().size() < 400);
        }
    }

    void expected_status_met_returns_the_envelope()
    {
        const CloudClient client(server_for(sim));
        const Json person = {{"first_name", "a"},
                             {"last_name", "b"},
                             {"personnel_code", "77"},
                             {"password", "x"},
                             {"password_confirmation", "x"},
                             {"serial", "S"}};
        // Passing 200 here is the counterpart of the 201 row in answer_rules_data(): when the
        // required status is met, the envelope comes back as usual.
        JSON_COMPARE(client.post("importPerson", person, 200).at("already_exists"), Json(false));
    }

    void wrong_token_reports_the_server_message()
    {
        // The token is wrong but not blank, so the client does send it and the refusal comes from
        // the simulator as a 401.
        const CloudClient client(server_for(sim, QStringLiteral("wrong")));
        try {
            client.post("getUsers", Json{{"serial", "S"}});
            QFAIL("no failure");
        } catch (const CloudRefusal &e) {
            QCOMPARE(e.message(), QStringLiteral("HTTP 401: توکن نامعتبر است"));
            QCOMPARE(e.status(), 401L);
        }
    }

    // The client's requests, the sync's attendance upload and the clock step's time request take
    // one path and differ only in their route: these are the bytes each sends.
    void each_route_sends_its_own_wire_form_data()
    {
        // The number picks the branch of the switch in the test: 0 for the client, 1 for the
        // attendance upload, and any other value for the clock request.
        QTest::addColumn<int>("route");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("client") << 0
                                << QStringList{"POST /api/v2/devices/sendInformation HTTP/1.1", "token: T-1",
                                               "Accept: application/json", "Content-Type: application/json",
                                               R"({"serial":"S 1","information":{"name":"در"}})"};
        QTest::newRow("attendance upload")
            << 1
            << QStringList{"POST /api/v2/devices/sendAtt HTTP/1.1", "token: T-1", "Content-Type: application/json",
                           "Accept: application/json", R"({"data":{"7":[]}})"};
        // The form body keeps its fields in the order given, and the space in "S 1" goes out as
        // %20 rather than as a plus sign.
        QTest::newRow("clock step") << 2
                                    << QStringList{"POST /api/v2/devices/getTime HTTP/1.1",
                                                   "Accept: */*", // the HTTP client's own default
                                                   "token: T-1", "Content-Type: application/x-www-form-urlencoded",
                                                   "ip=10.0.0.5&port=4370&connect_key=0&serial=S%201"};
    }
    void each_route_sends_its_own_wire_form()
    {
        QFETCH(int, route);
        QFETCH(QStringList, expected);
        // A new recorder for each row, so the single request expected below can only be the one
        // this row sent.
        WireRecorder wire;
        const QString token = QStringLiteral("T-1");
        switch (route) {
        case 0:
            // This route and the upload get a base address ending in a slash, while the expected
            // request lines have no doubled slash. The clock route gets its address without one.
            CloudClient(Json{{"url", to_std(wire.base() + "/")}, {"token", to_std(token)}})
                .post("sendInformation", Json{{"serial", "S 1"}, {"information", {{"name", "در"}}}});
            break;
        case 1:
            QCOMPARE(cloud_post(CloudRoute::attendance_upload(wire.base() + "/", 5, 5), "sendAtt", token,
                                QByteArray(R"({"data":{"7":[]}})"))
                         .status,
                     200L);
            break;
        default:
            QCOMPARE(
                cloud_post(CloudRoute::clock_time(wire.base(), 5, 5), "getTime", token,
                           FormFields{{"ip", "10.0.0.5"}, {"port", "4370"}, {"connect_key", "0"}, {"serial", "S 1"}})
                    .status,
                200L);
        }
        const QList<QByteArray> requests = wire.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(wire_form(requests[0]), expected);
    }

    // The client counts a blank token as none; the upload and the clock step send the token as
    // stored and refuse only a configuration without one.
    void token_rule_is_the_route_s()
    {
        WireRecorder wire;
        const QString blank = QStringLiteral("   ");
        // Runs a call and returns the text of its ValidationError, or an empty string if it went
        // through. Other exceptions pass out and fail the test.
        const auto refusal = [](const std::function<void()> &call) {
            try {
                call();
            } catch (const ValidationError &e) {
                return e.message();
            }
            return QString();
        };
        const QString none = QStringLiteral("توکن سرور تنظیم نشده است");
        QCOMPARE(refusal([&] { cloud_post(CloudRoute::client(wire.base()), "getUsers", blank, Json::object()); }),
                 none);
        QCOMPARE(refusal([&] {
                     cloud_post(CloudRoute::attendance_upload(wire.base()), "sendAtt", std::nullopt, QByteArray("{}"));
                 }),
                 none);
        QCOMPARE(
            refusal([&] { cloud_post(CloudRoute::clock_time(wire.base()), "getTime", std::nullopt, FormFields{}); }),
            none);
        // Checked before the two accepted calls, because it shows that none of the three refusals
        // above reached the network. The final count of 2 then belongs to the accepted calls
        // alone.
        QVERIFY(wire.requests().isEmpty());
        QCOMPARE(
            cloud_post(CloudRoute::attendance_upload(wire.base(), 5, 5), "sendAtt", blank, QByteArray("{}")).status,
            200L);
        QCOMPARE(cloud_post(CloudRoute::clock_time(wire.base(), 5, 5), "getTime", blank, FormFields{}).status, 200L);
        QCOMPARE(wire.requests().size(), 2);
    }

    void transport_failures_are_operational()
    {
        // Listening and closing again yields a port that was free a moment ago and now has no
        // listener, so the connection is refused without relying on a fixed port number.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        const CloudClient refused(
            Json{{"url", QStringLiteral("http://127.0.0.1:%1").arg(port).toStdString()}, {"token", to_std(kToken)}}, 2,
            2);
        QVERIFY_EXCEPTION_THROWN(refused.post("getUsers", Json::object()), OperationalError);

        ScriptedReply stall;
        // The reply is held back for 3000 ms, longer than the slow client below is expected to
        // wait, so the post must end in a timeout rather than an answer.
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

MOVRA_TEST_GUILESS_MAIN(CloudClientTest)
#include "test_cloud_client.moc"
