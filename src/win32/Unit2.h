#pragma once

#include "DialogFocus.h"
#include "Dpi.h"
#include "Gdi.h"
#include "ScoreSubmission.h"

#include <windows.h>

#include <string>

// The score dialog: created hidden at start-up and opened modally once, at the
// end of the game, by the main window's ShowScoreDialog. Its outer frame is
// centred on the main window's when it opens.
//
//   FormActivate - the dialog opens (or gets the focus back): the keyboard
//                  focus goes into the name field
//   Edit1Change  - the name changed: the send link turns black with the hand
//                  cursor for a name that is not blank, grey with the arrow
//                  otherwise (only a cue; the link is never disabled)
//   Label4Click  - "Punktestand absenden": nothing for a blank name; otherwise
//                  sends the score under the hourglass, writes the answer or the
//                  failure line to the protocol (a failure shows the "Fehler"
//                  box too) and closes the dialog
//   Label5Click  - "Nein Danke, nicht senden": closes without sending, as the
//                  title bar's close button does
//
// The name field takes at most 20 characters, each one that Windows-1252 has a
// byte for: a typed character or a paste goes in by the name rule
// (nameInsertion), the characters with a byte, cut to the room left. Tab goes from the
// name field to the send link and the decline link; Enter in the name field,
// and Space or Enter on a link, is a click on the send link or on that link.
//
// It is drawn at the DPI of the main window's monitor when it opens, and anew
// when it is moved to a monitor of another DPI.
class TForm2 {
public:
    // owner: the main window, disabled while the dialog is open and the one it
    // is centred on. sending: the send with the game's score and the protocol
    // passed in (TForm1::scoreSending).
    TForm2(HWND owner, const std::wstring &webSiteAddress, ScoreSending sending);
    ~TForm2();
    TForm2(const TForm2 &) = delete;
    TForm2 &operator=(const TForm2 &) = delete;

    HWND handle() const { return window_; }

    // Opens the dialog and returns when it has closed.
    void ShowModal();

    // Event handlers.
    void FormActivate();
    void Edit1Change();
    void Label4Click();
    void Label5Click();

private:
    struct Label {
        std::wstring text;
        layout::Point design; // at 96 dpi
        COLORREF colour;
        HFONT font = nullptr;
        POINT at{};
        RECT rect(HDC dc) const;
    };
    static Label label(const layout::Label &design);
    enum class Link { None, Send, Decline };

    static LRESULT CALLBACK windowProc(HWND, UINT, WPARAM, LPARAM);
    static LRESULT CALLBACK editProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    // The window's messages, one handler each.
    void onPaint();
    void onCommand(WPARAM wParam, LPARAM lParam);
    void onActivate(WPARAM wParam);
    LRESULT onSetCursor(WPARAM wParam, LPARAM lParam);
    void onMouseDown(LPARAM lParam);
    void onMouseUp(LPARAM lParam);
    void onKeyDown(WPARAM key);
    void onDpiChanged(WPARAM wParam, LPARAM lParam);
    // True when the edit control's key or character is taken here.
    bool editMessage(UINT message, WPARAM wParam);
    void paint(HDC dc);
    // Fonts, places and the window's size for a DPI.
    void applyDpi(int dpi);
    void close();
    void centreOnMainWindow();
    void moveKeyboard(DialogPlace place);
    void act(DialogAction action);
    Link linkAt(POINT at) const;
    bool sendLinkActive() const;
    std::wstring name() const;
    // What of a typed or pasted text goes into the name field in place of its
    // selection (nameInsertion).
    std::wstring insertName(const std::wstring &inserted) const;

    HWND owner_;
    ScoreSending scoreSending_;
    HWND window_ = nullptr;
    HWND Edit1 = nullptr;
    WNDPROC editDefault_ = nullptr;
    Scale scale_;
    Font font_, titleFont_, linkFont_;
    Brush windowBrush_;
    Label Label1, Label2, Label3, Label6, Label4, Label5;
    bool open_ = false;
    bool sending_ = false;
    bool cues_ = false;
    DialogFocus focus_;
    Link pressed_ = Link::None; // the link under the mouse's press, until its release
};
