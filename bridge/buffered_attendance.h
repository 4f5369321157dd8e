#pragma once
// The attendance log of AK3750-platform terminals, read through the prepare-buffer path and
// decoded here (22-byte records), because the terminal client's own attendance read does not
// know that layout.
//
// The reader never fails: every failure ends in a log line and an empty list. A caller that must
// tell a failed read from an empty log (the sync status) passes `failed`. A cancellation
// (OperationCancelled, thrown by the connection's read observer) is no failure of the read: it
// passes through to the caller.
#include "core/json_io.h"
#include "zk/zk.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <deque>
#include <functional>
#include <utility>

namespace movra {

// Receives one activity-log line. An empty sink drops the lines.
using LogSink = std::function<void(const QString &)>;

// The four operations of the buffered read. ZKConnection provides them; tests may give a fake.
class BufferedLogSource {
public:
    virtual ~BufferedLogSource() = default;
    virtual CommandReply send_command(int command, const QByteArray &request, int reply_size) = 0;
    virtual QByteArray last_data() const = 0;
    // Bytes at `start` of the staged buffer; may return fewer (or none), or throw.
    virtual QByteArray read_chunk(int start, int size) = 0;
    virtual void free_data() = 0;

    // Chunk reads sent ahead of their answers, at most chunk_window() in flight: request_chunk
    // asks, take_chunk gives the answer to the oldest request still owed (what read_chunk would
    // have given for it), and discard_chunks gives up those still owed, whose answers are then
    // never handed out. The defaults send nothing ahead: take_chunk calls read_chunk for the oldest
    // request, so a source with a window of 1 sees the calls of a read one chunk at a time.
    virtual int chunk_window() const { return 1; }
    virtual void request_chunk(int start, int size) { asked_.push_back({start, size}); }
    virtual QByteArray take_chunk();
    virtual void discard_chunks() { asked_.clear(); }
    // The terminal gave no answer to a request sent ahead: it is read one chunk at a time from
    // now on (the connection may remember that for its terminal).
    virtual void send_ahead_failed() {}

private:
    std::deque<std::pair<int, int>> asked_;
};

// Chunk size of the buffered read, and the reply size asked for the prepare request.
constexpr int ak3750_chunk_size = 4096;
constexpr int ak3750_prepare_reply_size = 1024;
constexpr int ak3750_record_size = 22;
// Largest buffer size a prepare reply may announce (about 12 million records). A larger value can
// only be a malformed reply, and reading it would exhaust memory.
constexpr quint32 ak3750_max_buffer_size = 256u * 1024u * 1024u;

// The 11-byte prepare request: 1, CMD_ATTLOG_RRQ (16 bit), 0 (32 bit), 0 (32 bit), little-endian.
QByteArray ak3750_prepare_request();

// Packed local time: every month counts 31 days. Invalid QDateTime for a day that does not exist;
// a time that a daylight-saving change skips keeps its wall-clock value (as UTC).
QDateTime ak3750_unpack_time(quint32 value);
quint32 ak3750_pack_time(const QDateTime &time); // inverse, for fixtures and tests

struct Ak3750Decoded {
    QList<Attendance> records; // in buffer order
    int count = 0;             // records in the buffer
    int skipped = 0;           // impossible dates, years outside 2020..2030
};

// Decodes a whole buffer (4-byte header, then 22-byte records). A buffer of 1 to 4 bytes holds no
// record. Throws ValidationError "اندازه داده تردد AK3750 معتبر نیست" when the records do not fill
// whole 22-byte slots.
Ak3750Decoded decode_ak3750_buffer(const QByteArray &buffer);

// The same decoding into the compact log (records is its to_list()).
struct Ak3750Log {
    AttendanceLog log;
    int count = 0;
    int skipped = 0;
};
Ak3750Log decode_ak3750_log(const QByteArray &buffer);

// The buffered read over any source; `name` fills the log lines. `skipped`, when given, receives
// the number of records left out for an impossible date (0 when the read failed).
QList<Attendance> read_ak3750_attendance(BufferedLogSource &source, const QString &name, const LogSink &log = {},
                                         bool *failed = nullptr, int *skipped = nullptr);
// The same read in compact form (read_ak3750_attendance is its to_list()).
AttendanceLog read_ak3750_log(BufferedLogSource &source, const QString &name, const LogSink &log = {},
                              bool *failed = nullptr, int *skipped = nullptr);

// The buffered read on an open terminal connection; the entry's `name` fills the log lines.
QList<Attendance> get_attendance_ak3750(ZKConnection &conn, const Json &entry, const LogSink &log = {},
                                        bool *failed = nullptr, int *skipped = nullptr);
// The same in compact form, for a terminal whose entry is read already: `name` fills the lines.
AttendanceLog get_attendance_ak3750_log(ZKConnection &conn, const QString &name, const LogSink &log = {},
                                        bool *failed = nullptr, int *skipped = nullptr);

} // namespace movra
