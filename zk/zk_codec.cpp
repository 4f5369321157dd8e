#include "zk/zk_codec.h"

#include <QDate>
#include <QTextCodec>
#include <QTime>

#include <algorithm>
#include <climits>
#include <cstring>

namespace movra::zkwire {

namespace {

OperationalError malformed(const QString &what) {
    return OperationalError(QStringLiteral("داده نامعتبر از دستگاه: %1").arg(what));
}

// Counters arrive unsigned, so a value above 2147483647 is pinned to INT_MAX instead of turning
// negative in the cast.
int clamp_int(quint32 v) { return v > static_cast<quint32>(INT_MAX) ? INT_MAX : static_cast<int>(v); }

// Wall-clock time as the terminal keeps it. A local time that falls into a daylight-saving gap of the
// host is kept with the same fields (as UTC) rather than dropped or shifted.
QDateTime wall_clock(const QDate &d, const QTime &t) {
    QDateTime dt(d, t, Qt::LocalTime);
    // For a skipped local time, Qt may report an invalid value or quietly move it, so both
    // outcomes are tested. If 02:30 does not exist on that day and comes back as 03:30, the
    // comparison fails and 02:30 is kept as UTC.
    if (!dt.isValid() || dt.time() != t || dt.date() != d)
        dt = QDateTime(d, t, Qt::UTC);
    return dt;
}

} // namespace

QString command_label(int command) {
    switch (command) {
    case CMD_CONNECT:
        return QStringLiteral("اتصال");
    case CMD_AUTH:
        return QStringLiteral("احراز هویت با کلید ارتباطی");
    case CMD_EXIT:
        return QStringLiteral("قطع اتصال");
    case CMD_ENABLEDEVICE:
        return QStringLiteral("فعالسازی دستگاه");
    case CMD_DISABLEDEVICE:
        return QStringLiteral("غیرفعالسازی دستگاه");
    case CMD_OPTIONS_RRQ:
        return QStringLiteral("خواندن تنظیمات دستگاه");
    case CMD_OPTIONS_WRQ:
        return QStringLiteral("نوشتن تنظیمات دستگاه");
    case CMD_GET_FREE_SIZES:
        return QStringLiteral("خواندن ظرفیتها");
    case CMD_GET_TIME:
        return QStringLiteral("خواندن زمان");
    case CMD_SET_TIME:
        return QStringLiteral("تنظیم زمان");
    case CMD_GET_VERSION:
        return QStringLiteral("خواندن نسخه فریمور");
    case CMD_PREPARE_BUFFER:
        return QStringLiteral("آمادهسازی بافر داده");
    case CMD_READ_BUFFER:
        return QStringLiteral("خواندن بافر داده");
    case CMD_FREE_DATA:
        return QStringLiteral("آزادسازی بافر داده");
    case CMD_PREPARE_DATA:
        return QStringLiteral("آمادهسازی ارسال داده");
    case CMD_DATA:
        return QStringLiteral("ارسال داده");
    case CMD_USER_WRQ:
        return QStringLiteral("ذخیره کاربر");
    case CMD_DELETE_USER:
        return QStringLiteral("حذف کاربر");
    case CMD_DELETE_USERTEMP:
        return QStringLiteral("حذف اثر انگشت");
    case CMD_SAVE_USERTEMPS:
        return QStringLiteral("ذخیره اثر انگشتها");
    case CMD_REFRESHDATA:
        return QStringLiteral("بهروزرسانی دادههای دستگاه");
    case CMD_REFRESHOPTION:
        return QStringLiteral("بهروزرسانی تنظیمات دستگاه");
    case CMD_CLEAR_ATTLOG:
        return QStringLiteral("پاک کردن ترددها");
    case CMD_CLEAR_DATA:
        return QStringLiteral("پاک کردن دادهها");
    case CMD_STARTENROLL:
        return QStringLiteral("شروع ثبت اثر انگشت");
    case CMD_STARTVERIFY:
        return QStringLiteral("بازگشت به حالت شناسایی");
    case CMD_CANCELCAPTURE:
        return QStringLiteral("لغو دریافت اثر انگشت");
    case CMD_REG_EVENT:
        return QStringLiteral("ثبت رویدادها");
    case CMD_UNLOCK:
        return QStringLiteral("باز کردن قفل");
    case CMD_RESTART:
        return QStringLiteral("راهاندازی مجدد");
    case CMD_POWEROFF:
        return QStringLiteral("خاموش کردن");
    case CMD_CLEAR_LCD:
        return QStringLiteral("پاک کردن نمایشگر");
    case CMD_WRITE_LCD:
        return QStringLiteral("نوشتن روی نمایشگر");
    case CMD_TESTVOICE:
        return QStringLiteral("پخش صدا");
    case CMD_GET_PINWIDTH:
        return QStringLiteral("خواندن طول کد پرسنلی");
    case CMD_DOORSTATE_RRQ:
        return QStringLiteral("خواندن وضعیت در");
    default:
        return QStringLiteral("فرمان %1").arg(command);
    }
}

// --- packets -------------------------------------------------------------------------------------

quint16 checksum(const QByteArray &packet) {
    // Sums the packet as little-endian 16-bit words, folds the carries back in and inverts the
    // result. With command 1000, session 0, reply 65534 and no data, the sum is 0x03E8 + 0xFFFE =
    // 0x103E6, which folds to 0x03E7 and inverts to 0xFC18.
    const int n = packet.size();
    const auto *p = reinterpret_cast<const quint8 *>(packet.constData());
    quint64 sum = 0;
    int i = 0;
    for (; i + 1 < n; i += 2) {
        if (i == 2)
            continue; // the checksum field counts as 0
        sum += static_cast<quint32>(p[i]) | (static_cast<quint32>(p[i + 1]) << 8);
    }
    // An odd last byte counts as the low half of a word. In a three-byte input that byte sits at
    // index 2, inside the checksum field, so it is left out as well.
    if (i < n && i != 2)
        sum += p[i];
    // Adding the carry can itself overflow 16 bits, hence a loop and not a single fold.
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<quint16>(~sum & 0xFFFF);
}

// Low byte first, so 1000 (0x03E8) is stored as E8 03; u16_at() is used to read such fields back.
void put_u16(QByteArray &b, quint16 v) {
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>(v >> 8));
}

