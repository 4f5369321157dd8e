#include "tools/cloud-simulator/cloud_simulator.h"

#include "core/errors.h"

#include <QDateTime>
#include <QUrlQuery>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <httplib.h>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace movra::sim {

namespace {

qint64 now_ms()
{
    return QDateTime::currentMSecsSinceEpoch();
}

Json error_body(const QString &message, const Json &errors = Json())
{
    // `errors` is added only when given, so a plain failure has just a status and a message.
    Json out = {{"status", "error"}, {"message", to_std(message)}};
    if (!errors.is_null())
        out["errors"] = errors;
    return out;
}

// The text of a member that may be sent as a JSON string, a number (JSON body) or a form field.
QString member_text(const Json &body, const char *key)
{
    // Numbers and booleans become their JSON text, so 7 in a JSON body equals "7" from a form. A
    // missing member, null, an array or an object gives an empty string, which the required-field
    // checks treat as absent.
    if (!body.is_object() || !body.contains(key))
        return QString();
    const Json &v = body.at(key);
    if (v.is_string())
        return to_q(v.get<std::string>());
    if (v.is_number() || v.is_boolean())
        return to_q(v.dump());
    return QString();
}

// Plus signs are replaced before percent decoding, so an encoded plus survives: "a+b%2Bc" becomes
// "a b+c". The values are all strings, and a repeated name keeps its last value.
Json decode_form(const QByteArray &raw)
{
    Json out = Json::object();
    // '+' is a space in this encoding; QUrlQuery leaves it alone.
    QByteArray text = raw;
    text.replace('+', ' ');
    const QUrlQuery query(QString::fromUtf8(text));
    for (const auto &item : query.queryItems(QUrl::FullyDecoded))
        out[to_std(item.first)] = to_std(item.second);
    return out;
}

// The member names must match those command_from reads, or a saved state would lose fields on
// loading.
Json command_json(const CloudCommand &c)
{
    return Json{{"id", to_std(c.id)},
                {"action", to_std(c.action)},
                {"payload", c.payload},
                {"lease_token", to_std(c.lease_token)},
                {"lease_expires_ms", c.lease_expires_ms},
                {"acknowledged", c.acknowledged},
                {"execution_status", to_std(c.execution_status)},
                {"result", c.result}};
}

// The reverse of command_json. Absent members fall back to defaults: no lease, not acknowledged,
// null payload and result.
CloudCommand command_from(const Json &j)
{
    CloudCommand c;
    c.id = json_text(j, "id");
    c.action = json_text(j, "action");
    c.payload = j.value("payload", Json());
    c.lease_token = json_text(j, "lease_token");
    c.lease_expires_ms = j.value("lease_expires_ms", qint64(0));
    c.acknowledged = j.value("acknowledged", false);
    c.execution_status = json_text(j, "execution_status");
    c.result = j.value("result", Json());
    return c;
}

Json as_json(const Json &v)
{
    return v;
}
Json as_json(const QString &v)
{
    return to_std(v);
}
Json as_json(const QList<Json> &v)
{
    Json arr = Json::array();
    for (const auto &item : v)
        arr.push_back(item);
    return arr;
}

template <typename T> Json map_json(const QMap<QString, T> &map)
{
    Json out = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        out[to_std(it.key())] = as_json(it.value());
    return out;
}

struct Answer {
    int status = 200;
    Json body;
};

// cpp-httplib compresses a bare "application/json" answer for every client that accepts it,
// which costs about a millisecond for a few bytes; with the charset named it sends them as they are.
const char *const answer_type = "application/json; charset=utf-8";

} // namespace

// ---- the quick pass over attendance uploads

namespace {

// Printable ASCII other than the quote and the backslash: taken as is inside a JSON string.
struct PlainBytes {
    // Indexed by the unsigned byte. DEL (0x7F) counts as plain too, since JSON forbids unescaped
    // only the control characters below 0x20. Bytes from 0x80 up stay false and go to the UTF-8
    // checks.
    bool plain[256] = {};
    constexpr PlainBytes()
    {
        for (int c = 0x20; c < 0x80; ++c)
            plain[c] = c != '"' && c != '\\';
    }
};
constexpr PlainBytes plain_bytes;

// Walks JSON text once without building a document. `valid` is exactly what parse_json accepts
// (the same grammar, UTF-8 rules, surrogate pairs, number overflow and byte-order marks), so an
// upload it passes is one the lazy parse later reads. `plain` marks the shape every client sends,
// for which the answer can be given from the walk alone; anything else takes the full parse.
class UploadWalk {
public:
    bool valid = false;
    bool plain = true;   // an object with one "data" member, an object of arrays, keys unescaped and unrepeated
    long long count = 0; // elements of those arrays

    UploadWalk(const char *begin, const char *end)
        : p_(reinterpret_cast<const unsigned char *>(begin)), end_(reinterpret_cast<const unsigned char *>(end))
    {
        // The walk may set `plain` to false but cannot tell by itself whether "data" was present.
        // An empty object, for example, is valid JSON but not plain.
        valid = walk();
        plain = plain && valid && seen_data_;
    }

private:
    // The first four describe a value about to be read, the last three an open container. They
    // follow the one path of interest: the document, its "data" object, the groups in it and their
    // arrays. Everything else is `other` and is checked for syntax alone.
    enum Role : unsigned char { other, top, data_value, group_value, top_object, data_object, group_array };
    // One open object or array. `first` holds until its first element or member begins, and tells
    // whether a comma is due before the next one.
    struct Frame {
        bool object;
        Role role;
        bool first;
    };

