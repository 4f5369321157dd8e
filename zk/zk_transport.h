#pragma once
// Blocking packet transports (TCP with its 8-byte prefix, UDP one packet per datagram), used on the
// caller's thread without an event loop. Internal to the client.
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace movra {

// The socket is gone (closed by the peer, reset, refused). The connection turns it into an
// OperationalError that names the operation.
class TransportClosed : public std::runtime_error {
public:
    explicit TransportClosed(const QString &why) : std::runtime_error(why.toStdString()), why_(why) {}
    const QString &why() const { return why_; }

private:
    QString why_;
};

// Where the data of the CMD_DATA packets answering request number `reply` goes: appended
// straight to `buffer`, so a data set is received into its one buffer and never copied after.
// A packet whose data exceeds `room` is handed back whole instead (the caller reports it).
struct DataSink {
    QByteArray *buffer = nullptr;
    quint16 reply = 0;
    qint64 room = 0;
    qint64 sunk = -1; // set by receive: data bytes of the packet just received that went to `buffer`
};

class ZKTransport {
public:
    virtual ~ZKTransport() = default;
    // Opens the socket within `timeout_ms`; throws OperationalError with a Persian message.
    virtual void open(int timeout_ms) = 0;
    // Sends one packet (without TCP prefix). Throws TransportClosed.
    virtual void send(const QByteArray &packet) = 0;
    // Holds a packet back to go out, in order, with the next send() or flush_held(), so that
    // requests sent ahead leave in one write. A receive() flushes first. Where holding back
    // buys nothing (UDP: one datagram each anyway), the packet is sent at once and false returned.
    virtual bool hold(const QByteArray &packet) {
        send(packet);
        return false;
    }
    // Sends what is held. Throws TransportClosed.
    virtual void flush_held() {}
    // Forgets what is held and has not gone out; the number of packets forgotten.
    virtual int drop_held() { return 0; }
    // The next packet (without TCP prefix), or empty after `timeout_ms` without one.
    // Throws TransportClosed, or OperationalError for a corrupt TCP stream. With a sink, a DATA
    // packet for it comes back as its 8-byte header, its data appended to the sink's buffer.
    virtual std::optional<QByteArray> receive(int timeout_ms, DataSink *sink = nullptr) = 0;
    virtual void close() = 0;
    virtual bool is_tcp() const = 0;
    virtual QString peer() const = 0; // "address:port", for messages
};

std::unique_ptr<ZKTransport> make_tcp_transport(const QString &host, int port);
std::unique_ptr<ZKTransport> make_udp_transport(const QString &host, int port);

} // namespace movra
