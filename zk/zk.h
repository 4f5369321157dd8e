#pragma once
// Client of the ZK attendance-terminal protocol (port 4370, TCP or UDP).
//
// Usage:
//     movra::ZK zk(ip, port, /*timeout*/ 15, key, force_udp, /*ommit_ping*/ true, encoding);
//     auto conn = zk.connect();            // throws OperationalError
//     QString serial = conn->get_serialnumber();
//     ...
//     conn->disconnect();
//
// Threading: every call blocks on the caller's thread (Qt sockets used without an event loop) and every
// wait is bounded by the connection's `timeout` (seconds). A connection is used by one thread at a time;
// only `end_live_capture` may be set from another thread.
//
// Failures: every failure of the client is a movra::OperationalError whose Persian message names what
// failed and why (time-out, refused connection, wrong communication key, unexpected reply, short or
// malformed data). A transfer that is cut off or comes out short is never returned as if whole.
//
// `ommit_ping`: no external process is ever started. With `ommit_ping` false the client does nothing
// beyond the connect itself: opening the socket and the CMD_CONNECT exchange, both bounded by `timeout`,
// are the reachability test (an ICMP ping needs privileges or an external program). The flag is kept so
// callers can pass it as they always have.
#include "core/errors.h"
#include "core/json_io.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace movra {

// A terminal that gave no answer within the connection's time-out (as opposed to one that
// refused or answered wrongly). Callers may treat it as any OperationalError.
class NoAnswerError : public OperationalError {
public:
    using OperationalError::OperationalError;
};

// Normalises a name the way the terminal stores it: Unicode NFC, and line breaks, tabs and other control
// characters turned into spaces (a terminal's display has one line per field). Nothing is trimmed.
QString device_text(const QString &text);

// Code page 1256 lacks some Persian letters and the Persian and Arabic-Indic digits. Terminals set
// to "cp1256" get them in the forms Windows writes for them in that code page, so a Persian name
// is stored instead of refused; the terminal then holds, and reports, these forms:
//
//   U+06CC  ی  Persian yeh                  → 0xED  ي  Arabic yeh (U+064A)
//   U+06C0  ۀ  heh with yeh above           → 0xE5  ه  heh (U+0647)
//   U+06F0…U+06F9  ۰…۹  Persian digits      → 0x30…0x39  0…9
//   U+0660…U+0669  ٠…٩  Arabic-Indic digits → 0x30…0x39  0…9
//
// Persian kaf (U+06A9 at 0x98), peh, tcheh, zheh, gaf and the zero-width non-joiner are in the
// code page itself. Returns the stand-in for a code point the code page lacks, or a null QChar.
QChar cp1256_stand_in(char32_t code_point);

// One punch as read from the terminal. `timestamp` is the terminal's local wall-clock time (no zone).
struct Attendance {
    QString user_id; // personnel code as text ("42" for numeric records)
    // The terminal's wall-clock time (date() and time() are its fields) as a host-local instant:
    // Qt::LocalTime, or in bulk reads a fixed offset equal to the host's offset on that day. Always
    // valid. Format it with "yyyy-MM-dd HH:mm:ss"; compare it with other QDateTime values freely.
    QDateTime timestamp;
    int status = 0; // verification method byte (0 password, 1 finger, 2 card, 15 face, ...)
    int punch = 0;  // attendance state byte (0 check-in, 1 check-out, ...)
    int uid = 0;    // terminal's internal user index

    bool operator==(const Attendance &o) const {
        return user_id == o.user_id && timestamp == o.timestamp && status == o.status && punch == o.punch &&
               uid == o.uid;
    }
};

// Punches as a data read decodes them: one contiguous, reserved array of 12-byte records and one
// table of the distinct personnel codes, so a log of any length costs two allocations and is freed
// at once. A record keeps the terminal's packed time; its fields come without a QDateTime, and
// at() / to_list() build the Attendance form (its timestamp as in get_attendance_strict).
class AttendanceLog {
public:
    struct Record {
        quint32 time = 0; // packed terminal time (every month 31 days), a possible date
        quint16 uid = 0;
        quint8 status = 0;
        quint8 punch = 0;
        qint32 code = 0; // index into the code table
    };
    struct Fields {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    };

