#include "tools/delay-proxy/delay_proxy.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <deque>
#include <map>

namespace movra::tools {

namespace {

// Bytes on their way in one direction, each piece due half a round trip after it was read.
struct Lane {
    struct Piece {
        qint64 due_ns;
        QByteArray bytes;
    };
    std::deque<Piece> pieces;
};

class Relay : public QObject {
public:
    Relay(quint16 target, int rtt_ms) : target_(target), half_ns_(qint64(rtt_ms) * 500000)
    {
        clock_.start();
        timer_ = new QTimer(this); // a child, so that it moves to the relay's thread with it
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        connect(timer_, &QTimer::timeout, this, [this] { pump(); });
    }

    quint16 listen()
    {
        for (int attempt = 0; attempt < 32; ++attempt) {
            auto tcp = std::make_unique<QTcpServer>(this);
            if (!tcp->listen(QHostAddress::LocalHost, 0))
                continue;
            auto udp = std::make_unique<QUdpSocket>(this);
            if (!udp->bind(QHostAddress::LocalHost, tcp->serverPort()))
                continue;
            tcp_ = tcp.release();
            udp_ = udp.release();
            connect(tcp_, &QTcpServer::newConnection, this, [this] { accept(); });
            connect(udp_, &QUdpSocket::readyRead, this, [this] { from_udp_clients(); });
            return tcp_->serverPort();
        }
        return 0;
    }

private:
    // One TCP client and its connection to the terminal; either side closing closes both once
    // what is on its way has gone.
    struct Pair {
        QPointer<QTcpSocket> client, upstream;
        Lane to_upstream, to_client;
        bool closing = false;
    };
    // One UDP client (address and port) and its own socket towards the terminal.
    struct Peer {
        QHostAddress address;
        quint16 port = 0;
        QUdpSocket *upstream = nullptr;
        Lane to_upstream, to_client;
    };

    void later(Lane &lane, QByteArray bytes)
    {
        lane.pieces.push_back({clock_.nsecsElapsed() + half_ns_, std::move(bytes)});
        pump();
    }

    void accept()
    {
        while (QTcpSocket *client = tcp_->nextPendingConnection()) {
            const int id = next_id_++;
            Pair &p = pairs_[id];
            p.client = client;
            p.upstream = new QTcpSocket(this);
            client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            p.upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            p.upstream->connectToHost(QHostAddress::LocalHost, target_);
            connect(client, &QTcpSocket::readyRead, this, [this, id] {
                const auto q = pairs_.find(id);
                if (q != pairs_.end() && q->second.client)
                    later(q->second.to_upstream, q->second.client->readAll());
            });
            connect(p.upstream, &QTcpSocket::readyRead, this, [this, id] {
                const auto q = pairs_.find(id);
                if (q != pairs_.end() && q->second.upstream)
                    later(q->second.to_client, q->second.upstream->readAll());
            });
            for (QTcpSocket *s : {client, p.upstream.data()})
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            for (QTcpSocket *s : {client, p.upstream.data()})
                connect(s, &QTcpSocket::disconnected, this, [this, id] {
                    const auto q = pairs_.find(id);
                    if (q == pairs_.end())
                        return;
                    // What came just before the close still goes through, then the close.
                    Pair &pair = q->second;
                    if (QTcpSocket *client_side = pair.client; client_side && client_side->bytesAvailable() > 0)
                        later(pair.to_upstream, client_side->readAll());
                    if (QTcpSocket *upstream_side = pair.upstream; upstream_side && upstream_side->bytesAvailable() > 0)
                        later(pair.to_client, upstream_side->readAll());
                    pair.closing = true;
                    pump();
                });
        }
    }

