/*
 * Turns the program's picture resources into 32-bit pixels and draws them. PictureDecoder takes
 * resource bytes through the Windows Imaging Component, choosing and scaling the art for a dpi.
 * The drawing functions copy a Picture to a device context, unscaled or fitted into a box. CardSet
 * cuts single cards out of one strip and lays them over a cell's pixel buffer in memory.
 * cardSetFor decides whether those card pixels are read straight from the resources or decoded
 * first.
 */
#include "Pictures.h"

#include "resource.h"

#include <wincodec.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace {

// A COM pointer released at the end of its scope.
template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr()
    {
        if (p_)
            p_->Release();
    }
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    // Meant for an empty pointer: filling the slot a second time would lose the first reference
    // without releasing it.
    Interface **out() { return &p_; }
    Interface *operator->() const { return p_; }
    Interface *get() const { return p_; }

private:
    Interface *p_ = nullptr;
};

// Success codes such as S_FALSE pass. The step completes the message, as in "picture: converting
// failed".
void check(HRESULT result, const char *step)
{
    if (FAILED(result))
        throw std::runtime_error(std::string("picture: ") + step + " failed");
}

BITMAPINFO topDownInfo(const Picture &picture)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = picture.width;
    // A negative height declares the rows as running from the top, as Picture stores them; a
    // positive one would draw the picture upside down.
    info.bmiHeader.biHeight = -picture.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

} // namespace

// The span points into the loaded program itself, so nothing has to be freed and it stays valid as
// long as the program runs. A missing or unloadable resource throws.
std::span<const std::byte> resourceBytes(int id)
{
    HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10)); // RT_RCDATA
    if (!found)
        throw std::runtime_error("picture: resource " + std::to_string(id) + " is missing");
    HGLOBAL loaded = LoadResource(module, found);
    const void *data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        throw std::runtime_error("picture: resource " + std::to_string(id) + " cannot be loaded");
    return {static_cast<const std::byte *>(data), SizeofResource(module, found)};
}

PictureDecoder::PictureDecoder()
{
    // S_OK and S_FALSE both count and are undone; a thread already in the
    // multithreaded apartment (RPC_E_CHANGED_MODE) serves as well.
    inCom_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    const HRESULT made = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IWICImagingFactory, reinterpret_cast<void **>(&factory_));
    // A constructor that throws gets no destructor call, so COM has to be left here, before check
    // throws.
    if (FAILED(made) && inCom_)
        CoUninitialize();
    check(made, "creating the imaging factory");
}

PictureDecoder::~PictureDecoder()
{
    // The factory goes first: once COM is left, the library behind it may be unloaded.
    if (factory_)
        factory_->Release();
    if (inCom_)
        CoUninitialize();
}

// Chains stream, decoder, first frame and format converter, then lets copyPixels pull the result
// out. Each step throws on failure, and the ComPtr objects release what was made up to then.
Picture PictureDecoder::decode(std::span<const std::byte> bytes) const
{
    ComPtr<IWICStream> stream;
    check(factory_->CreateStream(stream.out()), "creating a stream");
    // The stream reads the resource in place.
    check(stream->InitializeFromMemory(reinterpret_cast<BYTE *>(const_cast<std::byte *>(bytes.data())),
                                       static_cast<DWORD>(bytes.size())),
          "opening the picture");
    ComPtr<IWICBitmapDecoder> decoder;
    // The art is JPEG or PNG, told by its first bytes: that decoder is made
    // directly, for the factory's search through every registered decoder
    // (the registry's, read anew by each process) is most of the first
    // picture's time under Wine.
    const auto startsWith = [&bytes](std::initializer_list<unsigned char> signature) {
        return bytes.size() >= signature.size()
               && std::equal(signature.begin(), signature.end(), bytes.begin(),
                             [](unsigned char a, std::byte b) { return a == std::to_integer<unsigned char>(b); });
    };
    const CLSID *known = startsWith({0x89, 'P', 'N', 'G'})  ? &CLSID_WICPngDecoder
                         : startsWith({0xFF, 0xD8, 0xFF}) ? &CLSID_WICJpegDecoder
                                                           : nullptr;
    // If the direct decoder cannot be created, the factory's search takes over. If it is created
    // but rejects the data, check throws and no other decoder is tried.
    if (known && SUCCEEDED(CoCreateInstance(*known, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                                            reinterpret_cast<void **>(decoder.out()))))
        check(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand), "opening the picture");
    else
        check(factory_->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.out()),
              "finding a decoder");
    ComPtr<IWICBitmapFrameDecode> frame;
    check(decoder->GetFrame(0, frame.out()), "reading the frame");
    ComPtr<IWICBitmapSource> converted;
    // Whatever format the file has, the result has four bytes per pixel, which the row length in
    // copyPixels depends on.
    check(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), converted.out()), "converting");
    return copyPixels(converted.get());
}

