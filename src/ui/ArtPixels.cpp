#include "ArtPixels.h"

#include <cassert>
#include <cstdint>
#include <stdexcept>

// DUPLORA_ART_PIXELS names the file tools/art-pixels wrote: the card strip,
// then the icons in the order of IconSizes.
asm(".section .rodata\n"
    ".balign 64\n"
    ".globl duploraArtPixels\n"
    ".hidden duploraArtPixels\n"
    "duploraArtPixels:\n"
    ".incbin \"" DUPLORA_ART_PIXELS "\"\n"
    ".globl duploraArtPixelsEnd\n"
    ".hidden duploraArtPixelsEnd\n"
    "duploraArtPixelsEnd:\n"
    ".previous");
extern "C" const uchar duploraArtPixels[];
extern "C" const uchar duploraArtPixelsEnd[];

namespace {

constexpr int StripWidth = 400, StripHeight = 800;

// Where the pixels of the icon of the given size start; past the last icon
// for a size that is none of them.
constexpr std::uintptr_t offsetOf(int size)
{
    std::uintptr_t bytes = std::uintptr_t(StripWidth) * StripHeight * 4;
    for (int s : ArtPixels::IconSizes) {
        if (s == size)
            break;
        bytes += std::uintptr_t(s) * s * 4;
    }
    return bytes;
}
constexpr std::uintptr_t TotalBytes = offsetOf(0);

const uchar *pixels()
{
    // The build step and this file must agree on the layout.
    static const bool whole = reinterpret_cast<std::uintptr_t>(duploraArtPixelsEnd)
                                  - reinterpret_cast<std::uintptr_t>(duploraArtPixels)
                              == TotalBytes;
    if (!whole)
        throw std::runtime_error("the built-in art pixels have the wrong size");
    return duploraArtPixels;
}

} // namespace

QImage ArtPixels::cardStrip()
{
    return QImage(pixels(), StripWidth, StripHeight, StripWidth * 4, QImage::Format_ARGB32_Premultiplied);
}

QImage ArtPixels::icon(int size)
{
    assert(size == 16 || size == 32 || size == 48 || size == 64);
    return QImage(pixels() + offsetOf(size), size, size, size * 4, QImage::Format_ARGB32);
}
