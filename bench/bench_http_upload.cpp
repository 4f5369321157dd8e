// The upload path: a 3 MB JSON body built once and POSTed through the program's HTTP client to a
// bare sink on loopback (it reads the request and answers 200), against the same bytes written over
// a raw loopback socket to a sink that only counts them. The last line is one JSON object with the
// figures.
//
//     bench_http_upload [megabytes]
#include "bench/bench_support.h"
#include "core/errors.h"
#include "core/http_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

using namespace movra;
using bench::median;
using bench::peak_mb;

namespace {

// A sink on its own thread. In HTTP mode it reads the headers, then Content-Length bytes, and
// answers 200; in raw mode it reads `raw_size` bytes and answers one byte. Nothing is kept.
class Sink {
public:
    // Returns only once serve() has published its port, so port() can be used right after
    // construction. The thread starts in the body, after all members, including those declared
    // below thread_, have been initialised.
    Sink(bool http, qint64 raw_size) : http_(http), raw_size_(raw_size)
    {
        thread_ = QThread::create([this] { serve(); });
        thread_->start();
        while (port_ == 0)
            QThread::msleep(1);
    }
    // An idle serve() notices the flag within its 50 ms accept wait; a connection being served is
    // finished first. The thread must end before it is deleted, since it uses this object's
    // members.
    ~Sink()
    {
        stop_ = true;
        thread_->wait();
        delete thread_;
    }
    quint16 port() const { return port_; }

private:
    // Runs on the sink's thread and creates the server there, because Qt sockets belong to the
    // thread that makes them. There is no event loop: the blocking waitFor calls drive all I/O,
    // one connection at a time.
    void serve()
    {
        QTcpServer server;
        // Port 0 lets the system pick a free port, so the two sinks cannot collide.
        server.listen(QHostAddress::LocalHost, 0);
        port_ = server.serverPort();
        static char scratch[1 << 16];
        while (!stop_) {
            if (!server.waitForNewConnection(50))
                continue;
            std::unique_ptr<QTcpSocket> s(server.nextPendingConnection());
            qint64 left = raw_size_;
            if (http_) {
                QByteArray head;
                // Reads come in blocks of up to 4,096 bytes, so the last one may also hold the
                // start of the body.
                while (!head.contains("\r\n\r\n") && s->waitForReadyRead(5000))
                    head += s->read(4096);
                const int end = head.indexOf("\r\n\r\n") + 4;
                left = 0;
                // Header names are case-insensitive, hence the lowering; 15 is the length of
                // "content-length:", and trimming drops the trailing carriage return.
                for (const QByteArray &line : head.left(end).split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        left = line.mid(15).trimmed().toLongLong();
                // Body bytes that arrived with the headers are already consumed. With end = 184
                // and a 4,096-byte head, 3,912 of them are taken off the count; otherwise the loop
                // below would wait for bytes that never come.
                left -= head.size() - end;
            }
            // Buffered bytes are checked before waiting, because waitForReadyRead waits for new
            // data and could time out with the rest already here.
            while (left > 0 && (s->bytesAvailable() > 0 || s->waitForReadyRead(5000)))
                left -= s->read(scratch, qMin<qint64>(left, sizeof scratch));
            s->write(http_ ? QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
                           : QByteArray("k"));
            s->flush();
            s->waitForBytesWritten(5000);
            s->disconnectFromHost();
            // The disconnect may already have completed, and waiting on an unconnected socket is
            // an error in Qt.
            if (s->state() != QAbstractSocket::UnconnectedState)
                s->waitForDisconnected(1000);
        }
    }

    bool http_;
    qint64 raw_size_;
    QThread *thread_ = nullptr;
    // Written by the sink's thread and polled by the constructor; 0 means not listening yet.
    std::atomic<quint16> port_{0};
    std::atomic<bool> stop_{false};
};

// A body like the sync upload's: records of punches grouped by personnel code.
QByteArray make_body(int megabytes)
{
    QByteArray body("{\"data\":{");
    const QByteArray record = "{\"user_id\":\"1001\",\"timestamp\":\"2024-03-15 08:01:00\",\"status\":1,\"punch\":0,"
                              "\"device_ip\":\"127.0.0.1\",\"device_name\":\"bench\",\"serial_number\":\"SIM0001\"}";
    body.reserve(megabytes * 1024 * 1024 + 4096);
    // The size is tested only between groups of 100 records, so the body overshoots the request by
    // less than 15 KB. For 3 MB the loop makes 216 groups.
    for (int code = 1; body.size() < megabytes * 1024 * 1024; ++code) {
        body += (code > 1 ? ",\"" : "\"") + QByteArray::number(code) + "\":[";
        for (int i = 0; i < 100; ++i)
            body += (i ? "," : "") + record;
        body += "]";
    }
    body += "}}";
    return body;
}

} // namespace

// Both paths send the same `body` to sinks on the same machine, so the ratio of their medians
// shows what the HTTP client adds over plain TCP. Any failed round ends the run with exit code 1
// and no figures line.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Text that is not a number parses as 0 and is raised to 1 MB.
    const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QByteArray body = make_body(megabytes);
    std::printf("bench_http_upload: %lld bytes of JSON, built once, 1 warm-up and 5 timed rounds each\n",
                static_cast<long long>(body.size()));