    int size() const { return static_cast<int>(records_.size()); }
    bool empty() const { return records_.empty(); }
    const Record &record(int i) const { return records_[static_cast<size_t>(i)]; }
    const QString &user_id(int i) const { return codes_[record(i).code]; }
    Fields fields(int i) const;
    QString timestamp_text(int i) const; // "yyyy-MM-dd HH:mm:ss", without a QDateTime
    Attendance at(int i) const;
    QList<Attendance> to_list() const;

    // For the decoders: room for `records` records; a code's index (added when new).
    void reserve(int records) { records_.reserve(static_cast<size_t>(std::max(0, records))); }
    void append(const Record &r) { records_.push_back(r); }
    int add_code(const QString &code) {
        codes_.append(code);
        return codes_.size() - 1;
    }

private:
    std::vector<Record> records_;
    QList<QString> codes_;
};

// A user record. Text fields are encoded/decoded in `encoding` ("UTF-8", "cp1256", "ASCII").
class User {
public:
    static constexpr int USER_DEFAULT = 0;
    static constexpr int USER_ADMIN = 14;

    int uid = 0;     // 1..65535
    QString user_id; // personnel code; decimal digits only on 28-byte terminals
    QString name;
    int privilege = 0; // the whole privilege byte, bit 0 = disabled
    QString group_id;  // text (72-byte records) or decimal 0..255 (28-byte records)
    quint32 card = 0;
    QString password;
    QString encoding = QStringLiteral("UTF-8");

    User() = default;
    User(int uid, QString user_id, QString name, int privilege = 0, QString group_id = QString(), quint32 card = 0,
         QString password = QString(), QString encoding = QStringLiteral("UTF-8"));

    bool is_disabled() const { return (privilege & 1) != 0; }
    bool operator==(const User &o) const;
};

// One fingerprint template.
class Finger {
public:
    int uid = 0;              // owner's uid
    int fid = 0;              // finger index 0..9
    int valid = 1;            // 0 invalid, 1 valid, 3 duress
    QByteArray template_data; // opaque template bytes

    Finger() = default;
    Finger(int uid, int fid, int valid, QByteArray template_data);

    // Largest template the client can write: the terminal's template entry counts its size, with
    // a 6-byte header, in 16 bits.
    static constexpr int MAX_SIZE = 0xFFFF - 6;

    int size() const { return template_data.size(); }
    // {"uid": int, "fid": int, "valid": int, "template": base64 text}
    Json json_pack() const;
    // Inverse of json_pack. A malformed object (missing or mistyped member, bad base64) is a
    // ValidationError, because it comes from a file, not from a terminal.
    static Finger json_unpack(const Json &obj);

    bool operator==(const Finger &o) const {
        return uid == o.uid && fid == o.fid && valid == o.valid && template_data == o.template_data;
    }
};

// One person of a batch write: the user record and its templates, which go under the user's uid.
struct UserTemplates {
    User user;
    QList<Finger> fingers;
};

// Outcome of send_command: `status` is true for CMD_ACK_OK, CMD_PREPARE_DATA and CMD_DATA.
struct CommandReply {
    bool status = false;
    int code = 0;
};

class ZKTransport; // internal

// One open session with a terminal. Made by ZK::connect().
class ZKConnection {
public:
    // Command codes the buffered attendance reader uses directly.
    static constexpr int CMD_ATTLOG_RRQ = 13;
    static constexpr int CMD_PREPARE_BUFFER = 1503;
    static constexpr int CMD_READ_BUFFER = 1504;
    static constexpr int CMD_PREPARE_DATA = 1500;
    static constexpr int CMD_DATA = 1501;
    static constexpr int CMD_FREE_DATA = 1502;
    static constexpr int CMD_ACK_OK = 2000;
    static constexpr int CMD_ACK_ERROR = 2001;
    static constexpr int CMD_ACK_UNAUTH = 2005;
    static constexpr int CMD_ACK_UNKNOWN = 0xFFFF;

