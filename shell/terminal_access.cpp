#include "shell/terminal_access.h"

#include "bridge/device_connection.h"

namespace movra {

QString read_terminal_serial(const Json &entry)
{
    return device_connection(entry, false, [](ZKConnection &connection) { return connection.get_serialnumber(); });
}

} // namespace movra
