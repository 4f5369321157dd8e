#pragma once
// Client suites run their terminals in the simulator's strict mode and expect it to have seen no
// fault of the client: a wrong reply number or checksum, an event left unacknowledged, an upload
// of another length than announced, texts not in the terminal's encoding.
#include "tools/terminal-simulator/terminal_simulator.h"

#include <QtTest>

namespace sim_test {

// Fails the running test (without ending it) when the terminal recorded faults; usable from
// destructors and cleanup().
inline void expect_no_anomalies(const movra::sim::TerminalSimulator *sim, const char *file = __FILE__, int line = __LINE__)
{
    if (!sim)
        return;
    const QStringList seen = sim->anomalies();
    if (!seen.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("the terminal saw protocol faults of the client: ") +
                                seen.join(QStringLiteral("; "))),
                     file, line);
}

} // namespace sim_test
