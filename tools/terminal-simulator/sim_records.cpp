/*
 * Converts between the simulator's values and the bytes a client sees: packets with their
 * checksum, packed times, the login hash, and user, punch, event and template records. The
 * functions keep no state. Record encoders fill a zeroed buffer at fixed offsets chosen by record
 * size, so unused bytes are NUL. The offsets for users appear in encode_user(), decode_user() and
 * foreign_text_fields() and must change together. Text passes through encode_text() and
 * decode_text(), which expect the encoding names that canonical_encoding() returns.
 */
#include "tools/terminal-simulator/sim_records.h"

#include "tools/terminal-simulator/sim_bytes.h"
#include <QStringList>
#include <QTextCodec>
#include <cstring>

namespace movra::sim {

namespace {

// Copies a text into a fixed field, leaving the rest NUL.
void put_str(char *field, int width, const QByteArray &bytes)
{
    // Nothing is cleared here, so the caller's buffer must already be zeroed. A text as wide as
    // the field fills it with no closing NUL.
    std::memcpy(field, bytes.constData(), size_t(qMin(width, bytes.size())));
}

// Stops at the first NUL or at the field's width, so a completely filled field is read without
// running into the next one.
QByteArray field_bytes(const char *field, int width)
{
    int n = 0;
    while (n < width && field[n] != '\0')
        ++n;
    return QByteArray(field, n);
}

} // namespace

namespace wire {

// Adds the packet up as low-byte-first 16-bit words, folds the carries back in and inverts the
// result. A packet of command 1000 (0x03E8) with zeros elsewhere gives 0xFC17. Since its own field
// is skipped, the result is the same before and after the checksum is written.
quint16 checksum(const QByteArray &packet)
{
    quint32 sum = 0;
    const int n = packet.size();
    const auto *b = reinterpret_cast<const uchar *>(packet.constData());
    for (int i = 0; i + 1 < n; i += 2) {
        if (i == 2)
            continue; // the checksum field counts as zero
        sum += quint32(b[i]) | (quint32(b[i + 1]) << 8);
    }
    // An odd last byte counts as the low half of a word.
    if (n % 2)
        sum += b[n - 1];
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum & 0xFFFF);
}

QByteArray packet(quint16 command, quint16 session, quint16 reply, const QByteArray &data)
{
    QByteArray p(8 + data.size(), '\0');
    char *d = p.data();
    put16(d, command);
    put16(d + 4, session);
    put16(d + 6, reply);
    if (!data.isEmpty())
        std::memcpy(d + 8, data.constData(), size_t(data.size()));
    // Written last, because it covers the other fields and the data.
    put16(d + 2, checksum(p));
    return p;
}

QByteArray tcp_frame(const QByteArray &packet)
{
    QByteArray f(8, '\0');
    f[0] = char(0x50);
    f[1] = char(0x50);
    f[2] = char(0x82);
    f[3] = char(0x7D);
    // The length leaves out these eight header bytes, as on_tcp_ready() expects.
    put32(f.data() + 4, quint32(packet.size()));
    return f + packet;
}

// Counts seconds as if each month had 31 days and each year 372, so the result is not a Unix time.
// 2024-03-15 10:30:00 is day 24 * 372 + 2 * 31 + 14 = 9004, which gives 777983400. Only two digits
// of the year are kept, and split_time() reads them back as 2000 to 2099.
quint32 pack_time(const QDateTime &t)
{
    const QDate d = t.date();
    const QTime c = t.time();
    return quint32((d.year() % 100) * 372 + (d.month() - 1) * 31 + (d.day() - 1)) * 86400u
           + quint32((c.hour() * 60 + c.minute()) * 60 + c.second());
}

QDateTime unpack_time(quint32 v)
{
    int f[6];
    records::split_time(v, f);
    const QDate d(f[0], f[1], f[2]);
    // The 31-day months leave room for dates such as 31 February; these give an invalid QDateTime.
    if (!d.isValid())
        return QDateTime();
    const QTime t(f[3], f[4], f[5]);
    const QDateTime local(d, t);
    // A terminal's clock may show a time that this machine's zone skips; it keeps it as shown.
    return local.isValid() && local.time() == t ? local : QDateTime(d, t, Qt::UTC);
}

// Mixes the key with the session id, so the same key gives another hash in another session. The
// key's bits are reversed first (key 1 becomes 0x80000000), the id is added, and the bytes are
// masked and their halves swapped.
QByteArray auth_hash(quint32 key, quint16 session, quint8 ticks)
{
    quint32 r = 0;
    for (int i = 0; i < 32; ++i)
        if (key & (1u << i))
            r |= 1u << (31 - i);
    const quint32 v = r + quint32(session);
    uchar b[4] = {uchar(v), uchar(v >> 8), uchar(v >> 16), uchar(v >> 24)};
    b[0] ^= 'Z';
    b[1] ^= 'K';
    b[2] ^= 'S';
    b[3] ^= 'O';
    const uchar c[4] = {b[2], b[3], b[0], b[1]};
    QByteArray out(4, '\0');
    out[0] = char(c[0] ^ ticks);
    out[1] = char(c[1] ^ ticks);
    // The tick value itself goes here in the clear, in place of a hash byte; the other three are
    // masked with it.
    out[2] = char(ticks);
    out[3] = char(c[3] ^ ticks);
    return out;
}

} // namespace wire

