// The Windows front end's own rules, apart from the windows: the card set's
// masked drawing, a picture drawn in part, the placement of a fitted picture
// and the protocol's line breaks; and the score dialog's name field, typed
// into and pasted into as the player does.
#include "Gdi.h"
#include "Pictures.h"
#include "ProtocolText.h"
#include "Unit2.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t Back = 0x000000FFu; // picture 0's colour
constexpr std::uint32_t Face = 0x0000FF00u; // picture 1's colour
constexpr std::uint32_t White = 0xFFFFFFFFu;
constexpr std::uint32_t MaskSet = 0xFFFFFFFFu;
constexpr int Side = CardSet::PictureSize;

// A strip of 400 x 800 where picture 0 is all Back and picture 1 all Face;
// the mask makes picture 0's pixel (0, 99) and picture 1's pixel (5, 5)
// transparent.
CardSet smallSet()
{
    Picture strip{4 * Side, 8 * Side, std::vector<std::uint32_t>(std::size_t{4} * Side * 8 * Side, 0)};
    Picture mask = strip;
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
            strip.pixels[std::size_t(y) * strip.width + x] = Back;
            strip.pixels[std::size_t(y) * strip.width + Side + x] = Face;
        }
    }
    mask.pixels[std::size_t(99) * mask.width + 0] = MaskSet;
    mask.pixels[std::size_t(5) * mask.width + Side + 5] = MaskSet;
    return CardSet(strip, mask);
}

std::uint32_t colourAt(const std::vector<std::uint32_t> &cell, int x, int y)
{
    return cell[std::size_t(y) * Side + std::size_t(x)] & 0x00FFFFFFu;
}

} // namespace

TEST(CardSet, TransparentPixelsKeepWhatWasDrawnBefore)
{
    const CardSet set = smallSet();
    std::vector<std::uint32_t> cell(std::size_t{Side} * Side, White);

    set.drawInto(cell, 0); // the back over the first drawing's white
    EXPECT_EQ(colourAt(cell, 0, 99), White & 0x00FFFFFFu);
    EXPECT_EQ(colourAt(cell, 50, 50), Back);

    set.drawInto(cell, 1); // a face over the back keeps the back where it is transparent
    EXPECT_EQ(colourAt(cell, 5, 5), Back);
    EXPECT_EQ(colourAt(cell, 0, 99), Face);

    set.drawInto(cell, 0); // the back over the face keeps the face where it is transparent
    EXPECT_EQ(colourAt(cell, 0, 99), Face);
    EXPECT_EQ(colourAt(cell, 5, 5), Back);
}

TEST(CardSet, RefusesAMaskOfAnotherShape)
{
    const Picture strip{4 * Side, 8 * Side, std::vector<std::uint32_t>(std::size_t{4} * Side * 8 * Side)};
    const Picture mask{4 * Side, 7 * Side, std::vector<std::uint32_t>(std::size_t{4} * Side * 7 * Side)};
    EXPECT_THROW(CardSet(strip, mask), std::runtime_error);
}

TEST(CardSet, PicturesOfAnotherSideAreCutFromTheirOwnPlaceInTheStrip)
{
    // At 150 % a picture is 150 pixels: picture 5 is the second of the strip's
    // second row. Each picture's pixels carry its number; none is transparent.
    constexpr int Scaled = 150;
    Picture strip{4 * Scaled, 8 * Scaled, std::vector<std::uint32_t>(std::size_t{4} * Scaled * 8 * Scaled)};
    for (int y = 0; y < strip.height; ++y) {
        for (int x = 0; x < strip.width; ++x)
            strip.pixels[std::size_t(y) * std::size_t(strip.width) + std::size_t(x)] =
                std::uint32_t((y / Scaled) * 4 + x / Scaled);
    }
    const Picture mask{strip.width, strip.height, std::vector<std::uint32_t>(strip.pixels.size(), 0)};
    const CardSet set(strip, mask, Scaled);
    std::vector<std::uint32_t> cell(std::size_t{Scaled} * Scaled, White);
    set.drawInto(cell, 5);
    for (const auto &[x, y] : {std::pair{0, 0}, {Scaled - 1, 0}, {0, Scaled - 1}, {Scaled - 1, Scaled - 1}, {75, 75}})
        EXPECT_EQ(cell[std::size_t(y) * Scaled + std::size_t(x)] & 0x00FFFFFFu, 5u) << x << ", " << y;
}

