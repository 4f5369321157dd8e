// What the terminal does with each request.
#include "tools/terminal-simulator/sim_bytes.h"
#include "tools/terminal-simulator/sim_net.h"
#include "tools/terminal-simulator/sim_records.h"

#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace movra::sim {

namespace {

// Text of a fixed-width field: the bytes before the first NUL, or the whole field when it has
// none. mid() stops at the end of `d`, so a short request gives a shorter or empty text instead of
// a read past the end.
QByteArray cstr(const QByteArray &d, int off, int width)
{
    QByteArray f = d.mid(off, width);
    const int nul = f.indexOf('\0');
    return nul < 0 ? f : f.left(nul);
}

// Codes that only answers carry: ACK_OK to ACK_UNAUTH, and 0xFFFA to 0xFFFF. inspect() and
// handle() share this test, so both take the same packets for event acknowledgements.
bool is_reply_code(quint16 c)
{
    return (c >= cmd::ACK_OK && c <= cmd::ACK_UNAUTH) || c >= 0xFFFA;
}

// Parses the bulk user-and-template buffer of command 110: a 12-byte header with the lengths of
// the user, index and template parts, then for each user 0x02 and its record (byte 39 = 1 in
// 72-byte records), for each template 0x02, u16 uid, u8 0x10 + finger and the u32 offset of its
// entry in the template part, and the entries (u16 length, the bytes). False, and nothing filled,
// when the buffer cannot be read that way; departures that still read are added to `odd`. The
// high nibble of the finger byte is kept as the flag, so a client that sends other flags this way
// is seen (the layout only defines 0x10 + finger, a valid template).
bool parse_bulk_save(const QByteArray &buf, int user_size, const QString &encoding, QVector<SimUser> &users,
                     QVector<SimTemplate> &templates, QStringList &odd)
{
    if (buf.size() < 12)
        return false;
    // Held in 64 bits so that three lengths near the 32-bit limit cannot wrap to a small sum and
    // pass the check below. Once that check holds, each length is within the buffer and can be cut
    // out as an int.
    const qint64 ulen = get32(buf, 0), ilen = get32(buf, 4), tlen = get32(buf, 8);
    if (12 + ulen + ilen + tlen > buf.size())
        return false;
    if (12 + ulen + ilen + tlen < buf.size())
        odd << QStringLiteral("%1 bytes after the three parts").arg(buf.size() - (12 + ulen + ilen + tlen));
    const QByteArray upart = buf.mid(12, int(ulen));
    const QByteArray ipart = buf.mid(12 + int(ulen), int(ilen));
    const QByteArray tpart = buf.mid(12 + int(ulen + ilen), int(tlen));
    // The 0x02 marker comes before each record, so 72-byte records are 73 bytes apart. An empty
    // part has no remainder and is accepted.
    const int step = 1 + user_size;
    if (upart.size() % step || ipart.size() % 8)
        return false;
    // Results gather in locals and are handed over only at the end, which keeps the caller's
    // vectors untouched when a later entry turns out unreadable. `odd` may have gained lines by
    // then; handle() ignores them on failure.
    QVector<SimUser> got_users;
    QVector<SimTemplate> got_templates;
    for (int off = 0; off < upart.size(); off += step) {
        if (upart[off] != 0x02)
            return false;
        const QByteArray record = upart.mid(off + 1, user_size);
        if (user_size == 72 && record[39] != 0x01)
            odd << QStringLiteral("user record %1 has byte 39 = %2, not 1")
                       .arg(off / step)
                       .arg(int(quint8(record[39])));
        got_users.push_back(records::decode_user(record, user_size, encoding));
    }
    QVector<QPair<qint64, qint64>> entries; // (offset, end) of each template entry used
    for (int off = 0; off < ipart.size(); off += 8) {
        if (ipart[off] != 0x02)
            return false;
        SimTemplate t;
        t.uid = get16(ipart, off + 1);
        // One byte holds two values: 0x13 is finger 3 with flag 1. 0x33 is also finger 3 but has
        // flag 3, which is accepted and reported.
        const quint8 finger = quint8(ipart[off + 3]);
        const int f = finger & 0x0F;
        t.flag = quint8(finger >> 4);
        if (f > 9)
            return false;
        if (t.flag != 1)
            odd << QStringLiteral("index entry %1 has finger byte 0x%2, not 0x10 + finger")
                       .arg(off / 8)
                       .arg(finger, 2, 16, QLatin1Char('0'));
        t.fid = quint8(f);
        // Checked in two steps because get16() does no bounds check: first the two length bytes
        // must lie inside the template part, then the whole entry they announce. An empty template
        // is refused.
        const qint64 at = get32(ipart, off + 4);
        if (at + 2 > tpart.size())
            return false;
        const int len = get16(tpart, int(at));
        if (len == 0 || at + 2 + len > tpart.size())
            return false;
        t.data = tpart.mid(int(at) + 2, len);
        entries.push_back({at, at + 2 + len});
        got_templates.push_back(t);
    }
    // The entries follow one another and fill the template part, each named by one index entry.
    std::sort(entries.begin(), entries.end());
    // End of the bytes accounted for so far. Entries at (0, 102) and (102, 204) move it to 102 and
    // then 204; a gap, an overlap or two index entries naming the same bytes make the next start
    // differ from it.
    qint64 covered = 0;
    bool in_order = true;
    for (const auto &e : entries) {
        if (e.first != covered) {
            odd << QStringLiteral("template part not laid out entry after entry (an entry at %1, %2 expected)")
                       .arg(e.first)
                       .arg(covered);
            in_order = false;
            break;
        }
        covered = e.second;
    }
    // Finds bytes left over after the last entry. Skipped after a layout break, since `covered`
    // stopped there and would only produce a second, misleading report.
    if (in_order && covered != tpart.size())
        odd << QStringLiteral("template part of %1 bytes, its entries cover %2").arg(tpart.size()).arg(covered);
    users = std::move(got_users);
    templates = std::move(got_templates);
    return true;
}

} // namespace