void put_u32(QByteArray &b, quint32 v) {
    for (int i = 0; i < 4; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

QByteArray make_packet(quint16 command, quint16 session, quint16 reply, const QByteArray &data) {
    QByteArray p;
    p.reserve(HEADER_SIZE + data.size());
    put_u16(p, command);
    // Holds the place of the checksum, which can be computed only once session, reply and data are
    // in. checksum() ignores these two bytes, so the same sum results after they are filled in
    // below.
    put_u16(p, 0);
    put_u16(p, session);
    put_u16(p, reply);
    p.append(data);
    const quint16 c = checksum(p);
    p[2] = static_cast<char>(c & 0xFF);
    p[3] = static_cast<char>(c >> 8);
    return p;
}

QByteArray tcp_frame(const QByteArray &packet) {
    // The explicit count of 4 fixes the marker length, and these are the bytes tcp_frame_length()
    // insists on. The length that follows covers the packet alone: an 8-byte packet gives a
    // 16-byte frame carrying the length 8.
    QByteArray f("\x50\x50\x82\x7D", 4);
    put_u32(f, static_cast<quint32>(packet.size()));
    f.append(packet);
    return f;
}

std::optional<Packet> parse_packet(const QByteArray &bytes) {
    // Length is the sole reason for returning nothing here. A packet of exactly HEADER_SIZE bytes
    // is accepted with empty data, and the checksum is handed on as received.
    if (bytes.size() < HEADER_SIZE)
        return std::nullopt;
    Packet p;
    p.command = u16_at(bytes, 0);
    p.checksum = u16_at(bytes, 2);
    p.session = u16_at(bytes, 4);
    p.reply = u16_at(bytes, 6);
    p.data = bytes.mid(HEADER_SIZE);
    return p;
}

quint32 tcp_frame_length(const char *p) {
    if (!(static_cast<quint8>(p[0]) == 0x50 && static_cast<quint8>(p[1]) == 0x50 && static_cast<quint8>(p[2]) == 0x82 &&
          static_cast<quint8>(p[3]) == 0x7D))
        throw malformed(QStringLiteral("ابتدای بسته TCP شناخته نشد"));
    const quint32 length = static_cast<quint32>(static_cast<quint8>(p[4])) |
                           (static_cast<quint32>(static_cast<quint8>(p[5])) << 8) |
                           (static_cast<quint32>(static_cast<quint8>(p[6])) << 16) |
                           (static_cast<quint32>(static_cast<quint8>(p[7])) << 24);
    if (length < static_cast<quint32>(HEADER_SIZE) || length > static_cast<quint32>(MAX_FRAME))
        throw malformed(QStringLiteral("طول بسته TCP نامعتبر است (%1 بایت)").arg(length));
    return length;
}

std::optional<QByteArray> TcpFramer::next() {
    // Returns one packet without its prefix, or nothing while the prefix or body is still
    // incomplete; pos_ does not move in that case, so the call can be repeated after more bytes
    // arrive. It also stays put when tcp_frame_length() throws, so the same bytes would be met
    // again on another call.
    if (buffered() < TCP_PREFIX_SIZE)
        return std::nullopt;
    const quint32 length = tcp_frame_length(buffer_.constData() + pos_);
    if (buffered() < TCP_PREFIX_SIZE + static_cast<int>(length))
        return std::nullopt;
    QByteArray packet = buffer_.mid(pos_ + TCP_PREFIX_SIZE, static_cast<int>(length));
    pos_ += TCP_PREFIX_SIZE + static_cast<int>(length);
    // Consumed bytes are normally just skipped by advancing pos_, because removing them after each
    // packet would shift the remainder every time. The buffer is emptied once fully read, or
    // trimmed when more than 262144 consumed bytes have piled up at its front.
    if (pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    } else if (pos_ > 256 * 1024) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    return packet;
}

// --- values --------------------------------------------------------------------------------------

quint32 bit_reverse(quint32 v) {
    // Bit i moves to position 31 - i, so 1 becomes 0x80000000 and applying the function twice
    // restores the input.
    quint32 r = 0;
    for (int i = 0; i < 32; ++i)
        if (v & (1u << i))
            r |= 1u << (31 - i);
    return r;
}

QByteArray make_commkey(quint32 key, quint16 session, quint8 ticks) {
    // The unsigned addition wraps modulo 2^32. With key 1 and session 2, v is 0x80000002; the XOR
    // below gives 58 4B 53 CF, and swapping the halves gives 53 CF 58 4B. With ticks 0x32 the
    // returned bytes are 61 FD 32 79.
    const quint32 v = bit_reverse(key) + static_cast<quint32>(session);
    quint8 b[4] = {static_cast<quint8>(v & 0xFF), static_cast<quint8>((v >> 8) & 0xFF),
                   static_cast<quint8>((v >> 16) & 0xFF), static_cast<quint8>((v >> 24) & 0xFF)};
    b[0] ^= 'Z';
    b[1] ^= 'K';
    b[2] ^= 'S';
    b[3] ^= 'O';
    const quint8 c[4] = {b[2], b[3], b[0], b[1]};
    QByteArray d(4, '\0');
    d[0] = static_cast<char>(c[0] ^ ticks);
    d[1] = static_cast<char>(c[1] ^ ticks);
    // This byte is ticks itself and c[2] does not enter the result, unlike the other three
    // positions, which are XORed with ticks.
    d[2] = static_cast<char>(ticks);
    d[3] = static_cast<char>(c[3] ^ ticks);
    return d;
}

std::optional<quint32> encode_time(const QDateTime &t) {
    if (!t.isValid())
        return std::nullopt;
    const QDate d = t.date();
    const QTime tm = t.time();
    // The year is stored as its last two digits counted from 2000, so a year outside this century
    // would come back as a different one.
    if (d.year() < 2000 || d.year() > 2099)
        return std::nullopt;
    // Days are numbered as if each month had 31 days, making a year 372. For 2024-03-15 10:30:00
    // this is 24 * 372 + 2 * 31 + 14 = 9004, and the result is 9004 * 86400 + 37800 = 777983400.
    // The largest value, at the end of 2099, still fits in 32 bits. The fields of t are used as
    // they stand, with no zone conversion, and milliseconds are dropped.
    const quint32 days = static_cast<quint32>((d.year() % 100) * 372 + (d.month() - 1) * 31 + (d.day() - 1));
    return days * 86400u + static_cast<quint32>((tm.hour() * 60 + tm.minute()) * 60 + tm.second());
}

int LocalTimes::offset_of(qint64 julian_day) {
    // Attendance records often follow one another within a day, so the previous answer is tried
    // before the hash lookup.
    if (julian_day == last_day_)
        return last_offset_;
    auto it = offsets_.find(julian_day);
    if (it == offsets_.end()) {
        const QDate d = QDate::fromJulianDay(julian_day);
        const QDateTime first(d, QTime(0, 0, 0), Qt::LocalTime);
        const QDateTime last(d, QTime(23, 59, 59), Qt::LocalTime);
        // A day counts as steady when its first and last second both exist and share one UTC
        // offset; that offset then serves for the whole day. Otherwise INT_MIN is stored, telling
        // make() and packed() to work out each time separately through wall_clock().
        const bool steady = first.isValid() && last.isValid() && first.offsetFromUtc() == last.offsetFromUtc() &&
                            first.time() == QTime(0, 0, 0) && last.time() == QTime(23, 59, 59);
        it = offsets_.insert(julian_day, steady ? first.offsetFromUtc() : INT_MIN);
    }
    last_day_ = julian_day;
    last_offset_ = *it;
    return last_offset_;
}

namespace {
constexpr qint64 unix_epoch_jd = 2440588;
}

QDateTime LocalTimes::make(const QDate &d, const QTime &t) {
    const int offset = offset_of(d.toJulianDay());
    // No single offset fits this day, so the zone rules are consulted for this particular time.
    // The result then carries local time or UTC, whereas steady days yield a fixed offset, so
    // callers should not expect one time spec throughout.
    if (offset == INT_MIN)
        return wall_clock(d, t);
    // The instant straight from the fields: no calendar or zone work per value.
    const qint64 secs = (d.toJulianDay() - unix_epoch_jd) * 86400 + t.msecsSinceStartOfDay() / 1000 - offset;
    return QDateTime::fromMSecsSinceEpoch(secs * 1000, Qt::OffsetFromUTC, offset);
}

std::optional<QDateTime> LocalTimes::packed(quint32 v) {
    const quint32 key = v / 86400u;
    const int second_of_day = static_cast<int>(v % 86400u);
    if (!have_key_ || key != last_key_) {
        const PackedDate date = packed_date(key);
        const QDate d(date.year, date.month, date.day);
        have_key_ = true;
        last_key_ = key;
        key_day_ = d.isValid() ? d.toJulianDay() : LLONG_MIN;
    }
    if (key_day_ == LLONG_MIN)
        return std::nullopt;
    const int offset = offset_of(key_day_);
    if (offset == INT_MIN)
        return wall_clock(QDate::fromJulianDay(key_day_),
                          QTime(second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60));
    const qint64 secs = (key_day_ - unix_epoch_jd) * 86400 + second_of_day - offset;
    return QDateTime::fromMSecsSinceEpoch(secs * 1000, Qt::OffsetFromUTC, offset);
}

PackedTime unpack_time(quint32 v) {
    // Splits the same layout as LocalTimes::packed(), but does not check that day and month form a
    // real date; decode_time() does that.
    PackedTime f;
    f.second = static_cast<int>(v % 60);
    v /= 60;
    f.minute = static_cast<int>(v % 60);
    v /= 60;
    f.hour = static_cast<int>(v % 24);
    v /= 24;
    f.day = static_cast<int>(v % 31) + 1;
    v /= 31;
    f.month = static_cast<int>(v % 12) + 1;
    f.year = static_cast<int>(v / 12) + 2000;
    return f;
}

std::optional<QDateTime> decode_time(const PackedTime &f, LocalTimes *cache) {
    const QDate d(f.year, f.month, f.day);
    if (!d.isValid())
        return std::nullopt;
    const QTime t(f.hour, f.minute, f.second);
    // The cache changes how the instant is computed, not which wall-clock fields come out, so
    // passing null is merely slower for many values.
    return cache ? cache->make(d, t) : wall_clock(d, t);
}

std::optional<QDateTime> decode_time(quint32 v, LocalTimes *cache) {
    return cache ? cache->packed(v) : decode_time(unpack_time(v), nullptr);
}

std::optional<QDateTime> decode_time6(const char *p) {
    // Takes six bytes in the order year since 2000, month, day, hour, minute, second, one byte per
    // field. Reading them as unsigned keeps year bytes above 127 from going negative. The caller
    // must guarantee that six bytes are there.
    const auto *b = reinterpret_cast<const quint8 *>(p);
    const QDate d(2000 + b[0], b[1], b[2]);
    const QTime t(b[3], b[4], b[5]);
    if (!d.isValid() || !t.isValid() || b[3] > 23 || b[4] > 59 || b[5] > 59)
        return std::nullopt;
    return wall_clock(d, t);
}

// --- text ----------------------------------------------------------------------------------------

TextCodec::TextCodec(const QString &name) : name_(name) {
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("utf-8") || n == QLatin1String("utf8")) {
        utf8_ = true;
        return;
    }
    if (n == QLatin1String("ascii") || n == QLatin1String("us-ascii")) {
        ascii_ = true;
        return;
    }
    QByteArray qt_name = n.toLatin1();
    if (n == QLatin1String("cp1256"))
        qt_name = "windows-1256";
    cp1256_ = qt_name == "windows-1256";
    codec_ = QTextCodec::codecForName(qt_name);
    if (!codec_)
        throw OperationalError(QStringLiteral("کدگذاری «%1» پشتیبانی نمیشود").arg(name));
}

std::optional<QByteArray> TextCodec::encode(const QString &text) const {
    if (utf8_) {
        // A surrogate without its partner has no valid UTF-8 form and toUtf8() would substitute
        // another character for it. Refusing the text here keeps an altered name or code from
        // being written.
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                ++i;
                continue;
            }
            if (c.isSurrogate())
                return std::nullopt;
        }
        return text.toUtf8();
    }
    if (ascii_) {
        QByteArray out;
        out.reserve(text.size());
        for (const QChar c : text) {
            if (c.unicode() > 127)
                return std::nullopt;
            out.append(static_cast<char>(c.unicode()));
        }
        return out;
    }
    if (codec_->canEncode(text))
        return codec_->fromUnicode(text);
    if (!cp1256_)
        return std::nullopt;
    QByteArray out;
    out.reserve(text.size());
    // Reached when cp1256 cannot take the text as a whole: characters it can encode stay, and the
    // others go through cp1256_stand_in(). A null result, or a U+0000 in the text itself, makes
    // the whole encoding fail instead of losing one character.
    for (const QChar c : text) {
        const QChar stand_in = codec_->canEncode(c) ? c : cp1256_stand_in(c.unicode());
        if (stand_in.isNull())
            return std::nullopt;
        out.append(codec_->fromUnicode(&stand_in, 1));
    }
    return out;
}

