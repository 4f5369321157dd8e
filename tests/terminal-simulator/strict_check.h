#pragma once
// Client suites run their terminals in the simulator's strict mode and expect it to have seen no
// fault of the client: a wrong reply number or checksum, an event left unacknowledged, an upload
// of another length than announced, texts not in the terminal's encoding.
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QtTest>

#include <memory>

namespace sim_test {

// Fails the running test (without ending it) when the terminal recorded faults; usable from
// destructors and cleanup().
inline void expect_no_anomalies(const movra::sim::TerminalSimulator *sim, const char *file = __FILE__,
                                int line = __LINE__)
{
    if (!sim)
        return;
    const QStringList seen = sim->anomalies();
    if (!seen.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("the terminal saw protocol faults of the client: ")
                                + seen.join(QStringLiteral("; "))),
                     file, line);
}

// Checks a terminal when it goes out of scope: declared right after the terminal, it runs once
// everything declared later (windows, workers, connections) is gone, also after an early failure.
struct StrictGuard {
    const movra::sim::TerminalSimulator *sim;
    const char *file;
    int line;
    ~StrictGuard() { expect_no_anomalies(sim, file, line); }
};

// Deleter for terminals held by std::unique_ptr: checks them before they are destroyed.
struct StrictDelete {
    void operator()(movra::sim::TerminalSimulator *sim) const
    {
        expect_no_anomalies(sim);
        delete sim;
    }
};
using StrictTerminal = std::unique_ptr<movra::sim::TerminalSimulator, StrictDelete>;

} // namespace sim_test
