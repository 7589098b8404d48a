/*
 * Runs a modal score dialog whose texts and links are painted by hand around one real edit
 * control. Mouse clicks, keys sent to the window and keys caught in the edit control end in the
 * same two link handlers. focus_ holds where the keyboard is, because the links are no windows of
 * their own, and cues_ says whether the mark is painted. The constructor builds the hidden window
 * and applyDpi gives it fonts and places; ShowModal then loops until close clears open_.
 */
#include "Unit2.h"

#include "Accessible.h"
#include "ErrorBox.h"
#include "MessageLoop.h"
#include "ProcessSettings.h"
#include "ProgramRules.h"
#include "ScoreSubmission.h"
#include "WindowParts.h"

#include <windowsx.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

namespace dialog = layout::dialog;

const COLORREF InactiveLinkColour = colourOf(layout::InactiveLinkColour);
constexpr wchar_t WindowClass[] = L"DuploraForm2";
// A fixed border and a title bar with the system menu (its icon included),
// minimise, maximise and close.
constexpr DWORD WindowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD WindowExStyle = 0;

// Gives an empty text when the clipboard cannot be opened or holds no Unicode text.
std::wstring clipboardText(HWND owner)
{
    std::wstring text;
    if (!OpenClipboard(owner))
        return text;
    // The handle belongs to the clipboard: it is unlocked but never freed here, and the characters
    // are copied before the clipboard closes.
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto *chars = static_cast<const wchar_t *>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

} // namespace

// Leaves font and at at their defaults; applyDpi fills them in.
TForm2::Label TForm2::label(const layout::Label &design)
{
    return {widen(design.text), design.at, colourOf(design.colour)};
}

// The box is measured from the text in its current font, so it is right only after applyDpi has
// set font and at.
RECT TForm2::Label::rect(HDC dc) const
{
    const SIZE size = textSize(dc, font, text);
    return {at.x, at.y, at.x + size.cx, at.y + size.cy};
}

TForm2::TForm2(HWND owner, const std::wstring &webSiteAddress, ScoreSending sending)
    : owner_(owner)
    , scoreSending_(std::move(sending))
    , windowBrush_(CreateSolidBrush(colourOf(layout::WindowColour)))
    , Label1{label(dialog::Congratulation)}
    , Label2{label(dialog::Done)}
    // A long address runs past the right edge and is cut off there.
    , Label3{widen(program::publication(narrow(webSiteAddress))), dialog::Publication.at,
             colourOf(dialog::Publication.colour)}
    , Label6{label(dialog::NameCaption)}
    // The send link starts with the look of the empty name.
    , Label4{widen(dialog::Send.text), dialog::Send.at, InactiveLinkColour}
    , Label5{label(dialog::Decline)}
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(WNDCLASSEXW);
    // The class starts with the default procedure, so the messages sent while the window is being
    // created do not reach the form.
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = WindowClass;
    RegisterClassExW(&windowClass);

    // A provisional size in unscaled design units; applyDpi at the end of the constructor sets the
    // real one.
    RECT frame{0, 0, dialog::ClientSize.width, dialog::ClientSize.height};
    AdjustWindowRectEx(&frame, WindowStyle, FALSE, WindowExStyle);
    window_ = CreateWindowExW(WindowExStyle, WindowClass, widen(layout::WindowTitle).c_str(), WindowStyle, 0, 0,
                              frame.right - frame.left, frame.bottom - frame.top, owner_, nullptr, instance,
                              nullptr);
    if (!window_)
        throw std::runtime_error("the score dialog cannot be created");
    // The form's pointer goes in before windowProc does, so that no message arrives there without
    // it. The edit control below follows the same order.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TForm2::windowProc));

    const layout::Rect field = dialog::NameField;
    Edit1 = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                            field.left, field.top, field.width, field.height, window_, nullptr, instance, nullptr);
    SendMessageW(Edit1, EM_SETLIMITTEXT, MaxNameLength, 0);
    SetWindowLongPtrW(Edit1, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The control's own procedure is kept, since editProc passes on to it whatever the form does
    // not take.
    editDefault_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(Edit1, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TForm2::editProc)));
    // The field's label is drawn by the dialog: its text names the field for screen readers.
    nameControl(Edit1, widen(dialog::NameCaption.text));
    // This comes last because it moves Edit1 and resizes window_, so both must exist.
    applyDpi(dpiOfWindow(owner_));
}