QString TextCodec::decode_field(const char *p, int n) const {
    // The text ends at the first zero byte or at the field width, since a value that fills its
    // field has no terminator.
    int len = 0;
    while (len < n && p[len] != '\0')
        ++len;
    if (utf8_) {
        // Drop an incomplete trailing sequence: step back over continuation bytes to the lead
        // byte and keep it only when the sequence it starts is whole.
        int lead = len;
        int continuation = 0;
        while (lead > 0 && continuation < 4 && (static_cast<quint8>(p[lead - 1]) & 0xC0) == 0x80) {
            --lead;
            ++continuation;
        }
        if (lead > 0) {
            const auto b = static_cast<quint8>(p[lead - 1]);
            // Lead bytes call for one, two or three continuation bytes. For D8 B3 D9 the scan
            // stops at once on the lead D9, which needs one byte and has none, so len drops from 3
            // to 2 and the first letter survives.
            const int needed = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
            if (b >= 0xC0 && continuation < needed)
                len = lead - 1;
        }
        // QString::fromUtf8 drops a leading U+FEFF as a byte-order mark; in a field it is text.
        if (len >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
            QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
            return QTextCodec::codecForMib(106)->toUnicode(p, len, &state);
        }
        return QString::fromUtf8(p, len);
    }
    if (ascii_) {
        QString s;
        s.reserve(len);
        for (int i = 0; i < len; ++i) {
            const auto c = static_cast<quint8>(p[i]);
            // Each byte above 127 becomes U+FFFD, which encode() refuses in ASCII mode, so such a
            // field can be shown but not written back unchanged.
            s.append(c < 128 ? QChar(c) : QChar(QChar::ReplacementCharacter));
        }
        return s;
    }
    return codec_->toUnicode(p, len);
}

