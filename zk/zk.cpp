#include "zk/zk.h"

#include "zk/zk_codec.h"
#include "zk/zk_transport.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <climits>
#include <deque>
#include <mutex>

namespace movra {

using namespace zkwire;

namespace {

// Largest data set accepted from a terminal; a larger announced size is taken as corrupt.
constexpr quint32 MAX_DATA_SET = 64u * 1024u * 1024u;

struct ScopeExit {
    std::function<void()> fn;
    ~ScopeExit() {
        if (fn)
            fn();
    }
};

} // namespace

// --- records -------------------------------------------------------------------------------------

QString device_text(const QString &text) {
    QString s = text.normalized(QString::NormalizationForm_C);
    for (QChar &c : s) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029)
            c = QLatin1Char(' ');
    }
    return s;
}

QChar cp1256_stand_in(char32_t cp) {
    if (cp == 0x06CC)
        return QChar(0x064A);
    if (cp == 0x06C0)
        return QChar(0x0647);
    if (cp >= 0x06F0 && cp <= 0x06F9)
        return QChar(char16_t('0' + (cp - 0x06F0)));
    if (cp >= 0x0660 && cp <= 0x0669)
        return QChar(char16_t('0' + (cp - 0x0660)));
    return QChar();
}

User::User(int uid_, QString user_id_, QString name_, int privilege_, QString group_id_, quint32 card_,
           QString password_, QString encoding_)
    : uid(uid_), user_id(std::move(user_id_)), name(std::move(name_)), privilege(privilege_),
      group_id(std::move(group_id_)), card(card_), password(std::move(password_)), encoding(std::move(encoding_)) {}

bool User::operator==(const User &o) const {
    return uid == o.uid && user_id == o.user_id && name == o.name && privilege == o.privilege &&
           group_id == o.group_id && card == o.card && password == o.password;
}

Finger::Finger(int uid_, int fid_, int valid_, QByteArray template_data_)
    : uid(uid_), fid(fid_), valid(valid_), template_data(std::move(template_data_)) {}

Json Finger::json_pack() const {
    Json j = Json::object();
    j["uid"] = uid;
    j["fid"] = fid;
    j["valid"] = valid;
    j["template"] = template_data.toBase64().toStdString();
    return j;
}

Finger Finger::json_unpack(const Json &obj) {
    const QString bad = QStringLiteral("اثر انگشت نامعتبر یا بدون پرسنل در فایل");
    if (!obj.is_object())
        throw ValidationError(bad);
    auto integer = [&](const char *key, bool required, int fallback) -> int {
        const auto it = obj.find(key);
        if (it == obj.end()) {
            if (required)
                throw ValidationError(bad);
            return fallback;
        }
        if (!it->is_number_integer())
            throw ValidationError(bad);
        const auto v = it->get<long long>();
        if (v < INT_MIN || v > INT_MAX)
            throw ValidationError(bad);
        return static_cast<int>(v);
    };
    Finger f;
    f.uid = integer("uid", true, 0);
    f.fid = integer("fid", true, 0);
    f.valid = integer("valid", false, 1);
    const auto it = obj.find("template");
    if (it == obj.end() || !it->is_string())
        throw ValidationError(bad);
    const QByteArray text = QByteArray::fromStdString(it->get<std::string>());
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw ValidationError(bad);
    f.template_data = *decoded;
    return f;
}

AttendanceLog::Fields AttendanceLog::fields(int i) const {
    const PackedTime f = unpack_time(record(i).time);
    return Fields{f.year, f.month, f.day, f.hour, f.minute, f.second};
}

QString AttendanceLog::timestamp_text(int i) const {
    const Fields f = fields(i);
    QString out(19, QLatin1Char('0'));
    QChar *c = out.data();
    const auto put = [&c](int at, int value, int width) {
        for (int k = width - 1; k >= 0; --k, value /= 10)
            c[at + k] = QLatin1Char(static_cast<char>('0' + value % 10));
    };
    put(0, f.year, 4);
    c[4] = QLatin1Char('-');
    put(5, f.month, 2);
    c[7] = QLatin1Char('-');
    put(8, f.day, 2);
    c[10] = QLatin1Char(' ');
    put(11, f.hour, 2);
    c[13] = QLatin1Char(':');
    put(14, f.minute, 2);
    c[16] = QLatin1Char(':');
    put(17, f.second, 2);
    return out;
}

Attendance AttendanceLog::at(int i) const {
    LocalTimes clock;
    const Record &r = record(i);
    Attendance a;
    a.user_id = codes_[r.code];
    a.timestamp = clock.packed(r.time).value_or(QDateTime());
    a.status = r.status;
    a.punch = r.punch;
    a.uid = r.uid;
    return a;
}

QList<Attendance> AttendanceLog::to_list() const {
    QList<Attendance> out;
    out.reserve(size());
    LocalTimes clock;
    for (const Record &r : records_) {
        // Built where it is kept: the list's own element, filled field by field.
        out.append(Attendance());
        Attendance &a = out.last();
        a.user_id = codes_[r.code];
        a.timestamp = clock.packed(r.time).value_or(QDateTime());
        a.status = r.status;
        a.punch = r.punch;
        a.uid = r.uid;
    }
    return out;
}

namespace {

// Terminals (address:port) whose firmware dropped requests sent ahead of their answers: from
// then on, for this process, every request to them waits for the answer before it.
std::mutex one_at_a_time_mutex;
QSet<QString> &one_at_a_time() {
    static QSet<QString> peers;
    return peers;
}

bool takes_one_at_a_time(const QString &peer) {
    std::lock_guard<std::mutex> lock(one_at_a_time_mutex);
    return one_at_a_time().contains(peer);
}

void keep_one_at_a_time(const QString &peer) {
    std::lock_guard<std::mutex> lock(one_at_a_time_mutex);
    one_at_a_time().insert(peer);
}

} // namespace

// --- connection internals ------------------------------------------------------------------------

struct ZKConnection::Impl {
    std::unique_ptr<ZKTransport> t;
    quint32 password = 0;
    TextCodec codec;
    int timeout_s = 60;
    int timeout_ms = 60000;
    quint16 session = 0;
    quint16 reply = 0;
    bool connected = false;
    QByteArray last_data;
    int packet_size = 0;     // 0 = not measured yet
    int attendance_size = 0; // attendance record size measured on this connection; 0 = not yet
    bool keep_events = false;
    std::deque<Packet> events;
    int disable_timeout_s = 0;    // > 0 while the terminal is disabled with a time-out
    QElapsedTimer disabled_since; // since the last DISABLEDEVICE that set it

    // The read observer: called while a data read runs (`observing` > 0), as chunks arrive and at
    // least every OBSERVE_MS while an answer is awaited.
    static constexpr int OBSERVE_MS = 250;
    ZKConnection::ReadObserver observer;
    int observing = 0;
    qint64 observed_done = 0;
    qint64 observed_total = 0;
    QElapsedTimer observed_at;
    bool stopped_by_observer = false; // the observer threw; the read in progress is being given up

    Impl(std::unique_ptr<ZKTransport> tr, quint32 pw, const QString &enc, int timeout)
        : t(std::move(tr)), password(pw), codec(enc), timeout_s(std::max(1, timeout)),
          timeout_ms(std::min(std::max(1, timeout), INT_MAX / 1000) * 1000) {}

    QString peer() const { return t->peer(); }

    [[noreturn]] void dropped(const TransportClosed &e, int command) {
        connected = false;
        t->close();
        throw OperationalError(
            QStringLiteral("اتصال دستگاه %1 هنگام «%2» قطع شد: %3").arg(peer(), command_label(command), e.why()));
    }

    void ensure_open(int command) const {
        if (!connected)
            throw OperationalError(
                QStringLiteral("اتصال به دستگاه %1 برقرار نیست؛ «%2» انجام نشد").arg(peer(), command_label(command)));
    }

    void send_raw(quint16 command, quint16 sess, quint16 rep, const QByteArray &data) {
        try {
            t->send(make_packet(command, sess, rep, data));
        } catch (const TransportClosed &e) {
            dropped(e, command);
        }
    }

