// libFuzzer target over the terminal client's reply and record decoders. The first input byte picks
// the decoder; the rest is the untrusted bytes. Failures must be the client's own error kinds, never a
// crash, an overread or an unbounded allocation.
#include "zk/zk_codec.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

using namespace movra;
using namespace movra::zkwire;

namespace {

const TextCodec &codec(int i) {
    static const TextCodec utf8("UTF-8"), cp1256("cp1256"), ascii("ASCII");
    return i % 3 == 0 ? utf8 : (i % 3 == 1 ? cp1256 : ascii);
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

void run(int selector, const QByteArray &in) {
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
    case 12: {
        const Json j = Json::parse(in.constData(), in.constData() + in.size(), nullptr, false);
        if (!j.is_discarded()) {
            const Finger f = Finger::json_unpack(j);
            check(Finger::json_unpack(f.json_pack()) == f);
        }
        break;
    }
    default:
        c.decode_field(in.constData(), in.size());
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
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
