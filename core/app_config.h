#pragma once
// Typed views of the configuration document and of one terminal entry. Each keeps the stored
// `Json` (so member order, members the program does not know and the file's bytes stay as they
// are) and answers each question about it in one place, with one rule:
//
// DeviceEntry, one object of `devices`:
//   name()       `name` as stored; empty when absent or not a text.
//   address()    `ip` as stored (no trimming: it is half of the terminal key); empty when absent.
//   port()       `port` as a whole number (a JSON integer, a number without a fraction, or a text
//                of decimal digits) from 1 to 65535; 4370 when absent or null; -1 when it is
//                stored but not such a number. has_port() tells absent from stored.
//   key()        `password`, the communication key, as a whole number from 0 to INT_MAX; 0 when
//                absent or null; -1 when stored but not such a number. Never quoted in a message.
//   syncs(), polled_by_remote()
//                the `enabled` rule: a terminal takes part only when `enabled` is absent or the
//                boolean true. Anything else (false, null, "no", 0) leaves it out, and the
//                devices page shows it as disabled.
//   force_udp()  `force_udp` is the boolean true; anything else means TCP.
//   encoding()   `encoding` as stored when it is a non-empty text, "UTF-8" otherwise. It is
//                usable (encoding_usable()) when absent, null, or one of the spellings of UTF-8,
//                cp1256 and ASCII (any letter case, white space ignored).
//   serial()     `serial` as stored; empty when absent.
//   terminal_key()
//                address() and port(): the one key of a terminal, for its lock, its serial
//                number, its history and its place on the status board. Two entries whose port is
//                stored as 4370, as "4370" or not at all are one terminal.
//   settings()   everything a connection takes from the entry, read once (TerminalSettings);
//                its fault() says whether it can be connected and why not.
//   problems()   what makes the entry unusable (a stored port, key or encoding that the rules
//                above refuse), one text each naming the terminal and the member.
//
// AppConfig, the whole document:
//   devices()          the `devices` array (empty when absent or not an array).
//   token()            `server.token` exactly as stored (empty when absent or not a text); the
//                      one reading of the token for the file, the log masking and every request.
//                      has_token() tells whether it is a text.
//   server_url()       `server.url` as stored.
//   sync_enabled()     `sync.enabled` is the boolean true (false otherwise).
//   interval_minutes() `sync.interval_minutes` in whole minutes (a fraction is dropped; a text of
//                      digits counts as its number); its default when absent or not a number.
//   interval_seconds() interval_minutes() x 60, never less than 600 seconds, and capped far
//                      above the sync page's 1440 minutes.
//   parallel()         `sync.parallel` brought into its range (a fraction is cut); its default when
//                      absent or not a number.
//   alert_after_minutes()
//                      `sync.alert_after_minutes` when a JSON integer within its range; its
//                      default otherwise.
//   set_time(), cloud_commands()
//                      the boolean stored there; true when absent or not a boolean.
//
// The settings structs (DeviceSettings, ServerSettings, SyncSettings) are what a page puts into
// the document; ConfigStore writes them (config_store.h).
#include "core/json_io.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

namespace movra {

// The port a scoped connection uses when an entry stores none.
constexpr int default_terminal_port = 4370;

// The numbers of the `sync` section: key, the value read when absent or not a number, and the
// range the sync page offers. The one place each default and range is written.
struct SyncNumberKey {
    const char *key;
    int fallback;
    int min;
    int max;
};
enum class SyncNumber { interval_minutes, parallel, alert_after_minutes };
constexpr SyncNumberKey sync_number_keys[] = {
    {"interval_minutes", 10, 10, 1440},
    // How many terminals one sync cycle works on at once (1: one after the other).
    {"parallel", 4, 1, 16},
    // How long a terminal may go unsynced before the alerts name it.
    {"alert_after_minutes", 120, 10, 10080},
};
constexpr const SyncNumberKey &sync_number(SyncNumber which)
{
    return sync_number_keys[int(which)];
}

// One terminal as the edit dialog gives it. Written as a new entry with exactly these members
// in this order (DeviceSettings::entry).
struct DeviceSettings {
    QString name;
    QString ip;
    int port = default_terminal_port;
    int password = 0;
    bool enabled = true;
    bool force_udp = false;
    QString encoding = QStringLiteral("UTF-8");
    QString serial;