    const unsigned char *p_;
    const unsigned char *end_;
    // Open containers are kept here instead of in recursive calls, so deep nesting in an upload
    // does not use up the thread's stack.
    std::vector<Frame> stack_;
    bool seen_data_ = false;
    // Group keys seen so far, as views into the uploaded text, which must therefore outlive the
    // walk. A repeated key would make the count differ from the parsed document, where one key
    // holds one value.
    std::unordered_set<std::string_view> codes_;

    bool more() const { return p_ < end_; }

    void skip_space()
    {
        // The comparison with a space comes first because one test then dismisses nearly every
        // byte that is not white space.
        while (p_ < end_ && *p_ <= ' ' && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    bool skip_bom()
    {
        if (end_ - p_ >= 3 && p_[0] == 0xEF && p_[1] == 0xBB && p_[2] == 0xBF) {
            p_ += 3;
            return true;
        }
        return false;
    }

    static int hex(unsigned char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; -1 when malformed.
    int code_unit()
    {
        if (end_ - p_ < 4)
            return -1;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(p_[i]);
            if (h < 0)
                return -1;
            // The digits are taken from the highest down: "0041" gives 0, 0, 4 and then 4 * 16 + 1
            // = 65.
            v = v * 16 + h;
        }
        p_ += 4;
        return v;
    }

    // The first byte from q on that is not plain ASCII (or the end). Local pointers throughout
    // the hot paths: a byte read could alias the member, which would force a store per step.
    const unsigned char *skip_plain(const unsigned char *q) const
    {
        const unsigned char *const end = end_;
#if defined(__SSE2__) && defined(__GNUC__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        // A load reads 16 bytes, so the loop runs only while that many remain; the byte loop below
        // handles the tail without reading past the end.
        while (end - q >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
            // A signed comparison catches control characters and bytes from 0x80 up at once.
            const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                                 _mm_cmplt_epi8(v, space));
            // Bit i of the mask stands for byte i, so the lowest set bit marks the first special
            // byte. With a quote at byte 5 and a backslash at byte 9 the mask is 0x220, and ctz
            // gives 5.
            const int mask = _mm_movemask_epi8(special);
            if (mask != 0)
                return q + __builtin_ctz(static_cast<unsigned>(mask));
            q += 16;
        }
#endif
        while (q < end && plain_bytes.plain[*q])
            ++q;
        return q;
    }

    // p_ on the opening quote; the raw text between the quotes goes to `text`.
    bool string(std::string_view *text, bool *escaped)
    {
        // The view handed back is raw: escapes in it are checked but not decoded, and `escaped`
        // warns the caller that the text may not be compared as it stands. p_ moves past the
        // closing quote on success.
        const unsigned char *const end = end_;
        const unsigned char *q = p_ + 1;
        const unsigned char *const start = q;
        *escaped = false;
        for (;;) {
            q = skip_plain(q);
            if (q >= end)
                return false;
            const unsigned char c = *q;
            if (c == '"') {
                *text = std::string_view(reinterpret_cast<const char *>(start), size_t(q - start));
                p_ = q + 1;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                *escaped = true;
                // escape() works on the member, so the local position is stored before the call
                // and read back after it.
                p_ = q;
                if (!escape())
                    return false;
                q = p_;
                continue;
            }
            // UTF-8 as RFC 3629 allows it: no overlong forms, surrogates or values past U+10FFFF.
            // Two-byte letters (Persian, Arabic) come in runs, so they get a loop of their own.
            if (c >= 0xC2 && c <= 0xDF) {
                // A letter such as U+067E is D9 BE: the lead is in range, and BE has the top bits
                // 10 of a continuation byte. The length test comes first, so a lead byte at the
                // very end of the text is refused without reading beyond it.
                do {
                    if (end - q < 2 || (q[1] & 0xC0) != 0x80)
                        return false;
                    q += 2;
                } while (q < end && *q >= 0xC2 && *q <= 0xDF);
                continue;
            }
            const unsigned char *next = utf8_sequence(q);
            if (!next)
                return false;
            q = next;
        }
    }

    // p_ on a backslash; moves past the escape, false when it is malformed.
    bool escape()
    {
        ++p_;
        if (p_ >= end_)
            return false;
        const unsigned char e = *p_++;
        if (e == 'u') {
            const int unit = code_unit();
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                    return false;
                p_ += 2;
                const int low = code_unit();
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
            }
            return true;
        }
        return e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't';
    }

    // A sequence of three or four bytes at q (its lead byte is past 0xDF, or not a lead byte at
    // all); the byte after it, or null when it is not UTF-8.
    const unsigned char *utf8_sequence(const unsigned char *q) const
    {
        const unsigned char c = *q;
        int n;
        unsigned char low = 0x80, high = 0xBF;
        // `n` is the number of bytes after the lead. Only the second byte has a narrowed range: E0
        // needs A0 and F0 needs 90 to exclude overlong forms, ED stops at 9F before the
        // surrogates, and F4 stops at 8F, at U+10FFFF.
        if (c == 0xE0) {
            n = 2;
            low = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            n = 2;
        } else if (c == 0xED) {
            n = 2;
            high = 0x9F;
        } else if (c == 0xF0) {
            n = 3;
            low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            n = 3;
        } else if (c == 0xF4) {
            n = 3;
            high = 0x8F;
        } else {
            return nullptr;
        }
        // The sequence takes n + 1 bytes, so with n = 2 at least three must remain. This is tested
        // before q[1] is read.
        if (end_ - q <= n || q[1] < low || q[1] > high)
            return nullptr;
        for (int i = 2; i <= n; ++i)
            if (q[i] < 0x80 || q[i] > 0xBF)
                return nullptr;
        return q + n + 1;
    }

