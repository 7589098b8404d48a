// The main window's drawing: the board with its header and cells, and the
// protocol panel around its edit control.
#include "Unit1.h"

#include "Form1Look.h"
#include "WindowParts.h"

#include <algorithm>
#include <optional>

using namespace form1;

// Paints from back to front: the window colour, one board picture, the header, then the cells, so
// each layer covers what lies beneath it. Only the header and the panels that meet area are
// redrawn.
void TForm1::paint(HDC dc, const RECT &area)
{
    FillRect(dc, &area, windowBrush_.get());
    // The end picture replaces the background and is drawn without asking backgroundShows.
    if (endPictureShown_)
        drawFitted(dc, endPicture_, scale_(BoardBox), area);
    else if (backgroundShows(area))
        drawFitted(dc, background(), scale_(BoardBox), area);

    const RECT headerRect = scale_(HeaderRect);
    if (intersects(area, headerRect)) {
        RECT header = headerRect;
        FillRect(dc, &header, windowBrush_.get());
        DrawEdge(dc, &header, BDR_RAISEDINNER, BF_RECT);
        // The counters take no focus, so they are never marked.
        const auto headerLabel = [&](const Label &label, std::optional<FocusPlace> place) {
            const bool marked = cues_ && place && focus_.place() == *place;
            drawLabel(dc, label.font, colourOf(layout::Black), label.at, label.text, label.rect(), marked);
        };
        headerLabel(Label1, FocusPlace::NewGame);
        headerLabel(Label4, std::nullopt);
        headerLabel(Label3, std::nullopt);
        headerLabel(Label7, FocusPlace::WebSite);
    }

    const int side = cards_->side();
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = side;
    info.bmiHeader.biHeight = -side; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    for (int p = 1; p <= GameRules::CellCount; ++p) {
        const Cell &c = cell(p);
        // A cell that has left the board is skipped, so the picture drawn above stays visible in
        // its place.
        RECT panel = panelRect(p);
        if (!rules_->isOnBoard(p) || !intersects(area, panel))
            continue;
        FillRect(dc, &panel, cellBrush_.get());
        const RECT image = imageRect(p);
        if (c.drawn)
            SetDIBitsToDevice(dc, image.left, image.top, static_cast<DWORD>(side), static_cast<DWORD>(side), 0, 0, 0,
                              static_cast<UINT>(side), c.pixels.data(), &info, DIB_RGB_COLORS);
        if (cues_ && focus_.isOn(p)) {
            RECT frame = image;
            for (const layout::FrameLine &line : layout::CardFocusLines) {
                const Brush brush(CreateSolidBrush(colourOf(line.colour)));
                // Each pass draws a frame one pixel wide and shrinks it, so a scaled width of 3
                // gives three nested rings and a width scaled to 0 still gives one. The frame is
                // not reset between lines, so the next colour lies inside the last.
                for (int ring = std::max(1, scale_(line.width)); ring > 0; --ring) {
                    FrameRect(dc, &frame, brush.get());
                    InflateRect(&frame, -1, -1);
                }
            }
        }
    }
}

// Tells whether the background has to be drawn for area: not outside the board, but wherever a
// removed cell's panel meets it.
bool TForm1::backgroundShows(const RECT &area) const
{
    const RECT wholeBoard = scale_(BoardBox);
    RECT board;
    if (!IntersectRect(&board, &area, &wholeBoard))
        return false;
    for (int p = 1; p <= GameRules::CellCount; ++p) {
        if (!rules_->isOnBoard(p) && intersects(board, panelRect(p)))
            return true;
    }
    // Here only gaps between panels could show the picture. The flag speaks for the whole board,
    // so with a gap elsewhere the answer is still true.
    return !cellsTileBoard_;
}

// Cuts each cell's panel out of the board's region; the panels tile the board when nothing is
// left.
bool TForm1::cellsTileBoard() const
{
    const RECT board = scale_(BoardBox);
    HRGN uncovered = CreateRectRgnIndirect(&board);
    for (int p = 1; p <= GameRules::CellCount; ++p) {
        const RECT panel = panelRect(p);
        HRGN covered = CreateRectRgnIndirect(&panel);
        CombineRgn(uncovered, uncovered, covered, RGN_DIFF);
        DeleteObject(covered);
    }
    RECT box;
    const bool tiled = GetRgnBox(uncovered, &box) == NULLREGION;
    // Regions are GDI objects that the caller owns, so both kinds made here are deleted.
    DeleteObject(uncovered);
    return tiled;
}

void TForm1::paintPanel(HDC dc)
{
    RECT client;
    GetClientRect(PanelLog, &client);
    FillRect(dc, &client, cellBrush_.get());
    drawPicture(dc, logo_, scale_(main::Logo.left), scale_(main::Logo.top), client);
    for (const layout::Label &label : {main::Version, main::Credits}) {
        const POINT at = scale_(label.at);
        drawText(dc, font_.get(), colourOf(label.colour), at.x, at.y, widen(label.text));
    }
}
