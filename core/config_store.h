#pragma once
// The one configuration document, its file "movra_config.json", the fixed server
// URL and the hand-over of copies to the long-running workers.
//
// The live document belongs to the GUI thread. Workers implement ConfigReceiver
// and receive deep copies after each save; they keep them in a PendingConfig.
#include "core/app_config.h"
#include "core/json_io.h"
#include "core/token_store.h"

#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace movra {

// "Movra Manager" under APPDATA, or under the home directory when APPDATA is unset.
QString app_data_dir();
// Creates the folder with any missing parents; returns its path. OperationalError when it cannot.
QString ensure_app_data_dir();
// "movra_config.json" inside the application data folder.
QString config_file_path();
// "bridge.sqlite3" beside the configuration file.
QString journal_file_path();

// The built-in default server base URL (a build setting).
QString default_server_url();

// The base-URL rule: scheme http/https (any case), a host, no query text, no
// fragment text; trailing "/" and surrounding white space are ignored.
// ValidationError "آدرس سرور باید یک URL معتبر HTTP/HTTPS باشد" otherwise.
void check_base_url(const QString &url);
// The base a client puts before "/api/v2/devices/{action}": trimmed, every trailing "/" removed.
QString base_url_form(const QString &url);
// Whether requests to this base travel unencrypted beyond the machine: plain http to a host
// other than localhost, 127.0.0.0/8 or ::1. Such a base is accepted; the operator is warned
// (plain_http_warning), since the token goes with every request.
bool plain_http_off_machine(const QString &url);
QString plain_http_warning();

// Largest configuration file read. Terminal entries take a few hundred bytes each; anything far
// beyond is refused before it can take a gigabyte to hold.
constexpr qint64 config_file_limit = 16LL * 1024 * 1024;

// Reads the configuration file: its unknown members are kept as written (JsonReadRules), and a
// file larger than config_file_limit or with a key repeated in one object is refused
// (ValidationError naming the file and the key), as a file of the wrong shape is.
Json read_config_file(const QString &config_file);

// Refuses (ValidationError naming the file) a document whose root, `devices`, `server` or `sync`
// has the wrong type, or whose `devices` holds something other than objects. The program cannot
// hold such a file without losing part of it, so it stops the start.
void check_config_sections(const Json &doc, const QString &config_file);
// The terminal entries whose port, password or encoding cannot be used, one text each naming the
// terminal and the member; empty when there are none. The devices page's edit dialog mends such
// an entry, so the program runs with it, but the file is not written until it is mended.
QStringList unusable_entries(const Json &doc);

// The server URL for the whole run: the file's server.url (checked), or the
// default when the file does not exist. Nothing is written. Fails (not caught by
// the start) when an existing file cannot be read or parsed, has the wrong shape
// (check_config_sections), has no server.url, or breaks the base-URL rule.
QString fixed_server_url(const QString &config_file = config_file_path(),
                         const QString &default_url = default_server_url());

// Absolute path of a file shipped beside the program's executable (links resolved).
QString resource_path(const QString &relative);

// sync.parallel: how many terminals one sync cycle works on at once (1: one after the other).
// Like the other sync keys it is not in the default document; the sync page adds it on save.
constexpr int sync_parallel_default = 4;
constexpr int sync_parallel_min = 1;
constexpr int sync_parallel_max = 16;
// The stored value brought into 1..16 (a fraction is cut); the default when absent or not a number.
int sync_parallel(const Json &config);

// The document written when no file exists yet.
Json default_config(const QString &fixed_url, const QString &token);

// Loads the file (token from protected storage, else a token from the file),
// or returns the default document when the file is missing or unreadable.
// When the protected storage cannot be read the load still succeeds with the
// file's token (or none) and `token_warning` (when given) receives the reason.
Json load_config(const QString &config_file, const QString &fixed_url, TokenStore &tokens,
                 QString *token_warning = nullptr);

// Writes the token to protected storage, then the document without the token to
// the file (configuration form, whole-file write). Sets server.url to fixed_url
// in `doc`. Throws OperationalError when either write fails; a failed token
// write leaves the file untouched, so a token still held there is never lost,
// and a failed file write leaves the previous file (the stored token wins on load).
void save_config_file(const QString &config_file, const QString &fixed_url, Json &doc,
                      TokenStore &tokens);

// Implemented by workers that take configuration copies (sync worker, remote worker).
class ConfigReceiver {
public:
    virtual ~ConfigReceiver() = default;
    // Called on the GUI thread while the worker may be running; must only store the copy.
    virtual void set_pending_config(const Json &config) = 0;
};

// A guarded slot holding the newest complete copy handed over. put() replaces a
// copy not yet taken; take() empties the slot.
class PendingConfig {
public:
    void put(Json config);
    std::optional<Json> take();
    // Copy of the current value without emptying the slot (for a worker that
    // keeps its replaced configuration and copies it at each cycle).
    std::optional<Json> peek() const;

private:
    mutable std::mutex mutex_;
    std::optional<Json> value_;
};

// The configuration as the main window holds it: `config_file`,
// `fixed_server_url` and `config` are the window's own members in spirit.
class ConfigStore {
public:
    // `tokens` defaults to the system keychain under the service "Movra Manager".
    explicit ConfigStore(std::shared_ptr<TokenStore> tokens = nullptr);

    // Configuration set-up: creates the data folder, determines the fixed URL
    // (throws as fixed_server_url does), loads the document, sets server.url.
    void setup();

    // Persists `config` and hands deep copies to every registered receiver.
    // Throws OperationalError when writing fails, and ValidationError while a terminal entry
    // cannot be used (unusable_entries); the document keeps the change and no receiver is
    // handed a copy then.
    void save_config();

    // Receivers are not owned; remove one before it is destroyed.
    void add_receiver(ConfigReceiver *receiver);
    void remove_receiver(ConfigReceiver *receiver);

    // The token as loaded, or the empty string.
    QString token() const;
    // Why protected storage could not be read at start (empty when it could).
    QString token_warning() const { return token_warning_; }
    // The loaded file's unusable terminal entries, for the operator (empty when there are none,
    // and once a save has gone through).
    QString config_warning() const { return config_warning_; }

    TokenStore &tokens() { return *tokens_; }

    QString config_file;
    QString fixed_server_url;
    Json config;

private:
    std::shared_ptr<TokenStore> tokens_;
    std::vector<ConfigReceiver *> receivers_;
    QString token_warning_;
    QString config_warning_;
    QString loaded_token_;
};

} // namespace movra
