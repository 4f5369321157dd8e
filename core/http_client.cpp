#include "core/http_client.h"

#include "core/errors.h"

#include <QElapsedTimer>
#include <QUrl>
#include <atomic>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace movra {

namespace {

void ensure_curl_global()
{
    // curl_global_init is not thread-safe itself; every worker thread may be the first caller.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Steady-clock reading (ms) at which the program began to quit; 0 while it runs.
std::atomic<qint64> quit_started_ms{0};
QElapsedTimer &process_clock()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock;
}

// What one transfer is allowed and why it was stopped. Both callbacks run inside libcurl's C
// frames, so nothing may throw out of them: a failure is recorded here and the transfer aborted.
struct Transfer {
    QByteArray *body = nullptr;
    bool too_large = false;
    bool out_of_memory = false;
    bool quit = false;
};

size_t collect_body(char *data, size_t size, size_t count, void *user)
{
    auto *transfer = static_cast<Transfer *>(user);
    const size_t n = size * count;
    if (n > size_t(http_max_body_bytes) - size_t(transfer->body->size())) {
        transfer->too_large = true;
        return 0; // anything but n aborts the transfer
    }
    try {
        transfer->body->append(data, static_cast<int>(n));
    } catch (...) {
        transfer->out_of_memory = true;
        return 0;
    }
    return n;
}

// Milliseconds left of the quit's one grace for every request together; -1 while the program runs.
// A grace per request would let a run of fast requests (acknowledgements) go on for ever.
qint64 quit_grace_left_ms()
{
    const qint64 quit_at = quit_started_ms.load();
    if (quit_at == 0)
        return -1;
    return qMax<qint64>(0, quit_at + http_quit_grace_ms - process_clock().elapsed());
}

// Called by libcurl about once a second even while nothing moves.
int watch_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *transfer = static_cast<Transfer *>(user);
    if (quit_grace_left_ms() == 0) {
        transfer->quit = true;
        return 1;
    }
    return 0;
}

[[noreturn]] void throw_quit()
{
    throw OperationalError(QStringLiteral("درخواست به سرور متوقف شد: برنامه در حال بسته شدن است"));
}

struct CurlHandle {
    CURL *handle = curl_easy_init();
    curl_slist *headers = nullptr;
    ~CurlHandle()
    {
        curl_slist_free_all(headers);
        if (handle)
            curl_easy_cleanup(handle);
    }
};

// The URL as it may appear in a message: no user info, no query (neither carries anything the
// program sends, but a stray credential must not be echoed).
QString printable_url(const QString &url)
{
    const QUrl u(url);
    return u.isValid() ? u.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment) : QString();
}

QString transfer_failure(CURLcode code, const char *detail)
{
    const QString reason = QString::fromUtf8(*detail ? detail : curl_easy_strerror(code));
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("اتصال به سرور برقرار نشد: %1").arg(reason);
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("مهلت پاسخ سرور به پایان رسید: %1").arg(reason);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("ارتباط امن با سرور برقرار نشد (گواهی سرور تأیید نشد): %1").arg(reason);
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("ارتباط با سرور پیش از دریافت پاسخ قطع شد: %1").arg(reason);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("آدرس سرور معتبر نیست: %1").arg(reason);
    default:
        return QStringLiteral("خطا در ارتباط با سرور: %1").arg(reason);
    }
}

