#include "shell/terminal_access.h"

#include "bridge/device_connection.h"

namespace movra {

QString read_terminal_serial(const Json &entry)
{
    return device_connection(entry, false, [](ZKConnection &connection) { return connection.get_serialnumber(); });
}

SerialKey serial_key(const Json &entry)
{
    // A port that is no number gives -1: the row simply has no serial yet.
    const DeviceEntry device(entry);
    return SerialKey(device.address(), device.port());
}

} // namespace movra
