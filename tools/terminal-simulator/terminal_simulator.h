#pragma once
// An attendance terminal that speaks the ZK protocol on 127.0.0.1 (TCP and UDP on one port),
// for tests, benchmarks and the demo. Its encoders and state machine are its own and share
// nothing with the program's client, so a layout mistake on one side shows up as a failure.
//
// The simulator runs its sockets on its own QThread with its own event loop, so a client
// that blocks the test's thread still gets answers. Every public method is thread-safe;
// accessors return copies.
//
// ---------------------------------------------------------------------------------------
// Fixture format (JSON object; every member optional):
//
// {
//   "name": "demo-tcp",                 label, used by the executable's output only
//   "address": "127.0.0.1",             executable only
//   "port": 0,                          executable only; 0 = any free port
//   "transport": "both",                "both" | "tcp" | "udp": which sockets listen
//   "user_record_size": 72,             72 (string user IDs) | 28 (numeric user IDs)
//   "attendance_record_size": 40,       40 | 16 | 8; default 40 with 72-byte users, 8 with 28.
//                                       Ignored when the platform contains "AK3750": then the
//                                       attendance data set uses the 22-byte buffered layout.
//   "live_event_size": 32,              EF_ATTLOG event layout: 32 | 12 | 10 | 14 | 36 | 37;
//                                       default 32 with 72-byte users, 12 with 28
//   "encoding": "UTF-8",                "UTF-8" | "cp1256" | "ASCII": how names are stored
//   "comm_key": 0,                      communication key; 0 = none
//   "clock": "2024-03-15 14:30:45",     terminal wall clock at start (it then runs on);
//                                       absent = the host's local time
//   "firmware_version": "Ver 6.60  Apr 28 2015",
//   "options": { "~SerialNumber": "SIM0001", ... },   merged over the default option table
//   "capacities": { "users": 3000, "fingers": 3000, "records": 100000, "faces": 0 },
//   "face_count": 0,
//   "live_punch_seconds": 0,            a punch of the next user every N s while a session
//                                       listens for live attendance (the demo's live view)
//   "users": [ { "uid": 1, "user_id": "1001", "name": "علی رضایی", "privilege": 0,
//                "password": "", "card": 0, "group_id": "1" } ],
//                ("name_hex": "d8b3d8" stores those name bytes as they are, e.g. a name that
//                 another program cut inside a character; it wins over "name")
//   "templates": [ { "uid": 1, "fid": 0, "valid": 1,
//                    "template_hex": "a1b2..." | "template_base64": "..." | "size": 512 } ],
//                    ("size" alone generates that many deterministic bytes)
//   "attendance": [ { "uid": 1, "user_id": "1001", "timestamp": "2024-03-15 08:01:00",
//                     "status": 1, "punch": 0, "workcode": 0 },
//                   { "uid": 1, "raw_time": 777997845, ... } ],    raw packed time, for
//                                                                   impossible dates
//   "generate_attendance": { "count": 300, "start": "2024-03-01 08:00:00",
//                            "step_seconds": 600, "status": 1 },  punches cycling over the users
//   "behaviour": {
//     "strict": true,                   record protocol anomalies of the client (see anomalies())
//     "strict_checksum": false,         drop incoming packets with a wrong checksum
//     "restart_reply": true,            RESTART/POWEROFF: ACK_OK then close (false: just close)
//     "inline_threshold": 1024,         prepare-buffer answers inline up to this many bytes
//     "tcp_chunk_reply": "multi",       read-buffer over TCP: "multi" (PREPARE_DATA, DATA.., ACK_OK)
//                                       or "inline" (one CMD_DATA)
//     "tcp_data_packet_size": 65472,    largest CMD_DATA payload in a TCP multi-packet reply
//     "tcp_data_sequence": false,       TCP multi-packet DATA carries 0,1,2.. in the session field
//     "tcp_fragment_size": 0,           write every TCP frame in pieces of this many bytes
//     "reply_delay_ms": 0,
//     "command_delay_ms": { "1503": 200 },  per command code, instead of reply_delay_ms
//     "one_request_per_read": 0,            1: of requests arriving in one TCP read, only the
//                                           first is handled (firmware that takes one at a time)
//     "refused_commands": [13],         answer CMD_ACK_ERROR to these command codes
//     "refuse_nth": { "110": 2 },       answer CMD_ACK_ERROR to the n-th request of that code only
//     "garbage_commands": [],           answer these with bytes that are not a packet
//                                       (set_scripted_answer: any packets, stale or endless)
//     "drop_after_bytes": -1,           close a session after this many bulk-data bytes
//     "enroll_outcome": "succeed",      "succeed" | "fail" | "fail_store" | "silent"
//     "enroll_step_ms": 10              pause between enrolment events
//   },
//   "network": {                        the link to the terminal (a LAN, a branch over a VPN)
//     "rtt_ms": 0,                      every reply reaches the client this long after its
//                                       request arrived (unasked events: half of it)
//     "bandwidth_kbps": 0,              what the terminal sends leaves at this many kilobits
//                                       per second, in order; 0 = unlimited
//     "silent": false                   switched on but never answering: TCP connections are
//                                       accepted and requests received (and counted), no reply
//   }
// }
//
// A file for the executable may instead hold { "terminals": [ <terminal>, ... ] }.
// Without a fixture the terminal has a few users (with Persian names), templates and punches.
//
// Behaviour where terminals differ or the protocol leaves it open:
// - CONNECT answers ACK_OK, or ACK_UNAUTH when a key is set; until AUTH succeeds every other
//   request gets ACK_UNAUTH. A wrong AUTH gets ACK_UNAUTH and the connection stays open.
//   A repeated CONNECT keeps the TCP session; on UDP it starts a new one. Requests outside a
//   session get ACK_UNAUTH with session 0.
// - Unknown commands get ACK_UNKNOWN; unknown option keys ACK_ERROR; writes to `~` keys are
//   refused (read-only). `ZKFaceVersion` and `FaceFunOn` are answered, their `~` spellings not.
// - GET_FREE_SIZES sends 92 bytes, with the card count at offset 48.
// - 72-byte users: byte 39 written 0, group as text at 40..46, user ID at 48, every text in the
//   terminal's encoding (cp1256 fixtures: Persian yeh and digits as Windows writes them). 28-byte users:
//   card u32 at 16, group u8 at 21, numeric user ID at 24. 16-byte punches: method at 8,
//   state at 9. Prepare-buffer answers inline up to `inline_threshold` bytes (the size counts
//   the 4-byte length prefix), else ACK_OK + 00, size, size, 0. PREPARE_DATA's second u32 is
//   the size of one DATA packet. UDP DATA packets carry at most 1024 bytes.
// - FREE_DATA releases only the staged read set; an upload stays usable until the next
//   PREPARE_DATA, so clients may free before, between or after using it. CHECKSUM_BUFFER
//   answers the byte sum of the upload as u32.
// - Templates keep the flag they are written with: TMP_WRITE's flag byte, and in the bulk save
//   (110) the high nibble of the finger byte (0x10 + finger: valid). The bulk save stores nothing
//   from a buffer it cannot read as header, users, index and templates, or whose template names a
//   user neither in it nor stored.
// - DELETE_USERTEMP (19) and 134 remove one finger and answer ACK_OK even when it was absent;
//   DELETE_USER removes the user's templates as well.
// - Enrolment: STARTENROLL takes 26 bytes (user ID string, finger, flag), 5 bytes (u32 user
//   ID, finger) or 4 bytes (u16 uid, u16 finger); unknown user, finger > 9 or a disabled
//   terminal get ACK_ERROR. Progress events go to the enrolling session whether or not it
//   registered for them: FINGER and FPFTR(100) three times (once, with score 0, on failure),
//   then ENROLLFINGER (u16 result; on success also u16 size, user ID[9], finger). An occupied
//   finger is overwritten. CANCELCAPTURE stops an enrolment; STARTVERIFY does not.
// - Live punches go to every session registered for EF_ATTLOG; a disabled terminal still
//   reports injected punches. RESTART/POWEROFF end the session (after ACK_OK unless
//   `restart_reply` is false); the state survives.
// - Requests may come before the earlier ones are answered (a client sending ahead): each is
//   answered whole, in the order received; over TCP the answers to the requests of one read
//   leave in one write.
// - Faults: refused and garbage commands are not carried out. The drop fault counts the data
//   bytes sent since the prepare-buffer or direct read request that began the transfer: TCP
//   closes inside the frame that crosses the limit, UDP stops answering that peer until it
//   connects again.
// ---------------------------------------------------------------------------------------