    // Event packets carry reply number 0; the acknowledgement uses our session and 0, and does not
    // advance our own counter.
    void ack_event() { send_raw(CMD_ACK_OK, session, 0, QByteArray()); }

    // One packet within `ms`, or empty. Events are acknowledged here and handed back as packets.
    std::optional<Packet> receive_packet(int ms, int command, DataSink *sink = nullptr) {
        try {
            auto bytes = t->receive(ms, sink);
            if (!bytes)
                return std::nullopt;
            auto p = parse_packet(*bytes);
            if (p && sink && sink->sunk >= 0)
                p->sunk = sink->sunk;
            return p;
        } catch (const TransportClosed &e) {
            dropped(e, command);
        }
    }

    // Waits for the answer to request number `r`, dropping stale answers to earlier requests. Events
    // that arrive meanwhile are acknowledged and kept when a capture wants them.
    // With `since`, the time-out counts from that clock instead of from this call.
    Packet wait_reply(quint16 r, int command, DataSink *sink = nullptr, const QElapsedTimer *since = nullptr) {
        return wait_matching([r](quint16 n) { return n == r; }, command, sink, since);
    }

    // The next answer whose reply number `wanted` accepts; other answers are dropped as stale.
    template <typename Wanted>
    Packet wait_matching(const Wanted &wanted, int command, DataSink *sink = nullptr,
                         const QElapsedTimer *since = nullptr) {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const qint64 left = timeout_ms - (since ? since->elapsed() : clock.elapsed());
            const bool watched = observer && observing > 0;
            if (watched && observed_at.elapsed() >= OBSERVE_MS)
                observe();
            std::optional<Packet> p;
            if (left > 0) {
                const qint64 slice = watched ? std::min<qint64>(left, OBSERVE_MS) : left;
                p = receive_packet(static_cast<int>(slice), command, sink);
                if (!p && slice < left)
                    continue;
            }
            if (!p)
                throw NoAnswerError(QStringLiteral("دستگاه %1 در %2 ثانیه به «%3» پاسخ نداد")
                                        .arg(peer())
                                        .arg(timeout_s)
                                        .arg(command_label(command)));
            if (p->command == CMD_REG_EVENT) {
                ack_event();
                if (keep_events)
                    events.push_back(*p);
                continue;
            }
            if (!wanted(p->reply))
                continue;
            return *p;
        }
    }

    // Tells the observer how far the data read is; what it throws ends the read.
    void observe() {
        observed_at.restart();
        if (!observer || observing <= 0)
            return;
        try {
            observer(observed_done, observed_total);
        } catch (...) {
            stopped_by_observer = true;
            throw;
        }
    }

    // Marks a data read for the observer while it lives; the outermost one starts the count.
    struct Observed {
        Impl &d;
        explicit Observed(Impl &impl, bool fresh = true) : d(impl) {
            if (d.observing++ == 0 && fresh) {
                d.observed_done = 0;
                d.observed_total = 0;
            }
            d.observed_at.start();
        }
        ~Observed() { --d.observing; }
    };

    // Requests held back and never written are forgotten with their reply numbers (they are the
    // newest), so the numbers the terminal sees stay consecutive.
    void unhold() {
        const int held = t->drop_held();
        for (int i = 0; i < held; ++i)
            reply = reply == 0 ? 65534 : static_cast<quint16>(reply - 1);
    }

    // After the observer stopped a read: requests still owed are given up (their answers are
    // dropped as stale when they come), and the staged buffer is freed with a short wait, so the
    // connection serves the caller's next request (enable, disconnect) at once.
    void release_after_stop(bool staged) {
        stopped_by_observer = false;
        unhold();
        owed.clear();
        if (!staged || !connected)
            return;
        const int saved = timeout_ms;
        const int saved_observing = observing;
        observing = 0;
        timeout_ms = std::min(timeout_ms, 1000);
        try {
            request(CMD_FREE_DATA, QByteArray());
        } catch (const NoAnswerError &) {
            // its answer, when it comes, is dropped as stale
        } catch (const OperationalError &) {
        }
        timeout_ms = saved;
        observing = saved_observing;
    }

    // Fills the terminal's upload buffer with `bytes`: the announcement, then the data in packets of
    // UPLOAD_PACKET bytes. Each packet is a request of its own with its acknowledgement, but up to a
    // window of them is sent before the first answer is awaited, so a large upload costs a round trip
    // per window rather than per kilobyte. The window carries no more than one read chunk of the
    // transport (64 KiB over TCP, 16 KiB over UDP), what terminals already handle in one go. A refused
    // packet fails the upload; answers still on their way are then dropped as stale.
    //
    // Firmware made for one request at a time may drop packets sent ahead (and a datagram may be
    // lost): when a packet sent ahead gets no answer, the buffer is freed and filled again one
    // packet at a time, and the terminal is remembered so that later uploads do not send ahead.
    // Nothing has been saved from the buffer yet, so filling it again writes nothing twice.
    void upload(const QByteArray &bytes) {
        const int packets = takes_one_at_a_time(peer()) ? 1 : (t->is_tcp() ? TCP_CHUNK : UDP_CHUNK) / UPLOAD_PACKET;
        if (packets > 1) {
            try {
                upload_in_window(bytes, packets);
                return;
            } catch (const NoAnswerError &) {
                t->drop_held();
                keep_one_at_a_time(peer());
                require(CMD_FREE_DATA);
            }
        }
        upload_in_window(bytes, 1);
    }

    void upload_in_window(const QByteArray &bytes, int packets) {
        QByteArray announce;
        put_u32(announce, static_cast<quint32>(bytes.size()));
        require(CMD_PREPARE_DATA, announce);
        std::deque<quint16> pending;     // in sending order
        QHash<quint16, quint16> answers; // reply number -> answer code, for packets answered early
        const auto settle_oldest = [&] {
            const quint16 oldest = pending.front();
            while (!answers.contains(oldest)) {
                const Packet p = wait_matching(
                    [&](quint16 n) { return std::find(pending.begin(), pending.end(), n) != pending.end(); }, CMD_DATA);
                answers.insert(p.reply, p.command);
            }
            const quint16 code = answers.take(oldest);
            pending.pop_front();
            if (code != CMD_ACK_OK)
                throw refused(CMD_DATA, code);
        };
        for (int off = 0; off < bytes.size(); off += UPLOAD_PACKET) {
            if (static_cast<int>(pending.size()) >= packets)
                settle_oldest();
            ensure_open(CMD_DATA);
            const quint16 r = reply;
            reply = next_reply(reply);
            const QByteArray part = QByteArray::fromRawData(bytes.constData() + off,
                                                            std::min(UPLOAD_PACKET, bytes.size() - off));
            if (packets > 1) {
                // Held back until an answer is awaited: the packets of a window leave in one write.
                try {
                    t->hold(make_packet(CMD_DATA, session, r, part));
                } catch (const TransportClosed &e) {
                    dropped(e, CMD_DATA);
                }
            } else {
                send_raw(CMD_DATA, session, r, part);
            }
            pending.push_back(r);
        }
        while (!pending.empty())
            settle_oldest();
    }

    // Sends a request with the next reply number; returns its first answer packet and its number.
    // With a sink, DATA answers go straight to its buffer.
    // `meanwhile` runs once the request is out, before its answer is awaited.
    Packet request(quint16 command, const QByteArray &data, quint16 *used = nullptr, DataSink *sink = nullptr,
                   const std::function<void()> &meanwhile = {}) {
        ensure_open(command);
        if (!sink && !meanwhile)
            renew_disable(command);
        const quint16 r = reply;
        reply = next_reply(reply);
        send_raw(command, session, r, data);
        if (used)
            *used = r;
        if (sink)
            sink->reply = r;
        if (meanwhile)
            meanwhile();
        return wait_reply(r, command, sink);
    }

    static QByteArray disable_request(int timeout_s) {
        QByteArray data;
        if (timeout_s > 0)
            put_u32(data, static_cast<quint32>(timeout_s));
        return data;
    }

    // Sent before a plain command only, never before one that carries data back, so it cannot
    // break a transfer.
    void renew_disable(quint16 command) {
        if (disable_timeout_s <= 0 || command == CMD_DISABLEDEVICE || command == CMD_ENABLEDEVICE ||
            command == CMD_EXIT || disabled_since.elapsed() < qint64(disable_timeout_s) * 250)
            return;
        disabled_since.restart();
        const Packet p = request(CMD_DISABLEDEVICE, disable_request(disable_timeout_s));
        if (p.command != CMD_ACK_OK)
            throw refused(CMD_DISABLEDEVICE, p.command);
    }

    bool simple(quint16 command, const QByteArray &data = QByteArray()) {
        const Packet p = request(command, data);
        last_data = p.data;
        return p.command == CMD_ACK_OK;
    }

    OperationalError refused(int command, int code) const {
        if (code == CMD_ACK_UNAUTH)
            return OperationalError(QStringLiteral("دستگاه %1 «%2» را بدون کلید ارتباطی معتبر نپذیرفت")
                                        .arg(peer(), command_label(command)));
        return OperationalError(
            QStringLiteral("دستگاه %1 «%2» را نپذیرفت (کد پاسخ %3)").arg(peer(), command_label(command)).arg(code));
    }

    void require(quint16 command, const QByteArray &data = QByteArray()) {
        const Packet p = request(command, data);
        last_data = p.data;
        if (p.command != CMD_ACK_OK)
            throw refused(command, p.command);
    }

    static OperationalError short_data(qint64 got, qint64 expected) {
        return OperationalError(
            QStringLiteral("داده دریافتی از دستگاه ناقص است: %1 از %2 بایت").arg(got).arg(expected));
    }

    // Collects a multi-packet answer (PREPARE_DATA, DATA..., ACK_OK) whose first packet is `first`,
    // appending its data to `out` as it arrives. Returns once `size` bytes are in; the closing ACK_OK
    // is then left to be dropped as stale.
    void collect(const Packet &first, quint16 r, int command, quint32 cap, QByteArray &out) {
        if (first.data.size() < 4)
            throw OperationalError(QStringLiteral("داده نامعتبر از دستگاه: اعلام اندازه کوتاه است"));
        const quint32 size = u32_at(first.data, 0);
        if (size > cap || static_cast<qint64>(out.size()) + size > INT_MAX - 64)
            throw OperationalError(QStringLiteral("داده نامعتبر از دستگاه: اندازه اعلامشده %1 بایت است").arg(size));
        const int base = out.size();
        out.reserve(base + static_cast<int>(size)); // address space only; pages are used as data comes
        DataSink sink{&out, r, static_cast<qint64>(size)};
        auto got = [&] { return static_cast<quint32>(out.size() - base); };
        // The time-out runs from the last packet that brought data: a terminal sending empty
        // packets (or anything else) without end does not hold the read forever.
        QElapsedTimer progress;
        progress.start();
        while (got() < size) {
            const Packet p = wait_reply(r, command, &sink, &progress);
            if (p.command == CMD_DATA) {
                if (p.sunk) {
                    progress.restart();
                    continue;
                }
                if (!p.data.isEmpty())
                    progress.restart();
                if (got() + static_cast<quint32>(p.data.size()) > size)
                    throw OperationalError(QStringLiteral("داده نامعتبر از دستگاه: %1 بایت بیش از اندازه اعلامشده %2")
                                               .arg(got() + static_cast<quint32>(p.data.size()))
                                               .arg(size));
                out.append(p.data);
            } else if (p.command == CMD_ACK_OK) {
                throw short_data(got(), size);
            } else {
                throw refused(command, p.command);
            }
        }
    }

    static void check_range(int start, int size) {
        if (start < 0 || size < 0 || static_cast<quint32>(size) > MAX_DATA_SET)
            throw OperationalError(QStringLiteral("بازه خواندن بافر نامعتبر است: %1+%2").arg(start).arg(size));
    }

    static QByteArray range_request(int start, int size) {
        QByteArray req;
        put_u32(req, static_cast<quint32>(start));
        put_u32(req, static_cast<quint32>(size));
        return req;
    }

    // Appends exactly `size` bytes at `start` of the staged buffer to `out`, or throws.
    void read_chunk_into(QByteArray &out, int start, int size, const std::function<void()> &meanwhile = {}) {
        check_range(start, size);
        if (size == 0)
            return;
        const int base = out.size();
        quint16 r = 0;
        DataSink sink{&out, 0, size};
        const Packet p = request(CMD_READ_BUFFER, range_request(start, size), &r, &sink, meanwhile);
        finish_chunk(out, base, p, r, size);
    }

    // The answer to read-buffer request `r`, whose first packet is `p` (its data perhaps already in
    // `out`, which held `base` bytes before): exactly `size` bytes appended, or none and a throw.
    void finish_chunk(QByteArray &out, int base, const Packet &p, quint16 r, int size) {
        if (p.command == CMD_DATA) {
            if (!p.sunk)
                out.append(p.data);
        } else if (p.command == CMD_PREPARE_DATA) {
            collect(p, r, CMD_READ_BUFFER, static_cast<quint32>(size), out);
        } else {
            throw refused(CMD_READ_BUFFER, p.command);
        }
        if (out.size() - base != size) {
            const int got = out.size() - base;
            out.truncate(base);
            throw short_data(got, size);
        }
    }

    // Read-buffer requests sent ahead, oldest first, and how many may be in flight over TCP.
    struct OwedChunk {
        quint16 reply;
        int size;
        std::optional<QString> lost; // the request could not be sent: why
        bool held = false;           // still in the transport, not yet written
    };
    std::deque<OwedChunk> owed;
    int window = ZKConnection::CHUNK_WINDOW;

    // A request sent now, with the next reply number; held back over TCP, so that it leaves in one
    // write with the request after it.
    quint16 send_ahead(quint16 command, const QByteArray &data) {
        ensure_open(command);
        const quint16 r = reply;
        reply = next_reply(reply);
        try {
            t->hold(make_packet(command, session, r, data));
        } catch (const TransportClosed &e) {
            dropped(e, command);
        }
        return r;
    }

    // The terminal answered a request sent ahead out of order, or not at all: read on one request
    // at a time.
    struct SentAheadFailed {};

    // How many read-buffer requests of `chunk` bytes a data read keeps in flight: at most about
    // 1 MiB over TCP and 256 KiB over UDP (what the receive buffer holds as datagrams), within
    // the connection's window; 1 for a terminal that failed requests sent ahead.
    int read_window(int chunk) const {
        if (takes_one_at_a_time(peer()))
            return 1;
        const int bytes = t->is_tcp() ? 1024 * 1024 : 256 * 1024;
        return std::clamp(bytes / std::max(1, chunk), 1, window);
    }

    // Reads `total` bytes of the staged set into `set` after what it holds, in chunks of the
    // transport's size, with requests sent ahead. The terminal answers in order; an answer out of
    // order, a request left unanswered or a chunk refused or cut short while others were in
    // flight makes the rest go one request at a time, for this terminal from then on, from the
    // first chunk not yet whole (nothing of it is kept). `progress` sees the set after each chunk.
    void read_staged(QByteArray &set, quint32 total, const std::function<void(const QByteArray &)> &progress) {
        const int chunk = t->is_tcp() ? TCP_CHUNK : UDP_CHUNK;
        const int base = set.size();
        const int ahead = keep_events ? 1 : read_window(chunk);
        auto chunk_done = [&] {
            observed_done = set.size() - base;
            if (progress)
                progress(set);
            observe();
        };
        if (ahead > 1) {
            std::deque<std::pair<quint16, int>> in_flight; // reply number, size; oldest first
            quint32 asked = 0;
            int at = set.size();
            try {
                while (static_cast<quint32>(set.size() - base) < total) {
                    while (static_cast<int>(in_flight.size()) < ahead && asked < total) {
                        const int n = static_cast<int>(std::min(static_cast<quint32>(chunk), total - asked));
                        in_flight.push_back(
                            {send_ahead(CMD_READ_BUFFER, range_request(static_cast<int>(asked), n)), n});
                        asked += static_cast<quint32>(n);
                    }
                    const auto [r, n] = in_flight.front();
                    at = set.size();
                    DataSink sink{&set, r, n};
                    const Packet p = wait_matching(
                        [&, r = r](quint16 got) {
                            if (got == r)
                                return true;
                            for (const auto &owed_one : in_flight)
                                if (owed_one.first == got)
                                    throw SentAheadFailed{};
                            return false;
                        },
                        CMD_READ_BUFFER, &sink);
                    finish_chunk(set, at, p, r, n);
                    in_flight.pop_front();
                    chunk_done();
                }
                return;
            } catch (const SentAheadFailed &) {
            } catch (const OperationalError &) {
                // A time-out, a refusal or a short chunk with other requests in flight; the last
                // request alone failing, the connection gone or a stop by the observer is the
                // read's own failure.
                if (!connected || stopped_by_observer || in_flight.size() <= 1)
                    throw;
            }
            set.truncate(at);
            unhold();
            keep_one_at_a_time(peer());
        }
        for (quint32 start = static_cast<quint32>(set.size() - base); start < total;) {
            const int n = static_cast<int>(std::min(static_cast<quint32>(chunk), total - start));
            read_chunk_into(set, static_cast<int>(start), n);
            start += static_cast<quint32>(n);
            chunk_done();
        }
    }

    // A whole data set through the prepare-buffer path, envelope included, in one buffer. When it
    // comes in chunks, `progress` sees the set received so far after each chunk. With `sizes`, the
    // counts (GET_FREE_SIZES) are read just after the set is staged: they go out in the same
    // write as the prepare request, costing no round trip of their own (alone, after its answer,
    // for a terminal that takes one request at a time).
    QByteArray read_set(int command, int fct, int ext, const std::function<void(const QByteArray &)> &progress = {},
                        Sizes *sizes = nullptr) {
        const Observed watching(*this);
        bool staged = false;
        try {
            QByteArray req;
            req.append('\x01');
            put_u16(req, static_cast<quint16>(command));
            put_u32(req, static_cast<quint32>(fct));
            put_u32(req, static_cast<quint32>(ext));
            QByteArray set;
            DataSink sink{&set, 0, MAX_DATA_SET};
            const quint16 r = send_ahead(CMD_PREPARE_BUFFER, req);
            sink.reply = r;
            std::optional<quint16> sizes_reply;
            // Not while events are kept (a live capture reading the users): each event is
            // acknowledged before the request after it.
            if (sizes && !takes_one_at_a_time(peer()) && !keep_events)
                sizes_reply = send_ahead(CMD_GET_FREE_SIZES, QByteArray());
            bool have_sizes = false;
            const auto take_sizes_answer = [&](const Packet &ps) {
                if (ps.command != CMD_ACK_OK)
                    throw refused(CMD_GET_FREE_SIZES, ps.command);
                *sizes = decode_sizes(ps.data);
                have_sizes = true;
            };
            // In order the prepare answer comes first; the counts are taken whenever they come.
            Packet p = wait_matching([&](quint16 n) { return n == r || (sizes_reply && n == *sizes_reply); },
                                     CMD_PREPARE_BUFFER, &sink);
            if (sizes_reply && p.reply == *sizes_reply) {
                take_sizes_answer(p);
                p = wait_reply(r, CMD_PREPARE_BUFFER, &sink);
            }
            if (p.command == CMD_DATA) {
                if (!p.sunk)
                    set = p.data;
            } else if (p.command == CMD_PREPARE_DATA) {
                collect(p, r, CMD_PREPARE_BUFFER, MAX_DATA_SET, set);
            } else if (p.command == CMD_ACK_OK) {
                staged = true;
            } else {
                throw refused(CMD_PREPARE_BUFFER, p.command);
            }
            if (sizes && !have_sizes) {
                if (sizes_reply) {
                    try {
                        take_sizes_answer(wait_reply(*sizes_reply, CMD_GET_FREE_SIZES));
                    } catch (const NoAnswerError &) {
                        // Firmware that drops a request sent behind another: asked again alone,
                        // and nothing is sent ahead to it from now on.
                        if (!connected || stopped_by_observer)
                            throw;
                        keep_one_at_a_time(peer());
                    }
                }
                if (!have_sizes)
                    take_sizes_answer(request(CMD_GET_FREE_SIZES, QByteArray()));
            }
            if (staged) {
                if (p.data.size() < 5)
                    throw OperationalError(QStringLiteral("داده نامعتبر از دستگاه: اعلام اندازه بافر کوتاه است"));
                const quint32 total = u32_at(p.data, 1);
                if (total > MAX_DATA_SET)
                    throw OperationalError(
                        QStringLiteral("داده نامعتبر از دستگاه: اندازه اعلامشده بافر %1 بایت است").arg(total));
                observed_total = total;
                observe();
                set.reserve(static_cast<int>(total)); // address space only; pages are used as data comes
                read_staged(set, total, progress);
                require(CMD_FREE_DATA);
                staged = false;
            }
            observed_total = observed_done = set.size();
            observe();
            return set;
        } catch (...) {
            if (stopped_by_observer)
                release_after_stop(staged);
            throw;
        }
    }

    QString option(const QString &key) {
        QByteArray data = key.toUtf8();
        data.append('\0');
        const Packet p = request(CMD_OPTIONS_RRQ, data);
        last_data = p.data;
        if (p.command != CMD_ACK_OK)
            throw OperationalError(
                QStringLiteral("دستگاه %1 گزینه «%2» را ندارد (کد پاسخ %3)").arg(peer(), key).arg(p.command));
        const auto value = option_value(p.data, key);
        if (!value)
            throw OperationalError(QStringLiteral("داده نامعتبر از دستگاه: پاسخ گزینه «%1» قالب درستی ندارد").arg(key));
        return *value;
    }

    std::optional<QString> try_option(const QString &key) {
        QByteArray data = key.toUtf8();
        data.append('\0');
        const Packet p = request(CMD_OPTIONS_RRQ, data);
        last_data = p.data;
        if (p.command != CMD_ACK_OK)
            return std::nullopt;
        return option_value(p.data, key);
    }

    // RESTART and POWEROFF: an OK answer, or the terminal dropping the connection, both mean it obeyed.
    bool shutdown(quint16 command) {
        ensure_open(command);
        const quint16 r = reply;
        reply = next_reply(reply);
        try {
            t->send(make_packet(command, session, r, QByteArray()));
            // One time-out for the whole wait, whatever else the terminal keeps sending.
            QElapsedTimer clock;
            clock.start();
            for (;;) {
                const qint64 left = timeout_ms - clock.elapsed();
                const auto bytes = left > 0 ? t->receive(static_cast<int>(left)) : std::nullopt;
                if (!bytes)
                    throw OperationalError(QStringLiteral("دستگاه %1 در %2 ثانیه به «%3» پاسخ نداد")
                                               .arg(peer())
                                               .arg(timeout_s)
                                               .arg(command_label(command)));
                const auto p = parse_packet(*bytes);
                if (!p || p->command == CMD_REG_EVENT || p->reply != r)
                    continue;
                if (p->command != CMD_ACK_OK)
                    return false;
                break;
            }
        } catch (const TransportClosed &) {
            // dropped: the terminal is going down
        }
        connected = false;
        t->close();
        return true;
    }

    void reg_event(quint32 mask) {
        QByteArray d;
        put_u32(d, mask);
        require(CMD_REG_EVENT, d);
    }
};

