#include "ArtPixels.h"

#include <QResource>

#include <cassert>
#include <cstdint>
#include <stdexcept>

// The build puts the file that tools/art-pixels wrote (the card strip, then
// the icons in the order of IconSizes) into an uncompressed Qt resource: its
// bytes lie in the program's read-only data, and QResource::data() points at
// them there.

namespace {

constexpr int StripWidth = 400, StripHeight = 800;

// Where the pixels of the icon of the given size start; past the last icon
// for a size that is none of them.
constexpr std::size_t offsetOf(int size)
{
    std::size_t bytes = std::size_t(StripWidth) * StripHeight * 4;
    for (int s : ArtPixels::IconSizes) {
        if (s == size)
            break;
        bytes += std::size_t(s) * s * 4;
    }
    return bytes;
}
constexpr std::size_t TotalBytes = offsetOf(0);

const uchar *pixels()
{
    static const uchar *const data = [] {
        const QResource resource(QStringLiteral(":/pixels/art.argb32"));
        // The build step and this file must agree on the layout; a compressed
        // resource would have to be copied out first.
        if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression
            || std::size_t(resource.size()) != TotalBytes)
            throw std::runtime_error("the built-in art pixels are missing or have the wrong size");
        // QImage reads 32-bit pixels in place, so they must start on 4 bytes.
        if (reinterpret_cast<std::uintptr_t>(resource.data()) % 4 != 0)
            throw std::runtime_error("the built-in art pixels are not aligned");
        return resource.data();
    }();
    return data;
}

} // namespace

QImage ArtPixels::cardStrip()
{
    return QImage(pixels(), StripWidth, StripHeight, StripWidth * 4, QImage::Format_ARGB32_Premultiplied);
}

QImage ArtPixels::cardStrip(int scale)
{
    assert(scale == 2 || scale == 3);
    const QResource resource(QStringLiteral(":/pixels/cards@%1x.argb32").arg(scale));
    const QByteArray bytes = resource.uncompressedData();
    const int width = StripWidth * scale, height = StripHeight * scale;
    if (bytes.size() != qsizetype(width) * height * 4)
        throw std::runtime_error("the built-in art pixels have the wrong size");
    // The image keeps the unpacked bytes alive; they are not copied again.
    auto *owned = new QByteArray(bytes);
    return QImage(reinterpret_cast<const uchar *>(owned->constData()), width, height, width * 4,
                  QImage::Format_ARGB32_Premultiplied, [](void *data) { delete static_cast<QByteArray *>(data); },
                  owned);
}

QImage ArtPixels::icon(int size)
{
    assert(size == 16 || size == 32 || size == 48 || size == 64);
    return QImage(pixels() + offsetOf(size), size, size, size * 4, QImage::Format_ARGB32);
}

int ArtPixels::sourceScale(qreal devicePixelRatio)
{
    return devicePixelRatio <= 1 ? 1 : devicePixelRatio <= 2 ? 2 : 3;
}

QString ArtPixels::atScale(const QString &path, int scale)
{
    if (scale == 1)
        return path;
    const qsizetype dot = path.lastIndexOf(u'.');
    return path.left(dot) + QStringLiteral("@%1x").arg(scale) + path.mid(dot);
}
