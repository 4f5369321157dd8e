// Malformed and unusual answers, which no well-behaved terminal gives, against the client's reply
// path: a scripted fake terminal on loopback TCP answers each request with whatever bytes a test
// row chooses.
#include "tests/support/test_main.h"
#include "zk/zk.h"
#include "zk/zk_codec.h"

#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>

using namespace movra;
using namespace movra::zkwire;

namespace {

// Each test slot starts a ScriptedTerminal with a lambda, connects a ZK client to its port and
// checks the value returned or the OperationalError raised. The terminal's thread cuts the stream
// into packets, records each one, then writes the bytes the lambda chose for it. Lambdas therefore
// run on the terminal's thread, while the test thread reads the port, the acknowledgement count
// and the request list through atomics and a mutex. The terminal is declared before the client in
// each slot, so the client handle is destroyed first. SESSION is the session number that answers
// carry unless a test overrides it.
constexpr quint16 SESSION = 0x4A2B;

// Empty bytes mean that the terminal stays silent. Because close defaults to false, a script can
// return just {frame(...)}.
struct Answer {
    QByteArray bytes;   // raw bytes for the stream (frames or garbage)
    bool close = false; // close the connection after writing them
};

using Script = std::function<Answer(quint16 command, quint16 reply, const QByteArray &data)>;

// The argument order differs from make_packet, which takes the session before the reply number.
// Tests override the session where that header field carries something else, such as an event code
// or a sequence number.
QByteArray frame(quint16 command, quint16 reply, const QByteArray &data = QByteArray(), quint16 session = SESSION)
{
    return tcp_frame(make_packet(command, session, reply, data));
}

QByteArray le32(quint32 v)
{
    QByteArray b;
    put_u32(b, v);
    return b;
}

// Serves one TCP connection on its own thread with blocking sockets. CONNECT and EXIT are answered
// normally; every other request goes to the script.
class ScriptedTerminal : public QThread {
public:
    explicit ScriptedTerminal(Script script, bool script_connect = false)
        : script_(std::move(script)), script_connect_(script_connect)
    {
        // Starting the thread in the constructor body, after the initialisers, means run() finds
        // every member ready.
        start();
        // Blocks until the thread is listening, so port() is usable as soon as the constructor
        // returns. If listening fails, failed_ ends the wait and the port stays 0.
        while (port_ == 0 && !failed_)
            QThread::yieldCurrentThread();
    }
    ~ScriptedTerminal() override
    {
        // The flag must be set before wait(), or the join could last forever. Joining here also
        // keeps the members alive for as long as run() uses them.
        stop_ = true;
        wait();
    }
    quint16 port() const { return port_; }
    int acks() const { return acks_; }
    // Returns a copy taken under the lock, since the thread may still be appending. The list holds
    // everything the client sent, including CONNECT, EXIT and event acknowledgements.
    QList<QByteArray> requests() const
    {
        QMutexLocker lock(&mu_);
        return requests_;
    }

protected:
    void run() override
    {
        // The server and its socket are created inside run() because Qt sockets belong to the
        // thread that creates them. The accepted socket is a child of the server and is freed with
        // it.
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            failed_ = true;
            return;
        }
        port_ = server.serverPort();
        // Waits in 50 ms slices, so a test that never connects can still stop the thread promptly.
        while (!stop_ && !server.waitForNewConnection(50)) {
        }
        if (stop_)
            return;
        QTcpSocket *sock = server.nextPendingConnection();
        // TCP keeps no packet borders: one read may hold half a frame or several. The framer keeps
        // the remainder between reads.
        TcpFramer framer;
        while (!stop_ && sock->state() == QAbstractSocket::ConnectedState) {
            // waitForReadyRead can return false although bytes are already buffered, so the loop
            // skips a round only when there is nothing to read.
            if (!sock->waitForReadyRead(50) && sock->bytesAvailable() == 0)
                continue;
            framer.append(sock->readAll());
            while (auto raw = framer.next()) {
                const auto p = parse_packet(*raw);
                {
                    // Recording comes before answering, so a client that has its answer can rely
                    // on the request being in the list. The lock is released before the script
                    // runs.
                    QMutexLocker lock(&mu_);
                    requests_.append(*raw);
                }
                Answer a;
                // CONNECT and EXIT reach the script only when script_connect is true, as the
                // authentication test needs.
                if (!script_connect_ && (p->command == CMD_CONNECT || p->command == CMD_EXIT))
                    a.bytes = frame(CMD_ACK_OK, p->reply);
                else if (p->command == CMD_ACK_OK) // an event acknowledgement: no answer
                    acks_ += p->reply == 0 && p->session == SESSION ? 1 : 1000;
                else
                    a = script_(p->command, p->reply, p->data);
                sock->write(a.bytes);
                // This thread runs no event loop, so the blocking wait is what pushes the bytes
                // out.
                sock->waitForBytesWritten(1000);
                if (a.close) {
                    sock->disconnectFromHost();
                    // disconnectFromHost may already have finished, and waiting for a disconnect
                    // makes sense only while the socket is not yet unconnected.
                    if (sock->state() != QAbstractSocket::UnconnectedState)
                        sock->waitForDisconnected(1000);
                    // Parks the thread until the destructor sets stop_, so no further request is
                    // answered after the drop.
                    while (!stop_)
                        QThread::msleep(5);
                    return;
                }
            }
        }
    }

private:
    Script script_;
    bool script_connect_;
    // Guards requests_ and is mutable so that the const requests() can lock it.
    mutable QMutex mu_;
    QList<QByteArray> requests_;
    // 0 means not listening yet, or that listening failed.
    std::atomic<quint16> port_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> acks_{0};
};