#include "core/json_io.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

namespace movra::sim {

// Command and reply codes the simulator understands (wire values).
namespace cmd {
enum : quint16 {
    DB_RRQ = 7,
    USER_WRQ = 8,
    USERTEMP_RRQ = 9,
    USERTEMP_WRQ = 10,
    OPTIONS_RRQ = 11,
    OPTIONS_WRQ = 12,
    ATTLOG_RRQ = 13,
    CLEAR_DATA = 14,
    CLEAR_ATTLOG = 15,
    DELETE_USER = 18,
    DELETE_USERTEMP = 19,
    CLEAR_ADMIN = 20,
    UNLOCK = 31,
    CLEAR_OPLOG = 33,
    OPLOG_RRQ = 34,
    GET_FREE_SIZES = 50,
    ENABLE_CLOCK = 57,
    STARTVERIFY = 60,
    STARTENROLL = 61,
    CANCELCAPTURE = 62,
    STATE_RRQ = 64,
    WRITE_LCD = 66,
    CLEAR_LCD = 67,
    GET_PINWIDTH = 69,
    DOORSTATE_RRQ = 75,
    TMP_WRITE = 87,
    GET_USERTEMP = 88,
    SAVE_USERTEMPS = 110,
    CHECKSUM_BUFFER = 119,
    DEL_FPTMP = 134,
    GET_TIME = 201,
    SET_TIME = 202,
    REG_EVENT = 500,
    CONNECT = 1000,
    EXIT = 1001,
    ENABLEDEVICE = 1002,
    DISABLEDEVICE = 1003,
    RESTART = 1004,
    POWEROFF = 1005,
    SLEEP = 1006,
    RESUME = 1007,
    REFRESHDATA = 1013,
    REFRESHOPTION = 1014,
    TESTVOICE = 1017,
    GET_VERSION = 1100,
    AUTH = 1102,
    PREPARE_DATA = 1500,
    DATA = 1501,
    FREE_DATA = 1502,
    PREPARE_BUFFER = 1503,
    READ_BUFFER = 1504,
    ACK_OK = 2000,
    ACK_ERROR = 2001,
    ACK_DATA = 2002,
    ACK_UNAUTH = 2005,
    ACK_UNKNOWN = 0xFFFF,
};
}

// Event flags (the session field of command-500 packets).
namespace ef {
enum : quint32 {
    ATTLOG = 1,
    FINGER = 2,
    ENROLLUSER = 4,
    ENROLLFINGER = 8,
    BUTTON = 16,
    UNLOCK = 32,
    VERIFY = 128,
    FPFTR = 256,
    ALARM = 512,
};
}

struct SimUser {
    quint16 uid = 0;
    quint8 privilege = 0; // the whole byte, as the terminal keeps it
    QString password;
    QString name;          // decoded with the terminal's encoding
    QByteArray name_bytes; // as stored on the terminal (filled from `name` when empty)
    quint32 card = 0;
    QString group_id; // text in 72-byte mode; a number 0..255 in 28-byte mode
    QString user_id;  // personnel code; numeric in 28-byte mode
};

struct SimTemplate {
    quint16 uid = 0;
    quint8 fid = 0;  // finger index 0..9
    quint8 flag = 1; // 0 invalid, 1 valid, 3 duress
    QByteArray data;
};

struct SimPunch {
    quint16 uid = 0;      // filled from the user list when 0 and user_id matches
    QString user_id;      // filled from the user list when empty and uid matches
    QDateTime time;       // terminal local time
    quint32 raw_time = 0; // when non-zero, sent instead of `time` (impossible dates)
    quint8 status = 1;    // verification method byte
    quint8 punch = 0;     // attendance state byte
    quint32 workcode = 0;
};

enum class EnrollOutcome {
    Succeed,   // three good samples, template stored, result 0
    Fail,      // result 4, nothing stored
    FailStore, // result 4, yet a new valid template is stored for the finger
    Silent,    // samples only, no result event (the client times out)
};

// One request as received, in arrival order (event acknowledgements included).
struct ReceivedCommand {
    quint16 command = 0;
    quint16 reply_number = 0;
    QByteArray data;
    bool udp = false;
};

// Encoders of the wire, exposed for the simulator's own tests.
namespace wire {
quint16 checksum(const QByteArray &packet_without_prefix);
QByteArray packet(quint16 command, quint16 session, quint16 reply, const QByteArray &data);
QByteArray tcp_frame(const QByteArray &packet);
quint32 pack_time(const QDateTime &t);
QDateTime unpack_time(quint32 v); // invalid QDateTime for an impossible date
QByteArray auth_hash(quint32 key, quint16 session, quint8 ticks = 50);
} // namespace wire

// A hostile or broken terminal's answer to one command, sent in place of carrying it out: each
// packet has its reply code and data, the session id and the request's reply number (or, when
// `reply` is 0..65535, that number instead: a stale answer). With `repeat_ms` > 0 the last packet
// is then sent again every `repeat_ms`, `repeat_count` times (-1: until the session ends or the
// script is cleared): a terminal that never stops talking. With `nth` > 0 only the nth request
// of that code from now on gets the scripted answer, once; the others are carried out.
struct ScriptedPacket {
    quint16 code = 0;
    QByteArray data;
    int reply = -1;
};
struct ScriptedAnswer {
    QVector<ScriptedPacket> packets;
    int repeat_ms = 0;
    int repeat_count = -1;
    int nth = 0;
};

class SimServer;

class TerminalSimulator {
public:
    // Throws movra::ValidationError (Persian message) for a fixture it cannot use.
    explicit TerminalSimulator(const Json &fixture = Json());
    ~TerminalSimulator();
    TerminalSimulator(const TerminalSimulator &) = delete;
    TerminalSimulator &operator=(const TerminalSimulator &) = delete;