// --- ZK ------------------------------------------------------------------------------------------

ZK::ZK(QString address, int port, int timeout, int password, bool force_udp, bool ommit_ping, QString encoding)
    : address_(std::move(address)), port_(port), timeout_(timeout), password_(password), force_udp_(force_udp),
      ommit_ping_(ommit_ping), encoding_(std::move(encoding)) {}

std::unique_ptr<ZKConnection> ZK::connect() {
    if (port_ < 1 || port_ > 65535)
        throw OperationalError(QStringLiteral("درگاه دستگاه نامعتبر است: %1").arg(port_));
    if (address_.trimmed().isEmpty())
        throw OperationalError(QStringLiteral("نشانی دستگاه خالی است"));
    TextCodec check(encoding_); // an unknown encoding fails before any socket is opened
    Q_UNUSED(check);
    auto transport = force_udp_ ? make_udp_transport(address_.trimmed(), port_)
                                : make_tcp_transport(address_.trimmed(), port_);
    const int timeout_ms = std::min(std::max(1, timeout_), INT_MAX / 1000) * 1000;
    transport->open(timeout_ms);
    std::unique_ptr<ZKConnection> conn(new ZKConnection(std::move(transport), password_, encoding_, timeout_));
    ZKConnection::Impl &d = *conn->d;
    d.connected = true;
    try {
        Packet p = d.request(CMD_CONNECT, QByteArray());
        d.session = p.session;
        if (p.command == CMD_ACK_UNAUTH) {
            p = d.request(CMD_AUTH, make_commkey(d.password, d.session, 50));
            if (p.command == CMD_ACK_UNAUTH)
                throw OperationalError(
                    QStringLiteral("کلید ارتباطی دستگاه %1 نادرست است؛ دستگاه احراز هویت را نپذیرفت").arg(d.peer()));
            if (p.command != CMD_ACK_OK)
                throw d.refused(CMD_AUTH, p.command);
        } else if (p.command != CMD_ACK_OK) {
            throw d.refused(CMD_CONNECT, p.command);
        }
    } catch (...) {
        d.connected = false;
        d.t->close();
        throw;
    }
    return conn;
}

