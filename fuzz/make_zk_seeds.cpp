// Seed corpus of the terminal-decoder fuzz target, made from what the terminal simulator answers:
// the client reads a few simulated terminals (record layouts, encodings, inline and multi-packet
// transfers) through a loopback relay that keeps every byte the terminal sends. The stream, its
// packets, the data sets they carry, option and clock answers and the stored names become inputs
// of the target's decoders (its first byte picks the decoder, as in fuzz_zk_decoders.cpp).
//   make_zk_seeds OUTPUT_FOLDER
#include "core/errors.h"
#include "tools/terminal-simulator/terminal_simulator.h"
#include "zk/zk.h"
#include "zk/zk_codec.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>

using namespace movra;
using namespace movra::zkwire;

namespace {

// Passes one client's TCP bytes on to the terminal and keeps what comes back. Runs on its own
// thread, since the client blocks the main one.
class Relay : public QObject {
public:
    // accept() reads the port for each new client, so it must be set before that client connects;
    // connections already open stay with their terminal.
    void set_terminal_port(quint16 port) { terminal_port_ = port; }

    // Must be called from another thread while the relay's own thread is running: the blocking
    // call waits for that thread's event loop, and would deadlock on the relay's thread. Returns 0
    // when listening fails.
    quint16 listen()
    {
        quint16 port = 0;
        QMetaObject::invokeMethod(
            this,
            [&] {
                // Made inside the queued call so that the server, and the sockets it hands out,
                // belong to the relay's thread and are served there.
                server_ = new QTcpServer(this);
                connect(server_, &QTcpServer::newConnection, this, &Relay::accept);
                if (server_->listen(QHostAddress::LocalHost, 0))
                    port = server_->serverPort();
            },
            Qt::BlockingQueuedConnection);
        return port;
    }
    // Hands over the bytes kept so far and leaves the buffer empty, so the next variant's stream
    // starts clean.
    QByteArray take()
    {
        QMutexLocker lock(&mutex_);
        QByteArray out;
        out.swap(received_);
        return out;
    }

private:
    // Written by the main thread and read on the relay's thread.
    std::atomic<quint16> terminal_port_{0};
    QTcpServer *server_ = nullptr;
    // Guards received_, which the relay's thread fills and take() empties from the main thread.
    QMutex mutex_;
    QByteArray received_;

