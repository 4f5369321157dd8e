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

// sync.parallel as AppConfig::parallel() reads it (kept for the workers that hold a document).
int sync_parallel(const Json &config);
constexpr int sync_parallel_default = sync_number(SyncNumber::parallel).fallback;
constexpr int sync_parallel_min = sync_number(SyncNumber::parallel).min;
constexpr int sync_parallel_max = sync_number(SyncNumber::parallel).max;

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
void save_config_file(const QString &config_file, const QString &fixed_url, Json &doc, TokenStore &tokens);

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

// The configuration as the main window holds it: the file, the fixed server URL and the live
// document. The document is read through document()/settings() and changed only through the
// setters below, which keep member order and the members the program does not know.
class ConfigStore {
public:
    // `tokens` defaults to the system keychain under the service "Movra Manager".
    explicit ConfigStore(std::shared_ptr<TokenStore> tokens = nullptr);

    // Configuration set-up: creates the data folder, determines the fixed URL
    // (throws as fixed_server_url does), loads the document, sets server.url.
    void setup();

    // Persists the document and hands deep copies to every registered receiver.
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

    const QString &config_file() const { return config_file_; }
    const QString &fixed_server_url() const { return fixed_server_url_; }
    // The live document (GUI thread only); copies of it go to the workers.
    const Json &document() const { return config_; }
    AppConfig settings() const { return AppConfig(config_); }

    // The setters change the document only; save_config writes it.
    // server.token (trimmed by the page) and server.url, the fixed URL.
    void set_server(const ServerSettings &server);
    // Every member of `sync` the page shows. A number shown as stored (a text of the same digits,
    // a big integer) is left as it stands; new members go after the existing ones.
    void set_sync(const SyncSettings &sync);
    // sync.enabled alone (the start and stop buttons).
    void set_sync_enabled(bool enabled);
    // Appends a new entry in the dialog's form.
    void add_device(const DeviceSettings &device);
    // Puts a new entry in the dialog's form at `index`, keeping the serial stored there (one read
    // while the dialog was open). False when there is no such entry.
    bool replace_device(int index, const DeviceSettings &device);
    // False when there is no such entry.
    bool remove_device(int index);
    // The entry's `serial`, appended after its members when new.
    void set_serial(int index, const QString &serial);

private:
    Json &devices();
    Json &section(const char *key);
    void set_token(const QString &token);

    Json config_;
    QString config_file_;
    QString fixed_server_url_;
    std::shared_ptr<TokenStore> tokens_;
    std::vector<ConfigReceiver *> receivers_;
    QString token_warning_;
    QString config_warning_;
    QString loaded_token_;

    // Tests put members the program never writes (a note, a hand-edited value) into the document.
    friend struct ConfigStoreTestAccess;
};

} // namespace movra
