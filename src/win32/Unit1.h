#pragma once

#include "Accessible.h"
#include "BoardFocus.h"
#include "BoardView.h"
#include "Dpi.h"
#include "GameRules.h"
#include "Gdi.h"
#include "Pictures.h"
#include "ScoreSubmission.h"

#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TForm2;

// The main window: the header bar, the board of 54 card cells over the game
// background, the protocol panel and the three timers of the game. It only
// draws and forwards input; the game itself is GameRules, which reaches the
// screen through the BoardView operations implemented here.
//
//   FormActivate  - the window is shown for the first time: it takes its place
//                   from the command line and the game is set up
//   Image42Click  - a card cell was clicked (the position is read from the
//                   cell image's name)
//   Timer1Timer, Timer2Timer, Timer3Timer - the game's timers tick
//   Label1Click   - "Neues Spiel": a fresh copy at the same place, this one ends
//   Label7Click   - the web-site link
//   FormKeyDown   - every key press in the window before the focused control
//                   sees it: Ctrl+P shows or hides the protocol
//
// The header, the cells and the backgrounds are drawn by the window itself
// (one back buffer, the cells as bitmaps of their own); the protocol panel is a
// child window holding a read-only edit control.
//
// Everything is laid out at 96 dpi and drawn at the DPI of the monitor the
// window is on: sizes, places and fonts scaled, the pictures from the art made
// for that scale. A move to a monitor of another DPI redraws all of it.
//
// For screen readers the window's client area has 59 children: the cards 1..54
// (buttons named "Karte 12, verdeckt", then by their face, then "entfernt"),
// the header's four labels (55..58: "Neues Spiel" and the web-site address are
// links) and the protocol (59, read-only text). Turning a card, a new text and
// the keyboard's moves are announced.
//
// The keyboard: Tab goes round "Neues Spiel", the web-site link, the board and
// the protocol while it is shown; on the board the arrows, Home and End move
// over the cells still there, and Space or Enter is a click on what has the
// keyboard. Its mark shows only once such a key is pressed, until the next click.
class TForm1 : public BoardView, public AccessibleSource {
public:
    // In layout pixels (96 dpi).
    static constexpr int ClientWidth = layout::main::ClientSize.width;
    static constexpr int ClientHeight = layout::main::ClientSize.height;

    // arguments: the command line, argument 0 the program.
    TForm1(std::wstring webSiteAddress, std::vector<std::wstring> arguments);
    ~TForm1() override;
    TForm1(const TForm1 &) = delete;
    TForm1 &operator=(const TForm1 &) = delete;

    HWND handle() const { return window_; }
    const GameRules &rules() const { return *rules_; }

    // The score dialog's send for this window's game: its score when the
    // player sends, the answer into its protocol.
    ScoreSending scoreSending(ScoreSender send);
    // The dialog that ShowScoreDialog opens modally at the end of the game.
    void setScoreDialog(TForm2 *dialog) { scoreDialog_ = dialog; }

    // Shows the window; the first time, FormActivate runs just before.
    void Show();

    // Event handlers.
    void FormActivate();
    void Image42Click(const std::string &senderName);
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    void Label1Click();
    void Label7Click();
    // key: the virtual key; shift: MK_SHIFT, MK_CONTROL and MK_ALT as flags.
    void FormKeyDown(WPARAM key, unsigned shift);

    // BoardView
    void ShowPicture(int position, int picture) override;
    void SetClickable(int position, bool clickable) override;
    void HideCell(int position) override;
    void SetAttemptsText(const std::string &text) override;
    void SetTimeText(const std::string &text) override;
    void ShowEndPicture() override;
    void ShowScoreDialog() override;
    void ProcessPendingEvents() override;
    void StartTimer(GameTimer timer) override;
    void StopTimer(GameTimer timer) override;
    int ScreenWidth() const override;
    int ScreenHeight() const override;
    void AddToProtocol(const std::string &text) override;

    // AccessibleSource
    int accessibleCount() const override;
    AccessibleItem accessibleItem(int child) const override;
    int accessibleFocus() const override;
    int accessibleChildAt(POINT client) const override;
    void accessiblePress(int child) override;