    // The built-in demo terminal, as a fixture.
    static Json default_fixture();

    // Listens for TCP and UDP on one port (0 = a port free for both). False when it cannot.
    bool start(quint16 port = 0, const QString &address = QStringLiteral("127.0.0.1"));
    void stop(); // closes every session; the state stays
    quint16 port() const;
    bool running() const;

    // --- state (copies) ---
    // Users are kept in uid order and templates in (uid, finger) order, on the wire too,
    // since the uid is the terminal's storage index.
    QVector<SimUser> users() const;
    QVector<SimTemplate> templates() const;
    QVector<SimPunch> attendance() const;
    int attendance_count() const;
    QMap<QString, QString> options() const;
    QString option(const QString &key) const;
    QDateTime clock() const; // the terminal's current wall-clock time
    bool device_enabled() const;
    bool door_open() const;
    int user_record_size() const;
    int attendance_record_size() const; // 22 on AK3750 platforms
    QString encoding() const;
    QMap<int, QString> lcd_lines() const; // after WRITE_LCD, decoded; CLEAR_LCD empties it

    // --- counters ---
    int command_count(quint16 command) const;  // requests received with this code
    QVector<ReceivedCommand> received() const; // the last 10 000 requests
    // Requests that found nothing owed to their session on the simulated link: those a client sent
    // after its previous answer arrived, so each one cost it a round trip. Requests sent ahead while
    // answers are still on their way do not count. Meaningful on a link with a round-trip time; on
    // an unshaped one answers leave at once and every request counts.
    int round_trips() const;
    void clear_received(); // resets counts and the log
    // Strict mode (on unless the fixture's behaviour says "strict": false) records every fault of
    // the client it sees, one line each: a request whose reply number is not the next one (0 on
    // CONNECT and on event acknowledgements), a bad checksum, an event not acknowledged before the
    // client's next request, an upload whose length differs from its announced size, a user
    // record whose texts are not in the terminal's encoding (UTF-8 text on a cp1256 terminal, say),
    // and a bulk save whose buffer or request departs from the reference layout (a finger byte
    // other than 0x10 + finger, byte 39 of a 72-byte record other than 1, bytes beyond the parts or
    // between the template entries, request data other than 0C 00 00 00 00 00 08 00).
    // Client tests expect none.
    QStringList anomalies() const;
    void clear_anomalies();
    void set_strict(bool strict);
    int session_count() const;                                  // sessions currently open
    int event_listener_count(quint32 flags = ef::ATTLOG) const; // sessions registered for flags
    int events_sent() const;