// A 92-byte GET_FREE_SIZES answer with the given user and record counts.
QByteArray sizes(quint32 users, quint32 records)
{
    QByteArray b(92, '\0');
    // The counts overwrite bytes 16 to 19 and 32 to 35. Each replacement is as long as what it
    // replaces, so the answer stays 92 bytes.
    b.replace(16, 4, le32(users));
    b.replace(32, 4, le32(records));
    return b;
}

} // namespace

// QTest runs each private slot as a test and feeds malformed_answers once per row of
// malformed_answers_data. Every test builds its own terminal, so no state passes between them.
class TestZkReplies : public QObject {
    Q_OBJECT

private slots:
    // The operation picks the client call, the fault picks the terminal's answer, and the message
    // is a fragment that the error text must contain. A new fault needs a matching branch in the
    // script, or it gets that command's fallback answer.
    void malformed_answers_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("chunk shorter than announced") << "chunk"
                                                      << "short multi"
                                                      << "ناقص";
        QTest::newRow("chunk longer than announced") << "chunk"
                                                     << "long multi"
                                                     << "بیش از";
        // The script has no branch named for this fault; it reaches the last return of
        // CMD_READ_BUFFER.
        QTest::newRow("inline chunk shorter than asked") << "chunk"
                                                         << "short inline"
                                                         << "ناقص";
        QTest::newRow("chunk announcement above the request") << "chunk"
                                                              << "big announce"
                                                              << "اعلام";
        QTest::newRow("connection dropped mid-chunk") << "chunk"
                                                      << "drop"
                                                      << "قطع شد";
        QTest::newRow("absurd buffer size") << "set"
                                            << "absurd total"
                                            << "اندازه اعلام";
        QTest::newRow("envelope beyond the data") << "set"
                                                  << "bad envelope"
                                                  << "ناقص";
        QTest::newRow("announcement without size") << "set"
                                                   << "tiny announce"
                                                   << "کوتاه";
        QTest::newRow("bad stream magic") << "set"
                                          << "bad magic"
                                          << "TCP";
        QTest::newRow("absurd frame length") << "set"
                                             << "absurd frame"
                                             << "طول";
        QTest::newRow("short free sizes") << "sizes"
                                          << "short sizes"
                                          << "کوتاه";
        QTest::newRow("records that fit no layout") << "attendance"
                                                    << "odd records"
                                                    << "پشتیبانی";
        QTest::newRow("template entry past the end") << "templates"
                                                     << "bad template"
                                                     << "اثر انگشت";
        QTest::newRow("time that names no date") << "time"
                                                 << "bad time"
                                                 << "تاریخ معتبری";
        QTest::newRow("unknown command answer") << "serial"
                                                << "unknown"
                                                << "65535";
        QTest::newRow("silence") << "serial"
                                 << "silent"
                                 << "پاسخ نداد";
    }
    void malformed_answers()
    {
        QFETCH(QString, operation);
        QFETCH(QString, fault);
        QFETCH(QString, message);
        // The fault is captured by value because the lambda runs on the terminal's thread.
        ScriptedTerminal terminal([fault](quint16 command, quint16 reply, const QByteArray &data) -> Answer {
            switch (command) {
            case CMD_GET_FREE_SIZES:
                // Twelve bytes end before the user count at offset 16. Other rows get 2 users and
                // 3 records.
                return {frame(CMD_ACK_OK, reply, fault == "short sizes" ? QByteArray(12, '\0') : sizes(2, 3))};
            case CMD_READ_BUFFER: {
                // The requested size is the second 32-bit word of the request. The chunk rows ask
                // for 100 bytes, the figure used below.
                const quint32 size = u32_at(data, 4);
                // Announces 100 bytes, sends 60, then ends the transfer with ACK_OK.
                if (fault == "short multi")
                    return {frame(CMD_PREPARE_DATA, reply, le32(size) + le32(0))
                            + frame(CMD_DATA, reply, QByteArray(int(size) - 40, 'x')) + frame(CMD_ACK_OK, reply)};
                // Announces 100 bytes but sends 101.
                if (fault == "long multi")
                    return {frame(CMD_PREPARE_DATA, reply, le32(size) + le32(0))
                            + frame(CMD_DATA, reply, QByteArray(int(size) + 1, 'x'))};
                // Announces 1100 bytes for a request of 100, and no data follows.
                if (fault == "big announce")
                    return {frame(CMD_PREPARE_DATA, reply, le32(size + 1000) + le32(0))};
                // Sends 30 of the 100 announced bytes, then closes the connection.
                if (fault == "drop")
                    return {frame(CMD_PREPARE_DATA, reply, le32(size) + le32(0))
                                + frame(CMD_DATA, reply, QByteArray(30, 'x')),
                            true};
                // Sends 50 of 100 bytes directly in a CMD_DATA packet, with no announcement before
                // it.
                return {frame(CMD_DATA, reply, QByteArray(int(size) / 2, 'x'))};
            }
            case CMD_PREPARE_BUFFER:
                if (fault == "absurd total")
                    return {frame(CMD_ACK_OK, reply, QByteArray(1, '\0') + le32(0xFFFFFFFF) + le32(0) + le32(0))};
                // Two bytes cannot hold the leading byte and the 32-bit size that the answer above
                // carries.
                if (fault == "tiny announce")
                    return {frame(CMD_ACK_OK, reply, QByteArray(2, '\0'))};
                // Written without frame(), so the stream framing itself is wrong and not just a
                // packet inside it.
                if (fault == "bad magic")
                    return {QByteArray("\x13\x37\xde\xad garbage garbage", 20)};
                if (fault == "absurd frame")
                    return {QByteArray("\x50\x50\x82\x7D\xFF\xFF\xFF\x7F", 8)};
                // The length prefix matches its 50 bytes, so the fault lies in the records: 50
                // does not divide evenly among the 3 announced by sizes(2, 3).
                if (fault == "odd records")
                    return {frame(CMD_DATA, reply, le32(50) + QByteArray(50, '\0'))};
                if (fault == "bad template")
                    return {
                        // The prefix of 10 matches the bytes that follow, so the envelope is sound
                        // and the fault is in the template entry.
                        frame(CMD_DATA, reply, le32(10) + QByteArray("\x40\x00\x01\x00\x00\x01\x00\x00\x00\x00", 10))};
                // The prefix promises 255 bytes but only 10 follow.
                return {frame(CMD_DATA, reply, le32(0x00FF) + QByteArray(10, 'x'))};
            case CMD_GET_TIME: {
                // 31 February 2024
                const quint32 feb31 = (24 * 372 + 1 * 31 + 30) * 86400u;
                return {frame(CMD_ACK_OK, reply, le32(feb31))};
            }
            case CMD_OPTIONS_RRQ:
                if (fault == "silent")
                    return {QByteArray()};
                return {frame(CMD_ACK_UNKNOWN, reply)};
            default:
                return {frame(CMD_ACK_OK, reply)};
            }
        });
        QVERIFY(terminal.port() != 0);
        // Connecting stays outside the try block, so a failure to connect cannot pass for the
        // expected error.
        auto c = ZK("127.0.0.1", terminal.port(), 1, 0, false, true).connect();
        QByteArray got;
        try {
            if (operation == "chunk")
                got = c->read_chunk(0, 100);
            else if (operation == "set")
                got = c->read_with_buffer(CMD_ATTLOG_RRQ);
            else if (operation == "sizes")
                c->read_sizes();
            else if (operation == "attendance")
                c->get_attendance_strict();
            else if (operation == "templates")
                c->get_templates();
            else if (operation == "time")
                c->get_time();
            else if (operation == "serial")
                c->get_serialnumber();
            // Reached when the call returns normally, and also when an operation name matches no
            // branch above.
            QFAIL("no failure");
        } catch (const OperationalError &e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
        QVERIFY(got.isEmpty()); // never partial data
    }

    void keyed_session_trace()
    {
        // The reference's complete trace (session 0x4A2B, key 123456), byte for byte.
        ScriptedTerminal terminal(
            [](quint16 command, quint16 reply, const QByteArray &) -> Answer {
                if (command == CMD_CONNECT)
                    return {frame(CMD_ACK_UNAUTH, reply)};
                // Read as little-endian this is 777997845: 9004 days of 86400 seconds plus 52245
                // seconds, which is 14:30:45.
                if (command == CMD_GET_TIME)
                    return {frame(CMD_ACK_OK, reply, QByteArray::fromHex("154E5F2E"))};
                return {frame(CMD_ACK_OK, reply)};
            },
            true);
        auto c = ZK("127.0.0.1", terminal.port(), 2, 123456, false, true).connect();
        // The session number can only come from a reply header, first seen here in the
        // CMD_ACK_UNAUTH answer.
        QCOMPARE(c->session_id(), int(SESSION));
        QCOMPARE(c->get_time().toString("yyyy-MM-dd HH:mm:ss"), QString("2024-03-15 14:30:45"));
        // Disconnecting before the list is read lets the trace include the closing request.
        c->disconnect();
        QStringList sent;
        for (const QByteArray &r : terminal.requests())
            sent << QString::fromLatin1(r.toHex(' ').toUpper());
        // In each packet bytes 5 and 6 are the session and bytes 7 and 8 the reply number, low
        // byte first. The first packet has session 0, the later ones 0x4A2B, and the reply number
        // runs from 0 to 3. Only the second packet carries data after the header.
        QCOMPARE(sent, (QStringList{"E8 03 17 FC 00 00 00 00", "4E 04 2C 7F 2B 4A 01 00 26 7F 32 B3",
                                    "C9 00 09 B5 2B 4A 02 00", "E9 03 E8 B1 2B 4A 03 00"}));
    }

    void interleaved_and_stale_packets()
    {
        // A stale answer to an earlier request and an unsolicited event come before the real answer;
        // the event is acknowledged with reply number 0 and the right answer is taken.
        ScriptedTerminal terminal([](quint16 command, quint16 reply, const QByteArray &) -> Answer {
            if (command == CMD_OPTIONS_RRQ) {
                // Carries the previous reply number and a different serial, so a client that took
                // the first packet to arrive would return OLD. The explicit length of 18 keeps the
                // closing zero byte.
                const QByteArray stale = frame(CMD_ACK_OK, quint16(reply - 1), QByteArray("~SerialNumber=OLD\0", 18));
                // An event carries its code in the session field, here EF_FINGER, and reply number
                // 0.
                const QByteArray event = frame(CMD_REG_EVENT, 0, QByteArray(4, '\0'), EF_FINGER);
                const QByteArray right = frame(CMD_ACK_OK, reply, QByteArray("~SerialNumber=NEW\0", 18));
                // All three packets go out in one write, so the client must separate them itself.
                return {stale + event + right};
            }
            return {frame(CMD_ACK_OK, reply)};
        });
        auto c = ZK("127.0.0.1", terminal.port(), 2, 0, false, true).connect();
        QCOMPARE(c->get_serialnumber(), QString("NEW"));
        // The second call shows that the first left nothing behind that spoils the next exchange,
        // and it triggers a second event.
        QCOMPARE(c->get_serialnumber(), QString("NEW"));
        // EXIT follows the acknowledgements on the same stream, so a terminal that has handled it
        // has already counted them.
        c->disconnect();
        QCOMPARE(terminal.acks(), 2); // each event acknowledged once, with reply number 0
    }

    void multi_packet_chunk_with_sequence_numbers()
    {
        // Several CMD_DATA packets with sequence numbers in the session field make one chunk.
        ScriptedTerminal terminal([](quint16 command, quint16 reply, const QByteArray &data) -> Answer {
            if (command != CMD_READ_BUFFER)
                return {frame(CMD_ACK_OK, reply)};
            const quint32 size = u32_at(data, 4);
            QByteArray out = frame(CMD_PREPARE_DATA, reply, le32(size) + le32(1008));
            // For 5000 bytes the offsets are 0, 1008, 2016, 3024 and 4032: four full packets and a
            // last one of 968 bytes, filled with 'a' to 'e'. The letters reveal lost or reordered
            // packets.
            for (quint32 off = 0, seq = 0; off < size; off += 1008, ++seq)
                out += frame(CMD_DATA, reply, QByteArray(int(std::min<quint32>(1008, size - off)), char('a' + seq)),
                             quint16(seq));
            // This closing ACK_OK has the same reply number as the data, so it may still be unread
            // when the client has its full 5000 bytes.
            return {out + frame(CMD_ACK_OK, reply)};
        });
        auto c = ZK("127.0.0.1", terminal.port(), 2, 0, false, true).connect();
        const QByteArray chunk = c->read_chunk(0, 5000);
        QCOMPARE(chunk.size(), 5000);
        QCOMPARE(chunk.at(0), 'a');
        QCOMPARE(chunk.at(4999), 'e');
        // The script ignores the requested offset and starts again at 'a', so ten bytes arrive as
        // one packet of that letter.
        QCOMPARE(c->read_chunk(5000, 10), QByteArray(10, 'a')); // the stale ACK_OK was skipped
    }
};

MOVRA_TEST_GUILESS_MAIN(TestZkReplies)
#include "test_zk_replies.moc"