    void accept()
    {
        while (QTcpSocket *client = server_->nextPendingConnection()) {
            // A child of the client socket, so deleting the client also closes and frees this
            // side.
            auto *terminal = new QTcpSocket(client);
            terminal->connectToHost(QHostAddress::LocalHost, terminal_port_.load());
            // Bytes that come before the terminal side is connected stay in the client's read
            // buffer; the connected handler below sends them on.
            connect(client, &QTcpSocket::readyRead, terminal, [client, terminal] {
                if (terminal->state() == QAbstractSocket::ConnectedState)
                    terminal->write(client->readAll());
            });
            connect(terminal, &QTcpSocket::connected, client,
                    [client, terminal] { terminal->write(client->readAll()); });
            connect(terminal, &QTcpSocket::readyRead, client, [this, client, terminal] {
                const QByteArray bytes = terminal->readAll();
                {
                    QMutexLocker lock(&mutex_);
                    received_ += bytes;
                }
                client->write(bytes);
            });
            // When the terminal hangs up, the client side is closed too, and its own disconnected
            // signal then deletes both sockets.
            connect(terminal, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        }
    }
};

struct Variant {
    const char *name;
    int user_size;
    int attendance_size;
    const char *encoding;
    int codec; // the target's codec index: 0 UTF-8, 1 cp1256, 2 ASCII
    bool inline_transfer;
};

// The same variant gives the same document each time, so main can call it again for the names the
// simulator was given.
Json fixture(const Variant &v)
{
    Json users = Json::array();
    const char *names[] = {"علی رضایی", "Sara K", "مریم", "", "Long Name Of Nine Words"};
    // With ASCII, every uid but 2 is named "User", since the Persian names cannot be written in
    // that encoding.
    for (int uid = 1; uid <= 5; ++uid)
        users.push_back({{"uid", uid},
                         {"user_id", std::to_string(1000 + uid)},
                         {"name", std::string(v.encoding) == "ASCII" && uid != 2 ? "User" : names[uid - 1]},
                         {"privilege", uid == 1 ? 14 : 0},
                         {"password", uid == 3 ? "123" : ""},
                         {"card", uid * 7},
                         {"group_id", "1"}});
    Json templates = Json::array();
    for (int uid = 1; uid <= 2; ++uid)
        templates.push_back({{"uid", uid}, {"fid", uid - 1}, {"valid", 1}, {"size", 96}});
    // The punch times cross midnight into a leap day: 3571 seconds after 23:30:00 on 28 February
    // 2024 is 00:29:31 on the 29th.
    Json doc{{"user_record_size", v.user_size},
             {"attendance_record_size", v.attendance_size},
             {"encoding", v.encoding},
             {"clock", "2024-03-15 14:30:45"},
             {"options", {{"~SerialNumber", "SIM0001"}}},
             {"users", users},
             {"templates", templates},
             {"generate_attendance", {{"count", 12}, {"start", "2024-02-28 23:30:00"}, {"step_seconds", 3571}}},
             {"behaviour",
              {{"inline_threshold", v.inline_transfer ? 4096 : 16},
               {"tcp_chunk_reply", v.inline_transfer ? "inline" : "multi"},
               {"tcp_data_packet_size", 200}}}};
    return doc;
}

// Writes inputs into a folder that must already exist; count holds only the files newly written.
class Seeds {
public:
    explicit Seeds(QString folder) : folder_(std::move(folder)) {}
    int count = 0;
    // One input: the selector byte, then at most 4095 bytes (the target runs with -max_len=4096).
    void add(int selector, const QByteArray &bytes)
    {
        const QByteArray input = char(selector) + bytes.left(4095);
        // The name comes from the content: selector 3 gives "sim-003-" and twelve hex digits of
        // the input's hash. An equal input therefore meets its own file below and is skipped.
        const QString name = QStringLiteral("sim-%1-%2")
                                 .arg(selector, 3, 10, QLatin1Char('0'))
                                 .arg(QString::fromLatin1(
                                     QCryptographicHash::hash(input, QCryptographicHash::Sha1).toHex().left(12)));
        QFile f(QDir(folder_).filePath(name));
        if (f.exists())
            return;
        if (!f.open(QIODevice::WriteOnly) || f.write(input) != input.size())
            throw OperationalError(QStringLiteral("cannot write %1").arg(f.fileName()));
        ++count;
    }

private:
    QString folder_;
};

// Seeds from one variant's whole stream of terminal bytes.
void seeds_from_stream(const QByteArray &stream, const Variant &v, Seeds &seeds)
{
    // The target takes the decoder from selector % 16 and the codec from selector / 16. For
    // cp1256, 16 + 9 = 25 gives codec 1 and decoder 9.
    const int c = 16 * v.codec;
    seeds.add(c + 0, stream);
    TcpFramer framer;
    framer.append(stream);
    QByteArray transfer;
    // Reply number of the data packets now being joined; neighbouring CMD_DATA packets that share
    // it form one data set.
    int transfer_reply = -1;
    QList<QByteArray> sets;
    while (auto bytes = framer.next()) {
        seeds.add(c + 1, *bytes);
        const auto p = parse_packet(*bytes);
        if (!p)
            continue;
        if (p->command == CMD_DATA) {
            // Two transfers may follow each other with no other packet between them; the changed
            // reply number separates them.
            if (p->reply != transfer_reply && !transfer.isEmpty()) {
                sets << transfer;
                transfer.clear();
            }
            transfer_reply = p->reply;
            transfer += p->data;
            continue;
        }
        // Any other command ends the transfer in progress.
        if (!transfer.isEmpty()) {
            sets << transfer;
            transfer.clear();
        }
        if (p->command == CMD_ACK_OK && p->data.contains('='))
            seeds.add(c + 10, p->data);
        // Four bytes is the width of a packed time, which decoder 11 reads.
        if (p->command == CMD_ACK_OK && p->data.size() == 4)
            seeds.add(c + 11, p->data);
        if (p->command == CMD_ACK_OK && p->data.size() >= 12)
            seeds.add(c + 1, *bytes); // the sizes answer, for decode_sizes
    }
    // The stream may end on a data packet, with nothing after it to close the last set.
    if (!transfer.isEmpty())
        sets << transfer;
    for (const QByteArray &set : sets) {
        seeds.add(c + 9, set);
        QByteArray data;
        try {
            data = strip_envelope(set);
        } catch (const Failure &) {
            data = set; // a chunk without its envelope
        }
        // Nothing here records which data set holds users, punches or templates, so each one goes
        // to all the record decoders, including those for another layout.
        seeds.add(c + (v.user_size == 28 ? 2 : 3), data);
        seeds.add(c + (v.attendance_size == 8 ? 4 : (v.attendance_size == 16 ? 5 : 6)), data);
        seeds.add(c + 7, data);
        // Decoder 13 picks its record size from selector / 16, so the layout index stands where
        // the codec index does elsewhere: 16-byte punches give 16 + 13 = 29.
        const int layout = v.attendance_size == 8 ? 0 : (v.attendance_size == 16 ? 1 : 2);
        // The leading 7 sets the target's feeding steps: first 1 + 7 = 8 bytes, then 1 + (8 * 7 +
        // 3) % 301 = 60.
        seeds.add(16 * layout + 13, char(7) + data);
        // The leading 9 is the cut position, taken modulo the encoded length plus one, so a text
        // of nine bytes or more is cut after its ninth.
        seeds.add(c + 15, char(9) + data.left(24));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_zk_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    const Variant variants[] = {
        {"72-byte users, 40-byte punches, UTF-8, multi-packet", 72, 40, "UTF-8", 0, false},
        {"72-byte users, 16-byte punches, cp1256, inline", 72, 16, "cp1256", 1, true},
        {"28-byte users, 8-byte punches, ASCII, multi-packet", 28, 8, "ASCII", 2, false},
    };
    Seeds seeds(folder);
    QThread relay_thread;
    // Has no parent, because an object with one cannot be moved to another thread; the finished
    // signal deletes it instead.
    auto *relay = new Relay;
    relay->moveToThread(&relay_thread);
    QObject::connect(&relay_thread, &QThread::finished, relay, &QObject::deleteLater);
    relay_thread.start();
    try {
        const quint16 port = relay->listen();
        if (!port)
            throw OperationalError(QStringLiteral("the relay did not start"));
        for (const Variant &v : variants) {
            // Each variant has its own simulator, gone at the end of the pass, while the relay and
            // its port serve them all.
            sim::TerminalSimulator terminal(fixture(v));
            if (!terminal.start())
                throw OperationalError(QStringLiteral("the simulator did not start"));
            relay->set_terminal_port(terminal.port());
            ZK zk(QStringLiteral("127.0.0.1"), port, 10, 0, false, true, QString::fromLatin1(v.encoding));
            auto conn = zk.connect();
            // The returned values are dropped: these calls only make the terminal send bytes for
            // the relay to keep.
            conn->get_serialnumber();
            conn->get_firmware_version();
            conn->read_sizes();
            conn->get_time();
            conn->get_users();
            conn->get_templates();
            conn->get_attendance_strict();
            conn->disconnect();
            // Every answer the client took went through the relay, which keeps bytes before passing them on.
            seeds_from_stream(relay->take(), v, seeds);
            // Names as the target's text paths take them: UTF-16 units, and UTF-8.
            const Json made = fixture(v);
            for (const Json &u : made["users"]) {
                const QString name = QString::fromStdString(u["name"].get<std::string>());
                // The target joins each pair low byte first, which is how a little-endian machine
                // holds these units in memory.
                seeds.add(16 * v.codec + 14, QByteArray(reinterpret_cast<const char *>(name.utf16()), name.size() * 2));
                // The leading 5 cuts the field inside a letter where it can: "مریم" takes eight
                // bytes in UTF-8, so the cut halves its third letter.
                seeds.add(16 * v.codec + 15, char(5) + name.toUtf8());
            }
            // Decoder 12 parses JSON and uses no codec, so the selector has no codec part.
            seeds.add(12, QByteArray::fromStdString(made.dump()));
        }
    } catch (const Failure &f) {
        std::fprintf(stderr, "make_zk_seeds: %s\n", f.message().toUtf8().constData());
        // The thread must have ended before relay_thread is destroyed, since destroying a running
        // QThread aborts the program; the normal path below does the same.
        relay_thread.quit();
        relay_thread.wait();
        return 1;
    }
    relay_thread.quit();
    relay_thread.wait();
    std::printf("%d seeds in %s\n", seeds.count, argv[1]);
    return seeds.count > 0 ? 0 : 1;
}
