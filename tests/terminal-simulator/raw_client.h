#pragma once
// A deliberately small client of the wire, written for these tests from the protocol
// reference only, so the simulator's encoders are checked against something independent.
#include <QByteArray>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QVector>
#include <memory>
#include <optional>

struct RawPacket {
    quint16 command = 0;
    quint16 checksum = 0;
    quint16 session = 0;
    quint16 reply = 0;
    QByteArray data;
    bool checksum_ok = false;
};

class RawClient {
public:
    RawClient(quint16 port, bool udp);
    bool udp() const { return udp_; }

    // Sends a packet with the current session and reply number; the counter advances
    // after the answer, as a client does.
    void send(quint16 command, const QByteArray &data = QByteArray(), std::optional<quint16> reply = {});
    void send_raw(const QByteArray &bytes);
    std::optional<RawPacket> receive(int timeout_ms = -1); // -1: `timeout`
    // One request and its first answer packet.
    std::optional<RawPacket> request(quint16 command, const QByteArray &data = QByteArray());
    bool connect_session(); // CMD_CONNECT; true on ACK_OK
    // A whole data set through prepare-buffer / read-buffer / free-data. Empty on failure.
    QByteArray read_set(const QByteArray &prepare_payload, int chunk = 0);
    // Collects a PREPARE_DATA, DATA..., ACK_OK sequence whose first packet is `first`.
    std::optional<QByteArray> collect_transfer(const RawPacket &first);
    // Bytes still arriving on a TCP connection until it closes or the wait ends.
    QByteArray drain_tcp(int timeout_ms);
    bool tcp_closed(int timeout_ms);

    int timeout = 3000;     // ms, for answers that should come
    bool ack_events = true; // false: events are kept but not acknowledged (a faulty client)
    quint16 session = 0;
    quint16 reply = 0;
    int bad_checksums = 0;
    QVector<RawPacket> events;      // command-500 packets seen while waiting for answers
    QVector<quint16> data_sessions; // session fields of the CMD_DATA packets of transfers

private:
    bool udp_;
    std::unique_ptr<QTcpSocket> tcp_;
    std::unique_ptr<QUdpSocket> sock_;
    QByteArray buf_;
    quint16 port_;
};

QByteArray raw_packet(quint16 command, quint16 session, quint16 reply, const QByteArray &data);
quint32 le32(const QByteArray &d, int off);
quint16 le16(const QByteArray &d, int off);
QByteArray le32b(quint32 v);
QByteArray le16b(quint16 v);
