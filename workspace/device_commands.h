#pragma once
// The device tools page's terminal commands: the selector's entries in their order, and
// which of them the operator must confirm or that empty the terminal's personnel.
#include <QString>

#include <vector>

namespace movra {

// One value the operator is asked for before a command runs.
struct CommandParameter {
    bool text = false; // a line of text; otherwise a whole number from `min` to `max`
    QString title;
    QString label;
    int value = 0; // the number proposed
    int min = 0;
    int max = 0;
};

struct DeviceCommand {
    QString label; // the selector's text
    QString name;  // the service's command name
    // Asked before it runs: it restarts, powers off, opens the door or deletes data.
    bool confirmed = false;
    // Deletes data on the terminal; the question adds that this cannot be undone.
    bool clears = false;
    // Leaves the terminal without personnel, so every list loaded from it is stale.
    bool clears_people = false;
    // Asked in this order; the answers are the command's arguments.
    std::vector<CommandParameter> parameters;
};

// The eleven commands, in the selector's order.
const std::vector<DeviceCommand> &device_commands();
// The command of this name; null when there is none.
const DeviceCommand *device_command(const QString &name);

// The question asked before a confirmed command runs on the terminal named `terminal`.
QString command_question(const DeviceCommand &command, const QString &terminal);

} // namespace movra