namespace records {

// Maps the accepted spellings to the exact names compared elsewhere in this namespace. A blank
// name means UTF-8; an unknown one gives a null string.
QString canonical_encoding(const QString &name)
{
    const QString n = name.trimmed().toLower();
    if (n.isEmpty() || n == "utf-8" || n == "utf8")
        return QStringLiteral("UTF-8");
    if (n == "cp1256" || n == "windows-1256")
        return QStringLiteral("cp1256");
    if (n == "ascii" || n == "us-ascii")
        return QStringLiteral("ASCII");
    return QString();
}

// Encodes text for a record. If Qt has no codec for cp1256, the text falls through to UTF-8, as it
// does in decode_text().
QByteArray encode_text(const QString &text, const QString &encoding)
{
    if (encoding == QLatin1String("cp1256")) {
        // Windows writes the Persian characters code page 1256 lacks as these bytes, and a
        // terminal loaded from a Windows tool holds them so: Persian yeh as Arabic yeh, heh with
        // yeh above as heh, Persian and Arabic-Indic digits as ASCII digits. Anything else the
        // code page lacks becomes '?'.
        if (QTextCodec *codec = QTextCodec::codecForName("windows-1256")) {
            QByteArray out;
            // One character at a time, so each that cannot be encoded gets its own substitute:
            // U+06F5 becomes '5'.
            for (QChar c : text) {
                const ushort u = c.unicode();
                if (codec->canEncode(c))
                    out += codec->fromUnicode(&c, 1);
                else if (u == 0x06CC)
                    out += char(0xED);
                else if (u == 0x06C0)
                    out += char(0xE5);
                else if (u >= 0x06F0 && u <= 0x06F9)
                    out += char('0' + (u - 0x06F0));
                else if (u >= 0x0660 && u <= 0x0669)
                    out += char('0' + (u - 0x0660));
                else
                    out += '?';
            }
            return out;
        }
    }
    if (encoding == QLatin1String("ASCII")) {
        QByteArray out;
        out.reserve(text.size());
        for (QChar c : text)
            out.append(c.unicode() < 128 ? char(c.unicode()) : '?');
        return out;
    }
    return text.toUtf8();
}

// Reads up to the first NUL. ASCII is decoded as Latin-1, so a byte above 0x7F still yields a
// character.
QString decode_text(const QByteArray &raw, const QString &encoding)
{
    const int nul = raw.indexOf('\0');
    const QByteArray bytes = nul < 0 ? raw : raw.left(nul);
    if (encoding == QLatin1String("cp1256")) {
        if (QTextCodec *codec = QTextCodec::codecForName("windows-1256"))
            return codec->toUnicode(bytes);
    }
    if (encoding == QLatin1String("ASCII"))
        return QString::fromLatin1(bytes);
    return QString::fromUtf8(bytes);
}

namespace {
// Checks lead and continuation bytes, and tells whether there was a multi-byte character. That
// flag is written only when the bytes pass.
bool valid_utf8(const QByteArray &bytes, bool *multi_byte = nullptr)
{
    bool multi = false;
    for (int i = 0; i < bytes.size();) {
        const auto b = uchar(bytes[i]);
        // The lead byte tells how many bytes follow: 0xD8 has one. 0xC0 and 0xC1 could only start
        // overlong forms, and nothing above 0xF4 starts a Unicode character.
        const int extra = b < 0x80                          ? 0
                          : (b & 0xE0) == 0xC0 && b >= 0xC2 ? 1
                          : (b & 0xF0) == 0xE0              ? 2
                          : (b & 0xF8) == 0xF0 && b <= 0xF4 ? 3
                                                            : -1;
        // Also refuses a character cut off by the end of the bytes.
        if (extra < 0 || i + extra >= bytes.size())
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((uchar(bytes[i + k]) & 0xC0) != 0x80)
                return false;
        multi = multi || extra > 0;
        i += 1 + extra;
    }
    if (multi_byte)
        *multi_byte = multi;
    return true;
}
} // namespace

bool in_encoding(const QByteArray &bytes, const QString &encoding)
{
    if (encoding == QLatin1String("ASCII")) {
        for (char c : bytes)
            if (uchar(c) > 0x7F)
                return false;
        return true;
    }
    bool multi = false;
    const bool utf8 = valid_utf8(bytes, &multi);
    // Nearly any bytes can be read as cp1256, so the test is turned round: well-formed multi-byte
    // UTF-8 is taken as a sign of the wrong encoding. Plain ASCII passes.
    if (encoding == QLatin1String("cp1256"))
        return !(utf8 && multi);
    return utf8;
}

// Lists the text fields of a user record whose bytes do not look like the given encoding. The
// record must hold at least record_size bytes.
QStringList foreign_text_fields(const QByteArray &rec, int record_size, const QString &encoding)
{
    QStringList out;
    const char *d = rec.constData();
    const auto check = [&](const char *name, int off, int width) {
        if (!in_encoding(field_bytes(d + off, width), encoding))
            out << QString::fromLatin1(name);
    };
    // The short layout stores group and user id as numbers, so only two fields hold text.
    if (record_size == 28) {
        check("password", 3, 5);
        check("name", 8, 8);
    } else {
        check("password", 3, 8);
        check("name", 11, 24);
        check("group", 40, 7);
        check("user_id", 48, 24);
    }
    return out;
}

// Shortens text to a field's width without splitting a UTF-8 character.
QByteArray fit(const QByteArray &bytes, int max, const QString &encoding)
{
    if (bytes.size() <= max)
        return bytes;
    int n = max;
    if (encoding == QLatin1String("UTF-8"))
        while (n > 0 && (uchar(bytes[n]) & 0xC0) == 0x80)
            --n;
    return bytes.left(n);
}

QByteArray encode_user(const SimUser &u, int record_size, const QString &encoding)
{
    char d[72] = {};
    // The raw name bytes win over the decoded name, so a name that does not decode cleanly goes
    // back unchanged.
    const QByteArray name = u.name_bytes.isEmpty() ? encode_text(u.name, encoding) : u.name_bytes;
    const QByteArray password = encode_text(u.password, encoding);
    put16(d, u.uid);
    d[2] = char(u.privilege);
    // Fields are written to their full width, as they were read, so a record a client wrote
    // comes back byte for byte.
    if (record_size == 28) {
        put_str(d + 3, 5, password);
        put_str(d + 8, 8, fit(name, 8, encoding));
        put32(d + 16, u.card);
        d[21] = char(quint8(u.group_id.toUInt()));
        // As a number the id loses its leading zeros, so "0012" comes back as "12"; an id that is
        // not a number becomes 0.
        put32(d + 24, u.user_id.toUInt());
    } else {
        put_str(d + 3, 8, password);
        put_str(d + 11, 24, fit(name, 24, encoding));
        put32(d + 35, u.card);
        put_str(d + 40, 7, encode_text(u.group_id, encoding));
        put_str(d + 48, 24, encode_text(u.user_id, encoding));
    }
    return QByteArray(d, record_size);
}

SimUser decode_user(const QByteArray &rec, int record_size, const QString &encoding)
{
    SimUser u;
    const char *d = rec.constData();
    u.uid = get16(d);
    u.privilege = quint8(d[2]);
    if (record_size == 28) {
        u.password = decode_text(field_bytes(d + 3, 5), encoding);
        // The undecoded bytes are kept next to the decoded name so that encode_user() can write
        // them back.
        u.name_bytes = field_bytes(d + 8, 8);
        u.card = get32(d + 16);
        u.group_id = QString::number(quint8(d[21]));
        u.user_id = QString::number(get32(d + 24));
    } else {
        u.password = decode_text(field_bytes(d + 3, 8), encoding);
        u.name_bytes = field_bytes(d + 11, 24);
        u.card = get32(d + 35);
        // Codes and groups are texts in the terminal's encoding, like the name.
        u.group_id = decode_text(field_bytes(d + 40, 7), encoding);
        u.user_id = decode_text(field_bytes(d + 48, 24), encoding);
    }
    u.name = decode_text(u.name_bytes, encoding);
    return u;
}

// Undoes pack_time() by dividing off seconds, minutes, hours, days and months in turn. The array
// holds year, month, day, hour, minute and second. 777983400 leaves day number 9004, which splits
// into day 15, month 3 and year 2024.
void split_time(quint32 v, int f[6])
{
    f[5] = int(v % 60);
    v /= 60;
    f[4] = int(v % 60);
    v /= 60;
    f[3] = int(v % 24);
    v /= 24;
    f[2] = int(v % 31) + 1;
    v /= 31;
    f[1] = int(v % 12) + 1;
    f[0] = int(v / 12) + 2000;
}

// Appends one attendance record in the layout for record_size; sizes not listed use the 40-byte
// layout, whose buffer is also the upper limit. The 8-byte form identifies the user only by uid,
// the 16-byte form only by a numeric user id.
void append_punch(QByteArray &out, const SimPunch &p, quint32 packed, int record_size, const QString &encoding)
{
    char d[40] = {};
    switch (record_size) {
    case 8:
        put16(d, p.uid);
        d[2] = char(p.status);
        put32(d + 3, packed);
        d[7] = char(p.punch);
        break;
    case 16:
        put32(d, p.user_id.toUInt());
        put32(d + 4, packed);
        d[8] = char(p.status);
        d[9] = char(p.punch);
        put32(d + 12, p.workcode);
        break;
    case 22: {
        // The buffered layout of AK3750 platforms: state before the time, method after it.
        put16(d, p.uid);
        put_str(d + 2, 4, p.user_id.toLatin1());
        d[12] = char(p.punch);
        put32(d + 13, packed);
        d[17] = char(p.status);
        break;
    }
    default: // 40
        put16(d, p.uid);
        put_str(d + 2, 24, encode_text(p.user_id, encoding));
        d[26] = char(p.status);
        put32(d + 27, packed);
        d[31] = char(p.punch);
        d[36] = char(0xFF);
        break;
    }
    out.append(d, record_size);
}

// Builds the data of a live punch event: the user, status and punch bytes, then six single bytes
// of time. The event size decides whether the user is a uid, a number or a 24-byte text.
QByteArray live_event(const SimPunch &p, quint32 packed, int event_size, const QString &encoding)
{
    int f[6];
    split_time(packed, f);
    char buf[64] = {};
    int at = 0;
    if (event_size == 10 || event_size == 14) {
        put16(buf, p.uid);
        at = 2;
    } else if (event_size == 12) {
        put32(buf, p.user_id.toUInt());
        at = 4;
    } else {
        put_str(buf, 24, encode_text(p.user_id, encoding));
        at = 24;
    }
    buf[at] = char(p.status);
    buf[at + 1] = char(p.punch);
    for (int i = 0; i < 6; ++i)
        buf[at + 2 + i] = char(i == 0 ? f[0] - 2000 : f[i]);
    // Sizes 10 and 12 are just filled, 14 ends in four NUL bytes, and the text form is never
    // shorter than 32.
    return QByteArray(buf, qMax(at + 8, event_size));
}

QByteArray template_entry(const SimTemplate &t)
{
    QByteArray e(6, '\0');
    // The length includes this 6-byte header: 512 bytes of template give 518. As it is 16 bits
    // wide, the data may be at most 65529 bytes.
    put16(e.data(), quint16(t.data.size() + 6));
    put16(e.data() + 2, t.uid);
    e[4] = char(t.fid);
    e[5] = char(t.flag);
    return e + t.data;
}

} // namespace records
} // namespace movra::sim
