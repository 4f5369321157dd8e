#pragma once
// JSON documents keep their member order (it is part of the file formats), so
// every document is an nlohmann::ordered_json, never a Qt JSON class.
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

namespace movra {

using Json = nlohmann::ordered_json;

// Deepest nesting of arrays and objects that parse_json accepts. Copying, comparing and dumping a
// document recurse once per level, so text from outside nested deeper would overflow the stack.
constexpr int json_max_depth = 64;

// What a document read back and written again must keep beyond the library's defaults.
struct JsonReadRules {
    // An integer too large for 64 bits keeps its digits (number_text) instead of becoming the
    // nearest double, so a member the program does not know is written back as it was.
    bool keep_number_text = false;
    // When set, a key that appears twice in one object stops the parse (ValidationError) and its
    // path ("server.url", "devices[2].name") is stored here; otherwise the last one wins.
    QString *duplicate_key = nullptr;
    // When above 0, a document whose reckoned size in memory would pass this many bytes stops the
    // parse (ValidationError), so text that is small on disk but made of tiny values cannot take
    // many times its size. The reckoning is an upper estimate of what the document will hold.
    qint64 memory_budget = 0;
};

// Parses UTF-8 text, with or without a leading byte-order mark. Every JSON text from outside
// (files, the cloud, fixtures) goes through here.
// Throws ValidationError with `failure_message` (or a generic one) when the text is not JSON, and
// with that message and the reason when it nests deeper than json_max_depth, or repeats a key or
// passes the memory budget that `rules` sets.
Json parse_json(const QByteArray &bytes, const QString &failure_message = QString());
Json parse_json(const QByteArray &bytes, const QString &failure_message, const JsonReadRules &rules);

// A number kept as the digits it was written with (JsonReadRules::keep_number_text). It is no
// JSON number to the program's readers; config_form and workspace_form write its text as it stands.
Json number_text(const std::string &digits);
bool is_number_text(const Json &value);

// Reads and parses a file. A missing or unreadable file is an OperationalError,
// unparsable content a ValidationError.
Json read_json_file(const QString &path);

// Configuration form: 4-space indent, non-ASCII as is, no BOM, no final line break.
QByteArray config_form(const Json &doc);
// Workspace form: 2-space indent, CR LF line breaks, non-ASCII as is, no BOM.
QByteArray workspace_form(const Json &doc);

// Who may read a file that write_file_whole writes; the rights are set on the temporary file
// before its first byte, so the content is never readable by others, not even for a moment.
enum class FileRights {
    as_folder,    // what the folder gives new files
    private_data, // keep_file_private: the data folder's files that carry the terminals' keys
    owner_only,   // restrict_to_owner, on every platform: files that carry persons' passwords
};

// Writes the whole file through a temporary file and a rename, so a crash never
// leaves half a file. Throws OperationalError naming the file on any failure.
void write_file_whole(const QString &path, const QByteArray &bytes, FileRights rights);
// A `private_file` is FileRights::private_data.
inline void write_file_whole(const QString &path, const QByteArray &bytes, bool private_file = false)
{
    write_file_whole(path, bytes, private_file ? FileRights::private_data : FileRights::as_folder);
}

// Conversions between Qt text and JSON strings (both UTF-8).
inline std::string to_std(const QString &s)
{
    return s.toStdString();
}
inline QString to_q(const std::string &s)
{
    return QString::fromStdString(s);
}
// A string member's value, or `fallback` when absent or not a string.
QString json_text(const Json &obj, const char *key, const QString &fallback = QString());
// Any value as text: a text as it stands, nothing for null, a number_text as its digits,
// anything else as its compact JSON.
// Invalid UTF-8 (from a terminal or a file) becomes U+FFFD, never a failure.
QString value_text(const Json &value);
// value_text of a member; empty when `object` is no object or has no such member.
QString member_text(const Json &object, const char *key);

} // namespace movra