// --- ZKConnection --------------------------------------------------------------------------------

ZKConnection::ZKConnection(std::unique_ptr<ZKTransport> transport, int password, QString encoding, int timeout)
    : d(std::make_unique<Impl>(std::move(transport), static_cast<quint32>(password), encoding, timeout)) {}

ZKConnection::~ZKConnection() {
    if (d && d->connected) {
        // Best effort, without waiting: the terminal frees the session at once instead of timing out.
        try {
            d->send_raw(CMD_EXIT, d->session, d->reply, QByteArray());
        } catch (...) {
        }
        d->connected = false;
    }
    if (d)
        d->t->close();
}

void ZKConnection::disconnect() {
    if (!d->connected)
        return;
    ScopeExit close{[this] {
        d->connected = false;
        d->t->close();
    }};
    d->request(CMD_EXIT, QByteArray());
}

bool ZKConnection::is_connected() const { return d->connected; }
bool ZKConnection::is_tcp() const { return d->t->is_tcp(); }
int ZKConnection::session_id() const { return d->session; }
QString ZKConnection::encoding() const { return d->codec.name(); }
int ZKConnection::timeout() const { return d->timeout_s; }

void ZKConnection::disable_device(int timeout_s) {
    d->require(CMD_DISABLEDEVICE, Impl::disable_request(timeout_s));
    d->disable_timeout_s = std::max(0, timeout_s);
    d->disabled_since.start();
}
void ZKConnection::enable_device() {
    d->require(CMD_ENABLEDEVICE);
    d->disable_timeout_s = 0;
}