    // The parser refuses a number too large for a double, and takes everything else.
    bool number()
    {
        const unsigned char *const end = end_;
        const unsigned char *const start = p_;
        const unsigned char *q = p_;
        // Moves past a run of digits and tells whether there was at least one, which JSON demands
        // after a point and in an exponent.
        const auto digits = [&q, end] {
            const unsigned char *first = q;
            while (q < end && *q >= '0' && *q <= '9')
                ++q;
            return q > first;
        };
        if (*q == '-')
            ++q;
        if (q >= end)
            return false;
        // A leading zero stands alone. Of "012" only the 0 is consumed, and the caller then fails
        // on the 1, where it expects a comma or a closing bracket.
        if (*q == '0')
            ++q;
        else if (!digits())
            return false;
        bool plain_integer = true;
        if (q < end && *q == '.') {
            ++q;
            if (!digits())
                return false;
            plain_integer = false;
        }
        if (q < end && (*q == 'e' || *q == 'E')) {
            ++q;
            if (q < end && (*q == '+' || *q == '-'))
                ++q;
            if (!digits())
                return false;
            plain_integer = false;
        }
        p_ = q;
        // Fewer than 300 characters means a value below 1e300, while a double reaches about
        // 1.8e308. The usual integers thus skip the conversion.
        if (plain_integer && q - start < 300)
            return true; // far below the largest double
        double value = 0;
        // The converted value is not used, only the error code. from_chars reports the same code
        // for overflow and underflow, so too_large has to tell them apart.
        const auto r = std::from_chars(reinterpret_cast<const char *>(start), reinterpret_cast<const char *>(q), value);
        if (r.ec != std::errc::result_out_of_range)
            return true;
        return !too_large(start, q); // an underflow reads as zero, which the parser takes
    }

    // Whether an out-of-range number is large (not tiny): the place of its first significant digit.
    static bool too_large(const unsigned char *b, const unsigned char *e)
    {
        // The number's size is judged by its leading digit alone. "0.001e400" has place -2, and -2
        // + 400 = 398 is above zero, so it is large. "1e-400" has place 1, and 1 - 400 = -399
        // makes it tiny.
        if (*b == '-')
            ++b;
        long long place = 0; // digits before the point, or minus the zeros after it
        bool significant = false;
        const unsigned char *q = b;
        for (; q < e && *q >= '0' && *q <= '9'; ++q) {
            if (*q != '0')
                significant = true;
            if (significant)
                ++place;
        }
        if (q < e && *q == '.') {
            for (++q; q < e && *q >= '0' && *q <= '9'; ++q) {
                if (significant)
                    continue;
                if (*q != '0')
                    significant = true;
                else
                    --place;
            }
        }
        long long exponent = 0;
        if (q < e && (*q == 'e' || *q == 'E')) {
            ++q;
            const bool negative = *q == '-';
            if (*q == '+' || *q == '-')
                ++q;
            // The exponent is capped at 1000000000, so a long run of digits cannot overflow the
            // sum, and the cap is still far beyond a double's range.
            for (; q < e; ++q)
                exponent = std::min(exponent * 10 + (*q - '0'), 1000000000LL);
            if (negative)
                exponent = -exponent;
        }
        return significant && place + exponent > 0;
    }

    bool literal(const char *word, size_t n)
    {
        // Compares just the word itself. In "trueX" the X is left for the caller, which refuses it
        // because a comma or a closing bracket is due.
        if (size_t(end_ - p_) < n || std::memcmp(p_, word, n) != 0)
            return false;
        p_ += n;
        return true;
    }

    // A string, number or literal at p_.
    bool scalar()
    {
        // The first byte decides the kind, so the caller must have checked that one is left. A
        // closing bracket after a comma, as in "[1,]", ends up here and is refused.
        const unsigned char c = *p_;
        std::string_view ignored;
        bool escaped;
        if (c == '"')
            return string(&ignored, &escaped);
        if (c == '-' || (c >= '0' && c <= '9'))
            return number();
        if (c == 't')
            return literal("true", 4);
        if (c == 'f')
            return literal("false", 5);
        if (c == 'n')
            return literal("null", 4);
        return false;
    }

    // An object whose keys need no attention (a record), from p_ on its brace: 1 when it closed,
    // 0 when a member's value is an object or array (p_ on it, the object's frame pushed), -1
    // when the text is not JSON. Records hold scalars only, so most objects end here.
    int flat_object()
    {
        ++p_;
        skip_space();
        if (!more())
            return -1;
        if (*p_ == '}') {
            ++p_;
            return 1;
        }
        for (;;) {
            std::string_view key;
            bool escaped;
            if (*p_ != '"' || !string(&key, &escaped))
                return -1;
            skip_space();
            if (!more() || *p_ != ':')
                return -1;
            ++p_;
            skip_space();
            if (!more())
                return -1;
            if (*p_ == '{' || *p_ == '[') {
                if (stack_.size() >= std::size_t(json_max_depth))
                    return -1; // the parser's nesting limit
                // `first` is false because this member's key and colon are already consumed: after
                // the nested value the walk must find a comma or the closing brace. The caller
                // sets expect_value, so the nested value is read next.
                stack_.push_back(Frame{true, other, false});
                return 0;
            }
            if (!scalar())
                return -1;
            skip_space();
            if (!more())
                return -1;
            if (*p_ == '}') {
                ++p_;
                return 1;
            }
            if (*p_ != ',')
                return -1;
            ++p_;
            skip_space();
            if (!more())
                return -1;
        }
    }

