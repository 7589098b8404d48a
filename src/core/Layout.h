#pragma once

#include <cstdint>
#include <string_view>

// Where everything stands in the two windows, and how it looks: one table that
// every front end reads, so that they differ only in how they draw. Positions
// and sizes are in pixels of a 96-dpi screen, relative to the parent's client
// area; texts are UTF-8. A front end that scales for a high-resolution screen
// scales these.
namespace layout {

struct Point {
    int x = 0;
    int y = 0;
};
struct Size {
    int width = 0;
    int height = 0;
};
struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};
struct Colour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

// The design's faces. Each front end draws them with a face it has: the
// classic 8-point UI face ("MS Sans Serif", 11 pixels high) and "Courier New"
// for the protocol; on Linux DejaVu Sans Condensed and Liberation Mono stand in.
enum class Face { Ui, Mono };
struct Font {
    Face face = Face::Ui;
    int pixelHeight = 11;
    bool bold = false;
    bool underline = false;
};
inline constexpr std::string_view UiFaceName = "MS Sans Serif";
inline constexpr std::string_view MonoFaceName = "Courier New";

// A one-line text: as wide and as high as its text in its font, top-left at `at`.
struct Label {
    std::string_view name;
    Point at;
    std::string_view text; // empty: the text is given at run time
    Font font;
    Colour colour;
};

inline constexpr Colour Black{0, 0, 0};
inline constexpr Colour White{255, 255, 255};
inline constexpr Colour WindowColour{184, 185, 231};       // the windows' background, the header, the protocol's page
inline constexpr Colour CellFrameColour{44, 71, 115};      // the frame around each card; the protocol panel
inline constexpr Colour InactiveLinkColour{128, 128, 128}; // the send link while the name is blank
inline constexpr Colour BevelLight{255, 255, 255};         // the header's raised edge
inline constexpr Colour BevelDark{160, 160, 160};

// The keyboard's focus mark, shown only once a key has been pressed. A link
// with the focus is drawn in white on FocusColour: navy keeps white text at
// about 16:1 and stands apart from the lavender header and dialog alike. A card
// with the focus gets a frame inside its picture's edge, outermost first, in
// pixels at 96 dpi: black, then white, each two wide, so that one of them
// stands out on the back's gold rim, on a face's pale rim and on any picture.
inline constexpr Colour FocusColour{0, 0, 128};
inline constexpr Colour FocusTextColour = White;
struct FrameLine {
    Colour colour;
    int width = 1;
};
inline constexpr FrameLine CardFocusLines[] = {{Black, 2}, {White, 2}};

inline constexpr std::string_view WindowTitle = "Zendavo Duplora";

// The main window (TForm1).
namespace main {

inline constexpr Size ClientSize{926, 650};
// The header bar, a raised panel one pixel wide, and its labels (placed in the panel).
inline constexpr Rect HeaderPanel{0, 0, 929, 25};
inline constexpr Font HeaderFont{Face::Ui, 11, false, false};
inline constexpr Label NewGame{"Label1", {8, 8}, "Neues Spiel", {Face::Ui, 11, true, false}, Black};
inline constexpr Label Time{"Label4", {392, 8}, "Zeit: 00:00", HeaderFont, Black};
inline constexpr Label Attempts{"Label3", {448, 8}, "Versuche: 0", HeaderFont, Black};
inline constexpr Label WebSite{"Label7", {824, 8}, "", HeaderFont, Black}; // the web-site address

// The board: the backgrounds, then 9 columns and 6 rows of cells.
inline constexpr Rect Board{0, 32, 926, 618};
inline constexpr int Columns = 9;
inline constexpr int Rows = 6;
inline constexpr int CellPitch = 103;
inline constexpr int PictureSize = 100;
// The picture inside its cell, which shows CellFrameColour around it.
inline constexpr Rect CellPicture{1, 1, PictureSize, PictureSize};

// The cell of a position 1..54, row by row from the top left.
constexpr Rect cell(int position)
{
    const int row = (position - 1) / Columns;
    const int column = (position - 1) % Columns;
    return {CellPitch * column, Board.top + CellPitch * row, CellPitch, CellPitch};
}

// The protocol panel (Ctrl+P) over header and board, and what it holds.
inline constexpr Rect ProtocolPanel{0, 24, 929, 625};
inline constexpr Rect Logo{792, 0, 133, 61};
inline constexpr Label Version{"Label5", {8, 8}, "ZD Duplora Version 1.0", HeaderFont, White};
inline constexpr Label Credits{"Label6", {8, 24}, "Kartenbilder: Noto Color Emoji (Apache-2.0), Schrift: DejaVu",
                               HeaderFont, White};
// The protocol: read-only, no wrapping, both scroll bars always, black on WindowColour.
inline constexpr Rect Protocol{0, 96, 929, 545};
inline constexpr Font ProtocolFont{Face::Mono, 11, false, false};
inline constexpr std::string_view ProtocolStart = "Protokoll (STRG + P)\n^^^^^^^^^";
inline constexpr std::string_view ProtocolName = "Protokoll";

} // namespace main

// The score dialog (TForm2).
namespace dialog {

inline constexpr Size ClientSize{523, 132};
inline constexpr Font LinkFont{Face::Ui, 11, true, true};
inline constexpr Label Congratulation{"Label1", {8, 8}, "Herzlichen Glückwunsch!", {Face::Ui, 19, true, false}, Black};
inline constexpr Label Done{"Label2", {8, 32}, "Du hast es geschafft und darfst deine Punktzahl absenden.",
                            main::HeaderFont, Black};
// Its text is program::publication(webSiteAddress); a long address runs past the right edge and is cut off there.
inline constexpr Label Publication{"Label3", {8, 48}, "", main::HeaderFont, Black};
inline constexpr Label NameCaption{"Label6", {8, 88}, "Dein Name:", main::HeaderFont, Black};
inline constexpr Rect NameField{8, 104, 121, 21};
// The send link is InactiveLinkColour while the name is blank, else black.
inline constexpr Label Send{"Label4", {136, 107}, "Punktestand absenden", LinkFont, Black};
inline constexpr Label Decline{"Label5", {368, 107}, "Nein Danke, nicht senden", LinkFont, Black};

constexpr std::string_view PublicationStart = "Wenn du unter die Top 10 kommst wird dein Name in der Highscore auf ";
constexpr std::string_view PublicationEnd = " veröffentlicht.";

} // namespace dialog

} // namespace layout