QString ZKConnection::read_option(const QString &key) { return d->option(key); }
QString ZKConnection::get_serialnumber() { return d->option(QStringLiteral("~SerialNumber")); }
QString ZKConnection::get_platform() { return d->option(QStringLiteral("~Platform")); }
QString ZKConnection::get_device_name() { return d->option(QStringLiteral("~DeviceName")); }
QString ZKConnection::get_fp_version() { return d->option(QStringLiteral("~ZKFPVersion")); }
QString ZKConnection::get_extend_fmt() { return d->option(QStringLiteral("~ExtendFmt")); }
QString ZKConnection::get_user_extend_fmt() { return d->option(QStringLiteral("~UserExtFmt")); }
QString ZKConnection::get_compat_old_firmware() { return d->option(QStringLiteral("CompatOldFirmware")); }
QString ZKConnection::get_mac() { return d->option(QStringLiteral("MAC")); }

QString ZKConnection::get_face_version() {
    if (auto v = d->try_option(QStringLiteral("ZKFaceVersion")))
        return *v;
    return d->option(QStringLiteral("~ZKFaceVersion"));
}

QString ZKConnection::get_face_fun_on() {
    if (auto v = d->try_option(QStringLiteral("FaceFunOn")))
        return *v;
    return d->option(QStringLiteral("~FaceFunOn"));
}

QString ZKConnection::get_pin_width() {
    const Packet p = d->request(CMD_GET_PINWIDTH, QByteArray(" P", 2));
    d->last_data = p.data;
    if (p.command == CMD_ACK_OK && !p.data.isEmpty())
        return QString::number(static_cast<quint8>(p.data[0]));
    return d->option(QStringLiteral("~PIN2Width"));
}

QString ZKConnection::get_network_params() {
    const auto ip = d->try_option(QStringLiteral("IPAddress"));
    const auto mask = d->try_option(QStringLiteral("NetMask"));
    const auto gate = d->try_option(QStringLiteral("GATEIPAddress"));
    if (!ip && !mask && !gate)
        throw OperationalError(QStringLiteral("دستگاه %1 تنظیمات شبکه را گزارش نکرد").arg(d->peer()));
    return QStringLiteral("ip=%1 mask=%2 gateway=%3")
        .arg(ip.value_or(QString()), mask.value_or(QString()), gate.value_or(QString()));
}

QString ZKConnection::get_lock_state() {
    const Packet p = d->request(CMD_DOORSTATE_RRQ, QByteArray());
    d->last_data = p.data;
    if (p.command != CMD_ACK_OK)
        throw d->refused(CMD_DOORSTATE_RRQ, p.command);
    if (p.data.isEmpty())
        throw OperationalError(QStringLiteral("داده نامعتبر از دستگاه: پاسخ وضعیت در خالی است"));
    return p.data[0] ? QStringLiteral("1") : QStringLiteral("0");
}

QString ZKConnection::get_firmware_version() {
    d->require(CMD_GET_VERSION);
    const QByteArray &data = d->last_data;
    int len = data.indexOf('\0');
    if (len < 0)
        len = data.size();
    return QString::fromUtf8(data.constData(), len);
}

namespace {

void take_sizes(ZKConnection &c, const Sizes &s) {
    c.users = s.users;
    c.fingers = s.fingers;
    c.records = s.records;
    c.cards = s.cards;
    c.faces = s.faces;
    c.users_cap = s.users_cap;
    c.fingers_cap = s.fingers_cap;
    c.rec_cap = s.rec_cap;
    c.faces_cap = s.faces_cap;
}

} // namespace

void ZKConnection::read_sizes() {
    d->require(CMD_GET_FREE_SIZES);
    take_sizes(*this, decode_sizes(d->last_data));
}

QDateTime ZKConnection::get_time() {
    d->require(CMD_GET_TIME);
    if (d->last_data.size() < 4)
        throw OperationalError(QStringLiteral("داده نامعتبر از دستگاه: پاسخ زمان کوتاه است"));
    const auto t = decode_time(u32_at(d->last_data, 0));
    if (!t)
        throw OperationalError(QStringLiteral("زمان گزارششده دستگاه %1 تاریخ معتبری نیست").arg(d->peer()));
    return *t;
}

void ZKConnection::set_time(const QDateTime &t) {
    const auto packed = encode_time(t);
    if (!packed)
        throw OperationalError(QStringLiteral("زمان برای دستگاه قابل تنظیم نیست؛ سال باید بین ۲۰۰۰ و ۲۰۹۹ باشد"));
    QByteArray data;
    put_u32(data, *packed);
    d->require(CMD_SET_TIME, data);
    refresh_data();
}

// --- bulk data -----------------------------------------------------------------------------------

CommandReply ZKConnection::send_command(int command, const QByteArray &request, int reply_size) {
    Q_UNUSED(reply_size);
    if (command < 0 || command > 0xFFFF)
        throw OperationalError(QStringLiteral("کد فرمان نامعتبر است: %1").arg(command));
    // The buffered reader's prepare request starts a data read the observer watches.
    const bool prepare = command == CMD_PREPARE_BUFFER;
    std::optional<Impl::Observed> watching;
    if (prepare)
        watching.emplace(*d);
    quint16 r = 0;
    Packet p;
    try {
        p = d->request(static_cast<quint16>(command), request, &r);
        if (prepare && p.command == CMD_ACK_OK && p.data.size() >= 5) {
            d->observed_total = u32_at(p.data, 1);
            d->observe();
        }
    } catch (...) {
        if (d->stopped_by_observer)
            d->release_after_stop(prepare && p.command == CMD_ACK_OK);
        throw;
    }
    CommandReply out;
    if (p.command == CMD_PREPARE_DATA) {
        QByteArray all;
        d->collect(p, r, command, MAX_DATA_SET, all);
        d->last_data = std::move(all);
        out.code = CMD_DATA; // the whole answer is now in last_data
        out.status = true;
        return out;
    }
    d->last_data = p.data;
    out.code = p.command;
    out.status = p.command == CMD_ACK_OK || p.command == CMD_DATA || p.command == CMD_PREPARE_DATA;
    return out;
}