void put_text(QByteArray &record, int off, int width, const QString &text, const TextCodec &codec,
              const QString &field) {
    // All checks run before the first byte is stored, so a refused value leaves the record as it
    // was. The width counts encoded bytes, not characters: five two-byte UTF-8 letters already
    // need ten.
    const auto bytes = codec.encode(text);
    if (!bytes)
        throw OperationalError(QStringLiteral("%1 با کدگذاری %2 قابل نوشتن نیست").arg(field, codec.name()));
    // decode_field() stops at the first zero byte, so an embedded one would cut the value short
    // when it is read back.
    if (bytes->contains('\0'))
        throw OperationalError(QStringLiteral("%1 شامل کاراکتر نامعتبر است").arg(field));
    if (bytes->size() > width)
        throw OperationalError(
            QStringLiteral("%1 بیش از %2 بایت با کدگذاری %3 است").arg(field).arg(width).arg(codec.name()));
    // The remainder of the field is zeroed, which ends the text for the reader. A value of exactly
    // width bytes is accepted and has no terminator.
    for (int i = 0; i < width; ++i)
        record[off + i] = i < bytes->size() ? bytes->at(i) : '\0';
}

// --- records -------------------------------------------------------------------------------------

Sizes decode_sizes(const QByteArray &data) {
    if (data.size() < 68)
        throw malformed(QStringLiteral("پاسخ ظرفیتها کوتاه است (%1 بایت)").arg(data.size()));
    Sizes s;
    s.users = clamp_int(u32_at(data, 16));
    s.fingers = clamp_int(u32_at(data, 24));
    s.records = clamp_int(u32_at(data, 32));
    s.cards = clamp_int(u32_at(data, 48));
    s.fingers_cap = clamp_int(u32_at(data, 56));
    s.users_cap = clamp_int(u32_at(data, 60));
    s.rec_cap = clamp_int(u32_at(data, 64));
    if (data.size() >= 92) {
        s.faces = clamp_int(u32_at(data, 80));
        s.faces_cap = clamp_int(u32_at(data, 88));
    }
    return s;
}