    ~ZKConnection(); // closes the socket (sending CMD_EXIT first when still connected, bounded)
    ZKConnection(const ZKConnection &) = delete;
    ZKConnection &operator=(const ZKConnection &) = delete;

    // --- session -------------------------------------------------------------------------------
    void disconnect(); // CMD_EXIT, then close. Safe to call twice.
    bool is_connected() const;
    bool is_tcp() const;
    int session_id() const;
    QString encoding() const;
    int timeout() const; // seconds

    // Terminal out of service; throws when refused. With a time-out (seconds, > 0) the terminal
    // goes back into service by itself after that long, so a client that dies never leaves it
    // disabled; the connection renews the time-out before its own later commands once a quarter
    // of it has passed, for as long as it keeps the terminal disabled.
    void disable_device(int timeout_s = 0);
    void enable_device(); // back in service; throws when refused

    // --- information ---------------------------------------------------------------------------
    QString get_serialnumber();
    QString get_platform();
    QString get_device_name();
    QString get_firmware_version();
    QString get_fp_version();
    QString get_face_version(); // ZKFaceVersion, then ~ZKFaceVersion
    QString get_face_fun_on();  // FaceFunOn, then ~FaceFunOn
    QString get_pin_width();    // CMD_GET_PINWIDTH, then ~PIN2Width
    QString get_mac();
    QString get_network_params(); // "ip=<a> mask=<m> gateway=<g>"
    QString get_lock_state();     // door state: "1" open, "0" closed
    QString get_extend_fmt();
    QString get_user_extend_fmt();
    QString get_compat_old_firmware();
    // Reads one named option's value; throws when the terminal does not know the key.
    QString read_option(const QString &key);

    // Counts and capacities (CMD_GET_FREE_SIZES). `faces` and `faces_cap` are -1 when the terminal's
    // answer has no face block (shorter than 92 bytes).
    void read_sizes();
    int users = 0, fingers = 0, records = 0, cards = 0, faces = 0;
    int users_cap = 0, fingers_cap = 0, rec_cap = 0, faces_cap = 0;

    // --- clock ---------------------------------------------------------------------------------
    QDateTime get_time();              // text form used by callers: "yyyy-MM-dd HH:mm:ss"
    void set_time(const QDateTime &t); // years 2000..2099; followed by CMD_REFRESHDATA

    // --- attendance ----------------------------------------------------------------------------
    // Every punch in the data set. The terminal may go on recording during the read: the record
    // size (8, 16 or 40 bytes) is decided from the set's length with the counts the terminal gives
    // just before the set is staged and just after it is read, and the records the set carries are
    // returned; `records` is then their number, and never less than it was before the call. A set
    // no known size fits, or a short one, is an OperationalError. Records whose packed time names an
    // impossible date are skipped; their number is left in `skipped_attendance`.
    QList<Attendance> get_attendance_strict();
    // The same read in compact form (get_attendance_strict is its to_list()).
    AttendanceLog get_attendance_log();
    int skipped_attendance = 0;
    bool clear_attendance(); // false when refused

    // --- users ---------------------------------------------------------------------------------
    QList<User> get_users(); // also settles user_packet_size() when the terminal has users
    // Creates or overwrites the user by uid, in the terminal's own record size, then CMD_REFRESHDATA.
    // Fields that do not fit the record (or cannot be encoded) are an OperationalError; nothing is
    // sent then. The terminal is not disabled here: that is the caller's write scope.
    void set_user(int uid, const QString &user_id, const QString &name, const QString &password, int privilege,
                  const QString &group_id, qint64 card);
    bool delete_user(int uid); // with the user's fingerprints; false when refused
    // 28 or 72. Measured from the user data set (L / user count). On a terminal without users the size
    // cannot be measured; then 72 over TCP and 28 over UDP (what such units use).
    int user_packet_size();