bool has_header(const HttpHeaders &headers, const char *name)
{
    for (const auto &h : headers)
        if (h.first.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// `payload` is sent from the caller's memory as it is (no copy), so it must outlive the call.
HttpResponse perform_post(const QString &url, const char *payload, size_t payload_size, const char *default_type,
                          const HttpHeaders &headers, int connect_timeout_s, int read_timeout_s)
{
    if (quit_grace_left_ms() == 0)
        throw_quit();
    ensure_curl_global();
    CurlHandle curl;
    if (!curl.handle)
        throw OperationalError(QStringLiteral("خطا در ارتباط با سرور: آمادهسازی درخواست ممکن نشد"));

    for (const auto &h : headers) {
        // A line break in a name or value would smuggle extra headers into the request.
        const QString both = h.first + h.second;
        if (h.first.isEmpty() || both.contains(QLatin1Char('\r')) || both.contains(QLatin1Char('\n'))
            || both.contains(QChar(0)) || h.first.contains(QLatin1Char(':')))
            throw ValidationError(QStringLiteral("مقدار سرآیند «%1» نویسهٔ نامعتبر دارد").arg(h.first.left(64)));
        // "Name;" is curl's way to send a header with an empty value.
        const QByteArray line = h.second.isEmpty() ? h.first.toUtf8() + ';'
                                                   : h.first.toUtf8() + ": " + h.second.toUtf8();
        curl.headers = curl_slist_append(curl.headers, line.constData());
    }
    if (!has_header(headers, "Content-Type"))
        curl.headers = curl_slist_append(curl.headers, default_type);
    // No 100-continue round trip: a server that ignores it would cost a second per large post.
    curl.headers = curl_slist_append(curl.headers, "Expect:");

    char error[CURL_ERROR_SIZE] = {0};
    HttpResponse response;
    response.url = printable_url(url);
    const QByteArray url_bytes = url.toUtf8();
    CURL *h = curl.handle;
    curl_easy_setopt(h, CURLOPT_URL, url_bytes.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A proxy from the environment never stands between the program and a service on this machine.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload_size > 0 ? payload : "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload_size));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
    // Never follow redirects: the token header must not travel to another address.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#if defined(Q_OS_WIN) && defined(CURLSSLOPT_NATIVE_CA)
    // On Windows builds use the system's own trusted roots as well.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(qMax(1, connect_timeout_s)));
    // The read limit bounds the whole request: a server that trickles a byte now and then must
    // not keep it alive past the limit.
    long total_ms = 1000L * qMax(1, read_timeout_s);
    // During a quit the limit is what is left of its grace, so the request ends on time rather
    // than at the next progress call.
    const qint64 grace_left = quit_grace_left_ms();
    if (grace_left >= 0)
        total_ms = long(qBound<qint64>(1, grace_left, total_ms));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms);
    Transfer transfer;
    transfer.body = &response.body;
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // The cap counts the body after decompression, so a small compressed answer cannot inflate
    // past it either.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(h);
    if (transfer.too_large || transfer.out_of_memory) {
        response.body = QByteArray();
        if (transfer.out_of_memory)
            throw OperationalError(QStringLiteral("حافظهٔ کافی برای دریافت پاسخ سرور نبود؛ دریافت آن متوقف شد"));
        throw OperationalError(QStringLiteral("پاسخ سرور بیش از اندازهٔ مجاز (%1 مگابایت) است؛ دریافت آن متوقف شد")
                                   .arg(http_max_body_bytes / (1024 * 1024)));
    }
    if (transfer.quit || (code != CURLE_OK && quit_grace_left_ms() == 0))
        throw_quit();
    if (code == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t connected = 0;
        curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &connected);
        if (connected > 0)
            throw OperationalError(QStringLiteral("مهلت پاسخ سرور به پایان رسید: درخواست در %1 ثانیه کامل نشد")
                                       .arg(qMax(1, read_timeout_s)));
    }
    if (code != CURLE_OK)
        throw OperationalError(transfer_failure(code, error));
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (response.status <= 0)
        throw OperationalError(QStringLiteral("ارتباط با سرور پیش از دریافت پاسخ قطع شد"));
    return response;
}

} // namespace

void interrupt_http_requests()
{
    qint64 expected = 0;
    // Never 0 once set, even on a clock that has just started.
    quit_started_ms.compare_exchange_strong(expected, qMax<qint64>(1, process_clock().elapsed()));
}

void resume_http_requests()
{
    quit_started_ms.store(0);
}

QString HttpResponse::text() const
{
    return QString::fromUtf8(body);
}

std::optional<Json> HttpResponse::json() const
{
    try {
        return parse_json(body);
    } catch (const ValidationError &) {
        return std::nullopt;
    }
}

Json HttpResponse::json_or_throw() const
{
    return parse_json(body, QStringLiteral("پاسخ سرور JSON معتبر نیست (HTTP %1)").arg(status));
}

void HttpResponse::throw_status_failure() const
{
    throw OperationalError(QStringLiteral("سرور درخواست را نپذیرفت: HTTP %1 برای %2").arg(status).arg(url));
}

QByteArray form_encode(const FormFields &fields)
{
    QByteArray out;
    for (const auto &f : fields) {
        if (!out.isEmpty())
            out.append('&');
        out.append(f.first.toUtf8().toPercentEncoding());
        out.append('=');
        out.append(f.second.toUtf8().toPercentEncoding());
    }
    return out;
}

HttpResponse http_post_json(const QString &url, const Json &body, const HttpHeaders &headers, int connect_timeout_s,
                            int read_timeout_s)
{
    const std::string payload = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return perform_post(url, payload.data(), payload.size(), "Content-Type: application/json", headers,
                        connect_timeout_s, read_timeout_s);
}

HttpResponse http_post_json_text(const QString &url, const QByteArray &json_text, const HttpHeaders &headers,
                                 int connect_timeout_s, int read_timeout_s)
{
    return perform_post(url, json_text.constData(), static_cast<size_t>(json_text.size()),
                        "Content-Type: application/json", headers, connect_timeout_s, read_timeout_s);
}

HttpResponse http_post_form(const QString &url, const FormFields &fields, const HttpHeaders &headers,
                            int connect_timeout_s, int read_timeout_s)
{
    const QByteArray payload = form_encode(fields);
    return perform_post(url, payload.constData(), static_cast<size_t>(payload.size()),
                        "Content-Type: application/x-www-form-urlencoded", headers, connect_timeout_s, read_timeout_s);
}

} // namespace movra
