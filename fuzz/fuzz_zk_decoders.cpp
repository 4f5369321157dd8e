// libFuzzer target over the terminal client's reply and record decoders. The first input byte picks
// the decoder; the rest is the untrusted bytes. Failures must be the client's own error kinds, never a
// crash, an overread or an unbounded allocation.
#include "bridge/personnel.h"
#include "core/errors.h"
#include "zk/zk_codec.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

using namespace movra;
using namespace movra::zkwire;

namespace {

const TextCodec &codec(int i)
{
    static const TextCodec utf8("UTF-8"), cp1256("cp1256"), ascii("ASCII");
    return i % 3 == 0 ? utf8 : (i % 3 == 1 ? cp1256 : ascii);
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Text of the fuzz input: its bytes as UTF-16 code units (lone surrogates included).
QString units(const QByteArray &in)
{
    QString s;
    for (int i = 0; i + 1 < in.size(); i += 2)
        s.append(QChar(static_cast<ushort>(static_cast<quint8>(in[i]) | (static_cast<quint8>(in[i + 1]) << 8))));
    return s;
}

int depth(const Json &j)
{
    int deepest = 0;
    if (j.is_structured())
        for (const Json &v : j)
            deepest = std::max(deepest, depth(v));
    return j.is_structured() ? deepest + 1 : 0;
}

bool same(const QList<Attendance> &a, const QList<Attendance> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        // Equal instants and equal wall-clock fields: the day cache must not shift a punch.
        if (!(a[i] == b[i]) || a[i].timestamp.date() != b[i].timestamp.date()
            || a[i].timestamp.time() != b[i].timestamp.time())
            return false;
    }
    return true;
}

void run(int selector, const QByteArray &in)
{
    const TextCodec &c = codec(selector / 16);
    switch (selector % 16) {
    case 0: { // TCP stream cut into frames
        TcpFramer f;
        int fed = 0;
        while (fed < in.size()) {
            const int n = std::min<int>(in.size() - fed, 1 + (static_cast<quint8>(in[fed]) % 97));
            f.append(in.mid(fed, n));
            fed += n;
            while (auto p = f.next()) {
                check(p->size() >= HEADER_SIZE);
                parse_packet(*p);
            }
        }
        break;
    }
    case 1: {
        if (auto p = parse_packet(in)) {
            check(p->data.size() == in.size() - HEADER_SIZE);
            decode_sizes(p->data);
        }
        break;
    }
    case 2:
    case 3: {
        const int size = selector % 16 == 2 ? 28 : 72;
        const QList<User> users = decode_users(in, size, c);
        check(users.size() == in.size() / size);
        for (const User &u : users)
            check(u.uid >= 0 && u.uid <= 0xFFFF);
        break;
    }
    case 4:
    case 5:
    case 6: {
        const int size = selector % 16 == 4 ? 8 : (selector % 16 == 5 ? 16 : 40);
        int skipped = 0;
        const auto list = decode_attendance(in, size, c, {{1, "1"}}, {{"1", 1}}, &skipped);
        check(list.size() + skipped == in.size() / size);
        for (const Attendance &a : list)
            check(a.timestamp.isValid());
        break;
    }
    case 7: {
        int total = 0;
        for (const Finger &f : decode_templates(in))
            total += 6 + f.size();
        check(total <= in.size());
        break;
    }
    case 8:
        for (const Attendance &a : decode_attendance_event(in, c, {{1, "1"}}))
            check(a.timestamp.isValid());
        break;
    case 9:
        check(strip_envelope(in).size() <= std::max(0, in.size() - 4));
        break;
    case 10:
        option_value(in, QStringLiteral("~SerialNumber"));
        break;
    case 11:
        for (int i = 0; i + 4 <= in.size(); i += 4) {
            if (auto t = decode_time(u32_at(in, i))) {
                const auto back = encode_time(*t);
                check(!back || *back == u32_at(in, i));
            }
        }
        break;
    case 12: { // files and cloud answers: the depth-limited parser, then a template from a backup
        Json j;
        try {
            j = parse_json(in);
        } catch (const ValidationError &) {
            break;
        }
        check(depth(j) <= json_max_depth);
        check(parse_json(QByteArray::fromStdString(j.dump())) == j);
        { // the configuration's rules: digits kept, a repeated key refused, the written text read back
            QString repeated;
            JsonReadRules rules;
            rules.keep_number_text = true;
            rules.duplicate_key = &repeated;
            rules.memory_budget = 1 << 20;
            try {
                const Json kept = parse_json(in, QString(), rules);
                const QByteArray text = config_form(kept);
                check(parse_json(text, QString(), rules) == kept);
                check(parse_json(text) == j);
                check(parse_json(workspace_form(kept), QString(), rules) == kept);
            } catch (const ValidationError &) {
                check(!repeated.isEmpty());
            }
        }
        const Finger f = Finger::json_unpack(j);
        check(Finger::json_unpack(f.json_pack()) == f);
        break;
    }
    case 13: { // records decoded as they arrive, in pieces, where they lie
        const int size = (selector / 16) % 3 == 0 ? 8 : ((selector / 16) % 3 == 1 ? 16 : 40);
        if (in.isEmpty())
            break;
        const int pieces = static_cast<quint8>(in[0]);
        const QByteArray records = in.mid(1).left((in.size() - 1) / size * size);
        const QHash<int, QString> ids{{1, "1"}, {2, "۲"}};
        const QHash<QString, int> uids{{"1", 1}, {"7", 9}};
        int skipped_whole = 0;
        const QList<Attendance> whole = decode_attendance(records, size, c, ids, uids, &skipped_whole);
        AttendanceDecoder decoder(size, c, ids, uids, records.size() / size);
        int fed = 0;
        int step = 1 + pieces;
        while (fed < records.size()) {
            fed = std::min<int>(records.size(), fed + step);
            decoder.feed(records.constData(), fed);
            check(decoder.decoded_bytes() == fed - fed % size);
            step = 1 + (step * 7 + 3) % 301;
        }
        decoder.feed(records.constData(), records.size()); // a repeated feed decodes nothing twice
        int skipped_parts = 0;
        check(same(decoder.take(&skipped_parts), whole) && skipped_parts == skipped_whole);
        // One packed time, decoded with and without the day cache.
        LocalTimes cache;
        for (int i = 0; i + 4 <= records.size(); i += 4) {
            const quint32 v = u32_at(records, i);
            const auto plain = decode_time(v);
            const auto cached = decode_time(v, &cache);
            check(plain.has_value() == cached.has_value());
            if (plain)
                check(*plain == *cached && plain->date() == cached->date() && plain->time() == cached->time());
        }
        break;
    }
    case 14: { // text written to a terminal and read back, and the personnel checks agreeing
        // A NUL ends a field: the write and the length checks refuse it after encoding, not here.
        const QString text = units(in).remove(QChar(0));
        const auto bytes = c.encode(text);
        const QString enc = c.name();
        std::optional<QByteArray> checked;
        try {
            checked = encode_terminal_text(text, enc);
        } catch (const ValidationError &) {
        }
        // The check before the write and the write take the same characters, as the same bytes.
        check(bytes.has_value() == checked.has_value());
        if (!bytes)
            break;
        check(*bytes == *checked);
        if (bytes->contains('\0'))
            break;
        const QString back = c.decode_field(bytes->constData(), bytes->size());
        const auto again = c.encode(back);
        // What the terminal reports is stored again as the same bytes (stand-ins are stable).
        check(again && *again == *bytes);
        break;
    }
    case 15: { // a field cut anywhere: the text read back never grows out of the field
        if (in.isEmpty())
            break;
        const auto bytes = c.encode(QString::fromUtf8(in.mid(1)).remove(QChar(0)));
        if (!bytes)
            break;
        const int width = bytes->isEmpty() ? 0 : static_cast<quint8>(in[0]) % (bytes->size() + 1);
        const QString back = c.decode_field(bytes->constData(), width);
        const auto again = c.encode(back);
        check(again.has_value() && again->size() <= width && bytes->startsWith(*again));
        check(!back.contains(QChar(QChar::ReplacementCharacter)) || bytes->left(width).contains("\xEF\xBF\xBD")
              || c.name() == QLatin1String("ASCII"));
        break;
    }
    default:
        c.decode_field(in.constData(), in.size());
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    if (size < 1)
        return 0;
    const QByteArray in(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    try {
        run(data[0], in);
    } catch (const Failure &) {
        // the client's own, expected refusal of malformed data
    }
    return 0;
}