    bool walk()
    {
        skip_bom(); // the one parse_json removes
        if (more() && *p_ == 0xEF && !skip_bom())
            return false; // the parser skips one more, and only a whole one
        // The loop alternates between two states. With expect_value set, the next token must be a
        // value, whose place `role` describes; otherwise it must be a comma, a closing bracket or
        // the end of the document.
        bool expect_value = true;
        Role role = top;
        for (;;) {
            skip_space();
            if (expect_value) {
                if (!more())
                    return false;
                const unsigned char c = *p_;
                expect_value = false;
                if (c == '{' && role == other) {
                    const int flat = flat_object();
                    if (flat < 0)
                        return false;
                    // Zero means p_ stands on a nested container, so a value is due; `role` is
                    // still `other`, as it should be inside a record. One means that the object is
                    // finished.
                    expect_value = flat == 0;
                    continue;
                }
                if (c == '{' || c == '[') {
                    const bool object = c == '{';
                    // Maps the value's place to the container's role. In {"data":{"101":[{},{}]}}
                    // the roles are top_object, data_object and group_array, and the count ends at
                    // 2. The wrong kind of container clears `plain`, but the walk goes on, since
                    // `valid` still has to be settled.
                    Role inner = other;
                    if (role == top)
                        inner = object ? top_object : other;
                    else if (role == data_value)
                        inner = object ? data_object : other;
                    else if (role == group_value)
                        inner = object ? other : group_array;
                    if (role != other && inner == other)
                        plain = false;
                    if (stack_.size() >= std::size_t(json_max_depth))
                        return false; // the parser's nesting limit
                    stack_.push_back(Frame{object, inner, true});
                    ++p_;
                    continue;
                }
                // A scalar stands where the document, "data" or a group should be a container.
                // Members beside "data" have the role `other` and may be scalars.
                if (role != other)
                    plain = false;
                if (!scalar())
                    return false;
                continue;
            }
            if (stack_.empty())
                return !more(); // nothing may follow the document, not even a NUL
            if (!more())
                return false;
            Frame &f = stack_.back();
            const unsigned char c = *p_;
            // Reached for an empty container or after a complete element. A closing bracket
            // straight after a comma does not come here, because the comma is followed by a demand
            // for a value or a key.
            if (c == (f.object ? '}' : ']')) {
                ++p_;
                stack_.pop_back();
                continue;
            }
            if (f.first) {
                f.first = false;
            } else {
                if (c != ',')
                    return false;
                ++p_;
                skip_space();
                if (!more())
                    return false;
            }
            // Reset for each element, so that a role set for one member does not carry over to its
            // neighbour. The key checks below set it again where it matters.
            role = other;
            expect_value = true;
            // Elements are counted as they begin and whatever their kind, as spread() does on the
            // parsed document. A malformed element makes the walk fail, and the count is then
            // dropped.
            if (!f.object) {
                if (f.role == group_array)
                    ++count;
                continue;
            }
            std::string_view key;
            bool escaped = false;
            if (*p_ != '"' || !string(&key, &escaped))
                return false;
            skip_space();
            if (!more() || *p_ != ':')
                return false;
            ++p_;
            if (f.role == top_object) {
                if (escaped)
                    plain = false; // it might spell "data"
                if (key == "data") {
                    if (seen_data_)
                        plain = false;
                    seen_data_ = true;
                    role = data_value;
                }
            } else if (f.role == data_object) {
                if (escaped || !codes_.insert(key).second)
                    plain = false;
                role = group_value;
            }
        }
    }
};

} // namespace

// The count is reported as 0 unless the text is plain, because for other shapes it may not match
// what a full parse finds.
UploadScan scan_upload(const QByteArray &text)
{
    const UploadWalk walk(text.constData(), text.constData() + text.size());
    return UploadScan{walk.valid, walk.plain, walk.plain ? walk.count : 0};
}

struct CloudSimulator::Impl {
    mutable std::mutex mutex;
    QString token;
    // How long a claimed command is withheld from further claims: one minute unless changed.
    qint64 lease_ms = 60000;
    // Replies queued for an action, served from the front before the simulated behaviour or even
    // the token check.
    QMap<QString, QList<ScriptedReply>> scripts;
    // An attendance upload's body is parsed only when someone reads it (a whole log is megabytes,
    // and the parse would cost far more than the upload itself).
    struct Logged {
        // While body_pending is true the request's body is null and raw_body is the only source;
        // read_locked ends that state.
        CloudRequest request;
        bool body_pending = false;
    };
    QList<Logged> log;
    // Attendance uploads answered from the quick pass, not yet spread into `attendance` and
    // `buffered`; settled in arrival order before either is read.
    struct PendingUpload {
        QByteArray raw;
        bool buffered = false;
    };
    QList<PendingUpload> pending_uploads;

    // Keyed by each record's own serial number, not by the group key it arrived under. Uploads
    // through sendAtt go here and those through sendBufferedAtt into the next map.
    QMap<QString, QList<Json>> attendance;
    QMap<QString, QList<Json>> buffered;
    // Time texts handed to particular terminals. Without an entry default_time is used, and if
    // that is empty too, the clock of this machine.
    QMap<QString, QString> times;
    QString default_time;
    // The user list a terminal is offered. What a terminal sends is stored apart in
    // received_users, so an upload does not change the offer.
    QMap<QString, Json> cloud_users;
    QMap<QString, Json> received_users;
    Json shifts = Json::array();
    QList<Json> registered;
    QMap<QString, QList<CloudCommand>> commands;
    int next_command = 1;
    bool numeric_command_ids = false;
    QMap<QString, Json> information;
    QString state_file;
    // Runs on the thread serving the request, without the mutex, so it may call the simulator's
    // own methods.
    std::function<void(const CloudRequest &)> hook;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> stopping{false};
    int port = 0;

