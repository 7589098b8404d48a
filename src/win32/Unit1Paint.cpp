// The main window's drawing: the board with its header and cells, and the
// protocol panel around its edit control.
#include "Unit1.h"

#include "Form1Look.h"

using namespace form1;

void TForm1::paint(HDC dc, const RECT &area)
{
    FillRect(dc, &area, windowBrush_.get());
    drawFitted(dc, endPictureShown_ ? endPicture_ : background_, BoardBox, area);

    if (intersects(area, HeaderRect)) {
        RECT header = HeaderRect;
        FillRect(dc, &header, windowBrush_.get());
        DrawEdge(dc, &header, BDR_RAISEDINNER, BF_RECT);
        const auto drawLabel = [&](const Label &label, KeyTarget target) {
            const bool marked = cues_ && keyTarget_ == target;
            if (marked) {
                RECT r = label.rect();
                const Brush focus(CreateSolidBrush(FocusColour));
                FillRect(dc, &r, focus.get());
            }
            drawText(dc, label.font, marked ? RGB(255, 255, 255) : RGB(0, 0, 0), label.at.x, label.at.y, label.text);
        };
        drawLabel(Label1, KeyTarget::NewGame);
        drawLabel(Label4, KeyTarget::Board); // never marked: Board is not a label's
        drawLabel(Label3, KeyTarget::Board);
        drawLabel(Label7, KeyTarget::WebSite);
    }

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = CardSet::PictureSize;
    info.bmiHeader.biHeight = -CardSet::PictureSize; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    for (int p = 1; p <= GameRules::CellCount; ++p) {
        const Cell &c = cell(p);
        RECT panel = panelRect(p);
        if (!c.shown || !intersects(area, panel))
            continue;
        FillRect(dc, &panel, cellBrush_.get());
        const RECT image = imageRect(p);
        if (c.drawn)
            SetDIBitsToDevice(dc, image.left, image.top, CardSet::PictureSize, CardSet::PictureSize, 0, 0, 0,
                              CardSet::PictureSize, c.pixels.data(), &info, DIB_RGB_COLORS);
        if (cues_ && keyTarget_ == KeyTarget::Board && keyboardCell_ == p) {
            // A black and a white frame: visible on any card.
            RECT outer = image, inner = image;
            InflateRect(&inner, -2, -2);
            const Brush black(CreateSolidBrush(RGB(0, 0, 0))), white(CreateSolidBrush(RGB(255, 255, 255)));
            FrameRect(dc, &outer, black.get());
            InflateRect(&outer, -1, -1);
            FrameRect(dc, &outer, black.get());
            FrameRect(dc, &inner, white.get());
            InflateRect(&inner, -1, -1);
            FrameRect(dc, &inner, white.get());
        }
    }
}

void TForm1::paintPanel(HDC dc)
{
    RECT client;
    GetClientRect(PanelLog, &client);
    FillRect(dc, &client, cellBrush_.get());
    drawPicture(dc, logo_, main::Logo.left, main::Logo.top, client);
    for (const layout::Label &label : {main::Version, main::Credits})
        drawText(dc, font_.get(), colourOf(label.colour), label.at.x, label.at.y, widen(label.text));
}