Picture PictureDecoder::copyPixels(IWICBitmapSource *source) const
{
    UINT width = 0, height = 0;
    check(source->GetSize(&width, &height), "reading the size");
    Picture picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    // Widened before multiplying, so that the product is not cut to 32 bits where size_t is
    // larger.
    picture.pixels.resize(std::size_t{width} * height);
    // The second argument is the length of a row in bytes: 400 pixels make 1600, with no padding
    // between rows.
    check(source->CopyPixels(nullptr, width * 4, static_cast<UINT>(picture.pixels.size() * 4),
                             reinterpret_cast<BYTE *>(picture.pixels.data())),
          "decoding");
    return picture;
}

int PictureDecoder::artScaleFor(int dpi)
{
    return dpi <= 96 ? 1 : dpi <= 192 ? 2 : 3;
}

Picture PictureDecoder::decodeArt(int id, int dpi, int width, int height) const
{
    const int art = artScaleFor(dpi);
    Picture picture = decode(resourceBytes(id + (art == 2 ? IDR_ART_2X : art == 3 ? IDR_ART_3X : 0)));
    // Art that already has the wanted size is returned as decoded, without a pass through the
    // scaler.
    if (picture.width == width && picture.height == height)
        return picture;
    // Fant averages every art pixel that falls into a screen pixel: no lost
    // detail and no blocks when the art is scaled down.
    ComPtr<IWICBitmap> bitmap;
    check(factory_->CreateBitmapFromMemory(static_cast<UINT>(picture.width), static_cast<UINT>(picture.height),
                                           GUID_WICPixelFormat32bppBGRA, static_cast<UINT>(picture.width) * 4,
                                           static_cast<UINT>(picture.pixels.size() * 4),
                                           reinterpret_cast<BYTE *>(picture.pixels.data()), bitmap.out()),
          "holding the art");
    ComPtr<IWICBitmapScaler> scaler;
    check(factory_->CreateBitmapScaler(scaler.out()), "creating a scaler");
    check(scaler->Initialize(bitmap.get(), static_cast<UINT>(width), static_cast<UINT>(height),
                             WICBitmapInterpolationModeFant),
          "scaling");
    // The scaler computes its rows while copyPixels reads them, so the bitmap and the scaler must
    // both live until this call returns.
    return copyPixels(scaler.get());
}

void drawPicture(HDC dc, const Picture &picture, int x, int y, const RECT &area)
{
    // Only the rows and columns within the area.
    const int left = std::max<int>(x, area.left), top = std::max<int>(y, area.top);
    // A 100 x 100 picture at (10, 10) with the area (50, 60) to (200, 200) gives left 50, top 60,
    // right 110 and bottom 110: 60 columns and 50 rows, read from source column 40 and row 50.
    const int right = std::min<int>(x + picture.width, area.right);
    const int bottom = std::min<int>(y + picture.height, area.bottom);
    if (left >= right || top >= bottom)
        return;
    // Only the rows wanted are handed over, as a top-down bitmap of their own
    // that is copied whole in height: a source row offset would count from the
    // bitmap's bottom edge, whichever way its rows run.
    const int rows = bottom - top;
    BITMAPINFO info = topDownInfo(picture);
    info.bmiHeader.biHeight = -rows;
    const std::uint32_t *first = picture.pixels.data() + std::size_t(top - y) * std::size_t(picture.width);
    SetDIBitsToDevice(dc, left, top, static_cast<DWORD>(right - left), static_cast<DWORD>(rows), left - x, 0, 0,
                      static_cast<UINT>(rows), first, &info, DIB_RGB_COLORS);
}

// Tries the full box width first and falls back to the full height. In a 100 x 100 box at the
// origin, a 200 x 100 picture becomes 100 x 50 at (0, 25), while a 100 x 200 one would be 200 high
// and so becomes 50 x 100 at (25, 0).
RECT fittedPlace(const Picture &picture, const RECT &box)
{
    const long boxWidth = box.right - box.left, boxHeight = box.bottom - box.top;
    // An empty picture gets an empty place at the box's corner, which also keeps the divisions
    // below from dividing by zero.
    if (picture.width <= 0 || picture.height <= 0)
        return {box.left, box.top, box.left, box.top};
    long width = boxWidth, height = boxWidth * picture.height / picture.width;
    if (height > boxHeight) {
        height = boxHeight;
        width = boxHeight * picture.width / picture.height;
    }
    const long left = box.left + (boxWidth - width) / 2, top = box.top + (boxHeight - height) / 2;
    return {left, top, left + width, top + height};
}