    // --- mutators ---
    void set_users(const QVector<SimUser> &users);
    void add_user(const SimUser &user); // overwrites by uid
    void set_templates(const QVector<SimTemplate> &templates);
    void add_template(const SimTemplate &t); // overwrites by (uid, fid)
    void set_attendance(const QVector<SimPunch> &punches);
    void add_punch(const SimPunch &p);
    // `count` punches from `start`, `step_seconds` apart, cycling over the users (fast path
    // for benchmarks; 100 000 punches take milliseconds).
    void generate_attendance(int count, const QDateTime &start, int step_seconds = 60);
    void set_option(const QString &key, const QString &value);
    void remove_option(const QString &key);
    void set_comm_key(quint32 key);
    void set_clock(const QDateTime &t);
    void set_capacities(int users, int fingers, int records, int faces);
    void set_face_count(int faces);
    void set_device_enabled(bool enabled); // as if ENABLEDEVICE / DISABLEDEVICE had been sent
    // Stores the punch and sends it as an EF_ATTLOG event to every listening session.
    // Returns the number of sessions it went to.
    int inject_punch(const SimPunch &p);
    // A person punching at the terminal: stored and sent like inject_punch while the terminal is
    // enabled; refused (false, nothing stored) while it is disabled, unless the firmware keeps
    // recording then (set_records_while_disabled). The disabled state, with the time-out that
    // DISABLEDEVICE set, outlives the session that set it.
    bool punch(const SimPunch &p);
    void set_records_while_disabled(bool records);
    // Stores `p` once, right after the next request with this code has been handled, whatever the
    // disabled state: a punch that was already being processed when that request came. Several
    // queued for one code go one per request, in the order queued.
    void store_punch_after(quint16 command, const SimPunch &p);
    // A punch of the next user in turn every `every_ms` (0: none) while a session listens for
    // live attendance, from the next start(); the fixture's "live_punch_seconds" sets it too.
    void set_live_punches(int every_ms);
    void set_next_enroll_outcome(EnrollOutcome outcome); // stays until changed
    void set_enroll_step_ms(int ms);