    void from_udp_clients()
    {
        while (udp_->hasPendingDatagrams()) {
            const QNetworkDatagram dg = udp_->receiveDatagram();
            const quint64 key = (quint64(dg.senderAddress().toIPv4Address()) << 16) | quint16(dg.senderPort());
            auto it = peers_.find(key);
            if (it == peers_.end()) {
                Peer p;
                p.address = dg.senderAddress();
                p.port = quint16(dg.senderPort());
                p.upstream = new QUdpSocket(this);
                p.upstream->connectToHost(QHostAddress::LocalHost, target_);
                p.upstream->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
                it = peers_.emplace(key, p).first;
                connect(p.upstream, &QUdpSocket::readyRead, this, [this, key] {
                    Peer &q = peers_[key];
                    while (q.upstream->hasPendingDatagrams())
                        later(q.to_client, q.upstream->receiveDatagram().data());
                });
            }
            later(it->second.to_upstream, dg.data());
        }
    }

    // Sends every piece that is due and sets the timer for the next one.
    void pump()
    {
        const qint64 now = clock_.nsecsElapsed();
        qint64 next = -1;
        const auto drain = [&](Lane &lane, const auto &send) {
            while (!lane.pieces.empty() && lane.pieces.front().due_ns <= now) {
                send(lane.pieces.front().bytes);
                lane.pieces.pop_front();
            }
            if (!lane.pieces.empty())
                next = next < 0 ? lane.pieces.front().due_ns : std::min(next, lane.pieces.front().due_ns);
        };
        for (auto it = pairs_.begin(); it != pairs_.end();) {
            Pair &p = it->second;
            drain(p.to_upstream, [&](const QByteArray &b) {
                if (p.upstream)
                    p.upstream->write(b);
            });
            drain(p.to_client, [&](const QByteArray &b) {
                if (p.client)
                    p.client->write(b);
            });
            if (p.closing && p.to_upstream.pieces.empty() && p.to_client.pieces.empty()) {
                // Closed once what was written has gone; each deletes itself when closed.
                for (QTcpSocket *s : {p.client.data(), p.upstream.data()})
                    if (s)
                        s->disconnectFromHost();
                it = pairs_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto &entry : peers_) {
            Peer &p = entry.second;
            drain(p.to_upstream, [&](const QByteArray &b) { p.upstream->write(b); });
            drain(p.to_client, [&](const QByteArray &b) { udp_->writeDatagram(b, p.address, p.port); });
        }
        if (next >= 0)
            timer_->start(int((next - now + 999999) / 1000000));
    }

    quint16 target_;
    qint64 half_ns_;
    QElapsedTimer clock_;
    QTimer *timer_ = nullptr;
    QTcpServer *tcp_ = nullptr;
    QUdpSocket *udp_ = nullptr;
    int next_id_ = 0;
    std::map<int, Pair> pairs_;
    std::map<quint64, Peer> peers_;
};

} // namespace

struct DelayProxy::Impl {
    quint16 target;
    int rtt_ms;
    QThread *thread = nullptr;
    Relay *relay = nullptr;
    quint16 port = 0;
};

DelayProxy::DelayProxy(quint16 target_port, int rtt_ms) : d(std::make_unique<Impl>())
{
    d->target = target_port;
    d->rtt_ms = qMax(0, rtt_ms);
}

DelayProxy::~DelayProxy()
{
    stop();
}

bool DelayProxy::start()
{
    stop();
    d->thread = new QThread;
    d->relay = new Relay(d->target, d->rtt_ms);
    d->relay->moveToThread(d->thread);
    QObject::connect(d->thread, &QThread::finished, d->relay, &QObject::deleteLater);
    d->thread->start();
    Relay *relay = d->relay;
    quint16 port = 0;
    QMetaObject::invokeMethod(
        relay, [&] { port = relay->listen(); }, Qt::BlockingQueuedConnection);
    d->port = port;
    if (port == 0) {
        stop();
        return false;
    }
    return true;
}

void DelayProxy::stop()
{
    if (!d->thread)
        return;
    d->thread->quit();
    d->thread->wait();
    delete d->thread;
    d->thread = nullptr;
    d->relay = nullptr;
    d->port = 0;
}

quint16 DelayProxy::port() const
{
    return d->port;
}

} // namespace movra::tools
