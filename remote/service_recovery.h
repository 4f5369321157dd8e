#pragma once
// Start-up recovery: a program killed while it held a terminal out of service (a remote clear, a
// restore, any write in the workspace) leaves that terminal refusing punches. Before anything else
// connects, every such terminal is put back into service: those with an out-of-service mark in the
// data folder and those named by a journal row still "running". The journal rows are left as they
// are; the remote worker reports them as before.
#include "core/json_io.h"

#include <QString>
#include <QStringList>

namespace movra {

// Connects to each terminal (in parallel, `timeout_s` each) and sends ENABLEDEVICE. A terminal put
// back loses its mark; one that could not be reached keeps it (or gains one), so the next start
// tries again. Returns one log line per terminal; nothing when there was nothing to do. Opens the
// journal only when its file exists. Never throws.
QStringList restore_terminals_left_out_of_service(const Json &config, const QString &journal_path, int timeout_s = 5);

} // namespace movra
