#pragma once
// The devices page's one terminal call, kept behind a seam so page code stays free of
// protocol details.
#include "core/json_io.h"

#include <QPair>
#include <QString>

namespace movra {

// Opens the locked device connection for `entry` (read mode), reads the serial number
// and closes the connection. Throws Failure (busy, unreachable, refused) with its message.
// Worker threads only.
QString read_terminal_serial(const Json &entry);

// What the window's serial numbers are keyed by: the entry's address and port (4370 when absent,
// -1 when unusable), since terminals behind one address (port forwarding) differ by port alone.
using SerialKey = QPair<QString, int>;
SerialKey serial_key(const Json &entry);

} // namespace movra