    // --- fingerprints --------------------------------------------------------------------------
    QList<Finger> get_templates();
    // Writes the user (CMD_USER_WRQ), then the valid templates (flag 1) in one bulk save (command
    // 110) and every other one (0 invalid, 3 duress) one at a time with its flag (CMD_TMP_WRITE),
    // since the bulk form can only mark a template valid. The fingers' uid is taken from `user`;
    // a flag other than 0, 1 or 3 is an OperationalError before anything is written.
    void save_user_template(const User &user, const QList<Finger> &fingers);
    // Bounds of one bulk save of save_users_templates: at most this many users, and a buffer of at
    // most this many bytes unless a single person's templates need more (that person goes alone).
    static constexpr int BULK_SAVE_USERS = 100;
    static constexpr int BULK_SAVE_BYTES = 256 * 1024;
    // Writes many users with their templates in few round trips, in batches within the bounds above,
    // in the order given. Each batch is one bulk save (command 110) that carries the batch's user
    // records and their valid templates (flag 1), then each template flagged 0 or 3 one at a time with
    // its flag (CMD_TMP_WRITE), then CMD_REFRESHDATA. The user records are written by the bulk save
    // alone, not by CMD_USER_WRQ as well. Every record and template is encoded and checked before the
    // first write (an OperationalError then, and nothing written). The records are encoded in the
    // connection's encoding. Before each batch `progress` is called with the number of leading
    // persons completely on the terminal and the end of the batch now being written, and with the
    // total twice at the end; a failure part-way leaves the persons written so far on the terminal,
    // and those of the batch in progress possibly in part.
    using BatchProgress = std::function<void(int written, int writing_end)>;
    void save_users_templates(const QList<UserTemplates> &persons, const BatchProgress &progress = {});
    bool delete_user_template(int uid, int temp_id); // false when refused
    // Guided enrolment of finger `temp_id` for `uid`; true when the terminal reported a stored template.
    // `user_id` is looked up from the user list when empty. Each wait for the next event is bounded by
    // `timeout` (the person needs time to place the finger), the whole by four of them. A refused
    // start, a failed result or no finger in time give false. A template already in the slot is not
    // deleted first (a failed enrolment must not lose it). Does not send STARTVERIFY afterwards:
    // callers call cancel_capture() and verify_user().
    bool enroll_user(int uid, int temp_id = 0, const QString &user_id = QString());
    bool cancel_capture();
    bool verify_user();

    // --- live capture --------------------------------------------------------------------------
    // Registers for attendance events and calls `on_value` with a punch for every event, or with an
    // empty value after `new_timeout` seconds without one, until `end_live_capture` is true (checked
    // after every call and every wait). Unregisters before returning and resets the flag to false.
    // Events in the short layouts name the uid; the user list is then read once to give the personnel
    // code. The long layout carries no uid: such punches have uid 0. A lost connection throws.
    using LiveCallback = std::function<void(const std::optional<Attendance> &)>;
    void live_capture(const LiveCallback &on_value, int new_timeout = 2);
    std::atomic<bool> end_live_capture{false};

    // --- commands ------------------------------------------------------------------------------
    bool unlock(int seconds = 3); // sent as tenths of a second
    bool restart();               // an OK reply or a dropped connection both count as success
    bool poweroff();
    bool clear_lcd();
    bool write_lcd(int line, const QString &text);
    bool clear_data(); // every user, template and punch
    bool test_voice(int number = 0);
    bool refresh_data();

    // Watches the data reads (attendance, users, templates, the buffered reader): called with the bytes received so far and the data set's size in bytes (0 until known) as chunks arrive, and at least every 250 ms while an answer is awaited. It may throw (e.g. movra::OperationCancelled from core/progress.h) to stop the read: the connection then drops the requests still owed, frees the terminal's buffer where it can, and stays usable for enable_device()/disconnect().
    using ReadObserver = std::function<void(qint64 bytes_done, qint64 bytes_total)>;
    void set_read_observer(ReadObserver observer);