    // Unparseable text becomes null instead of an exception. handle then answers 400, because null
    // is not an object.
    static Json parsed_body(const QByteArray &raw)
    {
        try {
            return parse_json(raw);
        } catch (const Failure &) {
            return Json();
        }
    }

    // Parses at most once and keeps the result in the log. The reference points into that log, so
    // callers copy from it before they release the mutex.
    const CloudRequest &read_locked(Logged &entry)
    {
        if (entry.body_pending) {
            entry.request.body = parsed_body(entry.request.raw_body);
            entry.body_pending = false;
        }
        return entry.request;
    }

    // Must run before `attendance` or `buffered` is read, written to or saved. The walk has
    // already approved these texts, so the replies sent earlier remain true when the records are
    // filed.
    void settle_locked()
    {
        for (const PendingUpload &upload : pending_uploads) {
            const Json body = parsed_body(upload.raw);
            if (body.is_object() && body.contains("data") && body.at("data").is_object())
                spread(body.at("data"), upload.buffered ? buffered : attendance);
        }
        pending_uploads.clear();
    }

    // The records of an accepted upload's `data`, kept under their serial numbers.
    static int spread(const Json &data, QMap<QString, QList<Json>> &into)
    {
        // Groups are merged: records with the same serial number under "101" and "102" end up in
        // one list, in document order. A record without a serial number goes under the empty key,
        // and the returned count includes it.
        int count = 0;
        for (const auto &[code, records] : data.items()) {
            (void)code;
            for (const auto &r : records) {
                into[member_text(r, "serial_number")].append(r);
                ++count;
            }
        }
        return count;
    }

    Json state_locked()
    {
        // Without this a snapshot would lack the uploads answered from the quick pass. The token,
        // lease time, scripts and request log are not part of the state.
        settle_locked();
        Json cmds = Json::object();
        for (auto it = commands.begin(); it != commands.end(); ++it) {
            Json arr = Json::array();
            for (const auto &c : it.value())
                arr.push_back(command_json(c));
            cmds[to_std(it.key())] = arr;
        }
        Json reg = Json::array();
        for (const auto &p : registered)
            reg.push_back(p);
        return Json{{"attendance", map_json(attendance)},
                    {"buffered_attendance", map_json(buffered)},
                    {"times", map_json(times)},
                    {"default_time", to_std(default_time)},
                    {"cloud_users", map_json(cloud_users)},
                    {"received_users", map_json(received_users)},
                    {"shifts", shifts},
                    {"registered", reg},
                    {"commands", cmds},
                    {"next_command", next_command},
                    {"information", map_json(information)}};
    }

    void persist_locked()
    {
        if (state_file.isEmpty())
            return;
        try {
            // The whole state is rewritten on each call, with the mutex held, so the file matches
            // one moment and two writers cannot overlap.
            write_file_whole(state_file, config_form(state_locked()));
        } catch (const Failure &) {
            // The simulator keeps serving; a state file it cannot write only loses persistence.
        }
    }

    bool registered_locked(const QString &code) const
    {
        // The code is compared as text, so a person stored with the number 12 is found by "12".
        for (const auto &p : registered)
            if (member_text(p, "personnel_code") == code)
                return true;
        return false;
    }

    static Answer missing(const char *field)
    {
        return {422, error_body(QStringLiteral("اطلاعات ارسالی معتبر نیست"),
                                Json{{field, Json::array({std::string("The ") + field + " field is required."})}})};
    }

    static Answer ok(Json members = Json::object())
    {
        // The members are merged after the status, so a member named "status" would replace it.
        Json out = {{"status", "success"}};
        for (auto it = members.begin(); it != members.end(); ++it)
            out[it.key()] = it.value();
        return {200, out};
    }

    Answer store_attendance(const Json &body, QMap<QString, QList<Json>> &into)
    {
        if (!body.contains("data") || !body.at("data").is_object())
            return missing("data");
        // All groups are checked before anything is stored, so an upload with one bad group leaves
        // no records behind.
        for (const auto &[code, records] : body.at("data").items()) {
            if (!records.is_array())
                return {422, error_body(QStringLiteral("اطلاعات ارسالی معتبر نیست"),
                                        Json{{"data." + code, "must be an array"}})};
        }
        settle_locked(); // earlier uploads first, so every serial's records stay in arrival order
        const int count = spread(body.at("data"), into);
        return ok(Json{{"message", "received"}, {"count", count}});
    }

