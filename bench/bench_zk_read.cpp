// Reads 100 000 attendance records from the terminal simulator over loopback: the read the program
// makes (the compact log, which the sync, the device service, export, backup and the remote
// actions consume) over TCP and UDP, the AK3750 buffered reader on the same punches, the
// client's Attendance list (get_attendance_strict, for callers that need a list), and a bare
// reader that only counts the bytes of the same TCP transfer (what the simulator needs to send
// them), one request at a time and with as many requests in flight as the client keeps (the
// floor the in-process ratio tcp_over_bare is taken against). Each runs at 0 ms and at 20 ms round-trip time; the 20 ms reads run once more through a
// delaying proxy (tools/delay-proxy) in front of the undelayed simulator, to show that the
// simulator's own delay stands for a real link. Every read's clock stops after its result is
// freed. The last line is one JSON object with the figures.
//
//     bench_zk_read [count] [--quick] [--profile tcp|tcp_body|tcp_list|tcp_list_body|tcp_records|tcp_list_records|udp|ak3750|bare|bare_ak3750|bare_ak3750_ahead [--runs N]]
//         --quick: one run each, no 20 ms rounds
//         --decode-only: the decoding alone, data in memory
//         --profile: that read alone, N times (default 31) at 0 ms, and no figures; the
//             simulators run in a child process, so a profiler of this process (callgrind,
//             perf) sees the client's process alone. tcp_body adds the sync's upload body;
//             tcp_list and tcp_list_body are the same through the Attendance list; tcp_records
//             gives the attendance records (Punch) of the device service, export, backup, remote actions
//             (tcp_list_records: made through the Attendance list).
#include "bench/bench_support.h"
#include "bridge/attendance_records.h"
#include "bridge/buffered_attendance.h"
#include "sync/sync_worker.h"
#include "tools/delay-proxy/delay_proxy.h"
#include "tools/terminal-simulator/terminal_simulator.h"
#include "zk/zk.h"
#include "zk/zk_codec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace movra;
using bench::median;
using bench::peak_mb;

namespace {

struct Failed {
    QString what;
};

// A reader that speaks just enough of the protocol to have the attendance set sent, and counts
// the bytes without keeping or decoding them: the time the simulator and the socket need.
class BareReader {
public:
    explicit BareReader(quint16 port, quint32 chunk = zkwire::TCP_CHUNK) : chunk_(chunk)
    {
        sock_.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!sock_.waitForConnected(5000))
            throw Failed{QStringLiteral("bare reader: no connection")};
        sock_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

    // With `window` > 1, read-buffer requests go out ahead as the buffered reader sends them: up to
    // `window` in flight, topped up once half of them are answered.
    qint64 read_attendance(int window = 1)
    {
        exchange(zkwire::CMD_CONNECT, QByteArray());
        session_ = last_session_;
        QByteArray prepare(1, '\x01');
        zkwire::put_u16(prepare, zkwire::CMD_ATTLOG_RRQ);
        zkwire::put_u32(prepare, 0);
        zkwire::put_u32(prepare, 0);
        const QByteArray announce = exchange(zkwire::CMD_PREPARE_BUFFER, prepare);
        if (announce.size() < 5)
            throw Failed{QStringLiteral("bare reader: no size announcement")};
        const quint32 total = zkwire::u32_at(announce, 1);
        qint64 counted = 0;
        quint32 asked = 0;
        int in_flight = 0;
        const int refill_below = window / 2 + 1;
        while (asked < total || in_flight > 0) {
            if (in_flight < refill_below) {
                QByteArray frames;
                while (asked < total && in_flight < window) {
                    const quint32 n = std::min<quint32>(chunk_, total - asked);
                    QByteArray req;
                    zkwire::put_u32(req, asked);
                    zkwire::put_u32(req, n);
                    frames += zkwire::tcp_frame(zkwire::make_packet(zkwire::CMD_READ_BUFFER, session_, next_, req));
                    next_ = zkwire::next_reply(next_);
                    asked += n;
                    ++in_flight;
                }
                sock_.write(frames);
                sock_.flush();
            }
            counted += count_answer();
            --in_flight;
        }
        reply_ = next_;
        exchange(zkwire::CMD_FREE_DATA, QByteArray());
        exchange(zkwire::CMD_EXIT, QByteArray());
        return counted;
    }

private:
    void send(quint16 command, const QByteArray &data)
    {
        sock_.write(zkwire::tcp_frame(zkwire::make_packet(command, session_, reply_, data)));
        sock_.flush();
    }