const QByteArray &ZKConnection::last_data() const { return d->last_data; }

QByteArray ZKConnection::read_chunk(int start, int size) {
    const Impl::Observed watching(*d, false);
    QByteArray data;
    try {
        d->read_chunk_into(data, start, size);
        d->observed_done += data.size();
        d->observe();
    } catch (...) {
        if (d->stopped_by_observer)
            d->release_after_stop(true);
        throw;
    }
    return data;
}

void ZKConnection::free_data() { d->require(CMD_FREE_DATA); }

int ZKConnection::chunk_window() const { return takes_one_at_a_time(d->peer()) ? 1 : d->window; }

void ZKConnection::set_read_observer(ReadObserver observer) { d->observer = std::move(observer); }

void ZKConnection::keep_one_chunk_at_a_time() { keep_one_at_a_time(d->peer()); }

void ZKConnection::set_chunk_window(int window) { d->window = std::clamp(window, 1, 64); }

void ZKConnection::request_chunk(int start, int size) {
    Impl::check_range(start, size);
    if (size == 0)
        throw OperationalError(QStringLiteral("بازه خواندن بافر نامعتبر است: %1+%2").arg(start).arg(size));
    if (!d->owed.empty() && d->owed.back().lost) {
        d->owed.push_back({0, size, d->owed.back().lost});
        return;
    }
    d->ensure_open(CMD_READ_BUFFER);
    const quint16 r = d->reply;
    d->reply = next_reply(d->reply);
    // Held back until an answer is awaited: requests asked for together leave in one write.
    bool held = false;
    try {
        held = d->t->hold(make_packet(CMD_READ_BUFFER, d->session, r, Impl::range_request(start, size)));
    } catch (const TransportClosed &e) { // a transport that sends at once
        if (d->owed.empty())
            d->dropped(e, CMD_READ_BUFFER);
        d->owed.push_back({r, size, e.why()});
        return;
    }
    d->owed.push_back({r, size, std::nullopt, held});
}

QByteArray ZKConnection::take_chunk() {
    if (d->owed.empty())
        throw OperationalError(QStringLiteral("درخواست خواندن بافری در راه نیست"));
    // Requests that cannot be sent while earlier ones are owed fail when their turn comes: the
    // answers before them may already be here and are still taken, as they would have been one
    // request at a time. The socket is closed only then.
    if (d->owed.back().held) {
        std::optional<QString> lost;
        try {
            d->t->flush_held();
        } catch (const TransportClosed &e) {
            lost = e.why();
        }
        for (auto it = d->owed.rbegin(); it != d->owed.rend() && it->held; ++it) {
            it->held = false;
            it->lost = lost;
        }
    }
    const Impl::OwedChunk c = d->owed.front();
    d->owed.pop_front();
    if (c.lost)
        d->dropped(TransportClosed(*c.lost), CMD_READ_BUFFER);
    const Impl::Observed watching(*d, false);
    QByteArray data;
    DataSink sink{&data, c.reply, c.size};
    // The terminal answers in order: whatever comes first with a number not owed is stale (the
    // answer to a request given up by discard_chunks, or the closing ACK_OK of the one before),
    // and an answer to a later request owed means this one's was dropped or overtaken.
    try {
        const Packet p = d->wait_matching(
            [&](quint16 got) {
                if (got == c.reply)
                    return true;
                for (const Impl::OwedChunk &o : d->owed)
                    if (!o.lost && !o.held && o.reply == got)
                        throw NoAnswerError(QStringLiteral("دستگاه %1 به درخواستهای پیاپی «%2» به ترتیب پاسخ نداد")
                                                .arg(d->peer(), command_label(CMD_READ_BUFFER)));
                return false;
            },
            CMD_READ_BUFFER, &sink);
        d->finish_chunk(data, 0, p, c.reply, c.size);
        d->observed_done += data.size();
        d->observe();
    } catch (...) {
        if (d->stopped_by_observer)
            d->release_after_stop(true);
        throw;
    }
    return data;
}

void ZKConnection::discard_chunks() {
    // Requests never written are taken back with their reply numbers, so the numbers the terminal
    // sees stay consecutive; those written are answered and their answers dropped as stale.
    int unsent = 0;
    for (const Impl::OwedChunk &c : d->owed)
        if (c.held)
            ++unsent;
    if (unsent > 0 && d->t->drop_held() == unsent) {
        for (const Impl::OwedChunk &c : d->owed) {
            if (c.held) {
                d->reply = c.reply;
                break;
            }
        }
    }
    d->owed.clear();
}

int ZKConnection::chunks_owed() const { return static_cast<int>(d->owed.size()); }

QByteArray ZKConnection::read_with_buffer(int command, int fct, int ext) {
    return strip_envelope(d->read_set(command, fct, ext));
}

// --- attendance ----------------------------------------------------------------------------------

namespace {

// Record size from the data length and the count the terminal reported; 0 when they do not agree.
int measure(int length, int count, std::initializer_list<int> known) {
    if (count <= 0 || length % count != 0)
        return 0;
    const int size = length / count;
    return std::find(known.begin(), known.end(), size) != known.end() ? size : 0;
}

// Without a usable count, a length that only one known size divides.
int unique_divisor(int length, std::initializer_list<int> known) {
    int found = 0;
    for (int s : known) {
        if (length % s == 0) {
            if (found)
                return 0;
            found = s;
        }
    }
    return found;
}

// The record size of an attendance set of `length` bytes, decided from the set itself. The terminal
// keeps recording during a read, so the count it gives just after the set is staged (`ceiling`) is
// at least the number of records the set holds, and a count read earlier (`floor`, 0 when none) at
// most that number unless the log was cleared since. The sizes that divide the length into no
// more records than the ceiling are the candidates; of those, the size measured earlier on this
// connection (`known`) wins, then the one whose count is closest above the floor, then the one
// closest to the ceiling. Two sizes fit only when the log more than doubled during the read.
// 0 when none fits.
int attendance_record_size(int length, int floor, int ceiling, int known) {
    int best_above_floor = 0, best_below = 0;
    for (const int size : {40, 16, 8}) {
        if (length % size != 0)
            continue;
        const int count = length / size;
        if (count > ceiling)
            continue;
        if (size == known)
            return known;
        if (floor > 0 && count >= floor) {
            if (!best_above_floor)
                best_above_floor = size; // sizes go down, so counts go up: the first is closest
        } else {
            best_below = size; // the last one is closest to the ceiling
        }
    }
    return best_above_floor ? best_above_floor : best_below;
}

} // namespace

QList<Attendance> ZKConnection::get_attendance_strict() { return get_attendance_log().to_list(); }