// A 96-dpi screen draws the cards from the program's ready pixels and decodes
// nothing; each picture must then be what the strip through its mask gives.
TEST(CardSet, TheReadyPixelsAreTheStripThroughItsMask)
{
    const PictureDecoder decoder;
    bool decoded = false;
    const std::unique_ptr<CardSet> ready = cardSetFor(96, Side, [&]() -> const PictureDecoder & {
        decoded = true;
        return decoder;
    });
    EXPECT_FALSE(decoded);
    const CardSet fromArt(decoder.decodeArt(IDR_CARDS, 96, 4 * Side, 8 * Side),
                          decoder.decodeArt(IDR_CARDS_MASK, 96, 4 * Side, 8 * Side));
    for (int picture = 0; picture < CardSet::Count; ++picture) {
        std::vector<std::uint32_t> expected(std::size_t{Side} * Side, White), drawn = expected;
        fromArt.drawInto(expected, picture);
        ready->drawInto(drawn, picture);
        EXPECT_TRUE(drawn == expected) << "picture " << picture;
    }
    // Any other side is decoded and scaled.
    EXPECT_EQ(cardSetFor(120, 125, [&]() -> const PictureDecoder & { return decoder; })->side(), 125);
}

// A repaint of part of the window (a removed cell, the place the protocol
// covered) copies the picture's own rows and columns there: every pixel of the
// picture differs, so a piece from elsewhere in it shows.
TEST(DrawPicture, APartOfTheAreaShowsThePicturesPixelsThere)
{
    constexpr int Width = 60, Height = 40, X = 3, Y = 5; // the picture's place in the bitmap
    Picture picture{Width, Height, std::vector<std::uint32_t>(std::size_t{Width} * Height)};
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            picture.pixels[std::size_t(y) * Width + std::size_t(x)] = std::uint32_t(y) << 8 | std::uint32_t(x);

    // The window's back buffer: a bitmap compatible with the screen, read back
    // as a top-down bitmap.
    HDC screen = GetDC(nullptr);
    const MemoryDc dc(CreateCompatibleDC(screen));
    const Bitmap bitmap(CreateCompatibleBitmap(screen, 70, 50));
    ReleaseDC(nullptr, screen);
    ASSERT_TRUE(bitmap);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 70, -50, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<std::uint32_t> target(std::size_t{70} * 50);

    const struct {
        const char *what;
        RECT area;
    } cases[] = {
        {"the whole picture", {0, 0, 70, 50}},
        {"a square in the top rows", {10, 5, 20, 15}},
        {"a square in the middle", {30, 20, 41, 31}},
        {"a square in the bottom rows", {50, 33, 63, 45}},
        {"a band across the middle, as the protocol covers it", {0, 14, 70, 36}},
        {"one row", {3, 44, 63, 45}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            const Selected selected(dc.get(), bitmap.get());
            PatBlt(dc.get(), 0, 0, 70, 50, BLACKNESS);
            drawPicture(dc.get(), picture, X, Y, c.area);
        }
        ASSERT_EQ(GetDIBits(dc.get(), bitmap.get(), 0, 50, target.data(), &info, DIB_RGB_COLORS), 50);
        int wrong = 0;
        for (int y = 0; y < 50; ++y) {
            for (int x = 0; x < 70; ++x) {
                const bool inside = x >= std::max<int>(X, c.area.left) && x < std::min<int>(X + Width, c.area.right)
                                    && y >= std::max<int>(Y, c.area.top) && y < std::min<int>(Y + Height, c.area.bottom);
                const std::uint32_t want = inside ? std::uint32_t(y - Y) << 8 | std::uint32_t(x - X) : 0u;
                const std::uint32_t got = target[std::size_t(y) * 70 + std::size_t(x)] & 0x00FFFFFFu;
                if (got != want && ++wrong <= 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << " instead of " << want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(FittedPlace, LargestSizeThatFitsCentredAndRoundedDown)
{
    const RECT box{0, 32, 926, 650}; // 926 x 618
    struct Case {
        int width, height;
        RECT place;
    };
    const Case cases[] = {
        {926, 618, {0, 32, 926, 650}},   // the box's own size
        {463, 309, {0, 32, 926, 650}},   // half: scaled up to fill it
        {100, 50, {0, 109, 926, 572}},   // wide: 926 x 463, (618 - 463) / 2 = 77 below the top
        {50, 100, {308, 32, 617, 650}},  // tall: 309 x 618, (926 - 309) / 2 = 308
        {3, 2, {0, 32, 926, 649}},       // 926 x 617.33 rounds down to 617; offset 0
    };
    for (const Case &c : cases) {
        const Picture picture{c.width, c.height, {}};
        const RECT place = fittedPlace(picture, box);
        EXPECT_EQ((std::vector<long>{place.left, place.top, place.right, place.bottom}),
                  (std::vector<long>{c.place.left, c.place.top, c.place.right, c.place.bottom}))
            << c.width << " x " << c.height;
    }
}

TEST(ProtocolText, EveryLineBreakBecomesOneCrLf)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"", L""},
        {L"> Spiel gestartet", L"> Spiel gestartet"},
        {L"a\r\nb", L"a\r\nb"},
        {L"a\nb", L"a\r\nb"},
        {L"a\rb", L"a\r\nb"},
        {L"a\n\rb", L"a\r\n\r\nb"},
        {L"a\r\n\r\n", L"a\r\n\r\n"},
    };
    for (const auto &[text, shown] : cases)
        EXPECT_EQ(withCrLf(text), shown);
}

namespace {

void setClipboard(const std::wstring &text)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(data), text.c_str(), bytes);
    GlobalUnlock(data);
    SetClipboardData(CF_UNICODETEXT, data);
    CloseClipboard();
}

std::wstring textOf(HWND edit)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
    return text;
}

} // namespace

