#include "zk/zk_transport.h"

#include "core/errors.h"
#include "zk/zk_codec.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace movra {

namespace {

QString open_failure(QAbstractSocket &s, const QString &peer, int timeout_ms) {
    switch (s.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("دستگاه %1 اتصال را نپذیرفت (درگاه بسته است)").arg(peer);
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("نشانی دستگاه %1 پیدا نشد").arg(peer);
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("اتصال به دستگاه %1 در %2 ثانیه برقرار نشد")
            .arg(peer)
            .arg((timeout_ms + 999) / 1000);
    default:
        return QStringLiteral("اتصال به دستگاه %1 برقرار نشد: %2").arg(peer, s.errorString());
    }
}

QString closed_reason(QAbstractSocket &s) {
    switch (s.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("دستگاه اتصال را نپذیرفت");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("دستگاه اتصال را بست");
    default:
        return s.errorString();
    }
}

class TcpTransport final : public ZKTransport {
public:
    TcpTransport(QString host, int port) : host_(std::move(host)), port_(port) {}

    void open(int timeout_ms) override {
        write_timeout_ms_ = timeout_ms;
        socket_.connectToHost(host_, static_cast<quint16>(port_));
        if (!socket_.waitForConnected(timeout_ms)) {
            const QString msg = open_failure(socket_, peer(), timeout_ms);
            socket_.abort();
            throw OperationalError(msg);
        }
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    void send(const QByteArray &packet) override {
        if (socket_.state() != QAbstractSocket::ConnectedState)
            throw TransportClosed(closed_reason(socket_));
        const QByteArray frame = zkwire::tcp_frame(packet);
        if (socket_.write(frame) != frame.size())
            throw TransportClosed(closed_reason(socket_));
        while (socket_.bytesToWrite() > 0) {
            if (!socket_.waitForBytesWritten(write_timeout_ms_))
                throw TransportClosed(closed_reason(socket_));
        }
    }

    std::optional<QByteArray> receive(int timeout_ms) override {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            if (auto packet = framer_.next())
                return packet;
            if (socket_.bytesAvailable() > 0) {
                framer_.append(socket_.readAll());
                continue;
            }
            const qint64 left = timeout_ms - clock.elapsed();
            if (left <= 0)
                return std::nullopt;
            if (!socket_.waitForReadyRead(static_cast<int>(left))) {
                if (socket_.bytesAvailable() > 0)
                    continue;
                if (socket_.state() != QAbstractSocket::ConnectedState ||
                    socket_.error() != QAbstractSocket::SocketTimeoutError)
                    throw TransportClosed(closed_reason(socket_));
            }
        }
    }

    void close() override {
        if (socket_.state() == QAbstractSocket::ConnectedState) {
            socket_.disconnectFromHost();
            if (socket_.state() != QAbstractSocket::UnconnectedState)
                socket_.waitForDisconnected(1000);
        }
        socket_.abort();
    }

    bool is_tcp() const override { return true; }
    QString peer() const override { return QStringLiteral("%1:%2").arg(host_).arg(port_); }

private:
    QString host_;
    int port_;
    QTcpSocket socket_;
    zkwire::TcpFramer framer_;
    int write_timeout_ms_ = 60000;
};

class UdpTransport final : public ZKTransport {
public:
    UdpTransport(QString host, int port) : host_(std::move(host)), port_(port) {}

    void open(int timeout_ms) override {
        // A connected UDP socket only hears datagrams from the terminal's address and port, and learns
        // of a closed port through the ICMP refusal.
        socket_.connectToHost(host_, static_cast<quint16>(port_));
        if (!socket_.waitForConnected(timeout_ms)) {
            const QString msg = open_failure(socket_, peer(), timeout_ms);
            socket_.abort();
            throw OperationalError(msg);
        }
        // Multi-packet answers arrive in bursts; a large receive buffer keeps them.
        socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
    }

    void send(const QByteArray &packet) override {
        if (socket_.state() != QAbstractSocket::ConnectedState ||
            socket_.write(packet) != packet.size())
            throw TransportClosed(closed_reason(socket_));
    }

    std::optional<QByteArray> receive(int timeout_ms) override {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (socket_.hasPendingDatagrams()) {
                const qint64 size = socket_.pendingDatagramSize();
                QByteArray buf(static_cast<int>(qBound<qint64>(0, size, 65536)), '\0');
                const qint64 got = socket_.readDatagram(buf.data(), buf.size());
                if (got < 0) {
                    if (socket_.error() == QAbstractSocket::ConnectionRefusedError)
                        throw TransportClosed(closed_reason(socket_));
                    break;
                }
                buf.truncate(static_cast<int>(got));
                if (buf.size() >= zkwire::HEADER_SIZE)
                    return buf;
                // shorter than a header: not a packet, ignore it
            }
            const qint64 left = timeout_ms - clock.elapsed();
            if (left <= 0)
                return std::nullopt;
            if (!socket_.waitForReadyRead(static_cast<int>(left))) {
                if (socket_.hasPendingDatagrams())
                    continue;
                if (socket_.error() == QAbstractSocket::ConnectionRefusedError ||
                    socket_.state() != QAbstractSocket::ConnectedState)
                    throw TransportClosed(closed_reason(socket_));
            }
        }
    }

    void close() override { socket_.abort(); }
    bool is_tcp() const override { return false; }
    QString peer() const override { return QStringLiteral("%1:%2").arg(host_).arg(port_); }

private:
    QString host_;
    int port_;
    QUdpSocket socket_;
};

} // namespace

std::unique_ptr<ZKTransport> make_tcp_transport(const QString &host, int port) {
    return std::make_unique<TcpTransport>(host, port);
}

std::unique_ptr<ZKTransport> make_udp_transport(const QString &host, int port) {
    return std::make_unique<UdpTransport>(host, port);
}

} // namespace movra