    // --- faults ---
    void set_refused_command(quint16 command, bool refused = true); // CMD_ACK_ERROR
    // CMD_ACK_ERROR to the n-th request of this code from now on, once (the others are carried
    // out); n < 1 cancels it.
    void set_refused_nth(quint16 command, int n);
    void set_garbage_reply(quint16 command, bool garbage = true);
    void set_scripted_answer(quint16 command, const ScriptedAnswer &answer);
    void clear_scripted_answer(quint16 command);
    void set_drop_after_bytes(qint64 bytes); // -1 = never
    void set_reply_delay_ms(int ms);
    // The simulated link; applies to what is sent from now on, over TCP and UDP.
    void set_network(int rtt_ms, qint64 bandwidth_kbps = 0);
    void set_silent(bool silent);                       // receive everything, answer nothing
    void set_command_delay_ms(quint16 command, int ms); // -1: back to the general delay
    void set_strict_checksum(bool strict);
    void set_restart_reply(bool reply); // RESTART/POWEROFF answer before closing
    void set_inline_threshold(int bytes);
    void set_tcp_chunk_reply_inline(bool inline_reply);
    void set_tcp_data_packet_size(int bytes);
    void set_tcp_data_sequence(bool on);
    void set_tcp_fragment_size(int bytes); // 0 = whole frames

    // --- reads at a busy site ---
    // Stores `count` punches (users in turn, at the terminal's clock) right after answering each
    // GET_FREE_SIZES: the log grows between a count and the data that follows it. 0 = off.
    void set_punches_after_count(int count);
    // Stores such a punch every `ms` milliseconds while running (from the next request on), as
    // people punching while a read runs on a slow link. 0 = off.
    void set_punch_every_ms(int ms);
    // Firmware made for one request at a time: the n-th READ_BUFFER request from now on is answered
    // only after the answer to the next one (out of order), or never (dropped). n < 1 cancels.
    void set_read_buffer_out_of_order(int n);
    void set_read_buffer_dropped(int n);

private:
    void live_punch_tick();
    std::unique_ptr<SimServer> server_;
};

} // namespace movra::sim