    Answer behave(const QString &action, const Json &body)
    {
        const QString serial = member_text(body, "serial");
        if (action == QLatin1String("sendAtt"))
            return store_attendance(body, attendance);
        if (action == QLatin1String("sendBufferedAtt"))
            return store_attendance(body, buffered);
        if (action == QLatin1String("getTime")) {
            if (serial.isEmpty())
                return missing("serial");
            QString t = times.value(serial, default_time);
            if (t.isEmpty())
                t = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            return ok(Json{{"time", to_std(t)}});
        }
        if (action == QLatin1String("getUsers")) {
            if (serial.isEmpty())
                return missing("serial");
            Json users = cloud_users.value(serial, Json());
            if (users.is_null()) {
                // Without a list of its own a terminal is offered the whole register.
                users = Json::array();
                for (const auto &p : registered)
                    users.push_back(Json{
                        {"user_id", to_std(member_text(p, "personnel_code"))},
                        {"name", to_std((member_text(p, "first_name") + QLatin1Char(' ') + member_text(p, "last_name"))
                                            .trimmed())}});
            }
            return ok(Json{{"users", users}, {"shifts", shifts}});
        }
        if (action == QLatin1String("sendUsers")) {
            if (serial.isEmpty())
                return missing("serial");
            if (!body.contains("users") || !body.at("users").is_array())
                return missing("users");
            received_users[serial] = body.at("users");
            return ok(Json{{"message", "users stored"}});
        }
        if (action == QLatin1String("checkPerson")) {
            const QString code = member_text(body, "personnel_code");
            if (code.isEmpty())
                return missing("personnel_code");
            return ok(Json{{"exists", registered_locked(code)}});
        }
        if (action == QLatin1String("importPerson")) {
            Json errors = Json::object();
            for (const char *f : {"first_name", "last_name", "personnel_code", "serial"})
                if (member_text(body, f).isEmpty())
                    errors[f] = Json::array({std::string("The ") + f + " field is required."});
            if (member_text(body, "password") != member_text(body, "password_confirmation"))
                errors["password"] = Json::array({"The password confirmation does not match."});
            if (!errors.empty())
                return {422, error_body(QStringLiteral("اطلاعات ارسالی معتبر نیست"), errors)};
            const QString code = member_text(body, "personnel_code");
            if (registered_locked(code))
                return ok(Json{{"already_exists", true}});
            Json person = body;
            person.erase("password");
            person.erase("password_confirmation");
            registered.append(person);
            return ok(Json{{"already_exists", false}, {"message", "person registered"}});
        }
        if (action == QLatin1String("claimCommands")) {
            if (serial.isEmpty())
                return missing("serial");
            Json out = Json::array();
            const qint64 now = now_ms();
            for (auto &c : commands[serial]) {
                if (c.acknowledged || (c.lease_expires_ms != 0 && c.lease_expires_ms > now))
                    continue;
                c.lease_token = QUuid::createUuid().toString(QUuid::WithoutBraces);
                c.lease_expires_ms = now + lease_ms;
                bool numeric = false;
                const qlonglong number = c.id.toLongLong(&numeric);
                const Json id = numeric_command_ids && numeric ? Json(number) : Json(to_std(c.id));
                Json item = {{"id", id}, {"action", to_std(c.action)}, {"lease_token", to_std(c.lease_token)}};
                if (!c.payload.is_null())
                    item["payload"] = c.payload;
                out.push_back(item);
            }
            return ok(Json{{"commands", out}});
        }
        if (action == QLatin1String("ackCommand")) {
            Json errors = Json::object();
            for (const char *f : {"serial", "command_id", "lease_token", "execution_status"})
                if (member_text(body, f).isEmpty())
                    errors[f] = Json::array({std::string("The ") + f + " field is required."});
            const QString status = member_text(body, "execution_status");
            if (!status.isEmpty() && status != QLatin1String("succeeded") && status != QLatin1String("failed")
                && status != QLatin1String("uncertain"))
                errors["execution_status"] = Json::array({"The selected execution status is invalid."});
            if (!errors.empty())
                return {422, error_body(QStringLiteral("اطلاعات ارسالی معتبر نیست"), errors)};
            const QString id = member_text(body, "command_id");
            for (auto &c : commands[serial]) {
                if (c.id != id)
                    continue;
                if (c.lease_token != member_text(body, "lease_token"))
                    return {409, error_body(QStringLiteral("مهلت اجاره دستور به پایان رسیده است"))};
                if (!c.acknowledged) {
                    c.acknowledged = true;
                    c.execution_status = status;
                    c.result = body.value("result", Json());
                }
                return ok(Json{{"message", "acknowledged"}});
            }
            return {404, error_body(QStringLiteral("دستور پیدا نشد"))};
        }
        if (action == QLatin1String("sendInformation")) {
            if (serial.isEmpty())
                return missing("serial");
            if (!body.contains("information") || !body.at("information").is_object())
                return missing("information");
            information[serial] = body.at("information");
            return ok(Json{{"message", "information stored"}});
        }
        return {404, error_body(QStringLiteral("عملیات ناشناخته: %1").arg(action))};
    }

    void sleep_ms(int ms) const
    {
        // Small steps so that stop() never waits for a long scripted delay.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    void handle(const httplib::Request &req, httplib::Response &res)
    {
        CloudRequest logged;
        logged.action = QString::fromStdString(req.matches[1]);
        for (const auto &h : req.headers)
            logged.headers.insert(QString::fromStdString(h.first).toLower(), QString::fromStdString(h.second));
        logged.content_type = QString::fromStdString(req.get_header_value("Content-Type"));
        logged.raw_body = QByteArray::fromStdString(req.body);
        const bool form = logged.content_type.startsWith(QLatin1String("application/x-www-form-urlencoded"));
        const bool attendance_upload = logged.action == QLatin1String("sendAtt")
                                       || logged.action == QLatin1String("sendBufferedAtt");

        std::function<void(const CloudRequest &)> hook_copy;
        bool lazy = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hook_copy = hook;
            // A hook or a state file needs the document at once.
            lazy = attendance_upload && !form && !hook && state_file.isEmpty();
        }
        if (form)
            logged.body = decode_form(logged.raw_body);
        else if (!lazy)
            logged.body = parsed_body(logged.raw_body);
        if (hook_copy)
            hook_copy(logged);

        std::optional<ScriptedReply> scripted;
        Answer answer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            logged.authorised = req.has_header("token") && logged.headers.value(QStringLiteral("token")) == token;
            log.append(Logged{logged, lazy});
            auto it = scripts.find(logged.action);
            if (it != scripts.end() && !it->isEmpty()) {
                ScriptedReply &front = it->first();
                scripted = front;
                if (front.times > 0 && --front.times == 0)
                    it->removeFirst();
            } else if (!logged.authorised) {
                answer = {401, error_body(QStringLiteral("توکن نامعتبر است"))};
            } else {
                std::optional<Answer> quick;
                if (lazy) {
                    const UploadScan scan = scan_upload(logged.raw_body);
                    if (scan.plain) {
                        pending_uploads.append(
                            PendingUpload{logged.raw_body, logged.action != QLatin1String("sendAtt")});
                        quick = ok(Json{{"message", "received"}, {"count", scan.count}});
                    } else {
                        // Any other shape gets the full parse and the simulated behaviour's own answer.
                        logged.body = read_locked(log.last()).body;
                    }
                }
                if (quick)
                    answer = *quick;
                else if (!logged.body.is_object())
                    answer = {400, error_body(QStringLiteral("بدنه درخواست معتبر نیست"))};
                else {
                    answer = behave(logged.action, logged.body);
                    if (answer.status == 200)
                        persist_locked();
                }
            }
        }