    void need(qint64 n)
    {
        while (sock_.bytesAvailable() < n)
            if (!sock_.waitForReadyRead(10000))
                throw Failed{QStringLiteral("bare reader: no answer")};
    }

    // Reads one frame's prefix and header; the data is left in the socket.
    void header(quint16 *command, quint16 *reply, qint64 *data_size)
    {
        need(16);
        char h[16];
        sock_.read(h, 16);
        const QByteArray b = QByteArray::fromRawData(h, 16);
        *data_size = qint64(zkwire::u32_at(b, 4)) - 8;
        *command = zkwire::u16_at(b, 8);
        last_session_ = zkwire::u16_at(b, 12);
        *reply = zkwire::u16_at(b, 14);
    }

    QByteArray exchange(quint16 command, const QByteArray &data)
    {
        send(command, data);
        quint16 c = 0, r = 0;
        qint64 size = 0;
        header(&c, &r, &size);
        need(size);
        const QByteArray out = sock_.read(size);
        reply_ = zkwire::next_reply(reply_);
        next_ = reply_;
        return out;
    }

    // PREPARE_DATA, DATA..., ACK_OK; only the DATA bytes are counted.
    qint64 count_answer()
    {
        qint64 counted = 0;
        for (;;) {
            quint16 c = 0, r = 0;
            qint64 size = 0;
            header(&c, &r, &size);
            for (qint64 left = size; left > 0;) {
                if (sock_.bytesAvailable() == 0)
                    need(1);
                const qint64 got = sock_.read(scratch_, std::min<qint64>(left, sizeof scratch_));
                left -= got;
            }
            if (c == zkwire::CMD_DATA)
                counted += size;
            if (c == zkwire::CMD_ACK_OK || c == zkwire::CMD_ACK_ERROR)
                break;
        }
        return counted;
    }

    QTcpSocket sock_;
    quint32 chunk_;
    quint16 session_ = 0, last_session_ = 0, reply_ = 0, next_ = 0;
    char scratch_[65536];
};

// Seconds of `fn`, which returns the number of records (or bytes) it got; `expect` checks it.
// Whatever `fn` read it frees before it returns, inside the clock: a caller pays for the freeing too.
double timed(const std::function<qint64()> &fn, qint64 expect, const char *what)
{
    QElapsedTimer t;
    t.start();
    const qint64 got = fn();
    const double s = t.nsecsElapsed() / 1e9;
    if (got != expect)
        throw Failed{QStringLiteral("%1: got %2, expected %3").arg(QLatin1String(what)).arg(got).arg(expect)};
    return s;
}

const Json bench_users = {{{"uid", 1}, {"user_id", "1001"}, {"name", "A"}},
                          {{"uid", 2}, {"user_id", "1002"}, {"name", "B"}}};

// The terminals of the bench: an ordinary one and an AK3750 one, with the same punches.
struct Terminals {
    sim::TerminalSimulator plain;
    sim::TerminalSimulator ak;
    explicit Terminals(int count)
        : plain(Json{{"user_record_size", 72}, {"capacities", {{"records", count * 2}}}, {"users", bench_users}}),
          ak(Json{{"user_record_size", 72},
                  {"capacities", {{"records", count * 2}}},
                  {"options", {{"~Platform", "ZEM560_AK3750"}}},
                  {"users", bench_users}})
    {
        const QDateTime first(QDate(2024, 1, 1), QTime(7, 0));
        plain.generate_attendance(count, first, 37);
        ak.generate_attendance(count, first, 37);
    }
};

// --serve: the terminals in this process, for a parent that profiles its reads alone.
int serve(int count)
{
    Terminals t(count);
    if (!t.plain.start(0) || !t.ak.start(0))
        return 2;
    std::cout << "PORTS " << t.plain.port() << " " << t.ak.port() << std::endl;
    std::string line;
    std::getline(std::cin, line); // the parent closes our input when it is done
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int count = 100000;
    int profile_runs = 31;
    bool quick = false;
    bool decode_only = false;
    bool serving = false;
    QByteArray profile;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--quick")
            quick = true;
        else if (QByteArray(argv[i]) == "--decode-only")
            decode_only = true;
        else if (QByteArray(argv[i]) == "--serve")
            serving = true;
        else if (QByteArray(argv[i]) == "--profile" && i + 1 < argc)
            profile = argv[++i];
        else if (QByteArray(argv[i]) == "--runs" && i + 1 < argc)
            profile_runs = std::max(1, std::atoi(argv[++i]));
        else
            count = std::atoi(argv[i]);
    }
    if (serving)
        return serve(count);

