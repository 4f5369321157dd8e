#pragma once
// Wire encoders and decoders of the terminal protocol: pure functions over bytes, kept apart from the
// sockets so they can be tested against the reference's byte vectors and fuzzed.
//
// Decoders never trust a length field: every read is bounds-checked, and malformed input becomes an
// OperationalError (or an empty optional where a caller must be able to skip one bad item).
#include "zk/zk.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <climits>
#include <memory>
#include <optional>

class QTextCodec;

namespace movra::zkwire {

// Command and reply codes used by the client.
enum Code : quint16 {
    CMD_DB_RRQ = 7,
    CMD_USER_WRQ = 8,
    CMD_USERTEMP_RRQ = 9,
    CMD_OPTIONS_RRQ = 11,
    CMD_OPTIONS_WRQ = 12,
    CMD_ATTLOG_RRQ = 13,
    CMD_CLEAR_DATA = 14,
    CMD_CLEAR_ATTLOG = 15,
    CMD_DELETE_USER = 18,
    CMD_DELETE_USERTEMP = 19,
    CMD_UNLOCK = 31,
    CMD_GET_FREE_SIZES = 50,
    CMD_STARTVERIFY = 60,
    CMD_STARTENROLL = 61,
    CMD_CANCELCAPTURE = 62,
    CMD_WRITE_LCD = 66,
    CMD_CLEAR_LCD = 67,
    CMD_GET_PINWIDTH = 69,
    CMD_DOORSTATE_RRQ = 75,
    CMD_TMP_WRITE = 87,
    CMD_SAVE_USERTEMPS = 110,
    CMD_GET_TIME = 201,
    CMD_SET_TIME = 202,
    CMD_REG_EVENT = 500,
    CMD_CONNECT = 1000,
    CMD_EXIT = 1001,
    CMD_ENABLEDEVICE = 1002,
    CMD_DISABLEDEVICE = 1003,
    CMD_RESTART = 1004,
    CMD_POWEROFF = 1005,
    CMD_REFRESHDATA = 1013,
    CMD_REFRESHOPTION = 1014,
    CMD_TESTVOICE = 1017,
    CMD_GET_VERSION = 1100,
    CMD_AUTH = 1102,
    CMD_PREPARE_DATA = 1500,
    CMD_DATA = 1501,
    CMD_FREE_DATA = 1502,
    CMD_PREPARE_BUFFER = 1503,
    CMD_READ_BUFFER = 1504,
    CMD_ACK_OK = 2000,
    CMD_ACK_ERROR = 2001,
    CMD_ACK_DATA = 2002,
    CMD_ACK_UNAUTH = 2005,
    CMD_ACK_ERROR_DATA = 0xFFFB,
    CMD_ACK_ERROR_INIT = 0xFFFC,
    CMD_ACK_ERROR_CMD = 0xFFFD,
    CMD_ACK_UNKNOWN = 0xFFFF,
};

enum EventFlag : quint32 {
    EF_ATTLOG = 1,
    EF_FINGER = 2,
    EF_ENROLLUSER = 4,
    EF_ENROLLFINGER = 8,
    EF_BUTTON = 16,
    EF_UNLOCK = 32,
    EF_VERIFY = 128,
    EF_FPFTR = 256,
    EF_ALARM = 512,
};

enum DataSet : quint32 { FCT_ATTLOG = 1, FCT_FINGERTMP = 2, FCT_OPLOG = 4, FCT_USER = 5 };

constexpr int HEADER_SIZE = 8;
constexpr int TCP_PREFIX_SIZE = 8;
// Largest TCP frame accepted. Chunks are at most 65 472 bytes; an inline data set may be larger, but
// anything beyond this is taken as a corrupt length rather than allocated.
constexpr int MAX_FRAME = 16 * 1024 * 1024;
constexpr int TCP_CHUNK = 0xFFC0;
constexpr int UDP_CHUNK = 0x4000;
constexpr int UPLOAD_PACKET = 1024;

// Persian description of a command, for failure messages.
QString command_label(int command);

// --- packets -----------------------------------------------------------------------------------
struct Packet {
    quint16 command = 0;
    quint16 checksum = 0;
    quint16 session = 0;
    quint16 reply = 0;
    QByteArray data;
    qint64 sunk = 0; // data bytes the transport put straight into the caller's buffer instead
};

// Ones'-complement checksum of a packet (no TCP prefix), with the checksum field taken as 0.
quint16 checksum(const QByteArray &packet);
QByteArray make_packet(quint16 command, quint16 session, quint16 reply, const QByteArray &data = QByteArray());
QByteArray tcp_frame(const QByteArray &packet);
// Splits a packet; empty when it is shorter than the header.
std::optional<Packet> parse_packet(const QByteArray &bytes);

// Length field of a TCP prefix (the 8 bytes at `prefix`): what follows it, header included.
// A bad magic value or an absurd length throws OperationalError.
quint32 tcp_frame_length(const char *prefix);

// Cuts TCP frames out of a byte stream that may split or coalesce them.
class TcpFramer {
public:
    void append(const QByteArray &bytes) { buffer_.append(bytes); }
    // The next whole packet (prefix removed), or empty when more bytes are needed.
    // A bad magic value or an absurd length throws OperationalError.
    std::optional<QByteArray> next();
    int buffered() const { return buffer_.size() - pos_; }

private:
    QByteArray buffer_;
    int pos_ = 0;
};

// Next reply number: 0 after 65534, never 65535.
inline quint16 next_reply(quint16 r) { return r >= 65534 ? 0 : static_cast<quint16>(r + 1); }

// --- values ------------------------------------------------------------------------------------
QByteArray make_commkey(quint32 key, quint16 session, quint8 ticks = 50);
quint32 bit_reverse(quint32 v);

// Builds terminal wall-clock times as host-local instants. Qt's local-time construction costs a zone
// lookup per value (several microseconds on Linux, most of a large attendance read), so each day is
// looked up once: on a day with one UTC offset the times carry that fixed offset (same instant, same
// date() and time() as a Qt::LocalTime value); on a day when the offset changes they are built as
// Qt::LocalTime one by one.
class LocalTimes {
public:
    QDateTime make(const QDate &d, const QTime &t);
    // A packed time straight to its instant: the day's part is worked out once per day, not per
    // value. Empty when the value names an impossible date.
    std::optional<QDateTime> packed(quint32 v);

private:
    int offset_of(qint64 julian_day);
    bool have_key_ = false;
    quint32 last_key_ = 0;        // packed value div 86400: the day the last value named
    qint64 key_day_ = 0;          // its julian day, or LLONG_MIN when it names no date
    QHash<qint64, int> offsets_;  // julian day → offset in seconds, or INT_MIN on a changeover day
    qint64 last_day_ = LLONG_MIN; // punches come in time order: most share the previous one's day
    int last_offset_ = 0;
};

// Packed u32 time (every month 31 days). Years outside 2000..2099 cannot be encoded (empty).
std::optional<quint32> encode_time(const QDateTime &t);

// The fields a packed time names, before any calendar check (day 31 of any month can come out).
struct PackedTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
PackedTime unpack_time(quint32 v);
// The date fields of a packed day (a packed value divided by 86400), before any calendar check.
struct PackedDate {
    int year = 0, month = 0, day = 0;
};
inline PackedDate packed_date(quint32 day_number) {
    return {static_cast<int>(day_number / 372) + 2000, static_cast<int>(day_number / 31 % 12) + 1,
            static_cast<int>(day_number % 31) + 1};
}
// The year alone (the nested divisions of the packing make one).
inline int packed_year(quint32 v) { return static_cast<int>(v / (86400u * 372u)) + 2000; }
// The terminal's wall-clock time of a packed value, for every reader of packed times: empty when the
// value names an impossible date; a time that a daylight-saving change of the host skips keeps its
// fields (as UTC) rather than being dropped or shifted. With a cache, days are looked up once.
std::optional<QDateTime> decode_time(quint32 v, LocalTimes *cache = nullptr);
std::optional<QDateTime> decode_time(const PackedTime &f, LocalTimes *cache = nullptr);
// 6-byte event time: year-2000, month, day, hour, minute, second.
std::optional<QDateTime> decode_time6(const char *p);

inline quint16 u16_at(const QByteArray &b, int off) {
    return static_cast<quint16>(static_cast<quint8>(b[off]) | (static_cast<quint8>(b[off + 1]) << 8));
}
inline quint32 u32_at(const QByteArray &b, int off) {
    return static_cast<quint32>(static_cast<quint8>(b[off])) |
           (static_cast<quint32>(static_cast<quint8>(b[off + 1])) << 8) |
           (static_cast<quint32>(static_cast<quint8>(b[off + 2])) << 16) |
           (static_cast<quint32>(static_cast<quint8>(b[off + 3])) << 24);
}
void put_u16(QByteArray &b, quint16 v);
void put_u32(QByteArray &b, quint32 v);

// --- text --------------------------------------------------------------------------------------
// Text in one of the terminals' encodings ("UTF-8", "cp1256", "ASCII"; other names Qt knows also work).
class TextCodec {
public:
    explicit TextCodec(const QString &name); // throws OperationalError for an unknown encoding
    // Empty when a character cannot be represented. On cp1256 the Persian letters and digits the
    // code page lacks are written in their stand-in forms (cp1256_stand_in), as the personnel
    // checks count them.
    std::optional<QByteArray> encode(const QString &text) const;
    // Decodes up to the first NUL. In UTF-8 an incomplete sequence at the end (a name another
    // program cut inside a character) is dropped rather than turned into U+FFFD, which would
    // take three bytes and no longer fit the field it came from.
    QString decode_field(const char *p, int n) const;
    const QString &name() const { return name_; }

private:
    QString name_;
    QTextCodec *codec_ = nullptr; // null for ASCII and UTF-8
    bool ascii_ = false;
    bool utf8_ = false;
    bool cp1256_ = false;
};

// Writes `text` into a NUL-padded field of `width` bytes at `off`. Throws OperationalError naming
// `field` when it cannot be encoded or does not fit (a full-width field without NUL is allowed).
void put_text(QByteArray &record, int off, int width, const QString &text, const TextCodec &codec,
              const QString &field);

// --- records -----------------------------------------------------------------------------------
struct Sizes {
    int users = 0, fingers = 0, records = 0, cards = 0, faces = -1;
    int users_cap = 0, fingers_cap = 0, rec_cap = 0, faces_cap = -1;
};
Sizes decode_sizes(const QByteArray &data); // throws on fewer than 68 bytes

// Checks the 4-byte length envelope of a data set: where its records start and how many bytes
// they take (0, 0 for an empty set), without copying them.
struct Span {
    int offset = 0;
    int length = 0;
};
Span envelope(const QByteArray &set);
// Checks and strips the 4-byte length envelope of a data set.
QByteArray strip_envelope(const QByteArray &set);

QList<User> decode_users(const QByteArray &records, int record_size, const TextCodec &codec);
QByteArray encode_user(const User &user, int record_size, const TextCodec &codec, quint8 flag39 = 0);

// Attendance records of 8, 16 or 40 bytes. `user_ids` maps uid → personnel code (for 8-byte
// records), `uids` personnel code → uid (for 16-byte records). Records with impossible dates are
// skipped and counted in `skipped`.
QList<Attendance> decode_attendance(const QByteArray &records, int record_size, const TextCodec &codec,
                                    const QHash<int, QString> &user_ids, const QHash<QString, int> &uids,
                                    int *skipped = nullptr);
// Decodes attendance records as they arrive: each feed decodes the whole records not decoded yet,
// keeping its caches, so decoding can run while the rest of the data set is on its way.
class AttendanceDecoder {
public:
    AttendanceDecoder(int record_size, const TextCodec &codec, const QHash<int, QString> &user_ids,
                      const QHash<QString, int> &uids, int expected_records);
    ~AttendanceDecoder();
    // `length` bytes of records at `records`, of which the first ones may have been fed before.
    void feed(const char *records, int length);
    int decoded_bytes() const;
    QList<Attendance> take(int *skipped = nullptr); // the Attendance form of take_log()
    AttendanceLog take_log(int *skipped = nullptr);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The same over `length` bytes at `records`, decoded where they lie.
QList<Attendance> decode_attendance(const char *records, int length, int record_size, const TextCodec &codec,
                                    const QHash<int, QString> &user_ids, const QHash<QString, int> &uids,
                                    int *skipped = nullptr);
// The same in compact form: no allocation per record.
AttendanceLog decode_attendance_log(const char *records, int length, int record_size, const TextCodec &codec,
                                    const QHash<int, QString> &user_ids, const QHash<QString, int> &uids,
                                    int *skipped = nullptr);

QList<Finger> decode_templates(const QByteArray &records); // throws on a bad entry size

// Punches in an EF_ATTLOG event payload; layouts chosen by its length. Unknown lengths give none.
// The 10- and 14-byte layouts carry the uid; `user_ids` (uid → personnel code) names its owner.
QList<Attendance> decode_attendance_event(const QByteArray &data, const TextCodec &codec,
                                          const QHash<int, QString> &user_ids = {});
// True when the payload uses a layout that carries the uid instead of the personnel code.
bool event_carries_uid(const QByteArray &data);

// Upload buffer of the bulk save of users with templates (command 110): the header of three part
// lengths, the user records (0x02 + record; byte 39 = 1 in 72-byte records), the index (0x02, the
// owner's uid, 0x10 + finger, offset in the template part) and the templates (u16 length + bytes).
// Every template goes under its owner's uid and is marked valid: the layout has no other flag.
QByteArray encode_users_templates(const QList<UserTemplates> &persons, int record_size, const TextCodec &codec);
QByteArray encode_user_templates(const User &user, const QList<Finger> &fingers, int record_size,
                                 const TextCodec &codec);
// Size of that buffer without building it.
qint64 users_templates_size(const UserTemplates &person, int record_size);
constexpr int BULK_SAVE_HEADER = 12;

// "key=value\0" → value (the key is checked when present).
std::optional<QString> option_value(const QByteArray &data, const QString &key);

} // namespace movra::zkwire
