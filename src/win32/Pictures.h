#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// A decoded picture: 32-bit pixels, blue, green, red and a fourth byte, row by
// row from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// The bytes of an RCDATA resource of the program.
std::span<const std::byte> resourceBytes(int id);

struct IWICImagingFactory;
struct IWICBitmapSource;

// Decodes JPEG and PNG pictures with the Windows Imaging Component. It joins
// the thread that makes it to COM for its life (a thread already in COM keeps
// its apartment), so it is used on that thread only; one imaging factory serves
// every picture.
class PictureDecoder {
public:
    PictureDecoder();
    ~PictureDecoder();
    PictureDecoder(const PictureDecoder &) = delete;
    PictureDecoder &operator=(const PictureDecoder &) = delete;

    // Throws std::runtime_error when the bytes are no picture it can read.
    Picture decode(std::span<const std::byte> bytes) const;

    // The picture of resource id (its 1x art; the 2x and 3x art are id +
    // IDR_ART_2X and + IDR_ART_3X) for a screen of `dpi`, width x height
    // pixels: the art made for that scale where it has the size, else the next
    // larger art scaled down with a good filter (Fant), never a smaller one
    // magnified below 3x.
    Picture decodeArt(int id, int dpi, int width, int height) const;

    // The art a screen of `dpi` draws from: 1 below 97 dpi, 2 up to 192, else 3.
    static int artScaleFor(int dpi);

private:
    Picture copyPixels(IWICBitmapSource *source) const;

    bool inCom_ = false; // this decoder's CoInitializeEx, to be undone
    IWICImagingFactory *factory_ = nullptr;
};

// Copies the picture unscaled with its top left at (x, y), only within `area`
// (device coordinates of dc).
void drawPicture(HDC dc, const Picture &picture, int x, int y, const RECT &area);

// Where a picture goes in a box: scaled to the largest size that fits with its
// aspect ratio kept (sizes rounded down), centred (offsets rounded down).
RECT fittedPlace(const Picture &picture, const RECT &box);

// Draws the picture fitted into the box; the part of the box it leaves free is
// not touched.
void drawFitted(HDC dc, const Picture &picture, const RECT &box, const RECT &area);

// The card image set: 28 pictures of 100 x 100 layout pixels (side x side
// on the screen), four to a row of the strip, and a one-bit mask of the same
// shape whose set (white) pixels are transparent.
class CardSet {
public:
    static constexpr int PictureSize = 100;
    static constexpr int Count = 28;

    CardSet(const Picture &strip, const Picture &mask, int side = PictureSize);
    // The strip already through its mask (tools/art-pixels), 4 x side pixels
    // wide, each as drawInto takes it: read where it lies, not copied. The
    // memory outlives the set (the program's own resources).
    explicit CardSet(std::span<const std::uint32_t> masked, int side = PictureSize);
    // Not copied: the view may point into the set's own pixels.
    CardSet(const CardSet &) = delete;
    CardSet &operator=(const CardSet &) = delete;

    int side() const { return side_; }

    // Draws picture 0..27 over a cell's side x side pixels: opaque pixels are
    // copied, transparent ones leave the cell's pixel as it was.
    void drawInto(std::span<std::uint32_t> cell, int picture) const;

private:
    // The strip's pixels with the fourth byte 0xFF where opaque, 0 where
    // transparent: owned_ holds them, or the program's resources do.
    std::vector<std::uint32_t> owned_;
    std::span<const std::uint32_t> masked_;
    int side_;
};

// The card set a screen's side draws from: the ready pixels where the side is
// the art's own (a 96-dpi screen), else the strip and mask decoded and scaled.
std::unique_ptr<CardSet> cardSetFor(int dpi, int side, const std::function<const PictureDecoder &()> &decoder);
