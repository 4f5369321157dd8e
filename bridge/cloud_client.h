#pragma once
// The program's client of the cloud attendance API: every request a POST of JSON to
// "{base}/api/v2/devices/{action}" with the organisation token in the `token` header.
// It checks each answer and turns every error into a failure the operator can read.
//
// A client holds no connection and no cache; make one per task from that task's own
// configuration copy. One thread at a time per object; several objects may post at once.
//
// Every request to the cloud, the client's and the two that the sync and the clock step post
// themselves, goes out through cloud_post with a CloudRoute: the token rule, the URL, the headers
// and the time-outs are made there once. What differs between them is the route's.
#include "core/errors.h"
#include "core/http_client.h"
#include "core/json_io.h"

#include <QString>
#include <optional>

namespace movra {

// Connect and read limits of cloud requests, seconds.
constexpr int cloud_connect_timeout = 10;
constexpr int cloud_read_timeout = 60;

// How one kind of request goes to the cloud.
struct CloudRoute {
    QString base;        // every trailing "/" is removed when the request is made
    HttpHeaders headers; // sent after `token`, in this order
    int connect_timeout_s = cloud_connect_timeout;
    int read_timeout_s = cloud_read_timeout;
    // A token of white space only counts as none. The sync's upload and the clock step send the
    // token exactly as stored, whatever it is, and refuse only a configuration without one.
    bool blank_token_is_none = true;

    // The client's requests: `Accept` beside the token (the content type is the HTTP client's).
    static CloudRoute client(const QString &base, int connect_timeout_s = cloud_connect_timeout,
                             int read_timeout_s = cloud_read_timeout);
    // The sync's sendAtt: `Content-Type` and `Accept` named, 300 seconds each.
    static CloudRoute attendance_upload(const QString &base, int connect_timeout_s = 300, int read_timeout_s = 300);
    // The clock step's getTime as form fields: the token alone, 30 seconds each.
    static CloudRoute clock_time(const QString &base, int connect_timeout_s = 30, int read_timeout_s = 30);
};

// POSTs to "{base}/api/v2/devices/{action}" with `token` (absent when the configuration has none)
// first among the headers. A missing token, or a blank one where the route counts it as none, is
// the ValidationError "توکن سرور تنظیم نشده است" and nothing is sent. Any status the server gives
// is returned; a failure before it arrives is the HTTP client's OperationalError.
HttpResponse cloud_post(const CloudRoute &route, const QString &action, const std::optional<QString> &token,
                        const Json &body);
// The same with JSON text written beforehand (sent byte for byte), or with form fields.
HttpResponse cloud_post(const CloudRoute &route, const QString &action, const std::optional<QString> &token,
                        const QByteArray &json_text);
HttpResponse cloud_post(const CloudRoute &route, const QString &action, const std::optional<QString> &token,
                        const FormFields &fields);

// The longest failure text made from a cloud's error answer, cut to one line.
constexpr int cloud_message_limit = 1000;

// The server answered with an HTTP status of 400 or above. The message is the operator's, as
// for any OperationalError; the status lets a caller tell a refusal of this one request from a
// refusal of the token or a passing fault.
class CloudRefusal : public OperationalError {
public:
    CloudRefusal(long status, const QString &message, bool api_answer)
        : OperationalError(message), status_(status), api_answer_(api_answer)
    {
    }
    long status() const noexcept { return status_; }
    // The body was the API's own JSON error form, not (say) a proxy's page.
    bool api_answer() const noexcept { return api_answer_; }

private:
    long status_;
    bool api_answer_;
};

class CloudClient {
public:
    // `server` is the configuration's `server` section (url, token). An absent url means the
    // default server base URL. A url that breaks the base-URL rule is a ValidationError; no
    // request is made here.
    explicit CloudClient(const Json &server, int connect_timeout = cloud_connect_timeout,
                         int read_timeout = cloud_read_timeout);
    // From a whole configuration document (its `server` section).
    static CloudClient from_config(const Json &config, int connect_timeout = cloud_connect_timeout,
                                   int read_timeout = cloud_read_timeout);

    // The base URL, every trailing "/" removed.
    const QString &base() const { return base_; }

    // Posts `payload` to the action and returns the success envelope (the whole answer object).
    // `expected_status`, when given, is the exact HTTP status the answer must carry.
    // Failures: a missing or blank token and a success answer that is not JSON are
    // ValidationErrors; everything else (network, HTTP errors, a refused envelope) is operational,
    // and an answer of status 400 or above is a CloudRefusal.
    Json post(const QString &action, const Json &payload, std::optional<long> expected_status = std::nullopt) const;

private:
    Json server_;
    QString base_;
    int connect_timeout_;
    int read_timeout_;
};

} // namespace movra
