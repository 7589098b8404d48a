/*
 * Builds the program's fonts by pixel height, not point size, so that the screen's DPI setting
 * does not change them.
 */
#include "Fonts.h"

namespace {

QFont makeFont(const QString &family, QFont::StyleHint hint, int pixelSize, bool bold)
{
    QFont font(family);
    font.setStyleHint(hint, QFont::PreferMatch);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

QFont uiFont(int pixelSize, bool bold)
{
    return makeFont(QStringLiteral("DejaVu Sans Condensed"), QFont::SansSerif, pixelSize, bold);
}

QFont monoFont(int pixelSize)
{
    return makeFont(QStringLiteral("Liberation Mono"), QFont::TypeWriter, pixelSize, false);
}

QFont fontOf(const layout::Font &font)
{
    // The mono face ignores the table's bold flag.
    QFont qt = font.face == layout::Face::Mono ? monoFont(font.pixelHeight) : uiFont(font.pixelHeight, font.bold);
    if (font.underline)
        qt.setUnderline(true);
    return qt;
}

QString qText(std::string_view utf8)
{
    // The length is passed along because a string_view need not end in a null byte.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