    // The outer frame of the cell at a position (1..54), in client pixels.
    RECT panelRect(int position) const;
    RECT imageRect(int position) const;

private:
    // A cell's pixels; what it shows and whether it is on the board are the
    // rules' (faceShown, isOnBoard).
    struct Cell {
        std::string name; // "Image42": the image's name, which the click handler reads
        bool drawn = false; // the bitmap is made at the first drawing, filled white
        std::vector<std::uint32_t> pixels;
    };
    // A header label: its place from the layout table, its width its text's.
    struct Label {
        std::wstring text;
        layout::Point design; // at 96 dpi
        HFONT font = nullptr;
        POINT at{};
        int width = 0;
        int height = 13;
        RECT rect() const { return {at.x, at.y, at.x + width, at.y + height}; }
    };
    // The children after the cards, for assistive technology.
    enum Child : int {
        NewGameChild = GameRules::CellCount + 1,
        TimeChild,
        AttemptsChild,
        WebSiteChild,
        ProtocolChild,
    };
    // A child's default action, posted by accessiblePress: wParam the child.
    static constexpr UINT PressMessage = WM_APP + 1;
    // What is under the mouse.
    struct Hit {
        enum Kind { Nothing, NewGame, WebSite, Cell } kind = Nothing;
        int position = 0;
        bool operator==(const Hit &) const = default;
    };

    static LRESULT CALLBACK windowProc(HWND, UINT, WPARAM, LPARAM);
    static LRESULT CALLBACK panelProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handlePanel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
    // The window's messages, one handler each.
    void onPaint();
    LRESULT onSetCursor(WPARAM wParam, LPARAM lParam);
    void onMouseDown(LPARAM lParam);
    void onMouseUp(LPARAM lParam);
    void onTimer(WPARAM id);
    void onDpiChanged(WPARAM wParam, LPARAM lParam);
    LRESULT onGetObject(WPARAM wParam, LPARAM lParam);
    void onPress(int child);
    // The protocol panel's.
    void onPanelPaint(HWND panel);
    LRESULT onMemoColours(HDC dc);
    void onPanelCommand(WPARAM wParam, LPARAM lParam);
    void createProtocolPanel();
    void placeProtocolPanel();
    void protocolCaretToEnd();
    // Fonts, pictures, the back buffer and the children's places for a DPI.
    void applyDpi(int dpi);
    // Draws the cell anew at the present scale from what the rules say it
    // shows: the back, which is opaque, and over it the face turned up.
    void drawCell(int position);
    Picture art(int id, layout::Rect box) const;
    void paint(HDC dc, const RECT &area);
    // Whether a part of the board within `area` is not covered by a cell on
    // the board: the background picture shows there. At the start the cells
    // tile the board, so the first frame needs no background.
    bool backgroundShows(const RECT &area) const;
    // Whether the cells, all on the board, cover every pixel of it at this scale.
    bool cellsTileBoard() const;
    // The background picture, decoded when it is first needed.
    const Picture &background();
    const PictureDecoder &decoder();
    void paintPanel(HDC dc);
    void setLabelText(Label &label, const std::wstring &text, int child);
    Hit hitTest(POINT client) const;
    void click(const Hit &hit);
    bool previewKey(const MSG &message);
    void keyDown(WPARAM key);
    // Moves the focus mark as the keyboard's place changed; the window's focus
    // follows a key, and a change of place.
    void applyFocus(const FocusChange &change, bool byKey);
    void activate(const Activation &activation);
    void setCues(bool on);
    void invalidateMark(FocusPlace place, int position);
    void applyPositionArguments();
    // Tells assistive technology of a change to a child (or to the keyboard's place).
    void announce(DWORD event, int child) const;
    void announceFocus() const;
    Cell &cell(int position) { return cells_[static_cast<std::size_t>(position - 1)]; }
    const Cell &cell(int position) const { return cells_[static_cast<std::size_t>(position - 1)]; }

    std::wstring webSiteAddress_;
    std::vector<std::wstring> arguments_;
    HWND window_ = nullptr;
    HWND PanelLog = nullptr;
    HWND Memo1 = nullptr;
    std::wstring protocolBefore_; // lines written before Memo1 was made
    Scale scale_;
    Font font_, boldFont_, memoFont_;
    Brush windowBrush_, cellBrush_;
    std::unique_ptr<PictureDecoder> decoder_; // made when first needed
    Picture background_; // empty until first needed
    bool cellsTileBoard_ = false;
    Picture endPicture_, logo_; // empty until first shown
    std::unique_ptr<CardSet> cards_;
    MemoryDc backBuffer_;
    Bitmap backBitmap_;
    Label Label1, Label4, Label3, Label7;
    std::array<Cell, GameRules::CellCount> cells_;
    bool endPictureShown_ = false;
    std::unique_ptr<GameRules> rules_;
    BoardFocus focus_;
    TForm2 *scoreDialog_ = nullptr;
    bool activated_ = false;
    Hit pressed_;
    bool cues_ = false; // the keyboard's mark is shown
};
