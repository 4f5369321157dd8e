// Reads WebP images for Qt on Windows (the sidebar logo is WebP), on libwebp's decoder. Linux
// has Qt's own WebP plugin from the distribution.
#include <QIODevice>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>

#include <webp/decode.h>

namespace {

// Peeking leaves the bytes in the device, so a later read still starts at the RIFF header. Bytes 4
// to 7 hold the chunk size and are not compared; fewer than 12 available bytes means no match.
bool looks_like_webp(QIODevice *device)
{
    const QByteArray head = device->peek(12);
    return head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP";
}

class WebpHandler : public QImageIOHandler {
public:
    bool canRead() const override
    {
        if (!device() || !looks_like_webp(device()))
            return false;
        setFormat("webp");
        return true;
    }

    bool read(QImage *image) override
    {
        // Takes everything left in the device, so a second read() at its end gets no data and
        // returns false.
        const QByteArray data = device()->readAll();
        const auto *bytes = reinterpret_cast<const uint8_t *>(data.constData());
        int width = 0, height = 0;
        if (!WebPGetInfo(bytes, size_t(data.size()), &width, &height) || width <= 0 || height <= 0)
            return false;
        // This format stores bytes in R, G, B, A order on any machine, as the decoder writes them;
        // a width of 100 needs 400 bytes per row.
        QImage decoded(width, height, QImage::Format_RGBA8888);
        if (decoded.isNull())
            return false;
        if (!WebPDecodeRGBAInto(bytes, size_t(data.size()), decoded.bits(), size_t(decoded.sizeInBytes()),
                                decoded.bytesPerLine()))
            return false;
        *image = decoded;
        return true;
    }
};

} // namespace

class WebpPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "webp_plugin.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override
    {
        if (format == "webp")
            return CanRead;
        // An empty format asks for detection by content, which needs an open device to peek into;
        // other format names are declined.
        if (!format.isEmpty() || !device || !device->isOpen())
            return {};
        return looks_like_webp(device) ? CanRead : Capabilities();
    }

    // The caller owns the returned handler.
    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override
    {
        auto *handler = new WebpHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

#include "webp_plugin.moc"