// Strict mode's check of a raw packet, with the command at offset 0, checksum at 2 and reply
// number at 6; the packet must hold at least these 8 bytes. It refuses nothing: departures become
// anomalies in the terminal state, and the session's counters move on for the next packet.
void SimNet::inspect(Session &s, const QByteArray &packet)
{
    TerminalState &st = *st_;
    if (!st.b.strict)
        return;
    const quint16 command = get16(packet, 0);
    const quint16 reply = get16(packet, 6);
    const auto note = [&](const QString &what) {
        st.anomaly(QStringLiteral("%1 (command %2, reply number %3)").arg(what).arg(command).arg(reply));
    };
    if (get16(packet, 2) != wire::checksum(packet))
        note(QStringLiteral("bad checksum"));
    if (is_reply_code(command)) {
        // Only events are acknowledged by the client: reply number 0, the counter unchanged.
        if (command != cmd::ACK_OK || reply != 0)
            note(QStringLiteral("event acknowledgement is not ACK_OK with reply number 0"));
        // Counted even when malformed, so a bad acknowledgement is not reported a second time as a
        // missing one.
        ++s.event_acks;
        return;
    }
    // With 3 events due and 1 acknowledged this reports 2, then levels the counters so that the
    // same events are not reported again at each later request.
    if (s.event_acks < s.events_due) {
        note(QStringLiteral("%1 event(s) not acknowledged before the next request").arg(s.events_due - s.event_acks));
        s.event_acks = s.events_due;
    }
    if (command == cmd::CONNECT) {
        if (reply != 0)
            note(QStringLiteral("CONNECT does not carry reply number 0"));
    } else if (s.numbered) {
        // The number after 65533 is 65534, and after 65534 it is 0: 65535 is not expected in the
        // sequence.
        const quint16 expected = s.last_reply >= 65534 ? 0 : quint16(s.last_reply + 1);
        if (reply != expected)
            note(QStringLiteral("reply number is not the next one (%1 expected)").arg(expected));
    }
    // Counting goes on from the number received, not the one expected, so a single skipped number
    // gives one anomaly and not one for every request after it.
    s.numbered = true;
    s.last_reply = reply;
}