Span envelope(const QByteArray &set) {
    if (set.isEmpty())
        return Span(); // some terminals answer an empty data set with no bytes at all
    if (set.size() < 4)
        throw malformed(QStringLiteral("مجموعه داده کوتاهتر از سرآیند آن است (%1 بایت)").arg(set.size()));
    const quint32 length = u32_at(set, 0);
    if (length > static_cast<quint32>(set.size() - 4))
        throw OperationalError(
            QStringLiteral("داده دریافتی از دستگاه ناقص است: %1 از %2 بایت").arg(set.size() - 4).arg(length));
    return Span{4, static_cast<int>(length)};
}

QByteArray strip_envelope(const QByteArray &set) {
    // Copies the payload out, while envelope() gives just its position and leaves the bytes where
    // they are.
    const Span s = envelope(set);
    return s.length ? set.mid(s.offset, s.length) : QByteArray();
}

QList<User> decode_users(const QByteArray &records, int record_size, const TextCodec &codec) {
    if ((record_size != 28 && record_size != 72) || records.size() % record_size != 0)
        throw OperationalError(QStringLiteral("قالب رکورد کاربر دستگاه پشتیبانی نمیشود (%1 بایت)").arg(record_size));
    QList<User> out;
    out.reserve(records.size() / record_size);
    for (int off = 0; off < records.size(); off += record_size) {
        const QByteArray r = records.mid(off, record_size);
        const char *p = r.constData();
        User u;
        u.encoding = codec.name();
        u.uid = u16_at(r, 0);
        u.privilege = static_cast<quint8>(r[2]);
        if (record_size == 28) {
            u.password = codec.decode_field(p + 3, 5);
            u.name = codec.decode_field(p + 8, 8);
            u.card = u32_at(r, 16);
            u.group_id = QString::number(static_cast<quint8>(r[21]));
            u.user_id = QString::number(u32_at(r, 24));
        } else {
            u.password = codec.decode_field(p + 3, 8);
            u.name = codec.decode_field(p + 11, 24);
            u.card = u32_at(r, 35);
            u.group_id = codec.decode_field(p + 40, 7);
            u.user_id = codec.decode_field(p + 48, 24);
        }
        out.append(u);
    }
    return out;
}

