#pragma once
// A delaying proxy for the terminal protocol on loopback: TCP and UDP on one port, forwarded to a
// terminal (a simulator) at 127.0.0.1:`target_port`, every byte held back half a round trip in
// each direction, in order. A link of `rtt_ms` between a client and any terminal, without the
// terminal's help: the read benchmark compares it with the simulator's own delay.
//
// Runs its sockets on its own thread; start() and stop() may be called from any one thread.
#include <QtGlobal>
#include <memory>

namespace movra::tools {

class DelayProxy {
public:
    DelayProxy(quint16 target_port, int rtt_ms);
    ~DelayProxy();
    DelayProxy(const DelayProxy &) = delete;
    DelayProxy &operator=(const DelayProxy &) = delete;

    // Listens on 127.0.0.1 (TCP and UDP on one port free for both). False when it cannot.
    bool start();
    void stop();
    quint16 port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace movra::tools