    Sink http(true, 0);
    // A raw stream has no length header, so this sink must be told the exact size that the lambda
    // `socket` sends.
    Sink raw(false, body.size());
    const QString url = QStringLiteral("http://127.0.0.1:%1/api/v2/devices/sendAtt").arg(http.port());
    const HttpHeaders headers{{QStringLiteral("token"), QStringLiteral("bench")},
                              {QStringLiteral("Accept"), QStringLiteral("application/json")}};

    auto post = [&]() -> bool { return http_post_json_text(url, body, headers, 10, 60).status == 200; };
    // Opens a new connection per call, so connecting is part of the timed figure. It ends only on
    // the sink's answer byte, which means the whole body was read, not merely queued locally.
    auto socket = [&]() -> bool {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, raw.port());
        if (!s.waitForConnected(5000))
            return false;
        s.write(body);
        // write() only queues the data; without a running event loop, these waits are what send
        // it.
        while (s.bytesToWrite() > 0)
            if (!s.waitForBytesWritten(5000))
                return false;
        if (!s.waitForReadyRead(5000))
            return false;
        return s.readAll() == "k";
    };

    std::vector<double> post_ms, raw_ms;
    try {
        // The untimed warm-up, which also proves that both sinks answer.
        if (!post() || !socket()) {
            std::fprintf(stderr, "a sink did not answer\n");
            return 1;
        }
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer t;
            t.start();
            if (!post())
                return 1;
            post_ms.push_back(t.nsecsElapsed() / 1e6);
            t.restart();
            if (!socket())
                return 1;
            raw_ms.push_back(t.nsecsElapsed() / 1e6);
            std::printf("run %d: POST %.2f ms, raw socket %.2f ms\n", run + 1, post_ms.back(), raw_ms.back());
        }
    } catch (const Failure &e) {
        std::fprintf(stderr, "%s\n", e.message().toUtf8().constData());
        return 1;
    }
    // With five rounds the median is the third smallest, so one slow round does not shift it.
    // Medians of 6 ms and 4 ms would print as 1.50 x.
    const double p = median(post_ms), r = median(raw_ms);
    std::printf("medians: POST %.2f ms, raw socket %.2f ms (%.2f x)\n", p, r, p / r);
    // The peak covers the whole process, including the body and both sink threads.
    Json figures = {{"body_bytes", body.size()},
                    {"post_ms", p},
                    {"raw_socket_ms", r},
                    {"post_over_raw", p / r},
                    {"peak_mb", peak_mb()}};
    std::printf("%s\n", figures.dump().c_str());
    return 0;
}