// Turns one request into the packets to send and a flag to close the session; it sends nothing
// itself, and later steps run from timers. The order of the tests matters: acknowledgements,
// scripted faults, CONNECT, the connected check, AUTH and EXIT, the authentication check, then the
// commands. Answers repeat the request's reply number so the client can match them.
SimNet::Result SimNet::handle(Session &s, quint16 command, quint16 reply, const QByteArray &data)
{
    Result r;
    TerminalState &st = *st_;
    // Reads s.id when called, not when defined, so the answer to a CONNECT carries the id given to
    // the new session.
    auto answer = [&](quint16 code, const QByteArray &d = QByteArray()) {
        r.out.push_back({wire::packet(code, s.id, reply, d), 0, false});
    };
    auto ok = [&](const QByteArray &d = QByteArray()) { answer(cmd::ACK_OK, d); };
    auto error = [&] { answer(cmd::ACK_ERROR); };

    if (is_reply_code(command))
        return r; // event acknowledgements carry nothing to answer
    // A command that uses the upload buffer finds it as long as announced.
    if ((command == cmd::TMP_WRITE || command == cmd::SAVE_USERTEMPS || command == cmd::CHECKSUM_BUFFER
         || (command == cmd::USERTEMP_WRQ && data.size() < 6))
        && s.announced >= 0 && s.upload.size() != s.announced)
        st.anomaly(QStringLiteral("command %1 uses an upload of %2 bytes announced as %3")
                       .arg(command)
                       .arg(s.upload.size())
                       .arg(s.announced));
    // Scripted faults apply to any command, CONNECT and AUTH included.
    if (st.b.refused.contains(command)) {
        error();
        return r;
    }
    // Counts down on each request with this command: a value of 3 lets two through and refuses the
    // third. The entry is then erased, so later requests are carried out again.
    if (auto nth = st.b.refuse_nth.find(command); nth != st.b.refuse_nth.end() && --nth.value() <= 0) {
        st.b.refuse_nth.erase(nth);
        error();
        return r;
    }
    if (st.b.garbage.contains(command)) {
        static const char junk[] = "\x13\x37\xde\xad\xbe\xef garbage \x01\x02\x03\x04\x05\x06\x07";
        // Over UDP only 5 bytes go out, too few to reach the reply number at offset 6. Over TCP
        // the whole array goes, less the NUL that ends the literal.
        r.out.push_back({s.udp ? QByteArray(junk, 5) : QByteArray(junk, int(sizeof junk - 1)), 0, true});
        return r;
    }
    auto script = st.b.scripted.find(command);
    // An `nth` above 0 is a one-time script: with 2, the first request is carried out as usual and
    // the second gets the script, which is then erased. Otherwise the script answers every request
    // with this command.
    const bool once = script != st.b.scripted.end() && script->nth > 0;
    if (once && --script->nth > 0)
        script = st.b.scripted.end(); // not its turn yet: carried out as usual
    if (script != st.b.scripted.end()) {
        // Copied because erase() below invalidates the iterator, and the timer needs the script
        // after this call returns.
        const ScriptedAnswer a = *script;
        if (once)
            st.b.scripted.erase(script);
        // A negative reply number in the script stands for the number of the request.
        for (const ScriptedPacket &p : a.packets)
            r.out.push_back({wire::packet(p.code, s.id, p.reply >= 0 ? quint16(p.reply) : reply, p.data), 0, false});
        if (a.repeat_ms > 0 && !a.packets.isEmpty() && a.repeat_count != 0) {
            // The timer carries the key and not a reference to the session, which may be gone when
            // it fires.
            const quint64 key = s.key;
            QTimer::singleShot(a.repeat_ms, this,
                               [this, key, command, reply, a] { stream_step(key, command, reply, a.repeat_count); });
        }
        return r;
    }

    if (command == cmd::CONNECT) {
        if (s.udp || !s.connected) {
            // A UDP CONNECT always starts afresh; on TCP a repeat keeps the session.
            const quint64 key = s.key;
            const bool udp = s.udp;
            const QHostAddress peer = s.peer;
            const quint16 peer_port = s.peer_port;
            QTcpSocket *tcp = s.tcp;
            // Only the key, the transport and the peer are carried over. An upload, staged data,
            // the event mask and an enrolment from before go back to their defaults.
            s = Session();
            s.key = key;
            s.udp = udp;
            s.peer = peer;
            s.peer_port = peer_port;
            s.tcp = tcp;
            s.id = next_session_id();
            s.numbered = true; // strict mode counts from this CONNECT's number
            s.last_reply = reply;
            s.connected = true;
            // A terminal with key 0 asks for no AUTH; with another key the client first gets
            // ACK_UNAUTH below and has to authenticate.
            s.authed = st.key == 0;
            // st.masks mirrors the session's event mask by key, so it has to be reset along with
            // the session; REG_EVENT writes both.
            st.masks[key] = 0;
        }
        // The refusal carries the new session id too, which the client needs because the AUTH hash
        // is computed from it.
        answer(s.authed ? cmd::ACK_OK : cmd::ACK_UNAUTH);
        return r;
    }
    // Only CONNECT opens a session. The answer has session id 0, since none was given out.
    if (!s.connected) {
        r.out.push_back({wire::packet(cmd::ACK_UNAUTH, 0, reply, QByteArray()), 0, false});
        return r;
    }
    if (command == cmd::AUTH) {
        // The third byte of the client's answer is itself an input to the hash, so the expected
        // value can only be computed from the request. The size test comes first because it guards
        // data[2].
        if (data.size() == 4 && data == wire::auth_hash(st.key, s.id, quint8(data[2]))) {
            s.authed = true;
            ok();
        } else if (st.key == 0) {
            s.authed = true; // nothing to check against
            ok();
        } else {
            // The session stays connected under the same id, so the client can try again.
            answer(cmd::ACK_UNAUTH);
        }
        return r;
    }
    // Placed before the authentication check, so a client that was refused can still leave
    // properly.
    if (command == cmd::EXIT) {
        ok();
        r.close = true; // the session is forgotten; on TCP the connection closes too
        return r;
    }
    // Every command in the switch below relies on this check and has none of its own.
    if (!s.authed) {
        answer(cmd::ACK_UNAUTH);
        return r;
    }
    switch (command) {
    case cmd::OPTIONS_RRQ: {
        const QString key = QString::fromLatin1(cstr(data, 0, data.size()));
        if (!st.options.contains(key)) {
            error();
            break;
        }
        ok((key + '=' + st.options.value(key)).toUtf8() + QByteArray(1, '\0'));
        break;
    }
    case cmd::OPTIONS_WRQ: {
        const QString text = QString::fromUtf8(cstr(data, 0, data.size()));
        // A result of 0 is an empty name and -1 a missing '='; both are refused. Only the first
        // '=' separates, so "A=B=C" sets A to "B=C".
        const int eq = text.indexOf('=');
        if (eq <= 0 || text.startsWith('~')) {
            error(); // read-only or malformed
            break;
        }
        st.options[text.left(eq)] = text.mid(eq + 1);
        ok();
        break;
    }
    case cmd::GET_FREE_SIZES:
        ok(st.free_sizes());
        break;
    case cmd::GET_VERSION:
        ok(st.firmware.toLatin1() + QByteArray(1, '\0'));
        break;
    case cmd::GET_PINWIDTH:
        // Sent as a binary byte, not as text: the option "9" becomes 0x09.
        ok(QByteArray(1, char(st.options.value("~PIN2Width", "9").toInt())));
        break;
    case cmd::GET_TIME:
        ok(u32(wire::pack_time(st.clock())));
        break;
    case cmd::SET_TIME: {
        // Data that is too short gives a null QDateTime, so it is refused by the same test as an
        // impossible date.
        const QDateTime t = data.size() >= 4 ? wire::unpack_time(get32(data, 0)) : QDateTime();
        if (!t.isValid()) {
            error();
            break;
        }
        st.set_clock(t);
        ok();
        break;
    }
    case cmd::STATE_RRQ:
        // The state travels in the session id field of the header, 1 while enrolling and 0
        // otherwise, which is why this does not go through ok().
        r.out.push_back({wire::packet(cmd::ACK_OK, s.enrolling ? 1 : 0, reply, QByteArray()), 0, false});
        break;
    case cmd::DOORSTATE_RRQ:
        ok(QByteArray(1, st.door_open() ? 1 : 0));
        break;
    case cmd::ENABLEDEVICE:
        st.disabled = false;
        ok();
        break;
    case cmd::DISABLEDEVICE:
        st.disabled = true;
        // The optional argument is in seconds and the deadline in milliseconds on the monotonic
        // clock: 30 gives now + 30000. Without a positive argument, -1 is stored in place of a
        // deadline. Widening before the multiplication keeps large values from wrapping.
        st.disabled_until = data.size() >= 4 && get32(data, 0) > 0 ? st.mono.elapsed() + qint64(get32(data, 0)) * 1000
                                                                   : -1;
        ok();
        break;
    case cmd::RESTART:
    case cmd::POWEROFF:
        // The closing does not depend on the answer: with restart_reply off, the client just loses
        // its session.
        if (st.b.restart_reply)
            ok();
        r.close = true;
        break;
    case cmd::UNLOCK: {
        const quint32 tenths = data.size() >= 4 ? get32(data, 0) : 0;
        // The argument is in tenths of a second, so 50 keeps the door open for 5000 ms. A missing
        // argument counts as 0 and the deadline is the present moment.
        st.door_open_until = st.mono.elapsed() + qint64(tenths) * 100;
        ok();
        break;
    }
    case cmd::CLEAR_LCD:
        st.lcd.clear();
        ok();
        break;
    case cmd::WRITE_LCD: {
        if (data.size() < 3) {
            error();
            break;
        }
        // The line number is signed, so FF FF is line -1. The third byte is skipped and the text
        // starts at offset 3.
        const int line = qint16(get16(data, 0));
        QByteArray raw = data.mid(3);
        // One leading space is dropped as part of the request's layout; further spaces belong to
        // the text.
        if (raw.startsWith(' '))
            raw.remove(0, 1);
        st.lcd[line] = records::decode_text(raw, st.encoding);
        ok();
        break;
    }
    // These are acknowledged and change nothing in the simulated terminal.
    case cmd::TESTVOICE:
    case cmd::REFRESHDATA:
    case cmd::REFRESHOPTION:
    case cmd::ENABLE_CLOCK:
    case cmd::STARTVERIFY:
    case cmd::SLEEP:
    case cmd::RESUME:
    case cmd::CLEAR_OPLOG:
        ok();
        break;
    case cmd::CANCELCAPTURE:
        s.enrolling = false;
        // The pending timer is not cancelled. It carries the earlier number, and the new one lets
        // its step be told apart from a current enrolment.
        ++s.enroll_generation;
        ok();
        break;
    case cmd::CLEAR_ADMIN:
        // Keeps bit 0 alone, so privilege 14 becomes 0 and 15 becomes 1.
        for (SimUser &u : st.users)
            u.privilege &= 0x01;
        ok();
        break;
    case cmd::CLEAR_ATTLOG:
        st.punches.clear();
        // Goes with each clearing of the punches here, so that attendance data prepared earlier is
        // not served afterwards.
        st.invalidate_attendance();
        ok();
        break;
    case cmd::CLEAR_DATA: {
        // Missing data counts as 0, which clears everything. 1 is for punches, 2 for templates, 5
        // for users with their templates; other values are acknowledged and clear nothing.
        const int what = data.isEmpty() ? 0 : quint8(data[0]);
        if (what == 0 || what == 1) {
            st.punches.clear();
            st.invalidate_attendance();
        }
        if (what == 0 || what == 2)
            st.templates.clear();
        if (what == 0 || what == 5) {
            st.users.clear();
            st.templates.clear(); // a template without its user is unreachable
        }
        ok();
        break;
    }
    case cmd::REG_EVENT: {
        // Accepts a 4-byte or a 2-byte mask; anything shorter counts as 0, which clears the mask.
        s.mask = data.size() >= 4 ? get32(data, 0) : data.size() >= 2 ? get16(data, 0) : 0;
        st.masks[s.key] = s.mask;
        ok();
        break;
    }
    case cmd::USER_WRQ: {
        if (data.size() != st.user_size) {
            error();
            break;
        }
        const QStringList foreign = records::foreign_text_fields(data, st.user_size, st.encoding);
        // Text in another encoding is reported, but the record is still stored.
        if (!foreign.isEmpty())
            st.anomaly(
                QStringLiteral("user record with %1 not in %2").arg(foreign.join(QStringLiteral(", ")), st.encoding));
        st.put_user(records::decode_user(data, st.user_size, st.encoding));
        ok();
        break;
    }
    case cmd::DELETE_USER:
        if (data.size() < 2) {
            error();
            break;
        }
        // Acknowledged whether or not a user has this uid.
        st.remove_user(get16(data, 0));
        ok();
        break;
    case cmd::DELETE_USERTEMP:
    case cmd::DEL_FPTMP: {
        quint16 uid = 0;
        // -1 stands for every finger of the user. DELETE_USERTEMP names the user by uid with an
        // optional finger byte; DEL_FPTMP has a 24-byte user ID text and the finger at offset 24.
        // Both succeed even when no template matches.
        int fid = -1;
        if (command == cmd::DELETE_USERTEMP && data.size() >= 2) {
            uid = get16(data, 0);
            fid = data.size() >= 3 ? quint8(data[2]) : -1;
        } else if (command == cmd::DEL_FPTMP && data.size() >= 25) {
            const SimUser *u = st.find_user_id(records::decode_text(cstr(data, 0, 24), st.encoding));
            if (!u) {
                error();
                break;
            }
            uid = u->uid;
            fid = quint8(data[24]);
        } else {
            error();
            break;
        }
        st.templates.erase(
            std::remove_if(st.templates.begin(), st.templates.end(),
                           [&](const SimTemplate &t) { return t.uid == uid && (fid < 0 || t.fid == fid); }),
            st.templates.end());
        ok();
        break;
    }
    case cmd::PREPARE_DATA: // upload announcement
        s.upload.clear();
        // -1 means that no length was announced, which turns off the length checks in DATA and at
        // the top of this method.
        s.announced = data.size() >= 4 ? qint64(get32(data, 0)) : data.size() >= 2 ? qint64(get16(data, 0)) : -1;
        ok();
        break;
    case cmd::DATA:
        s.upload += data;
        if (s.announced >= 0 && s.upload.size() > s.announced)
            st.anomaly(
                QStringLiteral("upload of %1 bytes exceeds its announced %2").arg(s.upload.size()).arg(s.announced));
        ok();
        break;
    case cmd::FREE_DATA:
        // Only the read side is released: clients free the upload buffer before, between or
        // after using it, and all three orders must work.
        s.staged.clear();
        s.has_staged = false;
        ok();
        break;
    case cmd::CHECKSUM_BUFFER: {
        quint32 sum = 0;
        for (char c : s.upload)
            sum += quint8(c);
        ok(u32(sum));
        break;
    }
    case cmd::TMP_WRITE: {
        if (data.size() < 6) {
            error();
            break;
        }
        const quint16 uid = get16(data, 0);
        const quint8 fid = quint8(data[2]);
        const int size = get16(data, 4);
        // The upload may be longer than the template but not shorter; only its first `size` bytes
        // are stored.
        if (!st.find_uid(uid) || fid > 9 || size <= 0 || size > s.upload.size()) {
            error();
            break;
        }
        st.put_template({uid, fid, quint8(data[3]), s.upload.left(size)});
        ok();
        break;
    }
    case cmd::USERTEMP_WRQ: {
        // The entry comes in the request itself or, when that is shorter than the 6-byte entry
        // header, from the upload buffer.
        const QByteArray entry = data.size() >= 6 ? data : s.upload;
        if (entry.size() < 6) {
            error();
            break;
        }
        const int size = get16(entry, 0);
        // The size includes the 6-byte header, so 506 means 500 bytes of template. The slice is
        // cut before the size is checked; the test below rejects a wrong size before anything is
        // stored.
        SimTemplate t{get16(entry, 2), quint8(entry[4]), quint8(entry[5]), entry.mid(6, size - 6)};
        bool taken = false;
        // This command does not replace a template: a finger that already has one is refused.
        for (const SimTemplate &old : st.templates)
            taken |= old.uid == t.uid && old.fid == t.fid;
        if (size <= 6 || size > entry.size() || !st.find_uid(t.uid) || t.fid > 9 || taken) {
            error();
            break;
        }
        st.put_template(t);
        ok();
        break;
    }
    case cmd::SAVE_USERTEMPS: {
        QVector<SimUser> users;
        QVector<SimTemplate> templates;
        QStringList odd;
        if (!parse_bulk_save(s.upload, st.user_size, st.encoding, users, templates, odd)) {
            st.anomaly(QStringLiteral("bulk save of %1 bytes that is not laid out as users, index and templates")
                           .arg(s.upload.size()));
            error();
            break;
        }
        // The length is given explicitly because the literal contains NUL bytes and would
        // otherwise end at the first. A difference is only reported; the save goes on.
        if (data != QByteArray("\x0C\x00\x00\x00\x00\x00\x08\x00", 8))
            odd << QStringLiteral("request data %1, not 0c00000000000800").arg(QString::fromLatin1(data.toHex()));
        for (const QString &what : odd)
            st.anomaly(QStringLiteral("bulk save: ") + what);
        {
            // Goes over the raw records again, since the parsed users hold decoded text. The
            // header is known to be valid by now. With 72-byte records the markers are at 12, 85
            // and so on, each record one byte further.
            const int ulen = int(get32(s.upload, 0));
            for (int off = 12; off + 1 + st.user_size <= 12 + ulen; off += 1 + st.user_size) {
                const QStringList foreign = records::foreign_text_fields(s.upload.mid(off + 1, st.user_size),
                                                                         st.user_size, st.encoding);
                if (!foreign.isEmpty())
                    st.anomaly(QStringLiteral("bulk user record with %1 not in %2")
                                   .arg(foreign.join(QStringLiteral(", ")), st.encoding));
            }
        }
        // A template needs its user: one of the buffer or one already stored. Nothing is stored
        // from a buffer that names another.
        QSet<quint16> uids;
        for (const SimUser &u : users)
            uids.insert(u.uid);
        bool orphan = false;
        for (const SimTemplate &t : templates)
            orphan |= !uids.contains(t.uid) && !st.find_uid(t.uid);
        if (orphan) {
            error();
            break;
        }
        // Users go in before templates, so the user of each template is already stored when the
        // template is.
        for (const SimUser &u : users)
            st.put_user(u);
        for (const SimTemplate &t : templates)
            st.put_template(t);
        ok();
        break;
    }
    case cmd::USERTEMP_RRQ:
    case cmd::GET_USERTEMP:
        // Three bytes ask for a single template, by uid and finger. Otherwise USERTEMP_RRQ returns
        // the whole user set and GET_USERTEMP is refused.
        if (data.size() == 3) {
            const quint16 uid = get16(data, 0);
            const quint8 fid = quint8(data[2]);
            const SimTemplate *found = nullptr;
            for (const SimTemplate &t : st.templates)
                if (t.uid == uid && t.fid == fid)
                    found = &t;
            if (!found) {
                error();
                break;
            }
            s.bulk_sent = 0;
            // Command 88 carries one trailing byte after the template.
            transfer(r, s, reply, command == cmd::GET_USERTEMP ? found->data + QByteArray(1, '\0') : found->data,
                     false);
            break;
        }
        if (command == cmd::GET_USERTEMP) {
            error();
            break;
        }
        s.bulk_sent = 0;
        transfer(r, s, reply, st.users_set(), false);
        break;
    case cmd::DB_RRQ:
        s.bulk_sent = 0;
        transfer(r, s, reply, st.templates_set(), false);
        break;
    case cmd::ATTLOG_RRQ:
        s.bulk_sent = 0;
        transfer(r, s, reply, st.attendance_set(), false);
        break;
    case cmd::PREPARE_BUFFER: {
        if (data.size() < 3 || data[0] != 0x01) {
            error();
            break;
        }
        const quint16 set = get16(data, 1);
        // Picks the data within the set: users need 5 and templates 2, while the attendance and
        // operation logs ignore it.
        const quint32 selector = data.size() >= 7 ? get32(data, 3) : 0;
        QByteArray bytes;
        if (set == cmd::ATTLOG_RRQ)
            bytes = st.attendance_set();
        else if (set == cmd::USERTEMP_RRQ && selector == 5)
            bytes = st.users_set();
        else if (set == cmd::DB_RRQ && selector == 2)
            bytes = st.templates_set();
        else if (set == cmd::OPLOG_RRQ)
            bytes = u32(0);
        else {
            error();
            break;
        }
        // Restarted here and not in READ_BUFFER, so the count runs across all chunks read from one
        // prepared set.
        s.bulk_sent = 0;
        // A small set is sent at once in a DATA packet and is not staged, so there is nothing for
        // READ_BUFFER to fetch.
        if (bytes.size() <= st.b.inline_threshold) {
            r.out.push_back({wire::packet(cmd::DATA, s.id, reply, bytes), bytes.size(), false});
            break;
        }
        // A snapshot: chunks read later come from the same bytes even if records change in
        // between.
        s.staged = bytes;
        s.has_staged = true;
        const QByteArray size = u32(quint32(bytes.size()));
        // 13 bytes in all: a zero byte, the size twice and a zero u32.
        ok(QByteArray(1, '\0') + size + size + u32(0));
        break;
    }
    case cmd::READ_BUFFER: {
        if (data.size() < 8 || !s.has_staged) {
            error();
            break;
        }
        const qint64 start = get32(data, 0), size = get32(data, 4);
        if (size == 0 || start >= s.staged.size()) {
            error();
            break;
        }
        // The last chunk is cut to what is left: with 1000 bytes staged, a request for 500 from
        // 900 gets 100. A start at or past the end was refused above.
        transfer(r, s, reply, s.staged.mid(int(start), int(qMin<qint64>(size, s.staged.size() - start))), true);
        break;
    }
    case cmd::STARTENROLL: {
        const SimUser *u = nullptr;
        int fid = -1;
        // The length of the request tells its layout: a 24-byte user ID text with the finger at
        // offset 24, a numeric user ID with a finger byte, or a uid with a 16-bit finger. Other
        // lengths leave `u` null and are refused below.
        if (data.size() >= 26) {
            u = st.find_user_id(records::decode_text(cstr(data, 0, 24), st.encoding));
            fid = quint8(data[24]);
        } else if (data.size() == 5) {
            u = st.find_user_id(QString::number(get32(data, 0)));
            fid = quint8(data[4]);
        } else if (data.size() == 4) {
            u = st.find_uid(get16(data, 0));
            fid = get16(data, 2);
        }
        // A disabled terminal cannot capture a finger.
        if (!u || fid < 0 || fid > 9 || !st.enabled()) {
            error();
            break;
        }
        s.enrolling = true;
        // The user's details are copied into the session because `u` points into the stored users,
        // which may change before the timer fires.
        s.enroll_uid = u->uid;
        s.enroll_fid = quint8(fid);
        s.enroll_user_id = u->user_id;
        // Each enrolment gets its own number, so a step left from a cancelled or replaced one can
        // be recognised.
        const int generation = ++s.enroll_generation;
        const quint64 key = s.key;
        // The reply delay is added so that the first step is timed from the delayed answer and not
        // from the request.
        QTimer::singleShot(st.b.enroll_step_ms + st.b.reply_delay_ms, this,
                           [this, key, generation] { enroll_step(key, generation, 0); });
        ok();
        break;
    }
    default:
        answer(cmd::ACK_UNKNOWN);
        break;
    }
    return r;
}

} // namespace movra::sim