void TForm2::applyDpi(int dpi)
{
    scale_ = Scale(dpi);
    // The new plain font stays local until the edit control has taken it, while font_ keeps the
    // old one alive. The labels hold bare handles, so each of them is pointed to its new font in
    // this same call.
    Font font = makeFont(dialog::Done.font, dpi);
    titleFont_ = makeFont(dialog::Congratulation.font, dpi);
    linkFont_ = makeFont(dialog::LinkFont, dpi);
    Label1.font = titleFont_.get();
    for (Label *plain : {&Label2, &Label3, &Label6})
        plain->font = font.get();
    for (Label *link : {&Label4, &Label5})
        link->font = linkFont_.get();
    // Places are scaled from the 96 dpi design and not from the last result, so rounding does not
    // add up: a design x of 100 becomes 150 at 144 dpi and is 100 again back at 96.
    for (Label *each : {&Label1, &Label2, &Label3, &Label6, &Label4, &Label5})
        each->at = scale_(each->design);
    const RECT field = scale_(dialog::NameField);
    MoveWindow(Edit1, field.left, field.top, field.right - field.left, field.bottom - field.top, FALSE);
    // The edit control lets go of its old font before that is deleted.
    SendMessageW(Edit1, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
    font_ = std::move(font);

    // The design gives the client area; the frame and title bar for this DPI are added around it.
    // Only the size is set here, the position is left to centreOnMainWindow or takeSuggestedFrame.
    RECT frame{0, 0, scale_(dialog::ClientSize.width), scale_(dialog::ClientSize.height)};
    adjustFrameForDpi(frame, WindowStyle, WindowExStyle, dpi);
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(window_, nullptr, FALSE);
}

TForm2::~TForm2()
{
    // Windows destroys an owned window together with its owner, so this one may already be gone.
    // The pointer is cleared first, so that the messages sent during DestroyWindow do not find a
    // form that is being destroyed.
    if (IsWindow(window_)) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

void TForm2::ShowModal()
{
    // The main window takes no input while the dialog is open; it still
    // repaints and its timers tick, in this loop.
    if (const int dpi = dpiOfWindow(owner_); dpi != scale_.dpi())
        applyDpi(dpi);
    // Centring uses the window's outer size, so it follows the DPI change that may alter it.
    centreOnMainWindow();
    EnableWindow(owner_, FALSE);
    // Set before the window is shown, because onActivate places the focus only while open_ is
    // true.
    open_ = true;
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    FormActivate();
    MessageLoop::runUntil([this] { return !open_; });
    if (open_)
        close(); // the end request came first
}

// Ends ShowModal's loop by clearing open_. The window is only hidden; the destructor destroys it.
void TForm2::close()
{
    // The main window is enabled before the dialog goes, so that it becomes
    // the active window again.
    open_ = false;
    EnableWindow(owner_, TRUE);
    ShowWindow(window_, SW_HIDE);
    SetActiveWindow(owner_);
}

void TForm2::centreOnMainWindow()
{
    RECT main, own;
    GetWindowRect(owner_, &main);
    GetWindowRect(window_, &own);
    const long width = own.right - own.left, height = own.bottom - own.top;
    const layout::Point at = program::centredOn(
        {main.left, main.top, main.right - main.left, main.bottom - main.top},
        {static_cast<int>(width), static_cast<int>(height)});
    SetWindowPos(window_, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm2::FormActivate()
{
    focus_.open();
    // This brings EN_SETFOCUS back through onCommand, which moves focus_ to the name field as
    // well.
    SetFocus(Edit1);
}

std::wstring TForm2::name() const
{
    // The buffer has one place more for the closing null, and the text is then cut to the number
    // of characters really copied. "Anna" gives a buffer of 5 and a result of 4.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(Edit1)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(Edit1, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Only works out the text; the field itself is not changed. The selected characters count as room
// because the new text replaces them: with 18 characters in the field and 5 selected, 20 - 18 + 5
// = 7 may go in.
std::wstring TForm2::insertName(const std::wstring &inserted) const
{
    DWORD start = 0, end = 0;
    SendMessageW(Edit1, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const std::u16string kept =
        nameInsertion(static_cast<std::size_t>(GetWindowTextLengthW(Edit1)), end - start,
                      std::u16string_view(reinterpret_cast<const char16_t *>(inserted.data()), inserted.size()));
    return {kept.begin(), kept.end()};
}

// The point is in client pixels. A device context is needed only to measure the links' texts.
TForm2::Link TForm2::linkAt(POINT at) const
{
    HDC dc = GetDC(window_);
    const RECT send = Label4.rect(dc), decline = Label5.rect(dc);
    ReleaseDC(window_, dc);
    return contains(send, at) ? Link::Send : contains(decline, at) ? Link::Decline : Link::None;
}

// Reads the field afresh on each call, so the click, the colour and the pointer cannot disagree
// about the name.
bool TForm2::sendLinkActive() const
{
    return !isBlankName(narrow(name()));
}

void TForm2::Edit1Change()
{
    Label4.colour = sendLinkActive() ? colourOf(dialog::Send.colour) : InactiveLinkColour;
    HDC dc = GetDC(window_);
    // Only the colour changes, so the link's box stays the same and nothing else needs repainting.
    const RECT link = Label4.rect(dc);
    ReleaseDC(window_, dc);
    InvalidateRect(window_, &link, FALSE);
}

void TForm2::Label4Click()
{
    if (sending_ || !sendLinkActive())
        return;
    // The hourglass stays until the attempt is over, the protocol line and a
    // failure's box included (the box shows its own pointer); nothing answers
    // while the request runs: it blocks this thread.
    const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    // Refuses a second send while this one is under way, and makes onSetCursor keep the hourglass.
    sending_ = true;
    SetCursor(wait);
    // The protocol line is written in one call, line breaks and all.
    const SubmissionOutcome outcome = scoreSending_.submit(narrow(name()));
    // An outcome can be sent and still carry an error text: the box is shown and the dialog closes
    // all the same. Only an outcome that is not sent leaves the dialog open.
    if (outcome.sent) {
        if (!outcome.errorBoxText.empty()) {
            // Whatever went wrong, the player gets the same report; stderr and
            // the game's log say why.
            reportProblem("duplora.score", "the score could not be sent: " + outcome.failureReason);
            SetCursor(LoadCursorW(nullptr, IDC_ARROW));
            // The box comes before close, while its owner window is still on the screen.
            showErrorBox(window_, widen(outcome.errorBoxText));
            SetCursor(wait);
        }
        close();
    }
    sending_ = false;
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

void TForm2::Label5Click()
{
    close();
}

// Callers have already moved focus_ to place. The whole window is repainted because the mark may
// leave one link and appear on another; for either link the window itself takes the focus.
void TForm2::moveKeyboard(DialogPlace place)
{
    cues_ = true;
    InvalidateRect(window_, nullptr, FALSE);
    SetFocus(place == DialogPlace::Name ? Edit1 : window_);
}

void TForm2::act(DialogAction action)
{
    if (action == DialogAction::Send)
        guarded(window_, [this] { Label4Click(); });
    else if (action == DialogAction::Decline)
        Label5Click();
}

LRESULT CALLBACK TForm2::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return dispatchToForm(window, message, wParam, lParam, &TForm2::handle);
}

LRESULT TForm2::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: onPaint(); return 0;
    // Reports the background as erased, since paint fills the whole client area itself; a separate
    // erase would flicker.
    case WM_ERASEBKGND: return 1;
    // A system brush, which must not be deleted.
    case WM_CTLCOLOREDIT: return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    case WM_COMMAND: onCommand(wParam, lParam); return 0;
    case WM_ACTIVATE: onActivate(wParam); return 0;
    case WM_SETCURSOR: return onSetCursor(wParam, lParam);
    case WM_LBUTTONDOWN: onMouseDown(lParam); return 0;
    case WM_LBUTTONUP: onMouseUp(lParam); return 0;
    // Losing the mouse to another window cancels the press, so a later release clicks nothing.
    case WM_CAPTURECHANGED: pressed_ = Link::None; return 0;
    case WM_KEYDOWN: onKeyDown(wParam); return 0;
    case WM_DPICHANGED: onDpiChanged(wParam, lParam); return 0;
    case WM_CLOSE: close(); return 0; // the close button declines, as the decline link does
    default: return DefWindowProcW(window_, message, wParam, lParam);
    }
}

void TForm2::onPaint()
{
    const PaintScope scope(window_);
    paint(scope.dc());
}

void TForm2::onCommand(WPARAM wParam, LPARAM lParam)
{
    // lParam is the handle of the control that sent the notice.
    if (reinterpret_cast<HWND>(lParam) != Edit1)
        return;
    if (HIWORD(wParam) == EN_CHANGE)
        Edit1Change();
    else if (HIWORD(wParam) == EN_SETFOCUS)
        focus_.moveTo(DialogPlace::Name); // a click into the field takes the keyboard there too
}

void TForm2::onActivate(WPARAM wParam)
{
    // The focus comes back to where the keyboard was: the name field, or
    // the dialog itself for a link.
    if (LOWORD(wParam) != WA_INACTIVE && open_)
        SetFocus(focus_.place() == DialogPlace::Name ? Edit1 : window_);
}

LRESULT TForm2::onSetCursor(WPARAM wParam, LPARAM lParam)
{
    return setClientCursor(window_, wParam, lParam, [this](POINT mouse) {
        HDC dc = GetDC(window_);
        const bool hand = contains(Label5.rect(dc), mouse) || (contains(Label4.rect(dc), mouse) && sendLinkActive());
        ReleaseDC(window_, dc);
        // sending_ is asked first, so the hourglass wins over a link's hand.
        return sending_ ? IDC_WAIT : hand ? IDC_HAND : IDC_ARROW;
    });
}

void TForm2::onMouseDown(LPARAM lParam)
{
    // A click is a press and a release on the same link: the mouse is held
    // from the press on.
    pressed_ = linkAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    if (pressed_ != Link::None)
        SetCapture(window_);
}

void TForm2::onMouseUp(LPARAM lParam)
{
    cues_ = false;
    // Copied before ReleaseCapture, which sends WM_CAPTURECHANGED and so clears pressed_.
    const Link pressed = pressed_;
    pressed_ = Link::None;
    if (GetCapture() == window_)
        ReleaseCapture();
    const Link released = linkAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    // A press and a release both beside the links are equal too, but then neither branch below
    // applies.
    if (released != pressed)
        return;
    if (released == Link::Send)
        Label4Click();
    else if (released == Link::Decline)
        Label5Click();
}

// Reached while the window itself has the focus, as it does for a link; keys typed in the name
// field come through editMessage.
void TForm2::onKeyDown(WPARAM key)
{
    if (key == VK_TAB)
        moveKeyboard(focus_.tab(GetKeyState(VK_SHIFT) < 0));
    else if (key == VK_SPACE)
        act(focus_.space());
    else if (key == VK_RETURN)
        act(focus_.enter());
}

void TForm2::onDpiChanged(WPARAM wParam, LPARAM lParam)
{
    // The layout comes first; the suggested frame then has the last word on the window's size and
    // position.
    applyDpi(HIWORD(wParam));
    takeSuggestedFrame(window_, lParam);
}

LRESULT CALLBACK TForm2::editProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *form = reinterpret_cast<TForm2 *>(GetWindowLongPtrW(edit, GWLP_USERDATA));
    if (!form)
        return DefWindowProcW(edit, message, wParam, lParam);
    // A message taken by the form stops here and never reaches the control.
    if (form->editMessage(message, wParam))
        return 0;
    return CallWindowProcW(form->editDefault_, edit, message, wParam, lParam);
}

bool TForm2::editMessage(UINT message, WPARAM wParam)
{
    switch (message) {
    case WM_KEYDOWN:
        if (wParam == VK_TAB) {
            moveKeyboard(focus_.tab(GetKeyState(VK_SHIFT) < 0));
            return true;
        }
        if (wParam == VK_RETURN) {
            act(focus_.enter());
            return true;
        }
        return false;
    case WM_CHAR:
        // Tab and Enter are taken above; a typed character goes by the name
        // rule, and one it refuses is refused as a 21st one is.
        if (wParam == L'\t' || wParam == L'\r' || wParam == L'\n')
            return true;
        // Codes below 32 go on to the control, which needs them: Backspace arrives as 8 and Ctrl+V
        // as 22. With a full field a character is still accepted if it replaces a selection.
        if (wParam >= 32 && insertName(std::wstring(1, static_cast<wchar_t>(wParam))).empty()) {
            MessageBeep(MB_OK);
            return true;
        }
        return false;
    case WM_PASTE: {
        const std::wstring pasted = clipboardText(window_);
        // A paste is cut to fit rather than refused: ten allowed characters pasted at the end of a
        // name of 18 add the first two. The beep is for a paste of which nothing can be kept.
        const std::wstring kept = insertName(pasted);
        if (kept.empty() && !pasted.empty())
            MessageBeep(MB_OK);
        else
            SendMessageW(Edit1, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(kept.c_str()));
        return true;
    }
    default:
        return false;
    }
}

void TForm2::paint(HDC dc)
{
    RECT client;
    GetClientRect(window_, &client);
    FillRect(dc, &client, windowBrush_.get());
    for (const Label *label : {&Label1, &Label2, &Label3, &Label6, &Label4, &Label5}) {
        // Only the two links can be marked; in the name field the control's own caret shows the
        // keyboard.
        const bool marked = cues_ && ((label == &Label4 && focus_.place() == DialogPlace::Send)
                                      || (label == &Label5 && focus_.place() == DialogPlace::Decline));
        drawLabel(dc, label->font, label->colour, label->at, label->text, label->rect(dc), marked);
    }
}