void drawFitted(HDC dc, const Picture &picture, const RECT &box, const RECT &area)
{
    const RECT place = fittedPlace(picture, box);
    const long width = place.right - place.left, height = place.bottom - place.top;
    // At its own size the picture is copied pixel for pixel and limited to the area. The stretched
    // way below draws the whole place and does not use the area.
    if (width == picture.width && height == picture.height) {
        drawPicture(dc, picture, place.left, place.top, area);
        return;
    }
    const BITMAPINFO info = topDownInfo(picture);
    SetStretchBltMode(dc, HALFTONE);
    StretchDIBits(dc, place.left, place.top, width, height, 0, 0, picture.width, picture.height,
                  picture.pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
}

CardSet::CardSet(const Picture &strip, const Picture &mask, int side) : owned_(strip.pixels), side_(side)
{
    // Seven rows of four hold the 28 pictures; further rows are allowed, and cardSetFor asks for
    // eight. Equal sizes let the loop below use one index for both pixel arrays.
    if (side <= 0 || strip.width != 4 * side || strip.height < 7 * side || mask.width != strip.width
        || mask.height != strip.height)
        throw std::runtime_error("card image set: strip and mask do not match");
    for (std::size_t i = 0; i < owned_.size(); ++i) {
        // The mask decodes as grey: white (set) is transparent.
        const bool transparent = (mask.pixels[i] & 0xFFu) > 127;
        // Scaling can leave greys along the mask's edges: 128 and above counts as transparent, 127
        // and below as opaque, so no half-transparent pixel remains.
        owned_[i] = transparent ? 0u : (owned_[i] | 0xFF000000u);
    }
    // The view points into owned_, which must not be resized from here on.
    masked_ = owned_;
}

CardSet::CardSet(std::span<const std::uint32_t> masked, int side) : masked_(masked), side_(side)
{
    // A side of zero or less gives width 0 and is refused before the divisions. For side 100 the
    // pixels must form whole rows of 400 and at least 700 of them, 280000 in all.
    const std::size_t width = 4 * std::size_t(side > 0 ? side : 0);
    if (width == 0 || masked.size() % width != 0 || masked.size() / width < 7 * std::size_t(side))
        throw std::runtime_error("card image set: the ready pixels do not fit the side");
}

// Picture 6 at side 100 lies in column 2, row 1, so left is 200, top is 100 and its first pixel is
// number 100 * 400 + 200 = 40200. Neither the picture number nor the cell's size is checked here:
// the cell must hold side x side pixels.
void CardSet::drawInto(std::span<std::uint32_t> cell, int picture) const
{
    const std::size_t width = 4 * std::size_t(side_);
    const int left = (picture % 4) * side_, top = (picture / 4) * side_;
    for (int y = 0; y < side_; ++y) {
        const std::uint32_t *source = &masked_[std::size_t(top + y) * width + std::size_t(left)];
        std::uint32_t *target = &cell[std::size_t(y) * std::size_t(side_)];
        for (int x = 0; x < side_; ++x) {
            // The fourth byte only decides between copying and skipping; nothing is blended. This
            // is how a face can be laid over a picture drawn earlier.
            if (source[x] >> 24)
                target[x] = source[x];
        }
    }
}

// The decoder comes as a function so that it is asked for only when the ready pixels cannot be
// used. Pixels that are not aligned for 32-bit reads also take the decoding way.
std::unique_ptr<CardSet> cardSetFor(int dpi, int side, const std::function<const PictureDecoder &()> &decoder)
{
    if (side == CardSet::PictureSize) {
        const std::span<const std::byte> bytes = resourceBytes(IDR_CARDS_PIXELS);
        // Resource data lies 8-byte aligned in the image; checked all the same.
        if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint32_t) == 0)
            return std::make_unique<CardSet>(std::span<const std::uint32_t>(
                reinterpret_cast<const std::uint32_t *>(bytes.data()), bytes.size() / sizeof(std::uint32_t)));
    }
    const PictureDecoder &pictures = decoder();
    // Strip and mask are requested in the same size, as the CardSet constructor demands.
    return std::make_unique<CardSet>(pictures.decodeArt(IDR_CARDS, dpi, 4 * side, 8 * side),
                                     pictures.decodeArt(IDR_CARDS_MASK, dpi, 4 * side, 8 * side), side);
}
