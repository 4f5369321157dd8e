#pragma once
// The simulator's sockets and protocol sessions. Lives on the simulator's own thread; every
// entry point takes the simulator's mutex, so the state is never seen half-changed.
#include "tools/terminal-simulator/sim_state.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <deque>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;

namespace movra::sim {

// The simulated link between the terminal and its clients: a round-trip time, a bandwidth, or a
// terminal that is switched on but never answers. Read under the simulator's mutex.
struct LinkProfile {
    int rtt_ms = 0;            // every reply leaves this long after its request came in
    qint64 bandwidth_kbps = 0; // what the terminal sends leaves at this rate; 0 = unlimited
    bool silent = false;       // connections are accepted and requests received, never answered

    bool shaped() const { return rtt_ms > 0 || bandwidth_kbps > 0; }
};

// The fixture's "network" member (absent: no latency, no limit). Throws ValidationError.
LinkProfile parse_link_profile(const Json &fixture);

class SimNet : public QObject {
    Q_OBJECT
public:
    SimNet(QRecursiveMutex *mutex, TerminalState *state, const LinkProfile *link);
    ~SimNet() override;

    // Both run on the simulator thread (called through blocking queued invocations).
    quint16 listen(quint16 port, const QString &address);
    void shutdown();

    // Sends an event to every session registered for `flag`.
    void broadcast(quint16 flag, const QByteArray &data);

    int session_count() const { return int(sessions_.size()); }

    // Starts or stops the periodic punches of ReadFaults::punch_every_ms (simulator thread).
    void arm_punching();

private:
    struct Session {
        quint64 key = 0;
        bool udp = false;
        QTcpSocket *tcp = nullptr;
        QHostAddress peer;
        quint16 peer_port = 0;
        QByteArray inbuf;
        quint16 id = 0;
        bool connected = false;
        bool authed = false;
        bool dead = false; // UDP after a dropped transfer: silent until CONNECT
        quint32 mask = 0;
        QByteArray staged; // prepared data set for read-buffer
        bool has_staged = false;
        QByteArray upload;     // client -> terminal buffer
        qint64 announced = -1; // size the upload's PREPARE_DATA announced
        bool numbered = false; // strict mode: the reply number of the last request is known
        quint16 last_reply = 0;
        quint64 events_sent = 0; // events written to this session
        quint64 events_due = 0;  // of those, the ones written before the last reply
        quint64 event_acks = 0;
        qint64 bulk_sent = 0; // bulk bytes of the current transfer
        int enroll_generation = 0;
        bool enrolling = false;
        quint16 enroll_uid = 0;
        quint8 enroll_fid = 0;
        QString enroll_user_id;
    };
    struct Out {
        QByteArray bytes; // a packet, or raw garbage
        int bulk = 0;     // data bytes that count towards the drop fault
        bool raw = false;
    };
    struct Result {
        QVector<Out> out;
        bool close = false;
    };

    void on_new_connection();
    void on_tcp_ready(QTcpSocket *sock);
    void on_udp_ready();
    void process(quint64 key, const QByteArray &packet);
    Result handle(Session &s, quint16 command, quint16 reply, const QByteArray &data);
    // Strict mode's checks of one incoming packet, before it is handled.
    void inspect(Session &s, const QByteArray &packet);
    void deliver(quint64 key, const Result &r);
    bool write_packet(Session &s, const Out &o, bool reply = true, bool trailing = false);
    void close_session(quint64 key);
    // Everything the terminal sends goes through here: at once on an unshaped link, otherwise
    // queued per session until the link would have carried it. `close` ends a TCP session after
    // the bytes queued before it.
    void send_bytes(Session &s, const QByteArray &bytes, bool reply, bool trailing = false);
    void queue_close(Session &s);
    void pump();
    void enroll_step(quint64 key, int generation, int step);
    // One more packet of a scripted endless answer, while the session and its script last.
    void stream_step(quint64 key, quint16 command, quint16 reply, int left);
    void send_event(Session &s, quint16 flag, const QByteArray &data);
    void transfer(Result &r, Session &s, quint16 reply, const QByteArray &bytes, bool allow_inline);
    // The ReadFaults of one handled request: true when its answer `r` is held back or dropped;
    // an answer held back goes out after the next read-buffer answer of its session.
    bool read_faults(Session &s, quint16 command, Result &r);
    quint16 next_session_id();

    // Bytes on their way through the simulated link, per session, in sending order.
    struct Pending {
        qint64 due_ns = 0;
        QByteArray bytes;
        bool close = false;
        bool trailing = false; // a later packet of one answer (the closing ACK_OK of a data reply)
    };
    struct Pipe {
        bool udp = false;
        QPointer<QTcpSocket> tcp;
        QHostAddress peer;
        quint16 peer_port = 0;
        qint64 free_ns = 0; // when the link has sent everything queued so far
        qint64 last_due_ns = 0;
        std::deque<Pending> queue;
    };
    void emit_now(Pipe &p, const QByteArray &bytes);

    QRecursiveMutex *mu_;
    TerminalState *st_;
    const LinkProfile *link_;
    std::map<quint64, Pipe> pipes_;
    QTimer *pump_timer_ = nullptr;
    QElapsedTimer link_clock_;
    QTcpServer *server_ = nullptr;
    QUdpSocket *udp_ = nullptr;
    std::map<quint64, Session> sessions_;
    quint16 last_id_;
    bool batching_ = false;                  // answering the requests of one TCP read: flushed after the last
    std::map<quint64, Result> held_answers_; // read-buffer answers held back, per session
    QTimer *punch_timer_ = nullptr;
};

} // namespace movra::sim
