#include "tests/terminal-simulator/raw_client.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QtEndian>

quint32 le32(const QByteArray &d, int off)
{
    return qFromLittleEndian<quint32>(d.constData() + off);
}
quint16 le16(const QByteArray &d, int off)
{
    return qFromLittleEndian<quint16>(d.constData() + off);
}
QByteArray le32b(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray le16b(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Needs at least 4 bytes, since the checksum field at offset 2 is zeroed in a copy before summing;
// a received packet can therefore be passed as it stands. Carries are folded back until the sum
// fits 16 bits: for E8 03 and six zero bytes the sum is 0x03E8, and its inverse 0xFC17.
static quint16 ones_complement(const QByteArray &p)
{
    QByteArray b = p;
    b[2] = 0;
    b[3] = 0;
    if (b.size() % 2)
        b.append('\0');
    quint64 sum = 0;
    for (int i = 0; i < b.size(); i += 2)
        sum += le16(b, i);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

QByteArray raw_packet(quint16 command, quint16 session, quint16 reply, const QByteArray &data)
{
    QByteArray p = le16b(command) + le16b(0) + le16b(session) + le16b(reply) + data;
    const QByteArray c = le16b(ones_complement(p));
    p[2] = c[0];
    p[3] = c[1];
    return p;
}

RawClient::RawClient(quint16 port, bool udp) : udp_(udp), port_(port)
{
    // Port 0 lets the system pick a free local port. A failed TCP connect is not reported here:
    // send_raw() then writes nothing and receive() returns nothing.
    if (udp) {
        sock_ = std::make_unique<QUdpSocket>();
        sock_->bind(QHostAddress(QHostAddress::LocalHost), 0);
    } else {
        tcp_ = std::make_unique<QTcpSocket>();
        tcp_->connectToHost(QHostAddress::LocalHost, port);
        tcp_->waitForConnected(3000);
    }
}

void RawClient::send_raw(const QByteArray &bytes)
{
    if (udp_) {
        sock_->writeDatagram(bytes, QHostAddress::LocalHost, port_);
    } else if (tcp_->state() == QAbstractSocket::ConnectedState) {
        tcp_->write(bytes);
        tcp_->waitForBytesWritten(3000);
    }
}

void RawClient::send(quint16 command, const QByteArray &data, std::optional<quint16> r)
{
    // The counter is only read here, so sending twice without an answer in between repeats the
    // number unless the caller passes its own.
    const QByteArray p = raw_packet(command, session, r ? *r : reply, data);
    if (udp_) {
        send_raw(p);
    } else {
        QByteArray frame("\x50\x50\x82\x7D", 4);
        send_raw(frame + le32b(quint32(p.size())) + p);
    }
}

std::optional<RawPacket> RawClient::receive(int timeout_ms)
{
    if (timeout_ms < 0)
        timeout_ms = timeout;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QByteArray packet;
        if (udp_) {
            if (sock_->hasPendingDatagrams()
                || sock_->waitForReadyRead(int(qMax<qint64>(1, timeout_ms - timer.elapsed())))) {
                packet.resize(int(sock_->pendingDatagramSize()));
                sock_->readDatagram(packet.data(), packet.size());
            }
        } else {
            while (buf_.size() < 8 || buf_.size() < 8 + int(le32(buf_, 4))) {
                if (tcp_->bytesAvailable() == 0
                    && !tcp_->waitForReadyRead(int(qMax<qint64>(1, timeout_ms - timer.elapsed()))))
                    return std::nullopt;
                // The limit is for silence: a long packet in small pieces may take longer as a
                // whole, as long as its bytes keep coming.
                timer.restart();
                buf_ += tcp_->readAll();
                if (buf_.size() >= 4 && !buf_.startsWith(QByteArray("\x50\x50\x82\x7D", 4)))
                    return std::nullopt;
            }
            const int len = int(le32(buf_, 4));
            packet = buf_.mid(8, len);
            buf_.remove(0, 8 + len);
        }
        if (packet.size() < 8)
            return std::nullopt;
        RawPacket p;
        p.command = le16(packet, 0);
        p.checksum = le16(packet, 2);
        p.session = le16(packet, 4);
        p.reply = le16(packet, 6);
        p.data = packet.mid(8);
        p.checksum_ok = p.checksum == ones_complement(packet);
        if (!p.checksum_ok)
            ++bad_checksums;
        return p;
    }
}

std::optional<RawPacket> RawClient::request(quint16 command, const QByteArray &data)
{
    send(command, data);
    for (;;) {
        auto p = receive();
        if (!p)
            return p;
        if (p->command == 500) { // an event: acknowledge with reply number 0, keep waiting
            events.push_back(*p);
            if (ack_events)
                send(2000, QByteArray(), quint16(0));
            continue;
        }
        reply = reply >= 65534 ? 0 : reply + 1;
        return p;
    }
}

bool RawClient::connect_session()
{
    session = 0;
    reply = 0;
    auto p = request(1000);
    if (!p)
        return false;
    // Kept even when the answer is a refusal.
    session = p->session;
    return p->command == 2000;
}

std::optional<QByteArray> RawClient::collect_transfer(const RawPacket &first)
{
    if (first.command != 1500 || first.data.size() < 4)
        return std::nullopt;
    const quint32 size = le32(first.data, 0);
    QByteArray out;
    while (quint32(out.size()) < size) {
        // Uses receive() directly, so the transfer's packets don't advance the counter; request()
        // already counted the first one.
        auto p = receive();
        if (!p || p->command != 1501 || p->reply != first.reply)
            return std::nullopt;
        data_sessions.push_back(p->session);
        out += p->data;
    }
    auto done = receive();
    if (!done || done->command != 2000 || done->reply != first.reply)
        return std::nullopt;
    return out;
}

QByteArray RawClient::read_set(const QByteArray &prepare_payload, int chunk)
{
    if (chunk == 0)
        chunk = udp_ ? 16384 : 65472;
    auto a = request(1503, prepare_payload);
    if (!a)
        return QByteArray();
    if (a->command == 1501)
        return a->data;
    if (a->command != 2000 || a->data.size() < 13)
        return QByteArray();
    // The size sits after one leading byte. With 60004 bytes and chunks of 16384 the loop asks for
    // three full chunks and a last one of 10852.
    const quint32 size = le32(a->data, 1);
    QByteArray out;
    for (quint32 start = 0; start < size; start += quint32(chunk)) {
        auto p = request(1504, le32b(start) + le32b(qMin<quint32>(quint32(chunk), size - start)));
        if (!p)
            return QByteArray();
        if (p->command == 1501) {
            out += p->data;
        } else {
            auto data = collect_transfer(*p);
            if (!data)
                return QByteArray();
            out += *data;
        }
    }
    auto f = request(1502);
    if (!f || f->command != 2000)
        return QByteArray();
    return out;
}

QByteArray RawClient::drain_tcp(int timeout_ms)
{
    QByteArray out = buf_;
    buf_.clear();
    QElapsedTimer t;
    t.start();
    while (tcp_->state() == QAbstractSocket::ConnectedState && t.elapsed() < timeout_ms) {
        // Waits in short slices so that a close is noticed soon; bytes left over at the close are
        // picked up after the loop.
        if (tcp_->waitForReadyRead(50))
            out += tcp_->readAll();
    }
    out += tcp_->readAll();
    return out;
}

bool RawClient::tcp_closed(int timeout_ms)
{
    drain_tcp(timeout_ms);
    return tcp_->state() != QAbstractSocket::ConnectedState;
}
