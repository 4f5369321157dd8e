/*
 * Builds, sends and judges POSTs to the cloud API. The cloud_post overloads differ only in the
 * kind of body: each has prepare check the token and assemble URL and headers, then hands over to
 * the HTTP client and returns the response unjudged. CloudClient::post adds the judgement: error
 * statuses first, then an expected status, then the JSON envelope. The base URL is checked once at
 * construction, while the token is looked up in the stored server section at each post.
 */
#include "bridge/cloud_client.h"

#include "core/config_store.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/plain_text.h"

namespace movra {

namespace {

// A message member that is present, a text and not empty; otherwise `fallback`.
QString message_or(const Json &body, const QString &fallback)
{
    if (body.is_object() && body.contains("message")) {
        const Json &m = body.at("message");
        if (m.is_string() && !m.get<std::string>().empty())
            return to_q(m.get<std::string>());
        // A number, list or object is still shown, through value_text; null and an empty text take
        // the fallback.
        if (!m.is_null() && !m.is_string())
            return value_text(m);
    }
    return fallback;
}

// "HTTP {status}: {message}[ — {details}]" from a JSON error body; false when the body is not of
// that shape, so that the caller falls back to the HTTP client's status failure.
bool error_body_message(const HttpResponse &r, QString *out)
{
    const std::optional<Json> body = r.json();
    if (!body || !body->is_object())
        return false;
    Json errors = Json::object();
    // Without `errors` the message alone is enough, so even an empty object counts as the API's
    // form. An `errors` that is present but not an object does not.
    if (body->contains("errors")) {
        errors = body->at("errors");
        if (!errors.is_object())
            return false;
    }
    QStringList details;
    // Field names are dropped and lists flattened: {"a": ["x", "y"], "b": "z"} gives the details
    // x, y, z.
    for (const auto &[field, value] : errors.items()) {
        (void)field;
        if (value.is_array()) {
            for (const auto &item : value)
                details.append(value_text(item));
        } else {
            details.append(value_text(value));
        }
    }
    QString message = QStringLiteral("HTTP %1: %2").arg(r.status).arg(message_or(*body, QStringLiteral("خطای سرور")));
    if (!details.isEmpty())
        message += QStringLiteral(" — ") + details.join(QStringLiteral("؛ "));
    // The cloud's own text ends in log lines and message boxes: one line, of a readable length.
    *out = one_line_excerpt(message, cloud_message_limit);
    return true;
}

Json server_section(const Json &config)
{
    if (config.is_object() && config.contains("server") && config.at("server").is_object())
        return config.at("server");
    // An empty object lets construction succeed with the default URL; the absent token is then
    // refused at the first post.
    return Json::object();
}

// The request URL and headers of one request: the token first, then the route's own.
struct Prepared {
    QString url;
    HttpHeaders headers;
};

Prepared prepare(const CloudRoute &route, const QString &action, const std::optional<QString> &token)
{
    // Thrown before the HTTP client is called. White space passes when the route does not count it
    // as none.
    if (!token || (route.blank_token_is_none && token->trimmed().isEmpty()))
        throw ValidationError(QStringLiteral("توکن سرور تنظیم نشده است"));
    QString base = route.base;
    // A base ending in "//" loses both slashes, so the path added below starts with exactly one.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    Prepared p{base + QStringLiteral("/api/v2/devices/") + action, {{QStringLiteral("token"), *token}}};
    p.headers += route.headers;
    return p;
}

} // namespace

CloudRoute CloudRoute::client(const QString &base, int connect_timeout_s, int read_timeout_s)
{
    // The values are matched by position to the fields of CloudRoute, so reordering those fields
    // changes their meaning here. The last one is blank_token_is_none.
    return CloudRoute{base,
                      {{QStringLiteral("Accept"), QStringLiteral("application/json")}},
                      connect_timeout_s,
                      read_timeout_s,
                      true};
}

CloudRoute CloudRoute::attendance_upload(const QString &base, int connect_timeout_s, int read_timeout_s)
{
    return CloudRoute{base,
                      {{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                       {QStringLiteral("Accept"), QStringLiteral("application/json")}},
                      connect_timeout_s,
                      read_timeout_s,
                      false};
}

CloudRoute CloudRoute::clock_time(const QString &base, int connect_timeout_s, int read_timeout_s)
{
    return CloudRoute{base, {}, connect_timeout_s, read_timeout_s, false};
}

HttpResponse cloud_post(const CloudRoute &route, const QString &action, const std::optional<QString> &token,
                        const Json &body)
{
    const Prepared p = prepare(route, action, token);
    return http_post_json(p.url, body, p.headers, route.connect_timeout_s, route.read_timeout_s);
}

HttpResponse cloud_post(const CloudRoute &route, const QString &action, const std::optional<QString> &token,
                        const QByteArray &json_text)
{
    const Prepared p = prepare(route, action, token);
    return http_post_json_text(p.url, json_text, p.headers, route.connect_timeout_s, route.read_timeout_s);
}

HttpResponse cloud_post(const CloudRoute &route, const QString &action, const std::optional<QString> &token,
                        const FormFields &fields)
{
    const Prepared p = prepare(route, action, token);
    return http_post_form(p.url, fields, p.headers, route.connect_timeout_s, route.read_timeout_s);
}

CloudClient::CloudClient(const Json &server, int connect_timeout, int read_timeout)
    : server_(server.is_object() ? server : Json::object()), connect_timeout_(connect_timeout),
      read_timeout_(read_timeout)
{
    QString url = default_server_url();
    if (server_.contains("url")) {
        const Json &u = server_.at("url");
        // Only an absent url takes the default; one that is present as null or a number is
        // refused.
        if (!u.is_string())
            throw ValidationError(QStringLiteral("آدرس سرور باید یک URL معتبر HTTP/HTTPS باشد"));
        url = to_q(u.get<std::string>());
    }
    // Checked as configured, before base_url_form makes the stored form.
    check_base_url(url);
    base_ = base_url_form(url);
}

CloudClient CloudClient::from_config(const Json &config, int connect_timeout, int read_timeout)
{
    return CloudClient(server_section(config), connect_timeout, read_timeout);
}

Json CloudClient::post(const QString &action, const Json &payload, std::optional<long> expected_status) const
{
    // Read at each request; sent as stored (not trimmed), but a blank one is no token at all.
    const HttpResponse r = cloud_post(CloudRoute::client(base_, connect_timeout_, read_timeout_), action,
                                      json_text(server_, "token"), payload);
    // Must precede the expected_status test, or a 422 with 201 expected would lose the server's
    // message and its CloudRefusal type.
    if (r.status >= 400) {
        QString message;
        if (error_body_message(r, &message))
            throw CloudRefusal(r.status, message, true);
        // The HTTP client's failure is caught only for its text and thrown again as a
        // CloudRefusal, so callers still get the status.
        try {
            r.throw_status_failure();
        } catch (const OperationalError &e) {
            throw CloudRefusal(r.status, e.message(), false);
        }
    }
    // Exact match: with 201 expected, a 200 fails here even if its body says success.
    if (expected_status && r.status != *expected_status)
        throw OperationalError(QStringLiteral("HTTP %1: تأیید نهایی ثبت از سرور دریافت نشد").arg(r.status));

    const Json body = r.json_or_throw();
    // A missing `status` is refused like a wrong one; a body that is not an object gets the
    // fallback text.
    if (!body.is_object() || json_text(body, "status") != QLatin1String("success"))
        throw OperationalError(message_or(body, QStringLiteral("پاسخ نامعتبر سرور")));
    return body;
}

} // namespace movra