    Json entry() const;
};

// What the server page sets: the token (the URL is fixed for the run).
struct ServerSettings {
    QString token;
};

// What the sync page sets, as its fields show it.
struct SyncSettings {
    bool enabled = false;
    bool set_time = true;
    bool cloud_commands = true;
    int interval_minutes = sync_number(SyncNumber::interval_minutes).fallback;
    int parallel = sync_number(SyncNumber::parallel).fallback;
    int alert_after_minutes = sync_number(SyncNumber::alert_after_minutes).fallback;
};

// The one text rule for every number of the document (port, password, interval_minutes,
// parallel): a text of decimal digits, surrounding white space ignored, is that number. No value
// for any other text, or for a value that is not a text.
std::optional<qint64> number_text(const Json &value);

// A terminal as the program tells terminals apart: the address exactly as stored (two spellings
// of one address are two terminals) and the port as a number (-1 when the stored one is
// unusable).
struct TerminalKey {
    QString ip;
    int port = default_terminal_port;
    bool operator<(const TerminalKey &o) const { return ip != o.ip ? ip < o.ip : port < o.port; }
    bool operator==(const TerminalKey &o) const { return ip == o.ip && port == o.port; }
};
inline uint qHash(const TerminalKey &key, uint seed = 0)
{
    return ::qHash(key.ip, seed) ^ uint(key.port);
}

// What keeps an entry from being connected, in the order the checks run.
enum class EntryFault { not_an_entry, no_address, port, key, encoding };

// How a connection reads the entry. The scoped connection takes an absent `port` as 4370; the
// sync and the clock step read `ip` and `port` as the file states them, so both must be there.
enum class EntryUse { scoped, direct };

// The one text of each fault. `who` names the terminal: "دستگاه" in a line that names it
// already, its number and name in the report of the configuration file.
QString entry_fault_text(EntryFault fault, const QString &who = QStringLiteral("دستگاه"));

// One terminal entry read once: what a connection, its lock and its records take from it.
struct TerminalSettings {
    bool is_entry = false; // the entry is a JSON object
    QString name;
    TerminalKey key;
    bool port_stored = false;
    int password = 0; // -1 when the stored key is unusable; never quoted in a message
    bool force_udp = false;
    QString encoding = QStringLiteral("UTF-8");

    // The first fault that keeps a connection of this kind from being made; none when it can be.
    // The encoding is not checked here: the terminal client refuses one it does not know.
    std::optional<EntryFault> fault(EntryUse use) const;
    // ValidationError with the fault's text (entry_fault_text) when there is one.
    void check(EntryUse use) const;
};

class DeviceEntry {
public:
    // A view of `entry`; it must outlive the view. A value that is not an object reads as empty.
    explicit DeviceEntry(const Json &entry) : entry_(&entry) {}

    const Json &json() const { return *entry_; }

    QString name() const;
    QString address() const;
    bool has_port() const;
    int port() const;
    bool port_usable() const { return port() >= 1; }
    int key() const;
    bool key_usable() const { return key() >= 0; }
    bool syncs() const;
    bool polled_by_remote() const { return syncs(); }
    bool force_udp() const;
    QString encoding() const;
    bool encoding_usable() const;
    QString serial() const;
    TerminalKey terminal_key() const { return TerminalKey{address(), port()}; }
    TerminalSettings settings() const;

    // The stored port or key as a whole number of any size, for a field that clamps it into its
    // own range (the edit dialog); no value when absent or not a whole number.
    std::optional<qint64> stored_port() const;
    std::optional<qint64> stored_key() const;

    // `position` counts from 1, as the operator does.
    QStringList problems(int position) const;

    // Sets `serial` in place (appended after the existing members when new).
    static void set_serial(Json &entry, const QString &serial);

private:
    const Json *entry_;
};

inline TerminalKey terminal_key(const Json &entry)
{
    return DeviceEntry(entry).terminal_key();
}

class AppConfig {
public:
    explicit AppConfig(const Json &doc) : doc_(&doc) {}

    const Json &json() const { return *doc_; }

    const Json &devices() const;
    bool has_token() const;
    QString token() const;
    QString server_url() const;
    bool sync_enabled() const;
    qint64 interval_minutes() const;
    int interval_seconds() const;
    int parallel() const;
    int alert_after_minutes() const;
    bool set_time() const;
    bool cloud_commands() const;
    // The sync settings as the sync page shows them: each number brought into its range.
    SyncSettings sync_settings() const;

    // Every terminal entry's problems (DeviceEntry::problems), in configuration order.
    QStringList unusable_entries() const;

private:
    const Json *doc_;
};

} // namespace movra