QByteArray encode_user(const User &user, int record_size, const TextCodec &codec, quint8 flag39) {
    if (user.uid < 0 || user.uid > 0xFFFF)
        throw OperationalError(QStringLiteral("UID کاربر خارج از محدوده است: %1").arg(user.uid));
    if (user.privilege < 0 || user.privilege > 0xFF)
        throw OperationalError(QStringLiteral("سطح دسترسی کاربر خارج از محدوده است: %1").arg(user.privilege));
    QByteArray r(record_size, '\0');
    auto set_u16 = [&](int off, quint16 v) {
        r[off] = static_cast<char>(v & 0xFF);
        r[off + 1] = static_cast<char>(v >> 8);
    };
    auto set_u32 = [&](int off, quint32 v) {
        for (int i = 0; i < 4; ++i)
            r[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    set_u16(0, static_cast<quint16>(user.uid));
    r[2] = static_cast<char>(user.privilege);
    if (record_size == 28) {
        bool ok = false;
        const qulonglong id = user.user_id.trimmed().toULongLong(&ok);
        bool digits = !user.user_id.trimmed().isEmpty();
        for (const QChar c : user.user_id.trimmed())
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!ok || !digits || id > 0xFFFFFFFFull)
            throw OperationalError(QStringLiteral("کد پرسنلی روی این دستگاه باید عددی بین ۰ و ۴۲۹۴۹۶۷۲۹۵ باشد"));
        quint32 group = 0;
        const QString g = user.group_id.trimmed();
        if (!g.isEmpty()) {
            bool gok = false;
            const uint gv = g.toUInt(&gok);
            if (!gok || gv > 255)
                throw OperationalError(QStringLiteral("گروه روی این دستگاه باید عددی بین ۰ و ۲۵۵ باشد"));
            group = gv;
        }
        put_text(r, 3, 5, user.password, codec, QStringLiteral("رمز کاربر"));
        put_text(r, 8, 8, user.name, codec, QStringLiteral("نام کاربر"));
        set_u32(16, user.card);
        r[20] = '\0';
        r[21] = static_cast<char>(group);
        set_u16(22, 0);
        set_u32(24, static_cast<quint32>(id));
    } else if (record_size == 72) {
        put_text(r, 3, 8, user.password, codec, QStringLiteral("رمز کاربر"));
        put_text(r, 11, 24, user.name, codec, QStringLiteral("نام کاربر"));
        set_u32(35, user.card);
        r[39] = static_cast<char>(flag39);
        put_text(r, 40, 7, user.group_id, codec, QStringLiteral("گروه کاربر"));
        put_text(r, 48, 24, user.user_id, codec, QStringLiteral("کد پرسنلی"));
    } else {
        throw OperationalError(QStringLiteral("قالب رکورد کاربر دستگاه پشتیبانی نمیشود (%1 بایت)").arg(record_size));
    }
    return r;
}

namespace {

// Personnel codes of a data set: few people punch many times, so each distinct code field is
// decoded once and its text kept once, in the log's code table.
class CodeCache {
public:
    CodeCache(const TextCodec &codec, AttendanceLog &log) : codec_(codec), log_(log) {}
    struct Entry {
        int index = -1;     // in the log's code table
        bool blank = false; // then the record's uid names the person
    };
    const Entry &get(const char *field, int width) {
        int len = 0;
        while (len < width && field[len] != '\0')
            ++len;
        quint32 h = 2166136261u;
        for (int i = 0; i < len; ++i)
            h = (h ^ static_cast<quint8>(field[i])) * 16777619u;
        Slot &slot = slots_[h % SLOTS];
        if (!slot.used || slot.bytes.size() != len ||
            std::memcmp(field, slot.bytes.constData(), static_cast<size_t>(len)) != 0) {
            const QByteArray view = QByteArray::fromRawData(field, len);
            auto it = known_.constFind(view);
            if (it == known_.constEnd()) {
                const QString code = codec_.decode_field(field, len);
                Entry e;
                e.blank = code.trimmed().isEmpty();
                e.index = e.blank ? -1 : log_.add_code(code);
                it = known_.insert(QByteArray(field, len), e);
            }
            slot.bytes = it.key();
            slot.entry = it.value();
            slot.used = true;
        }
        return slot.entry;
    }

private:
    struct Slot {
        QByteArray bytes;
        Entry entry;
        bool used = false;
    };
    static constexpr int SLOTS = 256;
    const TextCodec &codec_;
    AttendanceLog &log_;
    QHash<QByteArray, Entry> known_;
    Slot slots_[SLOTS];
};

} // namespace

QList<Attendance> decode_attendance(const QByteArray &records, int record_size, const TextCodec &codec,
                                    const QHash<int, QString> &user_ids, const QHash<QString, int> &uids,
                                    int *skipped) {
    return decode_attendance(records.constData(), records.size(), record_size, codec, user_ids, uids, skipped);
}

struct AttendanceDecoder::State {
    State(int size, const TextCodec &c, const QHash<int, QString> &ids, const QHash<QString, int> &u)
        : record_size(size), codes(c, log), user_ids(ids), uids(u) {}
    int record_size;
    AttendanceLog log;
    CodeCache codes;
    QHash<int, QString> user_ids;
    QHash<QString, int> uids;
    // Numeric codes (8- and 16-byte records, blank 40-byte ones): code index, and for 16-byte
    // records the uid the code belongs to.
    struct Number {
        int index;
        int uid;
    };
    QHash<quint32, Number> numbers;
    QHash<int, int> by_uid; // 8-byte records: uid -> code index
    bool have_day = false;
    quint32 last_day = 0; // packed value div 86400
    bool day_ok = false;
    int done = 0; // bytes decoded
    int bad = 0;

    // Whether a packed time names a possible date; the calendar is asked once per day.
    bool possible(quint32 v) {
        const quint32 key = v / 86400u;
        if (!have_day || key != last_day) {
            const PackedDate date = packed_date(key);
            have_day = true;
            last_day = key;
            day_ok = QDate::isValid(date.year, date.month, date.day);
        }
        return day_ok;
    }

    // The code index of the text form of a number.
    const Number &number(quint32 id, int uid) {
        auto it = numbers.constFind(id);
        if (it == numbers.constEnd())
            it = numbers.insert(id, Number{log.add_code(QString::number(id)), uid});
        return *it;
    }
};

AttendanceDecoder::AttendanceDecoder(int record_size, const TextCodec &codec, const QHash<int, QString> &user_ids,
                                     const QHash<QString, int> &uids, int expected_records)
    : s_(std::make_unique<State>(record_size, codec, user_ids, uids)) {
    if (record_size != 8 && record_size != 16 && record_size != 40)
        throw OperationalError(QStringLiteral("قالب رکورد تردد دستگاه پشتیبانی نمیشود (%1 بایت)").arg(record_size));
    s_->log.reserve(expected_records);
}

// Defined here because destroying the unique_ptr needs the complete State type.
AttendanceDecoder::~AttendanceDecoder() = default;

int AttendanceDecoder::decoded_bytes() const { return s_->done; }

AttendanceLog AttendanceDecoder::take_log(int *skipped) {
    if (skipped)
        *skipped = s_->bad;
    return std::move(s_->log);
}

QList<Attendance> AttendanceDecoder::take(int *skipped) { return take_log(skipped).to_list(); }

void AttendanceDecoder::feed(const char *base, int length) {
    State &st = *s_;
    const int record_size = st.record_size;
    const int end = length - length % record_size;
    const int time_at = record_size == 8 ? 3 : record_size == 16 ? 4 : 27;
    QHash<int, int> &by_uid = st.by_uid;
    for (int off = st.done; off < end; off += record_size) {
        const auto *p = reinterpret_cast<const quint8 *>(base + off);
        const auto w16 = [p](int i) { return static_cast<quint16>(p[i] | (p[i + 1] << 8)); };
        const auto w32 = [p](int i) {
            return static_cast<quint32>(p[i]) | (static_cast<quint32>(p[i + 1]) << 8) |
                   (static_cast<quint32>(p[i + 2]) << 16) | (static_cast<quint32>(p[i + 3]) << 24);
        };
        AttendanceLog::Record r;
        r.time = w32(time_at);
        if (!st.possible(r.time)) {
            ++st.bad;
            continue;
        }
        if (record_size == 8) {
            r.uid = w16(0);
            r.status = p[2];
            r.punch = p[7];
            auto it = by_uid.constFind(r.uid);
            if (it == by_uid.constEnd()) {
                const auto known = st.user_ids.constFind(r.uid);
                it = by_uid.insert(r.uid, known != st.user_ids.constEnd() ? st.log.add_code(*known)
                                                                          : st.number(r.uid, r.uid).index);
            }
            r.code = *it;
        } else if (record_size == 16) {
            const quint32 id = w32(0);
            auto it = st.numbers.constFind(id);
            if (it == st.numbers.constEnd()) {
                const QString code = QString::number(id);
                it = st.numbers.insert(id, State::Number{st.log.add_code(code),
                                                         st.uids.value(code, id <= 0xFFFF ? static_cast<int>(id) : 0)});
            }
            r.code = it->index;
            r.uid = static_cast<quint16>(it->uid);
            r.status = p[8];
            r.punch = p[9];
        } else {
            r.uid = w16(0);
            const CodeCache::Entry &code = st.codes.get(reinterpret_cast<const char *>(p) + 2, 24);
            r.code = code.blank ? st.number(r.uid, r.uid).index : code.index;
            r.status = p[26];
            r.punch = p[31];
        }
        st.log.append(r);
    }
    st.done = std::max(st.done, end);
}

AttendanceLog decode_attendance_log(const char *base, int length, int record_size, const TextCodec &codec,
                                    const QHash<int, QString> &user_ids, const QHash<QString, int> &uids,
                                    int *skipped) {
    if ((record_size != 8 && record_size != 16 && record_size != 40) || length % record_size != 0)
        throw OperationalError(QStringLiteral("قالب رکورد تردد دستگاه پشتیبانی نمیشود (%1 بایت)").arg(record_size));
    AttendanceDecoder decoder(record_size, codec, user_ids, uids, length / record_size);
    decoder.feed(base, length);
    return decoder.take_log(skipped);
}

QList<Attendance> decode_attendance(const char *base, int length, int record_size, const TextCodec &codec,
                                    const QHash<int, QString> &user_ids, const QHash<QString, int> &uids,
                                    int *skipped) {
    return decode_attendance_log(base, length, record_size, codec, user_ids, uids, skipped).to_list();
}

QList<Finger> decode_templates(const QByteArray &records) {
    QList<Finger> out;
    int pos = 0;
    const int n = records.size();
    while (n - pos >= 6) {
        const int size = u16_at(records, pos);
        if (size < 6 || size > n - pos)
            throw malformed(
                QStringLiteral("اندازه الگوی اثر انگشت نامعتبر است (%1 بایت در موضع %2)").arg(size).arg(pos));
        Finger f;
        f.uid = u16_at(records, pos + 2);
        f.fid = static_cast<quint8>(records[pos + 4]);
        f.valid = static_cast<quint8>(records[pos + 5]);
        f.template_data = records.mid(pos + 6, size - 6);
        out.append(f);
        pos += size;
    }
    return out;
}

// Agrees with the branch in decode_attendance_event() that reads a uid and looks up the code, as
// opposed to events that bring the personnel code themselves.
bool event_carries_uid(const QByteArray &data) { return data.size() == 10 || data.size() == 14; }

QList<Attendance> decode_attendance_event(const QByteArray &data, const TextCodec &codec,
                                          const QHash<int, QString> &user_ids) {
    QList<Attendance> out;
    const int n = data.size();
    const char *p = data.constData();
    auto add = [&](Attendance a, const char *time6) {
        // An event with an impossible time is dropped without a count, unlike in
        // AttendanceDecoder, where skipped records are tallied.
        if (const auto when = decode_time6(time6)) {
            a.timestamp = *when;
            out.append(a);
        }
    };
    // Reads 32 bytes: a 24-byte code, status, punch and a six-byte time. It does not set uid,
    // since this form carries the personnel code alone.
    auto long_form = [&](int off) {
        Attendance a;
        a.user_id = codec.decode_field(p + off, 24);
        a.status = static_cast<quint8>(p[off + 24]);
        a.punch = static_cast<quint8>(p[off + 25]);
        add(a, p + off + 26);
    };
    int pos = 0;
    while (pos < n) {
        const int rem = n - pos;
        // Events have no type mark, so the number of bytes left decides the layout. Blocks of 52
        // are taken while they last and the rest is matched by length: 84 bytes hold one 52-byte
        // event and one of 32. An unknown remainder ends the loop and keeps what was read.
        if (rem >= 52) {
            long_form(pos);
            pos += 52;
        } else if (rem == 32 || rem == 36 || rem == 37) {
            long_form(pos);
            break;
        } else if (rem == 10 || rem == 14) {
            Attendance a;
            a.uid = u16_at(data, pos);
            a.user_id = user_ids.value(a.uid, QString::number(a.uid));
            a.status = static_cast<quint8>(p[pos + 2]);
            a.punch = static_cast<quint8>(p[pos + 3]);
            add(a, p + pos + 4);
            break;
        } else if (rem == 12) {
            Attendance a;
            a.user_id = QString::number(u32_at(data, pos));
            a.status = static_cast<quint8>(p[pos + 4]);
            a.punch = static_cast<quint8>(p[pos + 5]);
            add(a, p + pos + 6);
            break;
        } else {
            break;
        }
    }
    return out;
}

QByteArray encode_users_templates(const QList<UserTemplates> &persons, int record_size, const TextCodec &codec) {
    QByteArray users_part, index_part, templates_part;
    qint64 total = BULK_SAVE_HEADER;
    for (const UserTemplates &p : persons)
        total += users_templates_size(p, record_size) - BULK_SAVE_HEADER;
    if (total > INT_MAX / 2)
        throw OperationalError(QStringLiteral("حجم دادههای ذخیره گروهی بیش از حد است"));
    users_part.reserve(persons.size() * (1 + record_size));
    for (const UserTemplates &p : persons) {
        users_part.append('\x02');
        users_part.append(encode_user(p.user, record_size, codec, record_size == 72 ? 1 : 0));
        for (const Finger &f : p.fingers) {
            if (f.fid < 0 || f.fid > 9)
                throw OperationalError(QStringLiteral("شماره انگشت باید بین ۰ و ۹ باشد: %1").arg(f.fid));
            if (f.template_data.isEmpty() || f.template_data.size() > Finger::MAX_SIZE)
                throw OperationalError(
                    QStringLiteral("اندازه الگوی اثر انگشت نامعتبر است (%1 بایت)").arg(f.template_data.size()));
            index_part.append('\x02');
            put_u16(index_part, static_cast<quint16>(p.user.uid));
            index_part.append(static_cast<char>(0x10 + f.fid));
            put_u32(index_part, static_cast<quint32>(templates_part.size()));
            put_u16(templates_part, static_cast<quint16>(f.template_data.size()));
            templates_part.append(f.template_data);
        }
    }
    QByteArray out;
    out.reserve(static_cast<int>(total));
    put_u32(out, static_cast<quint32>(users_part.size()));
    put_u32(out, static_cast<quint32>(index_part.size()));
    put_u32(out, static_cast<quint32>(templates_part.size()));
    out.append(users_part).append(index_part).append(templates_part);
    return out;
}

QByteArray encode_user_templates(const User &user, const QList<Finger> &fingers, int record_size,
                                 const TextCodec &codec) {
    return encode_users_templates({UserTemplates{user, fingers}}, record_size, codec);
}

qint64 users_templates_size(const UserTemplates &person, int record_size) {
    // Must match what encode_users_templates() writes: a marker byte plus the record per user, and
    // per finger eight index bytes, two size bytes and the template. A 72-byte record with one
    // 500-byte template adds 73 + 510 bytes to the header.
    qint64 n = BULK_SAVE_HEADER + 1 + record_size;
    for (const Finger &f : person.fingers)
        n += 8 + 2 + f.template_data.size();
    return n;
}

std::optional<QString> option_value(const QByteArray &data, const QString &key) {
    // The reply may or may not end in a zero byte; text after the first one is ignored.
    int len = data.indexOf('\0');
    if (len < 0)
        len = data.size();
    const QString text = QString::fromUtf8(data.constData(), len);
    const int eq = text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return std::nullopt;
    // The key is echoed; a different echo is tolerated (replies are matched by number, not by key).
    Q_UNUSED(key);
    // Splits at the first equals sign, so "Key=1=2" yields "1=2". "Key=" yields an empty string,
    // which differs from the missing result for a reply with no equals sign.
    return text.mid(eq + 1);
}

} // namespace movra::zkwire
