// movra-delay-proxy <terminal port> <round-trip ms>: a delaying TCP/UDP proxy on 127.0.0.1 in
// front of a terminal (simulator) on 127.0.0.1; prints the port it listens on and runs until killed.
#include "tools/delay-proxy/delay_proxy.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool port_ok = false, rtt_ok = false;
    const uint target = args.value(1).toUInt(&port_ok);
    const int rtt = args.value(2).toInt(&rtt_ok);
    if (!port_ok || !rtt_ok || target == 0 || target > 65535 || rtt < 0) {
        std::fprintf(stderr, "usage: movra-delay-proxy <terminal port on 127.0.0.1> <round-trip ms>\n");
        return 2;
    }
    movra::tools::DelayProxy proxy(quint16(target), rtt);
    if (!proxy.start()) {
        std::fprintf(stderr, "no free port on 127.0.0.1\n");
        return 1;
    }
    std::printf("%u\n", proxy.port());
    std::fflush(stdout);
    return app.exec();
}
