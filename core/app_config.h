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
//   problems()   what makes the entry unusable (a stored port, key or encoding that the rules
//                above refuse), one text each naming the terminal and the member.
//
// AppConfig, the whole document:
//   devices()          the `devices` array (empty when absent or not an array).
//   token()            `server.token` exactly as stored; has_token() tells whether it is a text.
//   server_url()       `server.url` as stored.
//   sync_enabled()     `sync.enabled` is the boolean true (false otherwise).
//   interval_minutes() `sync.interval_minutes` in whole minutes (a fraction is dropped; a text of
//                      digits counts as its number); 10 when absent or not a number.
//   interval_seconds() interval_minutes() x 60, never less than 600 seconds, and capped far
//                      above the sync page's 1440 minutes.
//   set_time(), cloud_commands()
//                      the boolean stored there; true when absent or not a boolean.
#include "core/json_io.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace movra {

// The port a scoped connection uses when an entry stores none.
constexpr int default_terminal_port = 4370;

// The one text rule for every number of the document (port, password, interval_minutes,
// parallel): a text of decimal digits, surrounding white space ignored, is that number. No value
// for any other text, or for a value that is not a text.
std::optional<qint64> number_text(const Json &value);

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
    bool set_time() const;
    bool cloud_commands() const;

    // Every terminal entry's problems (DeviceEntry::problems), in configuration order.
    QStringList unusable_entries() const;

private:
    const Json *doc_;
};

} // namespace movra