AttendanceLog ZKConnection::get_attendance_log() {
    skipped_attendance = 0;
    const int earlier = records; // the count the caller read, if it did
    // Decoded where it was received: the records are a span of the set, not a copy. Records that
    // carry their personnel code (40 bytes) are decoded while later chunks are on their way.
    Sizes staged;
    std::unique_ptr<AttendanceDecoder> early;
    auto progress = [&](const QByteArray &so_far) {
        if (so_far.size() < 4)
            return;
        const quint32 length = u32_at(so_far, 0);
        if (!early) {
            if (length > MAX_DATA_SET ||
                attendance_record_size(static_cast<int>(length), std::min(earlier, staged.records), staged.records,
                                       d->attendance_size) != 40)
                return;
            early = std::make_unique<AttendanceDecoder>(40, d->codec, QHash<int, QString>(), QHash<QString, int>(),
                                                        static_cast<int>(length / 40));
        }
        early->feed(so_far.constData() + 4,
                    static_cast<int>(std::min<qint64>(length, static_cast<qint64>(so_far.size()) - 4)));
    };
    const QByteArray set = d->read_set(CMD_ATTLOG_RRQ, 0, 0, progress, &staged);
    const Span span = envelope(set);
    take_sizes(*this, staged);
    const int floor = std::min(earlier, staged.records); // a log cleared since has no floor
    records = std::max(floor, 0);
    if (span.length == 0)
        return {};
    const int size = attendance_record_size(span.length, floor, staged.records, d->attendance_size);
    if (!size)
        throw OperationalError(QStringLiteral("قالب رکورد تردد دستگاه پشتیبانی نمیشود: %1 بایت برای %2 رکورد")
                                   .arg(span.length)
                                   .arg(staged.records));
    d->attendance_size = size;
    const int count = std::max(floor, span.length / size);
    QHash<int, QString> user_ids;
    QHash<QString, int> uids;
    if (size != 40) {
        for (const User &u : get_users()) {
            user_ids.insert(u.uid, u.user_id);
            uids.insert(u.user_id, u.uid);
        }
    }
    records = count; // after get_users, which reads the counts again
    int skipped = 0;
    AttendanceLog out;
    if (early && size == 40) {
        early->feed(set.constData() + span.offset, span.length);
        out = early->take_log(&skipped);
    } else {
        out = decode_attendance_log(set.constData() + span.offset, span.length, size, d->codec, user_ids, uids,
                                    &skipped);
    }
    skipped_attendance = skipped;
    return out;
}

bool ZKConnection::clear_attendance() {
    if (!d->simple(CMD_CLEAR_ATTLOG))
        return false;
    refresh_data();
    return true;
}

// --- users ---------------------------------------------------------------------------------------

QList<User> ZKConnection::get_users() {
    Sizes staged;
    const QByteArray data = strip_envelope(d->read_set(CMD_USERTEMP_RRQ, FCT_USER, 0, {}, &staged));
    take_sizes(*this, staged);
    if (data.isEmpty())
        return {};
    int size = measure(data.size(), users, {28, 72});
    if (!size) {
        read_sizes(); // the count may have changed while the set was staged
        size = measure(data.size(), users, {28, 72});
    }
    if (!size && d->packet_size && data.size() % d->packet_size == 0)
        size = d->packet_size;
    if (!size)
        size = unique_divisor(data.size(), {28, 72});
    if (!size)
        throw OperationalError(QStringLiteral("قالب رکورد کاربر دستگاه پشتیبانی نمیشود: %1 بایت برای %2 کاربر")
                                   .arg(data.size())
                                   .arg(users));
    d->packet_size = size;
    return decode_users(data, size, d->codec);
}

int ZKConnection::user_packet_size() {
    if (!d->packet_size)
        get_users();
    if (!d->packet_size)
        return d->t->is_tcp() ? 72 : 28;
    return d->packet_size;
}

void ZKConnection::set_user(int uid, const QString &user_id, const QString &name, const QString &password,
                            int privilege, const QString &group_id, qint64 card) {
    if (card < 0 || card > 0xFFFFFFFFLL)
        throw OperationalError(QStringLiteral("شماره کارت خارج از محدوده است: %1").arg(card));
    if (uid < 1 || uid > 0xFFFF)
        throw OperationalError(QStringLiteral("UID کاربر خارج از محدوده است: %1").arg(uid));
    const User u(uid, user_id, name, privilege, group_id, static_cast<quint32>(card), password, d->codec.name());
    const int size = user_packet_size();
    const QByteArray record = encode_user(u, size, d->codec);
    d->require(CMD_USER_WRQ, record);
    if (!d->packet_size)
        d->packet_size = size;
    refresh_data();
}

bool ZKConnection::delete_user(int uid) {
    if (uid < 0 || uid > 0xFFFF)
        throw OperationalError(QStringLiteral("UID کاربر خارج از محدوده است: %1").arg(uid));
    QByteArray data;
    put_u16(data, static_cast<quint16>(uid));
    const bool ok = d->simple(CMD_DELETE_USER, data);
    refresh_data();
    return ok;
}

// --- fingerprints --------------------------------------------------------------------------------

QList<Finger> ZKConnection::get_templates() { return decode_templates(read_with_buffer(CMD_DB_RRQ, FCT_FINGERTMP, 0)); }

namespace {

// A template flag the terminal knows; anything else is refused before the first write.
void check_flag(const Finger &f) {
    if (f.valid != 0 && f.valid != 1 && f.valid != 3)
        throw OperationalError(QStringLiteral("وضعیت الگوی اثر انگشت نامعتبر است: %1").arg(f.valid));
}

void check_template(const Finger &f) {
    if (f.fid < 0 || f.fid > 9 || f.template_data.isEmpty() || f.template_data.size() > Finger::MAX_SIZE)
        throw OperationalError(
            QStringLiteral("الگوی اثر انگشت نامعتبر است (انگشت %1، %2 بایت)").arg(f.fid).arg(f.template_data.size()));
}

// CMD_TMP_WRITE's data: the owner, the finger, its flag and the size of the uploaded template.
QByteArray tmp_write_request(int uid, const Finger &f) {
    QByteArray write;
    put_u16(write, static_cast<quint16>(uid));
    write.append(static_cast<char>(f.fid));
    write.append(static_cast<char>(f.valid));
    put_u16(write, static_cast<quint16>(f.template_data.size()));
    return write;
}

const QByteArray kSaveUserTemps("\x0C\x00\x00\x00\x00\x00\x08\x00", 8);

} // namespace

void ZKConnection::save_user_template(const User &user, const QList<Finger> &templates) {
    const TextCodec codec(user.encoding.isEmpty() ? d->codec.name() : user.encoding);
    const int size = user_packet_size();
    // Everything is encoded before the first write, so a bad field or template writes nothing.
    const QByteArray record = encode_user(user, size, codec);
    QList<Finger> valid, flagged;
    for (const Finger &f : templates) {
        check_flag(f);
        (f.valid == 1 ? valid : flagged).append(f);
    }
    const QByteArray buffer = valid.isEmpty() ? QByteArray() : encode_user_templates(user, valid, size, codec);
    for (const Finger &f : flagged)
        check_template(f);
    d->require(CMD_USER_WRQ, record);
    if (!d->packet_size)
        d->packet_size = size;
    free_data(); // clear whatever an earlier transfer left staged
    if (!valid.isEmpty()) {
        d->upload(buffer);
        d->require(CMD_SAVE_USERTEMPS, kSaveUserTemps);
        free_data();
    }
    for (const Finger &f : flagged) {
        d->upload(f.template_data);
        d->require(CMD_TMP_WRITE, tmp_write_request(user.uid, f));
        free_data();
    }
    refresh_data();
}

void ZKConnection::save_users_templates(const QList<UserTemplates> &persons, const BatchProgress &progress) {
    if (persons.isEmpty())
        return;
    const int size = user_packet_size();
    const TextCodec &codec = d->codec;
    // Everything is encoded and checked before the first write, so a bad field or template writes
    // nothing; the batches are cut at the same time.
    std::vector<int> batch_ends;
    qint64 bytes = BULK_SAVE_HEADER;
    int in_batch = 0;
    for (int i = 0; i < persons.size(); ++i) {
        const UserTemplates &p = persons[i];
        if (p.user.uid < 1 || p.user.uid > 0xFFFF)
            throw OperationalError(QStringLiteral("UID کاربر خارج از محدوده است: %1").arg(p.user.uid));
        encode_user(p.user, size, codec);
        for (const Finger &f : p.fingers) {
            check_flag(f);
            check_template(f);
        }
        const qint64 own = users_templates_size(p, size) - BULK_SAVE_HEADER;
        if (in_batch > 0 && (in_batch == BULK_SAVE_USERS || bytes + own > BULK_SAVE_BYTES)) {
            batch_ends.push_back(i);
            bytes = BULK_SAVE_HEADER;
            in_batch = 0;
        }
        bytes += own;
        ++in_batch;
    }
    batch_ends.push_back(persons.size());

    free_data(); // clear whatever an earlier transfer left staged
    int begin = 0;
    for (const int end : batch_ends) {
        if (progress)
            progress(begin, end);
        QList<UserTemplates> bulk;
        QList<std::pair<int, Finger>> flagged;
        bulk.reserve(end - begin);
        for (int i = begin; i < end; ++i) {
            UserTemplates p{persons[i].user, {}};
            for (const Finger &f : persons[i].fingers)
                if (f.valid == 1)
                    p.fingers.append(f);
                else
                    flagged.append({p.user.uid, f});
            bulk.append(std::move(p));
        }
        d->upload(encode_users_templates(bulk, size, codec));
        bulk.clear();
        d->require(CMD_SAVE_USERTEMPS, kSaveUserTemps);
        if (!d->packet_size)
            d->packet_size = size;
        free_data();
        // The bulk layout can only mark a template valid: the others go one at a time with their flag.
        for (const auto &[uid, f] : flagged) {
            d->upload(f.template_data);
            d->require(CMD_TMP_WRITE, tmp_write_request(uid, f));
            free_data();
        }
        refresh_data();
        begin = end;
    }
    if (progress)
        progress(begin, begin);
}