    // In-process terminals for the timed rounds (their delay is set between rounds); a profile
    // reads from terminals in a child process instead.
    std::unique_ptr<Terminals> local;
    QProcess child;
    quint16 plain_port = 0, ak_port = 0;
    if (profile.isEmpty()) {
        local = std::make_unique<Terminals>(count);
        if (!local->plain.start(0) || !local->ak.start(0)) {
            std::fprintf(stderr, "simulator did not start\n");
            return 1;
        }
        plain_port = local->plain.port();
        ak_port = local->ak.port();
    } else {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), QString::number(count)});
        QByteArray banner;
        while (!banner.contains('\n') && child.waitForReadyRead(120000))
            banner += child.readAll();
        const QList<QByteArray> words = banner.simplified().split(' ');
        if (words.size() != 3 || words[0] != "PORTS") {
            std::fprintf(stderr, "simulators did not start: %s\n", banner.constData());
            return 1;
        }
        plain_port = quint16(words[1].toUInt());
        ak_port = quint16(words[2].toUInt());
    }
    const qint64 set_bytes = 4 + qint64(count) * 40;
    std::printf("bench_zk_read: %d attendance records (40-byte layout, %lld bytes; AK3750: 22-byte layout)\n", count,
                set_bytes);

    // The program's read: the compact log (what sync, device service, export, backup and the
    // remote actions consume), freed inside the clock.
    auto ordinary = [&](bool udp) {
        return [&, udp]() -> qint64 {
            ZK zk("127.0.0.1", plain_port, 60, 0, udp, true);
            auto conn = zk.connect();
            const qint64 n = conn->get_attendance_log().size();
            conn->disconnect();
            return n;
        };
    };
    auto buffered = [&]() -> qint64 {
        ZK zk("127.0.0.1", ak_port, 60, 0, false, true);
        auto conn = zk.connect();
        bool failed = false;
        const qint64 n = get_attendance_ak3750_log(*conn, QStringLiteral("bench"), {}, &failed).size();
        conn->disconnect();
        return failed ? -1 : n;
    };
    // The client's Attendance list (get_attendance_strict), for callers that need a list.
    auto listed = [&]() -> qint64 {
        ZK zk("127.0.0.1", plain_port, 60, 0, false, true);
        auto conn = zk.connect();
        const qint64 n = conn->get_attendance_strict().size();
        conn->disconnect();
        return n;
    };
    const Json body_entry{{"name", "bench"}, {"ip", "127.0.0.1"}, {"port", plain_port}};
    // The same through the Attendance list, as the sync wrote its body before it read the compact log.
    auto list_with_body = [&]() -> qint64 {
        ZK zk("127.0.0.1", plain_port, 60, 0, false, true);
        auto conn = zk.connect();
        const QString serial = conn->get_serialnumber();
        QList<Attendance> list = conn->get_attendance_strict();
        const SyncWorker::UploadBody body = SyncWorker::upload_body(list, body_entry, serial);
        list = QList<Attendance>();
        conn->disconnect();
        return qint64(body.records);
    };
    // The device service's, export's, backup's and remote actions' read: attendance records (Punch).
    auto records = [&]() -> qint64 {
        ZK zk("127.0.0.1", plain_port, 60, 0, false, true);
        auto conn = zk.connect();
        const qint64 n = qint64(read_attendance_records(*conn, body_entry).size());
        conn->disconnect();
        return n;
    };
    // The same records made through the Attendance list, as they were before the compact log.
    auto list_records = [&]() -> qint64 {
        ZK zk("127.0.0.1", plain_port, 60, 0, false, true);
        auto conn = zk.connect();
        const QString serial = conn->get_serialnumber();
        std::vector<Punch> out;
        {
            const QList<Attendance> list = conn->get_attendance_strict();
            out.reserve(size_t(list.size()));
            for (const Attendance &a : list)
                out.push_back(attendance_dict(a, body_entry, serial));
        }
        conn->disconnect();
        return qint64(out.size());
    };
    // The sync's whole terminal side: the read and the upload body written from it.
    auto with_body = [&]() -> qint64 {
        ZK zk("127.0.0.1", plain_port, 60, 0, false, true);
        auto conn = zk.connect();
        const QString serial = conn->get_serialnumber();
        AttendanceLog log = conn->get_attendance_log();
        const SyncWorker::UploadBody body = SyncWorker::upload_body(log, body_entry, serial);
        log = AttendanceLog();
        conn->disconnect();
        return qint64(body.records);
    };
    auto bare = [&]() -> qint64 {
        BareReader r(plain_port);
        return r.read_attendance();
    };
    // The same with as many chunk requests in flight as the client keeps (about 1 MiB over TCP):
    // the floor of the client's read, which the ratio is taken against.
    const int tcp_window = (1024 * 1024) / zkwire::TCP_CHUNK;
    auto bare_ahead = [&]() -> qint64 {
        BareReader r(plain_port);
        return r.read_attendance(tcp_window);
    };
    // The AK3750 terminal's log in the buffered reader's 4096-byte chunks: one request at a time,
    // and sent ahead in the reader's window (the floor of the buffered read).
    const qint64 ak_bytes = 4 + qint64(count) * 22;
    auto bare_ak = [&]() -> qint64 {
        BareReader r(ak_port, 4096);
        return r.read_attendance();
    };
    auto bare_ak_ahead = [&]() -> qint64 {
        BareReader r(ak_port, 4096);
        return r.read_attendance(ZKConnection::CHUNK_WINDOW);
    };

    Json figures = Json::object();
    try {
        if (!profile.isEmpty()) {
            std::function<qint64()> fn;
            qint64 expect = count;
            if (profile == "tcp" || profile == "udp")
                fn = ordinary(profile == "udp");
            else if (profile == "tcp_list")
                fn = listed;
            else if (profile == "tcp_body")
                fn = with_body;
            else if (profile == "tcp_list_body")
                fn = list_with_body;
            else if (profile == "tcp_records")
                fn = records;
            else if (profile == "tcp_list_records")
                fn = list_records;
            else if (profile == "ak3750")
                fn = buffered;
            else if (profile == "bare")
                fn = bare, expect = set_bytes;
            else if (profile == "bare_ak3750")
                fn = bare_ak, expect = ak_bytes;
            else if (profile == "bare_ak3750_ahead")
                fn = bare_ak_ahead, expect = ak_bytes;
            else
                throw Failed{QStringLiteral("unknown --profile %1").arg(QString::fromLatin1(profile))};
            std::vector<double> t;
            for (int i = 0; i < profile_runs; ++i)
                t.push_back(timed(fn, expect, profile.constData()));
            child.closeWriteChannel();
            child.waitForFinished(30000);
            std::printf("%s: median %.4f s of %zu reads of %d records\n", profile.constData(), median(t), t.size(),
                        count);
            return 0;
        }
        // Decoding alone, the data set already in memory, into the compact log the read keeps, and
        // on to the Attendance form of get_attendance_strict; each freed inside its clock.
        {
            ZK zk("127.0.0.1", plain_port, 60, 0, false, true);
            auto conn = zk.connect();
            const QByteArray stored = conn->read_with_buffer(ZKConnection::CMD_ATTLOG_RRQ);
            conn->disconnect();
            const zkwire::TextCodec codec(QStringLiteral("UTF-8"));
            std::vector<double> ns, list_ns;
            for (int i = 0; i < (quick ? 3 : 15); ++i) {
                QElapsedTimer t;
                t.start();
                qint64 got = 0;
                {
                    const AttendanceLog log = zkwire::decode_attendance_log(stored.constData(), stored.size(), 40,
                                                                            codec, {}, {});
                    got = log.size();
                }
                ns.push_back(double(t.nsecsElapsed()) / count);
                t.restart();
                qint64 in_list = 0;
                {
                    const QList<Attendance> list = zkwire::decode_attendance(stored, 40, codec, {}, {});
                    in_list = list.size();
                }
                list_ns.push_back(double(t.nsecsElapsed()) / count);
                if (got != count || in_list != count)
                    throw Failed{QStringLiteral("decode: got %1 and %2, expected %3").arg(got).arg(in_list).arg(count)};
            }
            figures["decode_ns_per_record"] = median(ns);
            figures["decode_to_list_ns_per_record"] = median(list_ns);
            std::printf("decode alone (data in memory, result freed): %.1f ns per record into the compact log, "
                        "%.1f ns to the Attendance list\n",
                        median(ns), median(list_ns));
        }
        if (decode_only) {
            std::printf("%s\n", figures.dump().c_str());
            return 0;
        }
        // The machine may be shared: each run reads every way once, back to back, in an order
        // that turns round from run to run, and the ratios are taken within a run (the reads
        // compared saw the same load) before their median is taken.
        const int runs = quick ? 1 : 10;
        std::vector<double> tcp, udp, akr, raw, raw_ahead, raw_ak, raw_ak_ahead, tcp_ratio, tcp_ratio_one, ak_ratio,
            tlist, list_ratio;
        // One warm-up round: the simulators build their data sets on the first request.
        timed(bare, set_bytes, "bare");
        timed(bare_ahead, set_bytes, "bare ahead");
        timed(buffered, count, "ak3750");
        for (int run = 0; run < runs; ++run) {
            std::vector<std::function<void()>> reads = {
                [&] { raw.push_back(timed(bare, set_bytes, "bare")); },
                [&] { raw_ahead.push_back(timed(bare_ahead, set_bytes, "bare ahead")); },
                [&] { tcp.push_back(timed(ordinary(false), count, "tcp")); },
                [&] { akr.push_back(timed(buffered, count, "ak3750")); },
                [&] { udp.push_back(timed(ordinary(true), count, "udp")); },
                [&] { raw_ak.push_back(timed(bare_ak, ak_bytes, "bare ak3750")); },
                [&] { raw_ak_ahead.push_back(timed(bare_ak_ahead, ak_bytes, "bare ak3750 ahead")); },
                [&] { tlist.push_back(timed(listed, count, "tcp Attendance list")); },
            };
            if (run % 2)
                std::reverse(reads.begin(), reads.end());
            for (const auto &read : reads)
                read();
            tcp_ratio.push_back(tcp.back() / raw_ahead.back());
            tcp_ratio_one.push_back(tcp.back() / raw.back());
            ak_ratio.push_back(akr.back() / tcp.back());
            list_ratio.push_back(tlist.back() / raw_ahead.back());
            std::printf(
                "run %d: bare %.3f s (%d sent ahead %.3f s), tcp %.3f s (%.2f x bare sent ahead; as the Attendance "
                "list %.3f s, %.2f x), udp %.3f s, ak3750 %.3f s (%.2f x tcp), bare ak3750 %.3f s, sent ahead %.3f s, "
                "peak RSS %.1f MB\n",
                run + 1, raw.back(), tcp_window, raw_ahead.back(), tcp.back(), tcp_ratio.back(), tlist.back(),
                list_ratio.back(), udp.back(), akr.back(), ak_ratio.back(), raw_ak.back(), raw_ak_ahead.back(),
                peak_mb());
        }
        const double m_tcp = median(tcp), m_udp = median(udp), m_ak = median(akr), m_raw = median(raw);
        const double m_raw_ahead = median(raw_ahead);
        std::printf("medians: bare %.3f s (sent ahead %.3f s), tcp %.3f s (%.2f x bare sent ahead, goal <= 1.3), udp "
                    "%.3f s, ak3750 %.3f s (%.2f x tcp, goal <= 1.5); ratios of the medians %.2f and %.2f\n",
                    m_raw, m_raw_ahead, m_tcp, median(tcp_ratio), m_udp, m_ak, median(ak_ratio), m_tcp / m_raw_ahead,
                    m_ak / m_tcp);
        const long within = std::count_if(tcp_ratio.begin(), tcp_ratio.end(), [](double r) { return r <= 1.3; });
        std::printf("tcp (the program's read) within 1.3 x the bare reader sent ahead in %ld of %d runs (goal: 9 of "
                    "10); %.2f x the bare reader one request at a time; the Attendance list %.2f x (medians)\n",
                    within, runs, median(tcp_ratio_one), median(list_ratio));
        figures["bare_tcp_ahead_100k_s"] = median(raw_ahead);
        figures["tcp_over_bare_one_at_a_time"] = median(tcp_ratio_one);
        figures["tcp_100k_s"] = m_tcp;
        figures["tcp_over_bare_runs_within_1_3"] = within;
        figures["tcp_over_bare_runs"] = runs;
        figures["tcp_list_100k_s"] = median(tlist);
        figures["tcp_list_over_bare"] = median(list_ratio);
        figures["udp_100k_s"] = m_udp;
        figures["ak3750_100k_s"] = m_ak;
        figures["bare_tcp_100k_s"] = m_raw;
        figures["tcp_over_bare"] = median(tcp_ratio);
        figures["ak3750_over_tcp"] = median(ak_ratio);
        figures["bare_ak3750_4096_100k_s"] = median(raw_ak);
        figures["bare_ak3750_4096_ahead_100k_s"] = median(raw_ak_ahead);
        std::printf("bare reader in 4096-byte chunks of the AK3750 log: %.3f s one at a time, %.3f s with %d "
                    "sent ahead (the floor of the buffered read)\n",
                    median(raw_ak), median(raw_ak_ahead), ZKConnection::CHUNK_WINDOW);
        if (!quick) {
            // A terminal at a branch over a VPN: every reply 20 ms after its request.
            local->plain.set_network(20);
            local->ak.set_network(20);
            const double r_raw = timed(bare, set_bytes, "bare rtt20");
            const double r_tcp = timed(ordinary(false), count, "tcp rtt20");
            const double r_udp = timed(ordinary(true), count, "udp rtt20");
            const double r_ak = timed(buffered, count, "ak3750 rtt20");
            std::printf("rtt 20 ms: bare %.3f s, tcp %.3f s, udp %.3f s, ak3750 %.3f s (4096-byte chunks, %d sent "
                        "ahead)\n",
                        r_raw, r_tcp, r_udp, r_ak, ZKConnection::CHUNK_WINDOW);
            // The same link through a delaying proxy in front of the undelayed simulator: the
            // simulator's own delay is taken for a real link only where the two agree.
            local->plain.set_network(0);
            tools::DelayProxy proxy(plain_port, 20);
            if (!proxy.start())
                throw Failed{QStringLiteral("the delaying proxy did not start")};
            const auto through_proxy = [&](bool over_udp) {
                return [&, over_udp]() -> qint64 {
                    ZK zk("127.0.0.1", proxy.port(), 60, 0, over_udp, true);
                    auto conn = zk.connect();
                    const qint64 n = conn->get_attendance_log().size();
                    conn->disconnect();
                    return n;
                };
            };
            const double p_tcp = timed(through_proxy(false), count, "tcp rtt20 proxy");
            const double p_udp = timed(through_proxy(true), count, "udp rtt20 proxy");
            proxy.stop();
            std::printf("rtt 20 ms through a delaying proxy: tcp %.3f s (%.2f x the simulator's delay), udp %.3f s "
                        "(%.2f x)\n",
                        p_tcp, p_tcp / r_tcp, p_udp, p_udp / r_udp);
            figures["tcp_rtt20_proxy_100k_s"] = p_tcp;
            figures["udp_rtt20_proxy_100k_s"] = p_udp;
            figures["bare_tcp_rtt20_100k_s"] = r_raw;
            figures["tcp_rtt20_100k_s"] = r_tcp;
            figures["udp_rtt20_100k_s"] = r_udp;
            figures["ak3750_rtt20_100k_s"] = r_ak;
        }
    } catch (const Failed &f) {
        std::fprintf(stderr, "%s\n", f.what.toUtf8().constData());
        return 1;
    } catch (const Failure &e) {
        std::fprintf(stderr, "%s\n", e.message().toUtf8().constData());
        return 1;
    }
    figures["peak_mb"] = peak_mb();
    std::printf("%s\n", figures.dump().c_str());
    return 0;
}
