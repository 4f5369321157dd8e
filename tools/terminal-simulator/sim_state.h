#pragma once
// The terminal's stored state and its data sets. Internal to the simulator; every access
// happens under the simulator's mutex.
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <deque>
#include <map>
#include <vector>

namespace movra::sim {

enum class Transport { Both, Tcp, Udp };

struct Behaviour {
    bool strict = true;
    bool strict_checksum = false;
    bool restart_reply = true;
    int inline_threshold = 1024;
    bool tcp_inline_chunks = false;
    int tcp_data_packet_size = 65472;
    bool tcp_data_sequence = false;
    int tcp_fragment_size = 0;
    int reply_delay_ms = 0;
    QHash<quint16, int> command_delay_ms;
    QSet<quint16> refused;
    QHash<quint16, int> refuse_nth; // command -> requests of that code still to come before the refused one
    QSet<quint16> garbage;
    QHash<quint16, ScriptedAnswer> scripted;
    qint64 drop_after_bytes = -1;
    EnrollOutcome enroll_outcome = EnrollOutcome::Succeed;
    int enroll_step_ms = 10;
    // Firmware that handles the first request of each TCP read and drops the rest, as a terminal
    // built for one request at a time might.
    bool one_request_per_read = false;
};

// A busy site and firmware made for one request at a time, during a data read.
struct ReadFaults {
    int punches_after_count = 0; // punches stored right after each GET_FREE_SIZES answer
    int punch_every_ms = 0;      // a punch stored this often while running
    int out_of_order_in = 0;     // the n-th READ_BUFFER from now on is answered after the next one
    int dropped_in = 0;          // the n-th READ_BUFFER from now on is never answered
};

struct TerminalState {
    QString label;
    QString address = QStringLiteral("127.0.0.1");
    int fixture_port = 0;
    Transport transport = Transport::Both;
    int user_size = 72;
    int att_size = 40;
    int event_size = 32;
    QString encoding = QStringLiteral("UTF-8");
    quint32 key = 0;
    QString firmware = QStringLiteral("Ver 6.60  Apr 28 2015");
    QMap<QString, QString> options;
    int cap_users = 3000, cap_fingers = 3000, cap_records = 100000, cap_faces = 0;
    int face_count = 0;

    std::vector<SimUser> users;
    std::vector<SimTemplate> templates;
    std::vector<SimPunch> punches; // raw_time always set

    QDateTime clock_base;
    QElapsedTimer clock_elapsed;
    QElapsedTimer mono; // runs from construction; deadlines below use it
    bool disabled = false;
    qint64 disabled_until = -1;                              // -1: until ENABLEDEVICE
    bool records_while_disabled = false;                     // firmware that keeps recording when disabled
    std::vector<std::pair<quint16, SimPunch>> punches_after; // stored once that request is handled
    qint64 door_open_until = -1;
    QMap<int, QString> lcd;

    QHash<quint16, int> counts;
    int round_trips = 0;
    std::deque<ReceivedCommand> log;
    int events_sent = 0;
    int template_serial = 0;
    std::map<quint64, quint32> masks; // open session -> registered event mask

    Behaviour b;
    ReadFaults read_faults;

    TerminalState();
    // Throws ValidationError for a fixture it cannot use.
    void load(const Json &fixture);

    bool ak3750() const { return options.value(QStringLiteral("~Platform")).contains(QStringLiteral("AK3750")); }
    int attendance_record_size() const { return ak3750() ? 22 : att_size; }
    QDateTime clock() const;
    void set_clock(const QDateTime &t);
    bool enabled() const;
    bool door_open() const;

    void normalize(SimPunch &p) const;
    // Stores a punch (the terminal's clock when it has no time).
    void store_punch(SimPunch p);
    void put_user(SimUser u);
    void put_template(SimTemplate t);
    void remove_user(quint16 uid);
    const SimUser *find_user_id(const QString &user_id) const;
    const SimUser *find_uid(quint16 uid) const;
    QByteArray new_template_bytes(quint16 uid, quint8 fid);
    void generate(int count, const QDateTime &start, int step_seconds, quint8 status);
    // One punch now, at the terminal's clock, by the next user in turn.
    void punch_now();

    // Data sets with their 4-byte length prefix.
    QByteArray users_set() const;
    QByteArray templates_set() const;
    QByteArray attendance_set();
    QByteArray free_sizes() const;
    void invalidate_attendance()
    {
        att_cache.clear();
        att_cache_size = 0;
    }

    void record(const ReceivedCommand &c);
    // Strict mode: one line per fault of the client (capped, so a flood cannot grow it unbounded).
    QStringList anomalies;
    void anomaly(const QString &what);

private:
    QByteArray att_cache;
    int att_cache_size = 0;
};

} // namespace movra::sim
