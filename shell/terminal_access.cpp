#include "shell/terminal_access.h"

#include "bridge/device_connection.h"

namespace movra {

QString read_terminal_serial(const Json &entry)
{
    return device_connection(entry, false, [](ZKConnection &connection) { return connection.get_serialnumber(); });
}

SerialKey serial_key(const Json &entry)
{
    int port = -1;
    try {
        port = entry_port(entry);
    } catch (const std::exception &) {
        port = -1; // a port that is no number; the row simply has no serial yet
    }
    return SerialKey(json_text(entry, "ip"), port);
}

} // namespace movra
