// The HTTP client against the cloud simulator on loopback.
#include "core/errors.h"
#include "core/http_client.h"
#include "tests/support/json_compare.h"
#include "tests/support/test_main.h"
#include "tools/cloud-simulator/cloud_simulator.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <atomic>
#include <chrono>
#include <httplib.h>
#include <thread>
#include <vector>
#include <zlib.h>

using namespace movra;
using movra::sim::CloudSimulator;
using movra::sim::ScriptedReply;

namespace {
// Sends blocking HTTP posts to servers on loopback and checks what comes back, how long it takes
// and which exception is raised. The simulator handles ordinary and scripted answers,
// HostileServer the endless or huge ones, and TlsServer a certificate the client must not accept.
// One simulator serves the whole run, and its request log and scripts are emptied before a test,
// so request counts belong to that test. An HTTP status such as 401 or 500 is a normal result,
// transport failures surface as OperationalError, and unusable input or JSON as ValidationError.
// The token ends in a non-ASCII letter, which has to survive the trip in a header.
const QString kToken = QStringLiteral("s3cr3t-token-Ω");

QString url_of(const CloudSimulator &sim, const char *action)
{
    return sim.base_url() + QStringLiteral("/api/v2/devices/") + QLatin1String(action);
}

// A loopback server for answers the cloud simulator does not give. Its answers are sent as
// octet streams, which the server library never compresses on its own.
class HostileServer {
public:
    // Polled by a trickling answer, so that the destructor does not have to wait for the rest of
    // its 30 seconds.
    std::atomic<bool> stopping{false};
    // Counts requests as they arrive, before the handler runs. Tests use it to tell that a request
    // has reached the server, or that one did not.
    std::atomic<int> answering{0};

