/*
 * Carries requests from TCP and UDP sockets to the protocol handler and the answers back, with an
 * optional simulated link in between. Incoming bytes are cut into packets and passed to process(),
 * which has each one handled and gives the result to deliver(). From there packets go through
 * write_packet() and send_bytes(), which either write at once or queue them in a pipe that pump()
 * empties on a timer. Sessions and pipes are separate maps under the same key, so queued bytes can
 * outlive their session. Timers and queued callbacks keep the key, never a Session reference, and
 * look the session up again under the mutex.
 */
#include "tools/terminal-simulator/sim_net.h"
#include "tools/terminal-simulator/sim_bytes.h"

#include "core/errors.h"
#include "tools/terminal-simulator/sim_records.h"

#include <QMutexLocker>
#include <QNetworkDatagram>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>

namespace movra::sim {

namespace {

// Keeps UDP keys, made from address and port, apart from TCP keys, which are socket addresses in
// memory. Both kinds share the session and pipe maps.
constexpr quint64 kUdpKeyBit = quint64(1) << 63;
constexpr int kUdpDataPacket = 1024;
// Bounds the length a frame header may announce, so that the later conversion to int and the
// addition of the header cannot overflow.
constexpr qint64 kMaxTcpFrame = 64 * 1024 * 1024;

// Reads one optional integer of the network section. An absent key gives the fallback, while a
// fraction, a text, a negative number or one above `most` throws.
qint64 link_number(const Json &obj, const char *key, qint64 fallback, qint64 most)
{
    if (!obj.contains(key))
        return fallback;
    const Json &v = obj[key];
    if (!v.is_number_integer() || v.get<long long>() < 0 || v.get<long long>() > most)
        throw ValidationError(QStringLiteral("مقدار «network.%1» در فایل نمونه دستگاه باید عدد صحیح نامنفی باشد")
                                  .arg(QString::fromLatin1(key)));
    return v.get<long long>();
}

} // namespace

LinkProfile parse_link_profile(const Json &fixture)
{
    LinkProfile link;
    if (!fixture.is_object() || !fixture.contains("network"))
        return link;
    const Json &n = fixture["network"];
    if (!n.is_object())
        throw ValidationError(QStringLiteral("بخش network فایل نمونه دستگاه باید شیء باشد"));
    // The upper limit of 600000 fits an int, so the narrowing loses nothing.
    link.rtt_ms = int(link_number(n, "rtt_ms", 0, 600000));
    link.bandwidth_kbps = link_number(n, "bandwidth_kbps", 0, qint64(1) << 40);
    if (n.contains("silent")) {
        if (!n["silent"].is_boolean())
            throw ValidationError(
                QStringLiteral("مقدار «network.silent» در فایل نمونه دستگاه باید true یا false باشد"));
        link.silent = n["silent"].get<bool>();
    }
    return link;
}

// The three pointers are borrowed, not owned, and must stay valid as long as this object. The
// clock is started here because send_bytes() and pump() both measure due times against it.
SimNet::SimNet(QRecursiveMutex *mutex, TerminalState *state, const LinkProfile *link)
    : mu_(mutex), st_(state), link_(link)
{
    // Session ids look like the terminal's seconds counter: non-zero and different per start.
    last_id_ = quint16(0x4A2B + (QDateTime::currentMSecsSinceEpoch() & 0x0FFF));
    link_clock_.start();
}

SimNet::~SimNet() = default;

// Counts up through the 16-bit range and skips 0 on the wrap: after 0xFFFF comes 1.
quint16 SimNet::next_session_id()
{
    ++last_id_;
    if (last_id_ == 0)
        last_id_ = 1;
    return last_id_;
}

// Opens the sockets the transport setting asks for, both on one port number, and returns that
// number or 0 on failure. A fixed port gets a single try; port 0 gets up to 64, since a free TCP
// port may be taken for UDP.
quint16 SimNet::listen(quint16 port, const QString &address)
{
    QMutexLocker lock(mu_);
    const QHostAddress host(address);
    const bool want_tcp = st_->transport != Transport::Udp;
    const bool want_udp = st_->transport != Transport::Tcp;
    for (int attempt = 0; attempt < 64; ++attempt) {
        quint16 chosen = port;
        QTcpServer *tcp = nullptr;
        if (want_tcp) {
            tcp = new QTcpServer(this);
            if (!tcp->listen(host, chosen)) {
                delete tcp;
                if (port != 0)
                    return 0;
                continue;
            }
            // With port 0 the system has just picked a number; the UDP bind below needs that one,
            // not 0.
            chosen = tcp->serverPort();
        }
        QUdpSocket *udp = nullptr;
        if (want_udp) {
            udp = new QUdpSocket(this);
            // With a TCP port fixed, the UDP bind must take the same number; a clash means
            // another try with a fresh ephemeral TCP port.
            if (!udp->bind(host, chosen)) {
                // Both sockets go, so the next try starts with nothing bound.
                delete udp;
                delete tcp;
                if (port != 0)
                    return 0;
                continue;
            }
            chosen = udp->localPort();
        }
        server_ = tcp;
        udp_ = udp;
        // Signals are connected only once both binds have succeeded, so a discarded try never
        // reports a connection or a datagram.
        if (server_)
            connect(server_, &QTcpServer::newConnection, this, &SimNet::on_new_connection);
        if (udp_)
            connect(udp_, &QUdpSocket::readyRead, this, &SimNet::on_udp_ready);
        return chosen;
    }
    return 0;
}

// Drops sessions, queued bytes and sockets at once, without waiting for replies still on their
// way. Delayed replies that fire later find no session under their key and do nothing.
void SimNet::shutdown()
{
    QMutexLocker lock(mu_);
    // Taken out first: aborting a socket reports its disconnection at once.
    std::map<quint64, Session> sessions;
    sessions.swap(sessions_);
    for (auto &entry : sessions) {
        if (entry.second.tcp) {
            entry.second.tcp->abort();
            entry.second.tcp->deleteLater();
        }
    }
    st_->masks.clear();
    pipes_.clear();
    // The timer object is kept; pump() starts it again when bytes are next queued.
    if (pump_timer_)
        pump_timer_->stop();
    delete server_;
    server_ = nullptr;
    delete udp_;
    udp_ = nullptr;
}

// Takes over the waiting connections and gives each a fresh session. It has no session id yet and
// an empty event mask, so broadcast() passes it by.
void SimNet::on_new_connection()
{
    QMutexLocker lock(mu_);
    while (QTcpSocket *sock = server_->nextPendingConnection()) {
        Session s;
        s.key = reinterpret_cast<quintptr>(sock);
        s.tcp = sock;
        // Replies are small packets after large ones; Nagle would hold them for the peer's
        // delayed acknowledgement and make every chunk of a bulk read wait ~40 ms.
        sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        sessions_[s.key] = s;
        // The mask entry is added and removed along with the session, here and in the closing
        // paths below.
        st_->masks[s.key] = 0;
        pipes_.erase(s.key); // a new socket may reuse the address, and so the key, of one gone
        connect(sock, &QTcpSocket::readyRead, this, [this, sock] { on_tcp_ready(sock); });
        sock->setParent(this); // outlives the server object; deleted when it disconnects
        // Queued, so that a disconnection noticed inside a write never removes the session
        // that the write is still using.
        QPointer<QTcpSocket> guard(sock);
        connect(
            sock, &QTcpSocket::disconnected, this,
            [this, guard, key = s.key] {
                QMutexLocker l(mu_);
                auto it = sessions_.find(key);
                // The key alone is not enough: if the socket is gone and a newer one reuses its
                // address, guard is null while the newer session's socket is not, so that session
                // stays.
                if (it != sessions_.end() && it->second.tcp == guard.data()) {
                    sessions_.erase(it);
                    st_->masks.erase(key);
                }
                if (guard)
                    guard->deleteLater();
            },
            Qt::QueuedConnection);
    }
}

// Rebuilds packets from the TCP stream. Each frame is four fixed bytes, a four-byte length and
// then the packet; an incomplete frame stays in inbuf until more bytes arrive.
void SimNet::on_tcp_ready(QTcpSocket *sock)
{
    QMutexLocker lock(mu_);
    const quint64 key = reinterpret_cast<quintptr>(sock);
    auto it = sessions_.find(key);
    // close_session() may already have removed the session while its socket is still closing. What
    // the client sends by then is read and thrown away.
    if (it == sessions_.end()) {
        sock->readAll();
        return;
    }
    it->second.inbuf += sock->readAll();
    // Several requests can come in one read (a client sending ahead): each is answered in turn,
    // and the answers leave together once all are handled.
    batching_ = true;
    const QPointer<QTcpSocket> guard(sock);
    // Runs on each way out of the loop, while the mutex is still held, so batching_ cannot stay
    // set. On a shaped link nothing is flushed here, because pump() does it when the bytes are
    // due.
    const auto flush = qScopeGuard([this, guard] {
        batching_ = false;
        if (guard && !link_->shaped() && guard->state() == QAbstractSocket::ConnectedState)
            guard->flush();
    });
    for (;;) {
        // Looked up again for each packet, since process() may have closed the session and with it
        // the buffer.
        it = sessions_.find(key);
        if (it == sessions_.end())
            return;
        QByteArray &buf = it->second.inbuf;
        if (buf.size() < 8)
            return;
        if (uchar(buf[0]) != 0x50 || uchar(buf[1]) != 0x50 || uchar(buf[2]) != 0x82 || uchar(buf[3]) != 0x7D) {
            close_session(key); // not this protocol; a terminal would not resynchronise either
            return;
        }
        const quint32 len = get32(buf, 4);
        // A packet has at least its 8-byte header, so a shorter length cannot be valid.
        if (len < 8 || len > kMaxTcpFrame) {
            close_session(key);
            return;
        }
        // A length of 12, for example, needs 20 bytes in the buffer; with fewer, the frame is left
        // whole for the next read.
        if (buf.size() < 8 + int(len))
            return;
        // Copied out and removed before process() runs, because that call can destroy the session
        // that owns buf.
        const QByteArray packet = buf.mid(8, int(len));
        buf.remove(0, 8 + int(len));
        const bool drop_rest = st_->b.one_request_per_read;
        // Throws away whatever followed the first request in the buffer, including part of a
        // frame.
        if (drop_rest)
            buf.clear();
        process(key, packet);
        if (drop_rest)
            return;
    }
}

// Handles the waiting datagrams. Each is one whole packet without the TCP frame header; those too
// short for a packet header are ignored.
void SimNet::on_udp_ready()
{
    QMutexLocker lock(mu_);
    while (udp_ && udp_->hasPendingDatagrams()) {
        const QNetworkDatagram dg = udp_->receiveDatagram();
        const QByteArray packet = dg.data();
        if (packet.size() < 8)
            continue;
        const quint64 key = kUdpKeyBit | (quint64(dg.senderAddress().toIPv4Address()) << 16) | quint64(dg.senderPort());
        if (sessions_.find(key) == sessions_.end()) {
            Session s;
            s.key = key;
            s.udp = true;
            s.peer = dg.senderAddress();
            s.peer_port = quint16(dg.senderPort());
            sessions_[key] = s;
            st_->masks[key] = 0;
        }
        process(key, packet);
    }
}

// Takes one packet through its checks, the handler and the fault settings to its answer. The
// header holds command, checksum, session and reply number, two bytes each, with data from byte 8.
// The order matters: inspect() also sees packets that are then ignored, while only those past the
// checksum and dead tests are recorded and counted.
void SimNet::process(quint64 key, const QByteArray &packet)
{
    auto it = sessions_.find(key);
    if (it == sessions_.end())
        return;
    Session &s = it->second;
    const quint16 command = get16(packet, 0);
    const quint16 reply = get16(packet, 6);
    const QByteArray data = packet.mid(8);
    inspect(s, packet);
    if (st_->b.strict_checksum && get16(packet, 2) != wire::checksum(packet))
        return; // what firmware answers to a bad checksum is unknown; say nothing
    if (s.dead && command != cmd::CONNECT)
        return;
    st_->record({command, reply, data, s.udp});
    // The client waited for an answer unless the first packet of one is still on its way: the
    // trailing packets of an answer it already has may arrive after its next request.
    const auto pipe = pipes_.find(key);
    if (pipe == pipes_.end()
        || std::none_of(pipe->second.queue.begin(), pipe->second.queue.end(),
                        [](const Pending &p) { return !p.close && !p.trailing; }))
        ++st_->round_trips;
    if (link_->silent)
        return; // switched on, cable in, firmware hung: heard, never answered
    Result r = handle(s, command, reply, data);
    // A punch the terminal was still processing when this request came is stored once it is handled.
    const auto after = std::find_if(st_->punches_after.begin(), st_->punches_after.end(),
                                    [command](const auto &due) { return due.first == command; });
    // One due punch is stored per request, the first that waits for this command. The answer in r
    // was built before it.
    if (after != st_->punches_after.end()) {
        st_->store_punch(after->second);
        st_->punches_after.erase(after);
    }
    // A held or dropped answer ends here, and its close flag is not acted on either.
    if (read_faults(s, command, r))
        return;
    // A delay set for this command wins over the general one.
    const int delay = st_->b.command_delay_ms.value(command, st_->b.reply_delay_ms);
    // An empty answer is not delayed, so a result that only closes the session takes effect at
    // once.
    if (delay > 0 && !r.out.isEmpty()) {
        QTimer::singleShot(delay, this, [this, key, r] {
            QMutexLocker l(mu_);
            deliver(key, r);
        });
    } else {
        deliver(key, r);
    }
}

// Writes the packets of one answer in order and then closes the session if the result asks for it.
// The session may have ended during a delay, in which case nothing is sent.
void SimNet::deliver(quint64 key, const Result &r)
{
    auto it = sessions_.find(key);
    if (it == sessions_.end())
        return;
    Session &s = it->second;
    if (!r.out.isEmpty())
        s.events_due = s.events_sent; // the client reads these before this reply
    // Packets after the first are marked trailing, which process() uses when it counts round
    // trips.
    for (int i = 0; i < r.out.size(); ++i) {
        if (!write_packet(s, r.out[i], true, i > 0))
            return; // the drop fault ended the session
    }
    // The whole answer in one go, now, rather than on the event loop's next turn.
    if (s.tcp && !batching_ && !link_->shaped() && s.tcp->state() == QAbstractSocket::ConnectedState)
        s.tcp->flush();
    if (r.close)
        close_session(key);
}

// Frames one packet for its transport, applies the drop fault and sends it. On false over TCP the
// session has been erased, so the caller must not touch `s` again.
bool SimNet::write_packet(Session &s, const Out &o, bool reply, bool trailing)
{
    QByteArray bytes = o.raw ? o.bytes : (s.udp ? o.bytes : wire::tcp_frame(o.bytes));
    bool drop = false;
    if (o.bulk > 0 && st_->b.drop_after_bytes >= 0) {
        // With a limit of 1000 and 600 bytes already sent, 400 are allowed. A 1024-byte part is
        // then cut to 416 bytes: frame header, packet header and 400 of data. A part that just
        // reaches the limit still goes out whole.
        const qint64 allowed = st_->b.drop_after_bytes - s.bulk_sent;
        if (allowed < o.bulk) {
            drop = true;
            // TCP: the frame is cut inside its data, as when a cable is pulled mid-transfer.
            bytes = s.udp ? QByteArray() : bytes.left(8 + 8 + int(qMax<qint64>(0, allowed)));
        }
    }
    s.bulk_sent += o.bulk;
    send_bytes(s, bytes, reply, trailing);
    if (drop) {
        // UDP has no connection to break, so the session stays in the map but falls silent, and
        // the client sees only missing answers.
        if (s.udp) {
            s.dead = true;
            s.connected = false;
            s.has_staged = false;
        } else {
            close_session(s.key);
        }
        return false;
    }
    return true;
}

// Forgets the session at once, but lets bytes already accepted for sending go out before the
// socket closes. An unknown key is ignored.
void SimNet::close_session(quint64 key)
{
    auto it = sessions_.find(key);
    if (it == sessions_.end())
        return;
    QTcpSocket *sock = it->second.tcp;
    auto pipe = pipes_.find(key);
    if (pipe != pipes_.end() && !pipe->second.queue.empty()) {
        // Must come before the erase, because it reads the session's key. From here the pipe alone
        // leads to the socket, and pump() closes it.
        queue_close(it->second); // after the bytes still on their way
        sessions_.erase(it);
        st_->masks.erase(key);
        return;
    }
    sessions_.erase(it);
    st_->masks.erase(key);
    if (sock) {
        sock->flush();
        sock->disconnectFromHost(); // sends what is queued, then closes; deleted on disconnected()
    }
}

// Hands bytes to the socket now, with no link timing. Bytes for a closed TCP connection are
// dropped.
void SimNet::emit_now(Pipe &p, const QByteArray &bytes)
{
    if (p.udp) {
        // The drop fault turns a UDP packet into empty bytes; skipping them avoids sending an
        // empty datagram.
        if (!bytes.isEmpty() && udp_)
            udp_->writeDatagram(bytes, p.peer, p.peer_port);
        return;
    }
    QTcpSocket *sock = p.tcp.data();
    if (!sock || sock->state() != QAbstractSocket::ConnectedState)
        return;
    const int piece = st_->b.tcp_fragment_size;
    if (piece > 0) {
        // With a piece size of 10, a 24-byte frame is written as 10, 10 and 4 bytes, each flushed,
        // so a client has to join partial reads. The state is tested again because a flush can
        // find the connection broken.
        for (int off = 0; off < bytes.size() && sock->state() == QAbstractSocket::ConnectedState; off += piece) {
            sock->write(bytes.constData() + off, qMin(piece, bytes.size() - off));
            sock->flush();
        }
    } else {
        sock->write(bytes);
    }
}

void SimNet::send_bytes(Session &s, const QByteArray &bytes, bool reply, bool trailing)
{
    auto it = pipes_.find(s.key);
    if (it != pipes_.end() && !s.udp && it->second.tcp.data() != s.tcp) {
        pipes_.erase(it); // left from a closed socket
        it = pipes_.end();
    }
    // A pipe that still exists is used even if the link is no longer shaped, so new bytes cannot
    // overtake queued ones.
    if (!link_->shaped() && it == pipes_.end()) {
        Pipe direct;
        direct.udp = s.udp;
        direct.tcp = s.tcp;
        direct.peer = s.peer;
        direct.peer_port = s.peer_port;
        emit_now(direct, bytes);
        return;
    }
    if (it == pipes_.end()) {
        Pipe p;
        p.udp = s.udp;
        p.tcp = s.tcp;
        p.peer = s.peer;
        p.peer_port = s.peer_port;
        it = pipes_.emplace(s.key, std::move(p)).first;
    }
    Pipe &p = it->second;
    const qint64 now = link_clock_.nsecsElapsed();
    // The bytes leave one after the other at the link's rate, and reach the client a round trip
    // after the request came in (half of one for what the terminal sends unasked).
    const qint64 start = qMax(now, p.free_ns);
    // Kilobits per second are bits per millisecond, hence the factor of a million for nanoseconds.
    // At 1000 kbps, 1250 bytes take 10 ms. With a 40 ms round trip the first such packet is due
    // after 50 ms and a second sent with it after 60 ms.
    const qint64 wire_ns = link_->bandwidth_kbps > 0 ? qint64(bytes.size()) * 8 * 1000000 / link_->bandwidth_kbps : 0;
    p.free_ns = start + wire_ns;
    const qint64 latency_ns = qint64(link_->rtt_ms) * 1000000 / (reply ? 1 : 2);
    // Keeps the sending order. With a 100 ms round trip, a reply queued at 0 is due at 100 ms; an
    // event queued at 10 ms would be due at 60 ms and is held back to 100 ms.
    const qint64 due = qMax(p.last_due_ns, p.free_ns + latency_ns);
    p.last_due_ns = due;
    p.queue.push_back(Pending{due, bytes, false, trailing});
    pump();
}

void SimNet::queue_close(Session &s)
{
    auto it = pipes_.find(s.key);
    if (it == pipes_.end())
        return;
    Pipe &p = it->second;
    // Due together with the last queued bytes and behind them in the queue, so the close cannot
    // cut them off.
    p.queue.push_back(Pending{p.last_due_ns, QByteArray(), true});
}

// Sends what is due in each pipe, removes pipes no longer needed and sets one timer for the
// earliest item left.
void SimNet::pump()
{
    const qint64 now = link_clock_.nsecsElapsed();
    qint64 next = -1;
    for (auto it = pipes_.begin(); it != pipes_.end();) {
        Pipe &p = it->second;
        // Due times never go down within a queue, so looking at the front is enough.
        while (!p.queue.empty() && p.queue.front().due_ns <= now) {
            Pending item = std::move(p.queue.front());
            p.queue.pop_front();
            if (item.close) {
                if (QTcpSocket *sock = p.tcp.data()) {
                    sock->flush();
                    sock->disconnectFromHost();
                }
            } else {
                emit_now(p, item.bytes);
                if (QTcpSocket *sock = p.tcp.data())
                    sock->flush();
            }
        }
        // The socket object has been deleted, so its remaining bytes have nowhere to go.
        const bool gone = !p.udp && !p.tcp;
        if (gone)
            p.queue.clear();
        if (!p.queue.empty())
            next = next < 0 ? p.queue.front().due_ns : qMin(next, p.queue.front().due_ns);
        // An idle pipe is kept while the link is shaped: it remembers when the link is free.
        if (p.queue.empty() && (gone || !link_->shaped()))
            it = pipes_.erase(it);
        else
            ++it;
    }
    if (next < 0)
        return;
    if (!pump_timer_) {
        pump_timer_ = new QTimer(this);
        pump_timer_->setSingleShot(true);
        pump_timer_->setTimerType(Qt::PreciseTimer);
        connect(pump_timer_, &QTimer::timeout, this, [this] {
            QMutexLocker l(mu_);
            pump();
        });
    }
    const qint64 wait_ns = next - now;
    // Rounded up to whole milliseconds: 1.2 ms becomes 2. Rounded down, the timer would fire
    // before the item is due and find nothing to send.
    pump_timer_->start(int((wait_ns + 999999) / 1000000));
}

// An event carries its flag in the header's session field and 0 as reply number. It counts no bulk
// bytes, so the drop fault cannot end the session here; broadcast() relies on that while it walks
// the map.
void SimNet::send_event(Session &s, quint16 flag, const QByteArray &data)
{
    ++st_->events_sent;
    ++s.events_sent;
    write_packet(s, Out{wire::packet(cmd::REG_EVENT, flag, 0, data), 0, false}, false);
}

void SimNet::broadcast(quint16 flag, const QByteArray &data)
{
    QMutexLocker lock(mu_);
    for (auto &entry : sessions_) {
        Session &s = entry.second;
        if (s.connected && s.authed && !s.dead && (s.mask & flag))
            send_event(s, flag, data);
    }
}

// Only builds the packets; deliver() sends them. The long form is PREPARE_DATA with total and part
// size, the DATA parts, then ACK_OK. Over UDP, 2500 bytes become parts of 1024, 1024 and 452.
// Empty data gives no DATA packet. Only DATA counts as bulk, so the drop fault cuts inside one.
void SimNet::transfer(Result &r, Session &s, quint16 reply, const QByteArray &bytes, bool allow_inline)
{
    if (allow_inline && !s.udp && st_->b.tcp_inline_chunks) {
        r.out.push_back({wire::packet(cmd::DATA, s.id, reply, bytes), bytes.size(), false});
        return;
    }
    const int per = s.udp ? kUdpDataPacket : st_->b.tcp_data_packet_size;
    r.out.push_back({wire::packet(cmd::PREPARE_DATA, s.id, reply,
                                  u32(quint32(bytes.size())) + u32(quint32(qMin(per, bytes.size())))),
                     0, false});
    quint16 seq = 0;
    for (int off = 0; off < bytes.size(); off += per, ++seq) {
        const QByteArray part = bytes.mid(off, per);
        const quint16 field = (!s.udp && st_->b.tcp_data_sequence) ? seq : s.id;
        r.out.push_back({wire::packet(cmd::DATA, field, reply, part), part.size(), false});
    }
    r.out.push_back({wire::packet(cmd::ACK_OK, s.id, reply, QByteArray()), 0, false});
}

// Sends the script's last packet again and books the next turn. The script is looked up each time,
// so removing it ends the stream.
void SimNet::stream_step(quint64 key, quint16 command, quint16 reply, int left)
{
    QMutexLocker lock(mu_);
    auto it = sessions_.find(key);
    if (it == sessions_.end() || !st_->b.scripted.contains(command))
        return;
    Session &s = it->second;
    const ScriptedAnswer a = st_->b.scripted.value(command);
    if (a.packets.isEmpty() || a.repeat_ms <= 0)
        return;
    const ScriptedPacket &p = a.packets.last();
    if (!write_packet(s, {wire::packet(p.code, s.id, p.reply >= 0 ? quint16(p.reply) : reply, p.data), 0, false}))
        return;
    if (s.tcp && !link_->shaped() && s.tcp->state() == QAbstractSocket::ConnectedState)
        s.tcp->flush();
    // A `left` of 3 sends three packets, this one included; 0 or less never reaches the stop and
    // goes on without end.
    if (left > 0 && --left == 0)
        return;
    QTimer::singleShot(a.repeat_ms, this,
                       [this, key, command, reply, left] { stream_step(key, command, reply, left); });
}

// Plays one step of an enrolment and books the next. Even steps report a finger and odd ones a
// score, so three samples take steps 0 to 5 and the result comes at step 6; a failing enrolment
// has one sample and ends at step 2.
void SimNet::enroll_step(quint64 key, int generation, int step)
{
    QMutexLocker lock(mu_);
    auto it = sessions_.find(key);
    if (it == sessions_.end())
        return;
    Session &s = it->second;
    // A timer left from an earlier or cancelled enrolment carries an old generation or finds none
    // running, and stops here.
    if (!s.enrolling || s.enroll_generation != generation)
        return;
    const EnrollOutcome outcome = st_->b.enroll_outcome;
    const int samples = outcome == EnrollOutcome::Fail ? 1 : 3;
    if (step < samples * 2) {
        if (step % 2 == 0) {
            send_event(s, ef::FINGER, QByteArray());
        } else {
            const char score = outcome == EnrollOutcome::Fail ? 0 : 100;
            send_event(s, ef::FPFTR, QByteArray(1, score));
        }
    } else {
        s.enrolling = false;
        if (outcome == EnrollOutcome::Silent)
            return;
        QByteArray result;
        if (outcome == EnrollOutcome::Fail || outcome == EnrollOutcome::FailStore) {
            // This outcome stores the template and still reports failure.
            if (outcome == EnrollOutcome::FailStore) {
                SimTemplate t{s.enroll_uid, s.enroll_fid, 1, st_->new_template_bytes(s.enroll_uid, s.enroll_fid)};
                st_->put_template(t);
            }
            result = u16(4);
        } else {
            SimTemplate t{s.enroll_uid, s.enroll_fid, 1, st_->new_template_bytes(s.enroll_uid, s.enroll_fid)};
            st_->put_template(t);
            // The user id is cut or NUL-padded to 9 bytes, which gives the success result a fixed
            // 14 bytes: 2 + 2 + 9 + 1.
            QByteArray id = s.enroll_user_id.toUtf8().left(9);
            id.append(QByteArray(9 - id.size(), '\0'));
            result = u16(0) + u16(quint16(t.data.size())) + id + QByteArray(1, char(s.enroll_fid));
        }
        send_event(s, ef::ENROLLFINGER, result);
        return;
    }
    QTimer::singleShot(st_->b.enroll_step_ms, this,
                       [this, key, generation, step] { enroll_step(key, generation, step + 1); });
}

} // namespace movra::sim
