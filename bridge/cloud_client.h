#pragma once
// The program's client of the cloud attendance API: every request a POST of JSON to
// "{base}/api/v2/devices/{action}" with the organisation token in the `token` header.
// It checks each answer and turns every error into a failure the operator can read.
//
// A client holds no connection and no cache; make one per task from that task's own
// configuration copy. One thread at a time per object; several objects may post at once.
#include "core/errors.h"
#include "core/json_io.h"

#include <QString>
#include <optional>

namespace movra {

// Connect and read limits of cloud requests, seconds.
constexpr int cloud_connect_timeout = 10;
constexpr int cloud_read_timeout = 60;

// The longest failure text made from a cloud's error answer, cut to one line.
constexpr int cloud_message_limit = 1000;

// The server answered with an HTTP status of 400 or above. The message is the operator's, as
// for any OperationalError; the status lets a caller tell a refusal of this one request from a
// refusal of the token or a passing fault.
class CloudRefusal : public OperationalError {
public:
    CloudRefusal(long status, const QString &message, bool api_answer)
        : OperationalError(message), status_(status), api_answer_(api_answer) {}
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
