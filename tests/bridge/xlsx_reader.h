/*
 * Unpacks a whole .xlsx archive into memory when constructed, then parses three of its XML parts
 * so that cells can be looked up by reference such as "B2". Minizip drives the static file
 * callbacks, which work on a QFile. Shared strings are read before the cells, because a string
 * cell holds only an index into that list. Styles are kept as two tables and joined when a format
 * is asked for. Nothing throws: an archive that can't be opened leaves the tables empty, which
 * ok() reports.
 */
#pragma once
// Reads the cells of a written workbook back, as office software would: unpack the parts with
// minizip and resolve shared strings and cell styles.
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <unzip.h>

struct XlsxCell {
    QString type;  // the "t" attribute: "s" shared string, "" number
    QString value; // resolved text for strings, the raw number otherwise
    // Position in the workbook's cellXfs list, not a number format id; 0 when the cell has no "s"
    // attribute.
    int style = 0;
};

class XlsxReader {
public:
    explicit XlsxReader(const QString &path)
    {
        // minizip's own fopen takes the path in the ANSI code page on Windows, which cannot spell
        // every name; the archive is read through QFile instead.
        zlib_filefunc64_def io = {};
        io.zopen64_file = &XlsxReader::open_file;
        io.zread_file = &XlsxReader::read_file;
        io.zwrite_file = &XlsxReader::write_file;
        io.ztell64_file = &XlsxReader::tell_file;
        io.zseek64_file = &XlsxReader::seek_file;
        io.zclose_file = &XlsxReader::close_file;
        io.zerror_file = &XlsxReader::error_file;
        // Minizip hands the first argument unchanged to open_file, so a pointer to the QString
        // itself is passed and cast back there.
        unzFile zip = unzOpen2_64(&path, &io);
        if (!zip)
            return;
        for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
            char name[512];
            unz_file_info64 info;
            if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
                break;
            if (unzOpenCurrentFile(zip) != UNZ_OK)
                break;
            QByteArray data(int(info.uncompressed_size), Qt::Uninitialized);
            const int got = unzReadCurrentFile(zip, data.data(), unsigned(data.size()));
            unzCloseCurrentFile(zip);
            // A part whose read fails or comes up short is left out, and the loop goes on to the
            // next entry. An empty part gives 0 == 0 and is kept.
            if (got == data.size())
                parts_.insert(QString::fromUtf8(name), data);
        }
        unzClose(zip);
        // Must run before read_cells(), which replaces string indexes with text from strings_.
        read_shared_strings();
        read_styles();
        read_cells();
    }

    bool ok() const { return parts_.contains(QStringLiteral("xl/worksheets/sheet1.xml")); }
    QByteArray part(const QString &name) const { return parts_.value(name); }
    // An unknown reference gives a default cell with empty value and style 0, the same as a blank
    // one; has() tells them apart.
    XlsxCell cell(const QString &ref) const { return cells_.value(ref); }
    // Takes two lookups: style 2 picks the third xf entry, say format id 164, and 164 picks the
    // declared code. An id that styles.xml doesn't declare also gives "".
    bool has(const QString &ref) const { return cells_.contains(ref); }
    // The number format code of a cell's style, or "" for the general format.
    QString format_of(const XlsxCell &c) const { return formats_.value(xf_formats_.value(c.style)); }

