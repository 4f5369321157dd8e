#pragma once
// The devices page's one terminal call, kept behind a seam so page code stays free of
// protocol details.
#include "core/json_io.h"

#include <QString>

namespace movra {

// Opens the locked device connection for `entry` (read mode), reads the serial number
// and closes the connection. Throws Failure (busy, unreachable, refused) with its message.
// Worker threads only.
QString read_terminal_serial(const Json &entry);

} // namespace movra