    explicit HostileServer(httplib::Server::Handler handler)
    {
        // A slow loopback (Wine, a loaded machine) must not end a large answer from this side:
        // the client is the one that has to stop reading.
        server.set_write_timeout(120, 0);
        server.Post(R"(/.*)", [this, handler](const httplib::Request &req, httplib::Response &res) {
            ++answering;
            handler(req, res);
        });
        // Binding here and not in the thread means that the port is known, and url() usable, as
        // soon as the constructor returns. A failed bind leaves a port that listening() reports as
        // false.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~HostileServer()
    {
        // The flag goes first: join() waits for the listening thread, which finishes once running
        // handlers have, and a trickling handler gives up early when it sees the flag.
        stopping = true;
        server.stop();
        thread.join();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/api/v2/devices/getUsers").arg(port); }
    bool listening() const { return port > 0; }

    // One byte every `every_ms` for 30 seconds, while the client reads and the server runs.
    static httplib::Server::Handler trickle(HostileServer *self, int every_ms)
    {
        return [self, every_ms](const httplib::Request &, httplib::Response &res) {
            // The counter is shared because the provider runs after this handler has returned and
            // may be copied along the way; a local variable would be gone by then.
            auto sent = std::make_shared<int>(0);
            res.set_chunked_content_provider(
                "application/octet-stream", [self, every_ms, sent](size_t, httplib::DataSink &sink) {
                    // Sleeping in slices of 20 ms lets the loop notice a stop promptly, even with
                    // a whole second between bytes.
                    for (int waited = 0; waited < every_ms && !self->stopping; waited += 20)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    // With 1000 ms between bytes the 30th call reaches 30000 and ends the answer
                    // after 29 bytes; with 500 ms it is the 60th call.
                    if (++*sent * every_ms >= 30000) {
                        sink.done();
                        return true;
                    }
                    // Returning false ends the answer, either because the server is stopping or
                    // because the write failed once the client had gone.
                    return !self->stopping && sink.write(" ", 1);
                });
        };
    }

private:
    httplib::Server server;
    std::thread thread;
    int port = -1;
};

std::string gzip(const std::string &plain)
{
    z_stream z{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer in place of
    // its own format, to match the Content-Encoding sent with it.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const uLong plain_size = plain.size(); // narrower than size_t on Windows
    // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete the
    // stream; the string is cut to the real length afterwards.
    std::string out(deflateBound(&z, plain_size), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.data()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

QString failure_of(const std::function<void()> &call)
{
    // An empty result means that the call succeeded. A failure of another type gets a prefix, so
    // it cannot match an expected message, and catching it here also keeps it from ending the
    // process when the call runs in a std::thread.
    try {
        call();
    } catch (const OperationalError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QStringLiteral("not an operational failure: ") + QString::fromLocal8Bit(e.what());
    }
    return QString();
}

QByteArray fixture(const char *name)
{
    QFile f(QStringLiteral(MOVRA_TEST_SOURCE_DIR "/fixtures/http/") + QLatin1String(name));
    // A missing fixture gives empty bytes and not an error, so the caller has to check what it
    // builds from them.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An HTTPS server on Qt's own TLS (OpenSSL on Linux, Schannel on Windows), served by the
// event loop of the thread that made it: every complete request is counted and answered.
class TlsServer : public QTcpServer {
public:
    explicit TlsServer(const QSslConfiguration &tls) : tls_(tls) {}
    // Counts requests that came through the encryption, not connections: a client that breaks off
    // during the handshake leaves it at 0.
    std::atomic<int> served{0};

protected:
    // Takes over the raw descriptor, because the default implementation would wrap it in a plain
    // QTcpSocket without TLS.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The certificate and key must be in place before startServerEncryption() begins the
        // handshake.
        socket->setSslConfiguration(tls_);
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
            // Headers may arrive in several pieces, so bytes are gathered for the socket until the
            // blank line that ends them appears. The body is not waited for.
            QByteArray &seen = pending_[socket];
            seen += socket->readAll();
            if (!seen.contains("\r\n\r\n"))
                return;
            ++served;
            const QByteArray body = R"({"status":"success"})";
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->disconnectFromHost();
        });
        socket->startServerEncryption();
    }

private:
    QSslConfiguration tls_;
    QHash<QSslSocket *, QByteArray> pending_;
};
} // namespace

class HttpClientTest : public QObject {
    Q_OBJECT
    CloudSimulator sim{kToken};

private slots:
    void initTestCase() { sim.start(); }
    void init()
    {
        // This runs before a data row as well as before a plain test. A script left unused by one
        // test could otherwise answer a request of the next.
        sim.clear_requests();
        sim.clear_scripts();
    }

    void json_post_carries_body_and_headers()
    {
        // The note holds Persian text with a zero-width non-joiner, an invisible character that
        // must come through encoding and parsing unchanged.
        const Json body = {{"serial", "ABC123"}, {"note", "سلام\u200cدنیا"}};
        const HttpResponse r = http_post_json(url_of(sim, "getTime"), body,
                                              {{"token", kToken}, {"Accept", "application/json"}}, 5, 5);
        QCOMPARE(r.status, 200L);
        const auto j = r.json();
        QVERIFY(j.has_value());
        QCOMPARE(json_text(*j, "status"), QStringLiteral("success"));
        QVERIFY(!json_text(*j, "time").isEmpty());

        const auto reqs = sim.requests("getTime");
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs[0].headers.value("token"), kToken);
        QCOMPARE(reqs[0].headers.value("accept"), QStringLiteral("application/json"));
        QCOMPARE(reqs[0].content_type, QStringLiteral("application/json"));
        JSON_COMPARE(reqs[0].body, body);
        QVERIFY(reqs[0].authorised);
    }

    // Text that is already JSON goes out byte for byte, with the JSON content type, and an
    // empty text is an empty body.
    void json_text_post_sends_the_bytes_given()
    {
        // The odd spacing and the line break would vanish if the client parsed and rewrote the
        // text, so comparing raw bytes proves that it does not. The last two escapes are the UTF-8
        // form of one Arabic letter.
        const QByteArray text = "{ \"serial\" : \"S\u00e9\",\n \"note\":\"\xD8\xB3\" }";
        QCOMPARE(http_post_json_text(url_of(sim, "getTime"), text, {{"token", kToken}}, 5, 5).status, 200L);
        // The simulator answers an empty body with 400, and that comes back as a status, not as an
        // exception.
        QCOMPARE(http_post_json_text(url_of(sim, "getTime"), QByteArray(), {{"token", kToken}}, 5, 5).status, 400L);
        const auto reqs = sim.requests("getTime");
        QCOMPARE(reqs.size(), 2);
        QCOMPARE(reqs[0].raw_body, text);
        QCOMPARE(reqs[0].content_type, QStringLiteral("application/json"));
        QCOMPARE(json_text(reqs[0].body, "serial"), QStringLiteral("Sé"));
        QCOMPARE(reqs[1].raw_body, QByteArray());
    }

    void form_post_encodes_fields_in_order()
    {
        // Ties the time to a serial with a space and an ampersand. The expected time comes back
        // only if the serial arrives whole; an unescaped ampersand would cut it to "S 1".
        sim.set_time("S 1&2", "2024-03-01 08:30:00");
        const FormFields fields = {
            {"ip", "192.168.1.201"}, {"port", "4370"}, {"connect_key", "0"}, {"serial", "S 1&2"}, {"extra", "a=b+c/د"}};
        const HttpResponse r = http_post_form(url_of(sim, "getTime"), fields, {{"token", kToken}}, 5, 5);
        QCOMPARE(r.status, 200L);
        QCOMPARE(json_text(r.json().value(), "time"), QStringLiteral("2024-03-01 08:30:00"));

        // value(0) gives a default request when none was logged, so a missing request fails the
        // comparisons below and does not index out of range.
        const auto req = sim.requests("getTime").value(0);
        QCOMPARE(req.content_type, QStringLiteral("application/x-www-form-urlencoded"));
        // The serial's value is left out of the prefix because its space can be written as + or
        // %20; the decoded value is checked next.
        QVERIFY(req.raw_body.startsWith("ip=192.168.1.201&port=4370&connect_key=0&serial="));
        QCOMPARE(json_text(req.body, "serial"), QStringLiteral("S 1&2"));
        QCOMPARE(json_text(req.body, "extra"), QStringLiteral("a=b+c/د"));
        // Only the caller's header and the client's defaults: no JSON content type.
        QVERIFY(!req.headers.contains("accept") || req.headers.value("accept") == QStringLiteral("*/*"));
    }

    void status_and_body_are_returned_as_given_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("is_json");
        QTest::newRow("201 json") << 201 << QByteArray(R"({"status":"success"})") << true;
        QTest::newRow("422 json") << 422 << QByteArray(R"({"message":"bad","errors":{"a":["x"]}})") << true;
        QTest::newRow("500 html") << 500 << QByteArray("<html><body>Server Error</body></html>") << false;
        QTest::newRow("200 empty") << 200 << QByteArray() << false;
        // The three leading bytes are a UTF-8 byte order mark. json() has to skip them, while the
        // body comparison expects them still present in the raw bytes.
        QTest::newRow("200 bom json") << 200 << QByteArray("\xEF\xBB\xBF[1,2]") << true;
        QTest::newRow("200 truncated json") << 200 << QByteArray(R"({"status":)") << false;
    }
    void status_and_body_are_returned_as_given()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, is_json);
        ScriptedReply reply;
        reply.status = status;
        reply.body = body;
        reply.content_type = is_json ? "application/json" : "text/html";
        sim.script("sendUsers", reply);
        const HttpResponse r = http_post_json(url_of(sim, "sendUsers"), Json::object(), {{"token", kToken}}, 5, 5);
        QCOMPARE(r.status, long(status));
        QCOMPARE(r.body, body);
        // json() reports unusable text through an empty optional, and json_or_throw() reports the
        // same case as a ValidationError. Neither depends on the status: the 422 row parses like
        // the 201 row.
        QCOMPARE(r.json().has_value(), is_json);
        if (is_json) {
            JSON_COMPARE(r.json_or_throw(), *r.json());
        } else {
            QVERIFY_EXCEPTION_THROWN(r.json_or_throw(), ValidationError);
        }
    }

    void status_failure_names_the_status()
    {
        // Filled in by hand, so the wording of the failure is tested without a server or a
        // request.
        HttpResponse r;
        r.status = 503;
        r.url = "http://127.0.0.1:1/api/v2/devices/sendAtt";
        try {
            r.throw_status_failure();
            QFAIL("no failure");
        } catch (const OperationalError &e) {
            QVERIFY(e.message().contains("503"));
        }
    }

    void wrong_token_is_answered_401()
    {
        const HttpResponse r = http_post_json(url_of(sim, "getTime"), Json{{"serial", "X"}}, {{"token", "other"}}, 5,
                                              5);
        QCOMPARE(r.status, 401L);
        QVERIFY(!sim.requests("getTime").value(0).authorised);
    }

    void connect_refused_is_operational()
    {
        // A port that was free a moment ago and has nobody listening now.
        QTcpServer probe;
        // Listening without a port number lets the system pick a free one, so the test does not
        // depend on a fixed port being unused.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        const QString url = QStringLiteral("http://127.0.0.1:%1/api/v2/devices/getTime").arg(port);
        try {
            http_post_json(url, Json::object(), {{"token", kToken}}, 2, 2);
            QFAIL("no failure");
        } catch (const OperationalError &e) {
            QVERIFY(!e.message().isEmpty());
            // The token travels in a header of the failed request, and error texts may be shown or
            // logged, so it must not appear in them.
            QVERIFY(!e.message().contains(kToken));
        }
    }

    void stalled_or_dropped_answer_is_operational_without_token_data()
    {
        QTest::addColumn<int>("delay_ms");
        QTest::addColumn<bool>("drop");
        // The 4000 ms delay is far beyond the 1 second read limit passed below, so a slow machine
        // cannot turn this row into a success.
        QTest::newRow("stall past the read limit") << 4000 << false;
        QTest::newRow("connection dropped") << 0 << true;
    }
    void stalled_or_dropped_answer_is_operational_without_token()
    {
        QFETCH(int, delay_ms);
        QFETCH(bool, drop);
        ScriptedReply reply;
        reply.delay_ms = delay_ms;
        reply.drop = drop;
        reply.body = R"({"status":"success"})";
        sim.script("sendAtt", reply);
        try {
            http_post_json(url_of(sim, "sendAtt"), Json{{"data", Json::object()}}, {{"token", kToken}}, 5, 1);
            QFAIL("no failure");
        } catch (const OperationalError &e) {
            QVERIFY(!e.message().isEmpty());
            QVERIFY(!e.message().contains(kToken));
            // Looks for the ASCII part alone as well, since a wrongly encoded last letter would
            // hide a leaked token from the full comparison.
            QVERIFY(!e.message().contains("s3cr3t"));
            QVERIFY(!QString::fromUtf8(e.what()).contains("s3cr3t"));
        }
        // Exactly one request: the client must not send again by itself after a failure, when it
        // cannot know whether the server handled the first.
        QCOMPARE(sim.request_count("sendAtt"), 1);
    }

    // The read limit is the whole request's: a server that keeps sending a byte every second
    // never stalls, and is still cut off at the limit.
    void trickling_answer_ends_at_the_read_limit()
    {
        // Declared before it is filled so that the handler can refer to it: the handler reads the
        // pointer when a request arrives, and by then it is set.
        std::unique_ptr<HostileServer> server;
        server = std::make_unique<HostileServer>(
            [&](const httplib::Request &q, httplib::Response &r) { HostileServer::trickle(server.get(), 1000)(q, r); });
        QVERIFY(server->listening());
        QElapsedTimer clock;
        clock.start();
        // The limit is 3 seconds and a byte comes each second, so a limit on the gap between bytes
        // might not end this before the server does at 30 seconds.
        const QString message = failure_of([&] { http_post_json(server->url(), Json::object(), {}, 2, 3); });
        const qint64 took = clock.elapsed();
        QVERIFY2(message.startsWith(QStringLiteral("مهلت پاسخ سرور به پایان رسید")), qPrintable(message));
        // Between the limit of 3 seconds and the server's own end at 30, 10 seconds leaves room
        // for a slow machine and still proves that the client stopped.
        QVERIFY2(took < 10000, qPrintable(QString::number(took)));
    }

    // Bodies are taken up to 32 MiB after decompression; beyond that the request fails, for a
    // plain answer and for a small compressed one that inflates past the cap.
    void oversized_answer_fails_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<int>("mib");
        QTest::newRow("40 MiB plain") << QByteArray() << 40;
        QTest::newRow("gzip inflating to 200 MiB") << QByteArray("gzip") << 200;
        // The cap is inclusive: 32 x 1024 x 1024 = 33554432 bytes are accepted, and the test
        // expects that exact size back.
        QTest::newRow("gzip inflating to exactly 32 MiB is taken") << QByteArray("gzip") << 32;
    }
    void oversized_answer_fails()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(int, mib);
        // A run of one character compresses extremely well, which keeps the compressed answer tiny
        // beside what it inflates to.
        const std::string plain(size_t(mib) * 1024 * 1024, ' ');
        const std::string body = encoding.isEmpty() ? plain : gzip(plain);
        if (!encoding.isEmpty())
            QVERIFY(body.size() < plain.size() / 500); // small on the wire
        // The handler holds references to body and encoding. Both are declared before the server,
        // so they are still alive when its destructor waits for the handlers.
        HostileServer server([&](const httplib::Request &, httplib::Response &res) {
            if (!encoding.isEmpty())
                res.set_header("Content-Encoding", encoding.constData());
            res.set_content(body, "application/octet-stream");
        });
        QVERIFY(server.listening());
        HttpResponse answer;
        // A read limit of 60 seconds keeps the time limit out of the way, so that the size alone
        // decides the outcome.
        const QString message = failure_of([&] { answer = http_post_json(server.url(), Json::object(), {}, 5, 60); });
        if (mib <= 32) {
            QVERIFY2(message.isEmpty(), qPrintable(message));
            QCOMPARE(answer.body.size(), mib * 1024 * 1024);
        } else {
            QCOMPARE(message, QStringLiteral("پاسخ سرور بیش از اندازهٔ مجاز (32 مگابایت) است؛ دریافت آن متوقف شد"));
        }
    }

    // A quit ends a request in flight within a few seconds, whatever its own limit; its grace is
    // one budget for the whole quit, so a request started once it is spent fails before it is sent.
    void quit_interrupts_requests_in_flight()
    {
        std::unique_ptr<HostileServer> server;
        server = std::make_unique<HostileServer>(
            [&](const httplib::Request &q, httplib::Response &r) { HostileServer::trickle(server.get(), 500)(q, r); });
        QVERIFY(server->listening());
        QString in_flight;
        std::atomic<bool> done{false};
        std::thread request([&] {
            // With a limit of 300 seconds the read limit cannot be what ends this request, so an
            // early end has to come from the interrupt.
            in_flight = failure_of([&] { http_post_json(server->url(), Json::object(), {}, 5, 300); });
            done = true;
        });
        // Waits until the server has the request. Interrupting sooner could stop it before it was
        // sent, and the in-flight case would go untested.
        QTRY_COMPARE_WITH_TIMEOUT(server->answering.load(), 1, 30000);
        QElapsedTimer clock;
        clock.start();
        interrupt_http_requests();
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
        const qint64 ended_after = clock.elapsed();
        // Joining first makes in_flight complete and readable from this thread.
        request.join();
        // Starts after the first request has used up the grace, so it has to fail at once; the
        // counter check below shows that it was not sent.
        const QString later = failure_of([&] { http_post_json(server->url(), Json::object(), {}, 5, 300); });
        const qint64 later_took = clock.elapsed() - ended_after;
        // The interrupt affects the whole process. It is lifted before the comparisons because a
        // failing one returns from the test at once, and later tests would then find their
        // requests refused.
        resume_http_requests();
        const QString quit = QStringLiteral("درخواست به سرور متوقف شد: برنامه در حال بسته شدن است");
        QCOMPARE(in_flight, quit);
        QCOMPARE(later, quit);
        // The 3000 ms on top of the grace allow for the client noticing the stop and for thread
        // scheduling.
        QVERIFY2(ended_after < http_quit_grace_ms + 3000, qPrintable(QString::number(ended_after)));
        QVERIFY2(later_took < 1000, qPrintable(QString::number(later_took)));
        QCOMPARE(server->answering.load(), 1); // the later one never reached the server
        // After the resume a quick answer is taken as before.
        QCOMPARE(http_post_json(url_of(sim, "getTime"), Json{{"serial", "X"}}, {{"token", kToken}}, 5, 5).status, 200L);
    }

    void delayed_answer_within_read_limit_succeeds()
    {
        ScriptedReply reply;
        // The answer comes after 1.5 seconds with a read limit of 3, the counterpart to the
        // stalled row above: slow but within the limit is no failure.
        reply.delay_ms = 1500;
        reply.body = R"({"status":"success"})";
        sim.script("sendAtt", reply);
        const HttpResponse r = http_post_json(url_of(sim, "sendAtt"), Json::object(), {{"token", kToken}}, 5, 3);
        QCOMPARE(r.status, 200L);
    }

    void header_with_line_break_is_refused_before_sending()
    {
        try {
            // Sent as it stands, the line break would end the token header and turn the rest into
            // a second header, X-Evil.
            http_post_json(url_of(sim, "getTime"), Json::object(), {{"token", "abc\r\nX-Evil: 1"}}, 5, 5);
            QFAIL("no failure");
        } catch (const ValidationError &e) {
            // The refused value may be a real token, so the message must not repeat it.
            QVERIFY(!e.message().contains("abc"));
        }
        QCOMPARE(sim.request_count(), 0);
    }

    void untrusted_certificate_is_refused()
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(fixture("selfsigned-cert.pem")));
        tls.setPrivateKey(QSslKey(fixture("selfsigned-key.pem"), QSsl::Rsa));
        // Catches a missing or unreadable fixture here, because a handshake without a certificate
        // would fail as well and look like the refusal under test.
        QVERIFY(!tls.localCertificate().isNull() && !tls.privateKey().isNull());
        TlsServer server(tls);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString url = QStringLiteral("https://127.0.0.1:%1/api/v2/devices/getTime").arg(server.serverPort());
        // The client blocks, so it runs beside the event loop that serves the handshake.
        std::atomic<bool> done{false};
        // A plain bool is enough, as is the plain string: the client thread writes both before it
        // sets done, and they are read after done has been seen as true.
        bool refused = false;
        QString message;
        std::thread client([&] {
            try {
                http_post_json(url, Json::object(), {{"token", kToken}}, 5, 5);
            } catch (const OperationalError &e) {
                refused = true;
                message = e.message();
            }
            done = true;
        });
        // The checks below return from the function when they fail, and destroying a std::thread
        // that was not joined ends the process. The destructor joins on those paths too.
        struct Joiner {
            std::thread &t;
            ~Joiner() { t.join(); }
        } joiner{client};
        // Waiting this way keeps processing events, which the TLS server needs to accept the
        // connection and answer the handshake. A plain join() here would leave the client talking
        // to a server that does not respond.
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
        QVERIFY(refused);
        QVERIFY(!message.contains(kToken));
        // No request got through the encryption, so the token in its header was not handed over
        // either.
        QCOMPARE(server.served.load(), 0);
    }

    void other_schemes_are_refused()
    {
        // The path is a file that exists on common Unix systems, so a client that followed the
        // scheme would succeed there and the test would notice.
        QVERIFY_EXCEPTION_THROWN(http_post_json("file:///etc/passwd", Json::object(), {}, 2, 2), OperationalError);
    }

    void concurrent_posts_from_many_threads()
    {
        constexpr int threads = 8, each = 10;
        std::atomic<int> ok{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int i = 0; i < each; ++i) {
                    // An exception leaving the thread function would end the process. Here it just
                    // leaves ok short of 8 x 10 = 80, which the comparison below reports.
                    try {
                        const Json body = {{"serial", "T" + std::to_string(t)}, {"information", {{"i", i}}}};
                        if (http_post_json(url_of(sim, "sendInformation"), body, {{"token", kToken}}, 5, 5).status
                            == 200)
                            ++ok;
                    } catch (...) {
                    }
                }
            });
        for (auto &th : pool)
            th.join();
        QCOMPARE(ok.load(), threads * each);
        QCOMPARE(sim.request_count("sendInformation"), threads * each);
        // A thread sends its posts one after another, so the last one, with i = 9, is what the
        // simulator must hold for T3, untouched by the other serials. The extra parentheses keep
        // the macro from splitting its argument at the comma inside the braces.
        JSON_COMPARE(sim.information("T3"), (Json{{"i", each - 1}}));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included after it.
MOVRA_TEST_GUILESS_MAIN(HttpClientTest)
#include "test_http_client.moc"
