#include "workspace/terminal_choices.h"

#include "workspace/workspace_values.h"

namespace movra {

std::vector<TerminalChoice> terminal_choices(const Json &config)
{
    std::vector<TerminalChoice> choices;
    if (config.contains("devices") && config["devices"].is_array())
        for (const Json &entry : config["devices"])
            if (entry.is_object())
                choices.push_back({terminal_caption(entry), terminal_key(entry)});
    return choices;
}

// Returns a copy of the first entry whose key matches.
std::optional<Json> configured_entry(const Json &config, const TerminalKey &key)
{
    if (config.contains("devices") && config["devices"].is_array())
        for (const Json &entry : config["devices"])
            if (entry.is_object() && terminal_key(entry) == key)
                return entry;
    return std::nullopt;
}

} // namespace movra
