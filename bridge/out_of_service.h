#pragma once
// Marks of terminals this program has taken out of service. A write scope leaves one in the data
// folder before it disables its terminal and removes it once the terminal is back in service, so
// a program killed in between finds, on its next start, every terminal it may have left disabled.
// A mark holds the terminal's address and port only: the communication key stays in the
// configuration.
#include "bridge/device_connection.h"

#include <QString>
#include <vector>

namespace movra {

// "out-of-service" in the application's data folder.
QString out_of_service_dir();
// Best effort: a mark that cannot be written leaves the terminal's own disable time-out.
void mark_out_of_service(const TerminalKey &key);
void clear_out_of_service(const TerminalKey &key);
// Every mark left, in no particular order; unreadable ones are skipped.
std::vector<TerminalKey> out_of_service_marks();

} // namespace movra
