#pragma once
// The serial numbers the window has read, by terminal (TerminalKey: terminals behind one address
// differ by port alone; a port that is no number gives -1, a row with no serial yet), and the rules that go with them:
// when a read serial is stored in its entry, and how a read of every terminal is reported.
// Plain data for the GUI thread; only `read_all` runs on a worker thread.
#include "core/app_config.h"
#include "core/json_io.h"
#include "core/progress.h"
#include "shell/terminal_access.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

namespace movra {

// How a read of every terminal goes about it.
struct SerialReadLimits {
    int parallel = 1;        // terminals read at once (the sync's parallel setting)
    CancelToken stop;        // once cancelled no further terminal is begun; those left out give no value
    int held_wait_ms = 3000; // how long a terminal that another operation holds is waited for
};

class DeviceSerials {
public:
    // Reads one terminal's serial number; throws Failure with the operator's message.
    using Reader = std::function<QString(const Json &entry)>;

    // The last serial or failure text read for this terminal; `fallback` before any read.
    QString value(const TerminalKey &key, const QString &fallback = QString()) const;

    // Remembers `serial` for the terminal. The index in `devices` of the entry that should store
    // it: the one entry with this address and port (entries that share both cannot tell whose it
    // is), when it does not hold this serial already. Nothing when no entry changes.
    std::optional<int> record(const Json &devices, const TerminalKey &key, const QString &serial);

    using ReadLimits = SerialReadLimits;
    // The serial of every entry of `devices`, a failure as "خطا: {message}". Entries with one
    // address and port (one terminal, one lock) are read one after the other. Worker threads only;
    // the value is for `take`.
    static QVariant read_all(const Json &devices, const Reader &read = read_terminal_serial,
                             const ReadLimits &limits = ReadLimits());

    // How a read of every terminal went.
    struct Outcome {
        int checked = 0;
        QStringList failures; // "{ip}: {text}" for each terminal without a serial
    };
    // Remembers each value of a `read_all` result, without touching the entries.
    Outcome take(const QVariant &results);
    // The warning's text for an outcome with failures.
    static QString failure_report(const Outcome &outcome);

private:
    QHash<TerminalKey, QString> serials;
};

} // namespace movra