// Typing and pasting go by the core's name rule: the characters Windows-1252
// holds go in, as many as there is room for; nothing fitting leaves the field.
TEST(ScoreDialog, NameFieldTakesWhatTheNameRuleKeeps)
{
    const struct {
        const char *name;
        std::wstring before;
        wchar_t typed; // 0: none
        std::wstring pasted;
        std::wstring after;
    } cases[] = {
        {"a typed letter", L"Ab", L'c', L"", L"Abc"},
        {"a typed letter without a byte", L"Ab", L'\u0142', L"", L"Ab"},
        {"a typed 21st character", std::wstring(20, L'x'), L'y', L"", std::wstring(20, L'x')},
        {"a paste keeps what has a byte", L"Ab", 0, L"c\u0142d", L"Abcd"},
        {"a paste cut to the room left after the dropped characters", std::wstring(17, L'x'), 0,
         L"\u0142\U0001F600abcd", std::wstring(17, L'x') + L"abc"},
        {"a paste of nothing that fits", L"Ab", 0, L"\u0142\u6F22", L"Ab"},
    };
    TForm2 dialog(nullptr, L"www.zendavo.de",
                  ScoreSending([](std::int32_t, std::int32_t, const std::string &) { return std::string(); },
                               [] { return GameScore{}; }, [](const std::string &) {}));
    const HWND edit = FindWindowExW(dialog.handle(), nullptr, L"EDIT", nullptr);
    ASSERT_NE(edit, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetWindowTextW(edit, c.before.c_str());
        const auto end = static_cast<WPARAM>(c.before.size());
        SendMessageW(edit, EM_SETSEL, end, static_cast<LPARAM>(end));
        if (c.typed != 0)
            SendMessageW(edit, WM_CHAR, c.typed, 1);
        if (!c.pasted.empty()) {
            setClipboard(c.pasted);
            SendMessageW(edit, WM_PASTE, 0, 0);
        }
        EXPECT_EQ(textOf(edit), c.after);
    }
}