bool ZKConnection::delete_user_template(int uid, int temp_id) {
    if (uid < 0 || uid > 0xFFFF || temp_id < 0 || temp_id > 9)
        throw OperationalError(QStringLiteral("UID یا شماره انگشت نامعتبر است: %1/%2").arg(uid).arg(temp_id));
    QByteArray data;
    put_u16(data, static_cast<quint16>(uid));
    data.append(static_cast<char>(temp_id));
    const bool ok = d->simple(CMD_DELETE_USERTEMP, data);
    if (ok)
        refresh_data();
    return ok;
}

bool ZKConnection::cancel_capture() { return d->simple(CMD_CANCELCAPTURE); }
bool ZKConnection::verify_user() { return d->simple(CMD_STARTVERIFY); }

bool ZKConnection::enroll_user(int uid, int temp_id, const QString &user_id) {
    if (temp_id < 0 || temp_id > 9)
        throw OperationalError(QStringLiteral("شماره انگشت باید بین ۰ و ۹ باشد: %1").arg(temp_id));
    QString code = user_id;
    if (code.isEmpty()) {
        for (const User &u : get_users())
            if (u.uid == uid)
                code = u.user_id;
        if (code.isEmpty())
            throw OperationalError(QStringLiteral("کاربری با UID %1 روی دستگاه نیست").arg(uid));
    }
    const int size = user_packet_size();
    QByteArray payload;
    if (size == 72) {
        payload = QByteArray(26, '\0');
        put_text(payload, 0, 24, code, d->codec, QStringLiteral("کد پرسنلی"));
        payload[24] = static_cast<char>(temp_id);
        payload[25] = 1;
    } else {
        bool ok = false;
        const qulonglong id = code.toULongLong(&ok);
        if (!ok || id > 0xFFFFFFFFull)
            throw OperationalError(QStringLiteral("کد پرسنلی روی این دستگاه باید عددی باشد: %1").arg(code));
        put_u32(payload, static_cast<quint32>(id));
        payload.append(static_cast<char>(temp_id));
    }

    cancel_capture();
    d->reg_event(EF_FINGER | EF_ENROLLUSER | EF_ENROLLFINGER | EF_FPFTR);
    d->keep_events = true;
    bool unregistered = false;
    ScopeExit cleanup{[&] {
        d->keep_events = false;
        d->events.clear();
        if (!unregistered && d->connected) {
            try {
                d->reg_event(0);
            } catch (...) {
            }
        }
    }};

    const Packet start = d->request(CMD_STARTENROLL, payload);
    if (start.command != CMD_ACK_OK)
        return false;

    // Three samples and a result; each wait is bounded by the timeout, the whole by four of them.
    QElapsedTimer total;
    total.start();
    const qint64 limit = static_cast<qint64>(d->timeout_ms) * 4;
    std::optional<int> result;
    while (!result && total.elapsed() < limit) {
        std::optional<Packet> p;
        if (!d->events.empty()) {
            p = d->events.front();
            d->events.pop_front();
        } else {
            const int wait = static_cast<int>(std::min<qint64>(d->timeout_ms, limit - total.elapsed()));
            p = d->receive_packet(std::max(1, wait), CMD_STARTENROLL);
            if (!p)
                break; // nobody placed a finger in time
            if (p->command != CMD_REG_EVENT)
                continue; // a late answer to an earlier request
            d->ack_event();
        }
        if (p->session & EF_ENROLLFINGER)
            result = p->data.size() >= 2 ? u16_at(p->data, 0) : -1;
    }
    d->keep_events = false;
    d->events.clear();
    unregistered = true;
    d->reg_event(0);
    return result && *result == 0;
}

// --- live capture --------------------------------------------------------------------------------

void ZKConnection::live_capture(const LiveCallback &on_value, int new_timeout) {
    const int wait_ms = std::min(std::max(1, new_timeout), INT_MAX / 1000) * 1000;
    bool registered = false;
    ScopeExit cleanup{[&] {
        d->keep_events = false;
        d->events.clear();
        end_live_capture = false;
        if (registered && d->connected) {
            try {
                d->reg_event(0);
            } catch (...) {
            }
        }
    }};
    d->keep_events = true;
    d->reg_event(EF_ATTLOG);
    registered = true;
    // Short event layouts name the uid; the user list (read once, when first needed) gives the code.
    std::optional<QHash<int, QString>> user_ids;

    while (!end_live_capture) {
        std::optional<Packet> p;
        if (!d->events.empty()) {
            p = d->events.front();
            d->events.pop_front();
        } else {
            p = d->receive_packet(wait_ms, CMD_REG_EVENT);
            if (!p) {
                on_value(std::nullopt);
                continue;
            }
            if (p->command != CMD_REG_EVENT)
                continue; // a late answer to an earlier request
            d->ack_event();
        }
        // Some firmware sends attendance with event code 0; such payloads decode only when their
        // length fits an attendance layout.
        if ((p->session & EF_ATTLOG) || p->session == 0) {
            if (!user_ids && event_carries_uid(p->data)) {
                user_ids.emplace();
                for (const User &u : get_users())
                    user_ids->insert(u.uid, u.user_id);
            }
            for (const Attendance &a :
                 decode_attendance_event(p->data, d->codec, user_ids.value_or(QHash<int, QString>())))
                on_value(a);
        }
    }
    d->keep_events = false;
    d->events.clear();
    registered = false;
    d->reg_event(0);
}

// --- commands ------------------------------------------------------------------------------------

bool ZKConnection::unlock(int seconds) {
    if (seconds < 0 || seconds > 0x7FFFFFFF / 10)
        throw OperationalError(QStringLiteral("مدت باز بودن قفل نامعتبر است: %1").arg(seconds));
    QByteArray data;
    put_u32(data, static_cast<quint32>(seconds) * 10u);
    return d->simple(CMD_UNLOCK, data);
}

bool ZKConnection::restart() { return d->shutdown(CMD_RESTART); }
bool ZKConnection::poweroff() { return d->shutdown(CMD_POWEROFF); }
bool ZKConnection::clear_lcd() { return d->simple(CMD_CLEAR_LCD); }

bool ZKConnection::write_lcd(int line, const QString &text) {
    if (line < -32768 || line > 32767)
        throw OperationalError(QStringLiteral("شماره سطر نمایشگر نامعتبر است: %1").arg(line));
    const auto bytes = d->codec.encode(text);
    if (!bytes)
        throw OperationalError(QStringLiteral("متن با کدگذاری %1 قابل نوشتن روی نمایشگر نیست").arg(d->codec.name()));
    QByteArray data;
    put_u16(data, static_cast<quint16>(static_cast<qint16>(line)));
    data.append('\0');
    data.append(' ');
    data.append(*bytes);
    return d->simple(CMD_WRITE_LCD, data);
}

bool ZKConnection::clear_data() {
    if (!d->simple(CMD_CLEAR_DATA))
        return false;
    refresh_data();
    return true;
}

bool ZKConnection::test_voice(int number) {
    QByteArray data;
    put_u32(data, static_cast<quint32>(number));
    return d->simple(CMD_TESTVOICE, data);
}

bool ZKConnection::refresh_data() { return d->simple(CMD_REFRESHDATA); }

} // namespace movra