    // --- raw access (buffered attendance reader) -----------------------------------------------
    // Sends one request and reads its reply; the reply's data is kept for last_data(). Replies are
    // framed, so `reply_size` (the data size the caller expects) needs no receive buffer of that size;
    // it is accepted for the callers' sake. A multi-packet answer (PREPARE_DATA, DATA..., ACK_OK) is
    // collected whole. Time-outs and transport failures throw; a refusal is status false.
    CommandReply send_command(int command, const QByteArray &request = QByteArray(), int reply_size = 8);
    const QByteArray &last_data() const; // data of the last reply
    // Reads `size` bytes at `start` of the staged buffer (CMD_READ_BUFFER). Returns exactly `size`
    // bytes, or throws; never partial data.
    QByteArray read_chunk(int start, int size);
    void free_data(); // CMD_FREE_DATA; throws when refused
    // Read-buffer requests sent ahead of their answers: request_chunk asks for a range (over TCP
    // the request is held back, so that those asked for together leave in one write when an answer
    // is next awaited), and take_chunk waits for the answer to the oldest request still owed and
    // gives exactly its bytes, or throws, as read_chunk would. A terminal answers in order, so a run
    // of small chunks costs about one round trip per window rather than one per chunk; an answer
    // to a later request coming first fails the take at once with a NoAnswerError (its own answer
    // was dropped or overtaken). discard_chunks forgets every request still owed: those written
    // are answered and the answers dropped as stale, never handed out; those not yet written are
    // not sent at all.
    //
    // CHUNK_WINDOW is how many requests a reader keeps in flight, over TCP and UDP; the
    // connection's own data reads (attendance, users, templates) keep as many of their larger
    // chunks in flight as fit in about 1 MiB over TCP and 256 KiB over UDP. The protocol
    // reference describes one request at a time; firmware built for that may drop requests sent
    // ahead or answer them out of order. Then the read goes on one request at a time and the
    // terminal is remembered for the run (keep_one_chunk_at_a_time); set_chunk_window(1) does the
    // same for one connection.
    static constexpr int CHUNK_WINDOW = 32;
    int chunk_window() const;
    void set_chunk_window(int window); // 1..64
    // One request at a time from now on, on this connection and every later one to the same
    // terminal address and port in this process: its firmware dropped requests sent ahead.
    void keep_one_chunk_at_a_time();
    void request_chunk(int start, int size);
    QByteArray take_chunk();
    void discard_chunks();
    int chunks_owed() const;
    // Whole data set through the prepare-buffer path, records only (the 4-byte length is checked
    // and removed).
    QByteArray read_with_buffer(int command, int fct = 0, int ext = 0);

private:
    friend class ZK;
    ZKConnection(std::unique_ptr<ZKTransport> transport, int password, QString encoding, int timeout);
    struct Impl;
    std::unique_ptr<Impl> d;
};

class ZK {
public:
    explicit ZK(QString address, int port = 4370, int timeout = 60, int password = 0, bool force_udp = false,
                bool ommit_ping = false, QString encoding = QStringLiteral("UTF-8"));

    // Opens the socket, runs CMD_CONNECT and, when the terminal asks for it, CMD_AUTH with `password`.
    std::unique_ptr<ZKConnection> connect();

    const QString &address() const { return address_; }
    int port() const { return port_; }
    int timeout() const { return timeout_; }
    bool force_udp() const { return force_udp_; }
    bool ommit_ping() const { return ommit_ping_; }
    const QString &encoding() const { return encoding_; }

private:
    QString address_;
    int port_;
    int timeout_;
    int password_;
    bool force_udp_;
    bool ommit_ping_;
    QString encoding_;
};

} // namespace movra
