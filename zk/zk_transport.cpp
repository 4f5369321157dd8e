#include "zk/zk_transport.h"

#include "core/errors.h"
#include "zk/zk_codec.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <cstring>

namespace movra {

namespace {

QString open_failure(QAbstractSocket &s, const QString &peer, int timeout_ms) {
    switch (s.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("دستگاه %1 اتصال را نپذیرفت (درگاه بسته است)").arg(peer);
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("نشانی دستگاه %1 پیدا نشد").arg(peer);
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("اتصال به دستگاه %1 در %2 ثانیه برقرار نشد").arg(peer).arg((timeout_ms + 999) / 1000);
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
        held_.append(zkwire::tcp_frame(packet));
        ++held_count_;
        flush_held();
    }

    bool hold(const QByteArray &packet) override {
        held_.append(zkwire::tcp_frame(packet));
        ++held_count_;
        return true;
    }

    int drop_held() override {
        const int n = held_count_;
        held_.clear();
        held_count_ = 0;
        return n;
    }

    void flush_held() override {
        if (held_.isEmpty())
            return;
        QByteArray frames;
        frames.swap(held_);
        held_count_ = 0;
        if (socket_.state() != QAbstractSocket::ConnectedState)
            throw TransportClosed(closed_reason(socket_));
        if (socket_.write(frames) != frames.size())
            throw TransportClosed(closed_reason(socket_));
        // Straight to the kernel: a request is small, and waiting for writability first would
        // cost every round trip a poll.
        socket_.flush();
        while (socket_.bytesToWrite() > 0) {
            if (!socket_.waitForBytesWritten(write_timeout_ms_))
                throw TransportClosed(closed_reason(socket_));
        }
    }

    std::optional<QByteArray> receive(int timeout_ms, DataSink *sink) override {
        if (sink)
            sink->sunk = -1;
        flush_held();
        QElapsedTimer clock;
        clock.start();
        try {
            for (;;) {
                if (auto packet = advance(sink))
                    return packet;
                const qint64 left = timeout_ms - clock.elapsed();
                if (left <= 0) {
                    park();
                    return std::nullopt;
                }
                if (!socket_.waitForReadyRead(static_cast<int>(left))) {
                    if (socket_.bytesAvailable() > 0)
                        continue;
                    if (socket_.state() != QAbstractSocket::ConnectedState ||
                        socket_.error() != QAbstractSocket::SocketTimeoutError)
                        throw TransportClosed(closed_reason(socket_));
                }
            }
        } catch (...) {
            park();
            throw;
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
    QByteArray held_; // frames not yet written
    int held_count_ = 0;
    // Takes what the socket holds into the frame being read; the whole packet once it is in.
    // The prefix and header come first; a DATA packet for the sink then goes straight to its
    // buffer, any other packet into one buffer of its own size.
    std::optional<QByteArray> advance(DataSink *sink) {
        if (head_fill_ < HEAD) {
            const qint64 n = socket_.read(head_ + head_fill_, HEAD - head_fill_);
            if (n < 0)
                throw TransportClosed(closed_reason(socket_));
            head_fill_ += static_cast<int>(n);
            // A corrupt prefix is refused at once, not after waiting for a header that may never come.
            if (head_fill_ >= zkwire::TCP_PREFIX_SIZE)
                zkwire::tcp_frame_length(head_);
            if (head_fill_ < HEAD)
                return std::nullopt;
            const int data_len = static_cast<int>(zkwire::tcp_frame_length(head_)) - zkwire::HEADER_SIZE;
            const char *h = head_ + zkwire::TCP_PREFIX_SIZE;
            const auto word = [h](int i) {
                return static_cast<quint16>(static_cast<quint8>(h[i]) | (static_cast<quint8>(h[i + 1]) << 8));
            };
            body_len_ = data_len;
            body_fill_ = 0;
            if (sink && word(0) == zkwire::CMD_DATA && word(6) == sink->reply && data_len <= sink->room) {
                sink_ = sink;
                sink_base_ = sink->buffer->size();
                sink->buffer->resize(sink_base_ + data_len);
            } else {
                sink_ = nullptr;
                body_ = QByteArray(zkwire::HEADER_SIZE + data_len, Qt::Uninitialized);
                std::memcpy(body_.data(), h, zkwire::HEADER_SIZE);
            }
        }
        while (body_fill_ < body_len_) {
            char *to = sink_ ? sink_->buffer->data() + sink_base_ + body_fill_
                             : body_.data() + zkwire::HEADER_SIZE + body_fill_;
            const qint64 n = socket_.read(to, body_len_ - body_fill_);
            if (n < 0)
                throw TransportClosed(closed_reason(socket_));
            if (n == 0)
                return std::nullopt;
            body_fill_ += static_cast<int>(n);
        }
        head_fill_ = 0;
        if (sink_) {
            sink_->sunk = body_len_;
            sink_->room -= body_len_;
            sink_ = nullptr;
            return QByteArray(head_ + zkwire::TCP_PREFIX_SIZE, zkwire::HEADER_SIZE);
        }
        return std::move(body_);
    }

    // A frame cut off by a time-out no longer belongs to the sink's buffer, which the caller may
    // drop: its part so far moves to a buffer of its own, and the sink's buffer is as before.
    void park() {
        if (!sink_)
            return;
        body_ = QByteArray(zkwire::HEADER_SIZE + body_len_, Qt::Uninitialized);
        std::memcpy(body_.data(), head_ + zkwire::TCP_PREFIX_SIZE, zkwire::HEADER_SIZE);
        std::memcpy(body_.data() + zkwire::HEADER_SIZE, sink_->buffer->constData() + sink_base_,
                    static_cast<size_t>(body_fill_));
        sink_->buffer->resize(sink_base_);
        sink_ = nullptr;
    }

    static constexpr int HEAD = zkwire::TCP_PREFIX_SIZE + zkwire::HEADER_SIZE;
    QTcpSocket socket_;
    char head_[HEAD] = {};
    int head_fill_ = 0;
    int body_len_ = 0;
    int body_fill_ = 0;
    QByteArray body_;
    DataSink *sink_ = nullptr;
    int sink_base_ = 0;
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
        if (socket_.state() != QAbstractSocket::ConnectedState || socket_.write(packet) != packet.size())
            throw TransportClosed(closed_reason(socket_));
    }

    std::optional<QByteArray> receive(int timeout_ms, DataSink *sink) override {
        if (sink)
            sink->sunk = -1;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (socket_.hasPendingDatagrams()) {
                const qint64 size = qBound<qint64>(0, socket_.pendingDatagramSize(), 65536);
                std::optional<QByteArray> packet;
                if (!datagram(size, sink, &packet))
                    break;
                if (packet)
                    return packet;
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
    // Reads one datagram of `size` bytes. A DATA packet for the sink is read in place at the end of
    // the sink's buffer: over its last 8 bytes, kept aside meanwhile, so that the header lands
    // before the data and nothing moves afterwards. False when the read failed.
    bool datagram(qint64 size, DataSink *sink, std::optional<QByteArray> *packet) {
        const int n = static_cast<int>(size);
        QByteArray *buf = sink ? sink->buffer : nullptr;
        if (buf && n >= zkwire::HEADER_SIZE && n - zkwire::HEADER_SIZE <= sink->room &&
            buf->size() >= zkwire::HEADER_SIZE) {
            const int base = buf->size() - zkwire::HEADER_SIZE;
            char kept[zkwire::HEADER_SIZE];
            std::memcpy(kept, buf->constData() + base, sizeof kept);
            buf->resize(base + n);
            const qint64 got = socket_.readDatagram(buf->data() + base, n);
            char head[zkwire::HEADER_SIZE];
            const bool whole = got >= zkwire::HEADER_SIZE;
            if (whole)
                std::memcpy(head, buf->constData() + base, sizeof head);
            const auto word = [&head](int i) {
                return static_cast<quint16>(static_cast<quint8>(head[i]) | (static_cast<quint8>(head[i + 1]) << 8));
            };
            if (whole && word(0) == zkwire::CMD_DATA && word(6) == sink->reply) {
                std::memcpy(buf->data() + base, kept, sizeof kept);
                buf->resize(base + static_cast<int>(got));
                sink->sunk = got - zkwire::HEADER_SIZE;
                sink->room -= sink->sunk;
                *packet = QByteArray(head, zkwire::HEADER_SIZE);
                return true;
            }
            if (whole)
                *packet = QByteArray(buf->constData() + base, static_cast<int>(got));
            std::memcpy(buf->data() + base, kept, sizeof kept);
            buf->resize(base + zkwire::HEADER_SIZE);
            return got >= 0 || !refused();
        }
        QByteArray own(n, Qt::Uninitialized);
        const qint64 got = socket_.readDatagram(own.data(), own.size());
        if (got < 0)
            return !refused();
        own.truncate(static_cast<int>(got));
        if (own.size() < zkwire::HEADER_SIZE)
            return true;
        const quint16 command = zkwire::u16_at(own, 0);
        if (buf && command == zkwire::CMD_DATA && zkwire::u16_at(own, 6) == sink->reply &&
            own.size() - zkwire::HEADER_SIZE <= sink->room) {
            // Only while the sink's buffer is shorter than a header: a few bytes at most.
            buf->append(own.constData() + zkwire::HEADER_SIZE, own.size() - zkwire::HEADER_SIZE);
            sink->sunk = own.size() - zkwire::HEADER_SIZE;
            sink->room -= sink->sunk;
            own.truncate(zkwire::HEADER_SIZE);
        }
        *packet = std::move(own);
        return true;
    }

    // A failed datagram read: a closed port throws, anything else ends this round of reading.
    bool refused() {
        if (socket_.error() == QAbstractSocket::ConnectionRefusedError)
            throw TransportClosed(closed_reason(socket_));
        return true;
    }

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