        if (scripted) {
            if (scripted->delay_ms > 0)
                sleep_ms(scripted->delay_ms);
            if (scripted->drop) {
                // Promise a body and close the connection without it: the client sees the
                // transfer cut off and gets no usable answer.
                res.status = 200;
                res.set_content_provider(1024, "application/json",
                                         [](size_t, size_t, httplib::DataSink &) { return false; });
                return;
            }
            res.status = scripted->status;
            res.set_content(scripted->body.toStdString(), scripted->content_type.toStdString());
            return;
        }
        res.status = answer.status;
        res.set_content(answer.body.dump(), answer_type);
    }
};

CloudSimulator::CloudSimulator(const QString &token) : d(std::make_unique<Impl>())
{
    d->token = token;
}

CloudSimulator::~CloudSimulator()
{
    stop();
}

void CloudSimulator::start(quint16 port, const QString &host)
{
    if (d->server)
        return;
    d->stopping = false;
    d->server = std::make_unique<httplib::Server>();
    d->server->Post(R"(/api/v2/devices/([A-Za-z0-9_]+))",
                    [this](const httplib::Request &req, httplib::Response &res) { d->handle(req, res); });
    // The answer's head and body go out in two writes; without this the body waits for the
    // client's acknowledgement of the head.
    d->server->set_tcp_nodelay(true);
    // A plain blocking accept() is not reliably woken when stop() closes the listening
    // socket; polling with a short idle interval lets the accept loop notice the stop.
    d->server->set_idle_interval(0, 100000);
    d->server->set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        res.status = 500;
        res.set_content(error_body(QStringLiteral("خطای داخلی شبیهساز")).dump(), answer_type);
    });
    const std::string h = host.toStdString();
    int bound = port == 0 ? d->server->bind_to_any_port(h) : (d->server->bind_to_port(h, port) ? port : -1);
    if (bound <= 0) {
        d->server.reset();
        throw OperationalError(QStringLiteral("شبیهساز سرور نتوانست درگاه %1 را روی %2 باز کند").arg(port).arg(host));
    }
    d->port = bound;
    httplib::Server *server = d->server.get();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    d->thread = std::thread([server, ended] {
        server->listen_after_bind();
        *ended = true;
    });
    // stop() only takes effect once the accept loop runs, so start() returns when it does.
    while (!server->is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CloudSimulator::stop()
{
    if (!d->server)
        return;
    // Set first, so handlers in a scripted delay return soon; otherwise the join would wait for
    // them. The server is released only after the join, because the thread uses it through a raw
    // pointer. Logs and records survive a stop.
    d->stopping = true;
    d->server->stop();
    if (d->thread.joinable())
        d->thread.join();
    d->server.reset();
    d->port = 0;
}

bool CloudSimulator::running() const
{
    return d->server && d->server->is_running();
}
quint16 CloudSimulator::port() const
{
    return static_cast<quint16>(d->port);
}
QString CloudSimulator::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(d->port);
}

void CloudSimulator::set_token(const QString &token)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->token = token;
}

QString CloudSimulator::token() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->token;
}

void CloudSimulator::set_lease_ms(qint64 ms)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->lease_ms = ms;
}

void CloudSimulator::set_request_hook(std::function<void(const CloudRequest &)> hook)
{
    // Applies to requests that take the lock from now on; one that has already copied the old hook
    // still calls it.
    std::lock_guard<std::mutex> lock(d->mutex);
    d->hook = std::move(hook);
}

void CloudSimulator::script(const QString &action, const ScriptedReply &reply)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // A count of 0 is ignored, since handle removes an entry when its count falls to 0 and one
    // that began there would stay at the front for good.
    if (reply.times != 0)
        d->scripts[action].append(reply);
}

void CloudSimulator::clear_scripts()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->scripts.clear();
}

QList<CloudRequest> CloudSimulator::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    QList<CloudRequest> out;
    // Uploads not yet parsed are parsed here, under the lock, so the first call after large
    // uploads may take a while and later calls reuse the result.
    for (auto &entry : d->log)
        out.append(d->read_locked(entry));
    return out;
}

QList<CloudRequest> CloudSimulator::requests(const QString &action) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    QList<CloudRequest> out;
    for (auto &entry : d->log)
        if (entry.request.action == action)
            out.append(d->read_locked(entry));
    return out;
}

