#pragma once
// Blocking HTTPS POST on libcurl, for worker threads only.
//
// The server certificate is always verified against the system's trusted roots; there is no
// switch to turn that off. Header values (the organisation token) never reach a log line or a
// failure text. Safe to call from several threads at once: each call has its own curl handle.
#include "core/json_io.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace movra {

// Header name and value, sent in this order after the client's own defaults.
using HttpHeaders = QList<QPair<QString, QString>>;
// Form fields, encoded in this order as application/x-www-form-urlencoded.
using FormFields = QList<QPair<QString, QString>>;

struct HttpResponse {
    long status = 0; // the HTTP status code of the answer
    QByteArray body; // the answer body as received
    QString url;     // the request URL (no secrets: the token travels in a header)

    // The body decoded as UTF-8.
    QString text() const;
    // The body parsed as JSON; std::nullopt when it is not JSON (a distinct, checkable condition).
    std::optional<Json> json() const;
    // The body parsed as JSON; a body that is not JSON is a ValidationError with the reader's message.
    Json json_or_throw() const;
    // The client's own status failure: an OperationalError naming the status code.
    [[noreturn]] void throw_status_failure() const;
};

// Default limits in seconds: connect (TCP and TLS handshake) and read (the whole request,
// from its start to the last byte of the answer).
constexpr int http_default_connect_timeout_s = 10;
constexpr int http_default_read_timeout_s = 60;
// Largest answer body taken, after decompression; a larger one fails the request.
constexpr qint64 http_max_body_bytes = 32 * 1024 * 1024;
// How long requests may still run once the program quits: one budget for the whole quit.
constexpr qint64 http_quit_grace_ms = 3000;

// The program is quitting: every request in flight, and every one started from now on, ends
// within http_quit_grace_ms of this call with an OperationalError; once that is spent a request
// fails before it is sent. So the quit never waits long for the network, however many requests
// a worker starts after it. Safe from any thread.
void interrupt_http_requests();
// Requests run to their own limits again (for tests that go on after a quit).
void resume_http_requests();

// POST `body` as JSON (Content-Type application/json unless the caller sets one).
// Returns any status the server gives; a failure before the whole answer arrives (refused,
// time-out, TLS, dropped connection, an answer over http_max_body_bytes, a quit) throws
// OperationalError with the reason in a Persian message.
HttpResponse http_post_json(const QString &url, const Json &body, const HttpHeaders &headers = {},
                            int connect_timeout_s = http_default_connect_timeout_s,
                            int read_timeout_s = http_default_read_timeout_s);

// POST text that is already JSON, sent byte for byte (for large bodies written without a document).
// Same content type rule and failures as http_post_json.
HttpResponse http_post_json_text(const QString &url, const QByteArray &json_text, const HttpHeaders &headers = {},
                                 int connect_timeout_s = http_default_connect_timeout_s,
                                 int read_timeout_s = http_default_read_timeout_s);

// POST form fields (application/x-www-form-urlencoded). Same failures as http_post_json.
HttpResponse http_post_form(const QString &url, const FormFields &fields, const HttpHeaders &headers = {},
                            int connect_timeout_s = http_default_connect_timeout_s,
                            int read_timeout_s = http_default_read_timeout_s);

// The form encoding used by http_post_form (exposed for the simulator and tests).
QByteArray form_encode(const FormFields &fields);

} // namespace movra