private:
    static voidpf ZCALLBACK open_file(voidpf, const void *name, int)
    {
        // The QFile belongs to minizip's stream from here until close_file deletes it.
        auto *file = new QFile(*static_cast<const QString *>(name));
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            return nullptr;
        }
        return file;
    }
    static uLong ZCALLBACK read_file(voidpf, voidpf stream, void *buf, uLong size)
    {
        const qint64 got = static_cast<QFile *>(stream)->read(static_cast<char *>(buf), qint64(size));
        return got < 0 ? 0 : uLong(got);
    }
    // The archive is only read, so this reports zero bytes written.
    static uLong ZCALLBACK write_file(voidpf, voidpf, const void *, uLong) { return 0; }
    static ZPOS64_T ZCALLBACK tell_file(voidpf, voidpf stream) { return ZPOS64_T(static_cast<QFile *>(stream)->pos()); }
    static long ZCALLBACK seek_file(voidpf, voidpf stream, ZPOS64_T offset, int origin)
    {
        QFile *file = static_cast<QFile *>(stream);
        // ZLIB_FILEFUNC_SEEK_SET needs no branch, as the offset is already absolute. With a
        // 1000-byte file, SEEK_END and offset 0 give 1000.
        qint64 to = qint64(offset);
        if (origin == ZLIB_FILEFUNC_SEEK_CUR)
            to += file->pos();
        else if (origin == ZLIB_FILEFUNC_SEEK_END)
            to += file->size();
        return file->seek(to) ? 0 : -1;
    }
    static int ZCALLBACK close_file(voidpf, voidpf stream)
    {
        delete static_cast<QFile *>(stream);
        return 0;
    }
    static int ZCALLBACK error_file(voidpf, voidpf stream)
    {
        return static_cast<QFile *>(stream)->error() == QFileDevice::NoError ? 0 : 1;
    }

    void read_shared_strings()
    {
        // A missing part comes back as an empty array; the parser then stops with an error and the
        // list stays empty.
        QXmlStreamReader xml(part(QStringLiteral("xl/sharedStrings.xml")));
        QString current;
        bool in_si = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("si")) {
                in_si = true;
                current.clear();
            } else if (xml.isStartElement() && xml.name() == QLatin1String("t") && in_si) {
                // Text split into formatted runs has several t elements in one si, so the pieces
                // are joined: "ab" and "c" become "abc".
                current += xml.readElementText();
            } else if (xml.isEndElement() && xml.name() == QLatin1String("si")) {
                in_si = false;
                // Appended even when empty, since cells refer to strings by position.
                strings_ << current;
            }
        }
    }

    void read_styles()
    {
        QXmlStreamReader xml(part(QStringLiteral("xl/styles.xml")));
        // The xf element also occurs under cellStyleXfs; counting those would shift the positions
        // that cell styles refer to.
        bool in_xfs = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("numFmt"))
                formats_.insert(xml.attributes().value("numFmtId").toInt(),
                                xml.attributes().value("formatCode").toString());
            else if (xml.isStartElement() && xml.name() == QLatin1String("cellXfs"))
                in_xfs = true;
            else if (xml.isEndElement() && xml.name() == QLatin1String("cellXfs"))
                in_xfs = false;
            else if (in_xfs && xml.isStartElement() && xml.name() == QLatin1String("xf"))
                xf_formats_ << xml.attributes().value("numFmtId").toInt();
        }
    }

    void read_cells()
    {
        QXmlStreamReader xml(part(QStringLiteral("xl/worksheets/sheet1.xml")));
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement() || xml.name() != QLatin1String("c"))
                continue;
            XlsxCell c;
            const QString ref = xml.attributes().value("r").toString();
            c.type = xml.attributes().value("t").toString();
            c.style = xml.attributes().value("s").toInt();
            // Runs to the closing tag of this cell. readElementText() stops at the end of v, so
            // the c end tag is still to come.
            while (!(xml.isEndElement() && xml.name() == QLatin1String("c")) && !xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == QLatin1String("v"))
                    c.value = xml.readElementText();
            }
            // An index past the end of the list gives an empty string.
            if (c.type == QLatin1String("s"))
                c.value = strings_.value(c.value.toInt());
            cells_.insert(ref, c);
        }
    }

    QHash<QString, QByteArray> parts_;
    QStringList strings_;
    QHash<int, QString> formats_;
    QList<int> xf_formats_;
    QHash<QString, XlsxCell> cells_;
};