int CloudSimulator::request_count(const QString &action) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // An empty action counts the whole log. No body is parsed, which makes this cheaper than
    // asking for the requests themselves.
    if (action.isEmpty())
        return d->log.size();
    int n = 0;
    for (const auto &entry : d->log)
        n += entry.request.action == action;
    return n;
}

void CloudSimulator::clear_requests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Uploads waiting to be filed keep their own text in pending_uploads, so clearing the log
    // loses no attendance records.
    d->log.clear();
}

QList<Json> CloudSimulator::attendance(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Files both kinds of waiting uploads, so the order of calls to this and to
    // buffered_attendance does not matter.
    d->settle_locked();
    return d->attendance.value(serial);
}

QList<Json> CloudSimulator::buffered_attendance(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->settle_locked();
    return d->buffered.value(serial);
}

void CloudSimulator::set_time(const QString &serial, const QString &time_text)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Like the other setters, this does not write the state file; the value goes out with the next
    // change that is saved.
    d->times[serial] = time_text;
}

void CloudSimulator::set_default_time(const QString &time_text)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->default_time = time_text;
}

void CloudSimulator::set_cloud_users(const QString &serial, const Json &users)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Null takes the list away again, and the terminal is then offered the whole register. An
    // empty array offers nobody.
    d->cloud_users[serial] = users;
}

Json CloudSimulator::cloud_users(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->cloud_users.value(serial, Json());
}

Json CloudSimulator::received_users(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->received_users.value(serial, Json());
}

void CloudSimulator::set_shifts(const Json &shifts)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->shifts = shifts;
}

Json CloudSimulator::shifts() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->shifts;
}

void CloudSimulator::add_registered(const Json &person)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Stored as given, without the required fields, duplicate check and password removal that
    // importPerson applies.
    d->registered.append(person);
}

bool CloudSimulator::is_registered(const QString &personnel_code) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->registered_locked(personnel_code);
}

QList<Json> CloudSimulator::registered() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->registered;
}

QString CloudSimulator::enqueue_command(const QString &serial, const QString &action, const Json &payload)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    CloudCommand c;
    // One counter serves all terminals, so ids handed out here do not repeat between serials. The
    // command starts without a lease and can be claimed at once.
    c.id = QString::number(d->next_command++);
    c.action = action;
    c.payload = payload;
    d->commands[serial].append(c);
    d->persist_locked();
    return c.id;
}

bool CloudSimulator::requeue_command(const QString &serial, const QString &id)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    for (auto &c : d->commands[serial]) {
        if (c.id != id)
            continue;
        // Clearing the lease makes the command claimable at once, and an acknowledgement with the
        // old token no longer matches. The recorded outcome goes as well, so a new one can be
        // stored.
        c.acknowledged = false;
        c.lease_token.clear();
        c.lease_expires_ms = 0;
        c.execution_status.clear();
        c.result = Json();
        d->persist_locked();
        return true;
    }
    return false;
}

void CloudSimulator::set_numeric_command_ids(bool numeric)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Changes only how claimCommands writes the ids; they stay strings in the queue and in the
    // saved state.
    d->numeric_command_ids = numeric;
}

QList<CloudCommand> CloudSimulator::commands(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->commands.value(serial);
}

Json CloudSimulator::information(const QString &serial) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->information.value(serial, Json());
}

Json CloudSimulator::state() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->state_locked();
}

void CloudSimulator::load_state(const Json &state)
{
    if (!state.is_object())
        throw ValidationError(QStringLiteral("فایل وضعیت شبیهساز معتبر نیست"));
    std::lock_guard<std::mutex> lock(d->mutex);
    auto lists = [&](const char *key, QMap<QString, QList<Json>> &into) {
        into.clear();
        if (state.contains(key) && state.at(key).is_object())
            for (const auto &[k, v] : state.at(key).items())
                for (const auto &item : v)
                    into[to_q(k)].append(item);
    };
    auto values = [&](const char *key, QMap<QString, Json> &into) {
        into.clear();
        if (state.contains(key) && state.at(key).is_object())
            for (const auto &[k, v] : state.at(key).items())
                into[to_q(k)] = v;
    };
    d->pending_uploads.clear();
    lists("attendance", d->attendance);
    lists("buffered_attendance", d->buffered);
    values("cloud_users", d->cloud_users);
    values("received_users", d->received_users);
    values("information", d->information);
    d->times.clear();
    if (state.contains("times") && state.at("times").is_object())
        for (const auto &[k, v] : state.at("times").items())
            if (v.is_string())
                d->times[to_q(k)] = to_q(v.get<std::string>());
    d->default_time = json_text(state, "default_time");
    d->shifts = state.contains("shifts") && state.at("shifts").is_array() ? state.at("shifts") : Json::array();
    d->registered.clear();
    if (state.contains("registered") && state.at("registered").is_array())
        for (const auto &p : state.at("registered"))
            d->registered.append(p);
    d->commands.clear();
    if (state.contains("commands") && state.at("commands").is_object())
        for (const auto &[k, v] : state.at("commands").items())
            if (v.is_array())
                for (const auto &c : v)
                    d->commands[to_q(k)].append(command_from(c));
    d->next_command = state.value("next_command", 1);
    for (const auto &list : d->commands)
        for (const auto &c : list)
            d->next_command = qMax(d->next_command, c.id.toInt() + 1);
}

void CloudSimulator::set_state_file(const QString &path)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Only remembers the path: nothing is read or written until the next saved change. A path that
    // is not empty also turns off the quick answer to uploads, since each one must then be filed
    // and saved at once.
    d->state_file = path;
}

} // namespace movra::sim
