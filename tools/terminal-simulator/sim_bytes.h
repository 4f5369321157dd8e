#pragma once
// Little-endian fields as the terminal reads and writes them. Internal to the simulator, and
// apart from the client's codec on purpose: a byte-order slip in code both sides share would
// pass every test.
#include <QByteArray>
#include <QtEndian>

namespace movra::sim {

inline void put16(char *p, quint16 v)
{
    qToLittleEndian<quint16>(v, p);
}
inline void put32(char *p, quint32 v)
{
    qToLittleEndian<quint32>(v, p);
}
inline quint16 get16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}
inline quint32 get32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}
inline quint16 get16(const QByteArray &d, int off)
{
    return get16(d.constData() + off);
}
inline quint32 get32(const QByteArray &d, int off)
{
    return get32(d.constData() + off);
}

inline QByteArray u16(quint16 v)
{
    QByteArray b(2, '\0');
    put16(b.data(), v);
    return b;
}
inline QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    put32(b.data(), v);
    return b;
}

} // namespace movra::sim
