#pragma once
// Starting with the user's session: a per-user Run entry on Windows, an XDG autostart entry
// elsewhere. The entry starts the program hidden in the tray.
#include <QString>

namespace movra {

// The option the entry starts the program with.
inline QString tray_option()
{
    return QStringLiteral("--tray");
}

// What the entry runs: the program's path, quoted, and the tray option.
QString autostart_command(const QString &program);
// The registry key that holds the Run entry on Windows (the user's own Run key unless set);
// tests point it at a key of their own. Unused elsewhere.
QString autostart_run_key();
void set_autostart_run_key(const QString &key);
// The XDG autostart file (under XDG_CONFIG_HOME, or ~/.config); unused on Windows.
QString autostart_desktop_file();
// True when the entry exists.
bool autostart_enabled();
// Writes the entry for `program`, or removes it. OperationalError when that fails.
void set_autostart(bool enabled, const QString &program);

} // namespace movra
