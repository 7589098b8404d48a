/*
 * Runs the game's main window: it paints the board, labels and pictures and hands clicks and timer
 * ticks to the rules, which answer through the board view methods. Cell pictures are composed in
 * pixel buffers kept per position, and painting goes through a back buffer. The constructor
 * creates and sizes the window; Show then sets up the game, shows the window and only afterwards
 * makes the protocol panel, with earlier lines waiting in protocolBefore_. applyDpi builds what
 * depends on the scale, at the start and after a change of monitor. Closing destroys the window,
 * which ends the message loop.
 */
#include "Unit1.h"

#include "CellName.h"
#include "ErrorBox.h"
#include "Form1Look.h"
#include "GameProcess.h"
#include "MessageLoop.h"
#include "PositionArguments.h"
#include "ProgramRules.h"
#include "ProtocolText.h"
#include "ProcessSettings.h"
#include "ScoreSubmission.h"
#include "Trace.h"
#include "Unit2.h"
#include "WindowParts.h"
#include "resource.h"

#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

using namespace form1;

namespace {

constexpr wchar_t WindowClass[] = L"DuploraForm1";
constexpr wchar_t PanelClass[] = L"DuploraPanelLog";
// Indexed by the GameTimer value, so the order here must follow that enumeration.
constexpr UINT_PTR TimerIds[] = {1, 2, 3};
// Without a sizing border or maximise box the user cannot resize the window. WS_CLIPCHILDREN keeps
// its painting from running over the protocol panel.
constexpr DWORD WindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

std::size_t timerIndex(GameTimer timer)
{
    return static_cast<std::size_t>(timer);
}

void registerClasses(HINSTANCE instance)
{
    // Kept for the whole process, because registering the same class name a second time would
    // fail.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    WNDCLASSEXW form{};
    form.cbSize = sizeof(WNDCLASSEXW);
    form.lpfnWndProc = DefWindowProcW; // replaced per window at creation
    form.hInstance = instance;
    form.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_DUPLORA));
    form.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_DUPLORA), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    form.lpszClassName = WindowClass;
    RegisterClassExW(&form);
    WNDCLASSEXW panel{};
    panel.cbSize = sizeof(WNDCLASSEXW);
    panel.lpfnWndProc = DefWindowProcW;
    panel.hInstance = instance;
    panel.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    panel.lpszClassName = PanelClass;
    RegisterClassExW(&panel);
}

// A JPEG picture for a DPI and a box, its decoding time traced ("jpeg: end.jpg 9.1 ms").
Picture timedPicture(const PictureDecoder &decoder, int id, const char *name, const Scale &scale, layout::Rect box)
{
    const auto start = std::chrono::steady_clock::now();
    // The size comes from the scaled edges of the box, not from its scaled width, so rounding
    // matches the place the picture is drawn into.
    const RECT place = scale(box);
    Picture picture = decoder.decodeArt(id, scale.dpi(), place.right - place.left, place.bottom - place.top);
    if (Trace::enabled()) {
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        Trace::line("jpeg", std::string(name) + " " + std::to_string(took.count()) + " ms");
    }
    return picture;
}

} // namespace

RECT TForm1::panelRect(int position) const
{
    return scale_(main::cell(position));
}

RECT TForm1::imageRect(int position) const
{
    // Every picture is the cards' side wide, wherever its cell's edges fall.
    const layout::Rect panel = main::cell(position);
    const POINT at = scale_(layout::Point{panel.left + main::CellPicture.left, panel.top + main::CellPicture.top});
    const int side = cards_->side();
    return {at.x, at.y, at.x + side, at.y + side};
}

TForm1::TForm1(std::wstring webSiteAddress, std::vector<std::wstring> arguments)
    : webSiteAddress_(std::move(webSiteAddress))
    , arguments_(std::move(arguments))
    , windowBrush_(CreateSolidBrush(WindowColour))
    , cellBrush_(CreateSolidBrush(CellFrameColour))
    , Label1{widen(main::NewGame.text), main::NewGame.at}
    , Label4{widen(main::Time.text), main::Time.at}
    , Label3{widen(main::Attempts.text), main::Attempts.at}
    , Label7{webSiteAddress_, main::WebSite.at}
    , rules_(std::make_unique<GameRules>(*this))
    , focus_([this](int position) { return rules_->isOnBoard(position); })
{
    // The names run Image1, Image2 and so on. A click passes the name to Image42Click, where
    // clickedCell turns it back into a position.
    for (int p = 1; p <= GameRules::CellCount; ++p)
        cell(p).name = "Image" + std::to_string(p);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    registerClasses(instance);
    // Made at 96 dpi on the primary monitor, then sized for the monitor's own.
    RECT frame{0, 0, ClientWidth, ClientHeight};
    AdjustWindowRectEx(&frame, WindowStyle, FALSE, 0);
    window_ = CreateWindowExW(0, WindowClass, widen(layout::WindowTitle).c_str(), WindowStyle, 0, 0,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
    if (!window_)
        throw std::runtime_error("the main window cannot be created");
    // The form's pointer is stored before the window procedure is exchanged, so that it is in
    // place for the first message windowProc receives.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TForm1::windowProc));
    attachAccessible(window_, this);

    HDC screen = GetDC(window_);
    // Needed before applyDpi, which measures the label texts in this device context.
    backBuffer_.reset(CreateCompatibleDC(screen));
    ReleaseDC(window_, screen);
    const int dpi = dpiOfWindow(window_);
    applyDpi(dpi);
    // The scaled size is that of the client area; caption and borders are added for the same dpi,
    // so the layout keeps its full room.
    frame = {0, 0, scale_(ClientWidth), scale_(ClientHeight)};
    adjustFrameForDpi(frame, WindowStyle, 0, dpi);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // The outer frame centred on the screen.
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2, top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    SetWindowPos(window_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    MessageLoop::setKeyPreview(window_, [this](const MSG &message) { return previewKey(message); });
}

TForm1::~TForm1()
{
    // The preview handler holds a pointer to this form and must be gone before the form is.
    MessageLoop::setKeyPreview(nullptr, {});
    // After WM_CLOSE the window no longer exists, and only a form that ends without it still has a
    // window to take down.
    if (IsWindow(window_)) {
        detachAccessible(window_);
        // Cleared first, so that the messages DestroyWindow sends to this window no longer find a
        // form that is being destroyed.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

// The order matters: the scale comes first because everything else is computed from it, the fonts
// before the label widths, and the cards before the cells drawn from them. The constructor calls
// this before there is a protocol panel, and onDpiChanged calls it again later.
void TForm1::applyDpi(int dpi)
{
    scale_ = Scale(dpi);
    cellsTileBoard_ = cellsTileBoard();
    font_ = makeFont(main::HeaderFont, dpi);
    boldFont_ = makeFont(main::NewGame.font, dpi);
    // Labels hold bare font handles. The assignments above have deleted the former fonts, so each
    // label needs its new handle before any text is measured or painted.
    Label1.font = boldFont_.get();
    for (Label *label : {&Label4, &Label3, &Label7})
        label->font = font_.get();
    for (Label *label : {&Label1, &Label4, &Label3, &Label7}) {
        label->at = scale_(label->design);
        label->height = scale_(13);
        // The width is that of the actual text, and hitTest uses the same rectangle: only the text
        // itself reacts to the mouse.
        label->width = textSize(backBuffer_.get(), label->font, label->text).cx;
    }

    HDC screen = GetDC(window_);
    // Made from the window's device context, since a fresh memory context would give a monochrome
    // bitmap. The former bitmap can be deleted here because it is selected only while onPaint
    // draws.
    backBitmap_.reset(CreateCompatibleBitmap(screen, scale_(ClientWidth), scale_(ClientHeight)));
    ReleaseDC(window_, screen);

    // The pictures are decoded when they are first needed, and anew for this
    // DPI where they had been.
    if (!background_.pixels.empty())
        background_ = timedPicture(decoder(), IDR_BACKGROUND, "background.jpg", scale_, main::Board);
    if (!endPicture_.pixels.empty())
        endPicture_ = timedPicture(decoder(), IDR_END, "end.jpg", scale_, main::Board);
    if (!logo_.pixels.empty())
        logo_ = timedPicture(decoder(), IDR_LOGO, "logo.jpg", scale_, main::Logo);
    cards_ = cardSetFor(dpi, scale_(CardSet::PictureSize), [this]() -> const PictureDecoder & { return decoder(); });
    for (int p = 1; p <= GameRules::CellCount; ++p)
        drawCell(p);

    placeProtocolPanel();
}

void TForm1::placeProtocolPanel()
{
    if (!PanelLog)
        return;
    const RECT panel = scale_(PanelLogRect);
    // Moved without repainting; onDpiChanged invalidates the panel once everything is in place.
    MoveWindow(PanelLog, panel.left, panel.top, panel.right - panel.left, panel.bottom - panel.top, FALSE);
    const RECT memo = scale_(main::Protocol);
    MoveWindow(Memo1, memo.left, memo.top, memo.right - memo.left, memo.bottom - memo.top, FALSE);
    // The edit control lets go of its old font before that is deleted.
    Font memoFont = makeFont(main::ProtocolFont, scale_.dpi());
    SendMessageW(Memo1, WM_SETFONT, reinterpret_cast<WPARAM>(memoFont.get()), FALSE);
    memoFont_ = std::move(memoFont);
}

// Empty pixels mean that the picture has not been needed yet. applyDpi uses the same test to
// decide what it has to decode again.
const Picture &TForm1::background()
{
    if (background_.pixels.empty())
        background_ = timedPicture(decoder(), IDR_BACKGROUND, "background.jpg", scale_, main::Board);
    return background_;
}

// Made at first use, so a start that needs no decoding also does without COM and the imaging
// factory.
const PictureDecoder &TForm1::decoder()
{
    if (!decoder_)
        decoder_ = std::make_unique<PictureDecoder>();
    return *decoder_;
}

// Rebuilds a cell's buffer from the rules' state after a change of scale: white first, then
// picture 0, then the face if one is shown. A cell that has never been drawn is left for
// ShowPicture to begin.
void TForm1::drawCell(int position)
{
    Cell &c = cell(position);
    if (!c.drawn)
        return;
    const int side = cards_->side();
    c.pixels.assign(std::size_t(side) * std::size_t(side), 0xFFFFFFFFu);
    cards_->drawInto(c.pixels, 0);
    if (const int face = rules_->faceShown(position); face != 0)
        cards_->drawInto(c.pixels, face);
}

void TForm1::createProtocolPanel()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    PanelLog = CreateWindowExW(0, PanelClass, L"", WS_CHILD | WS_CLIPCHILDREN, PanelLogRect.left, PanelLogRect.top,
                               PanelLogRect.right - PanelLogRect.left, PanelLogRect.bottom - PanelLogRect.top,
                               window_, nullptr, instance, nullptr);
    // panelProc finds the form through this pointer, so it is set before the procedure.
    SetWindowLongPtrW(PanelLog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(PanelLog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TForm1::panelProc));
    // Placed and given its font below; the lines written before it was made
    // come with its first text.
    const layout::Rect memo = main::Protocol;
    // Taking the waiting lines also empties the buffer. Once Memo1 is set, AddToProtocol writes
    // straight into the control.
    const std::wstring text = withCrLf(widen(main::ProtocolStart)) + std::exchange(protocolBefore_, {});
    Memo1 = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", text.c_str(),
                            WS_CHILD | WS_VISIBLE | WS_HSCROLL | WS_VSCROLL | ES_MULTILINE | ES_READONLY
                                | ES_AUTOHSCROLL | ES_AUTOVSCROLL,
                            memo.left, memo.top, memo.width, memo.height, PanelLog, nullptr, instance, nullptr);
    // The protocol is never shortened: no limit but memory.
    SendMessageW(Memo1, EM_SETLIMITTEXT, 0, 0);
    nameControl(Memo1, widen(main::ProtocolName));
    // Comes after both windows are made, as it moves Memo1 together with the panel.
    placeProtocolPanel();
    protocolCaretToEnd();
}

void TForm1::Show()
{
    if (!activated_) {
        // Set before the call, so that a nested Show during the set-up would not start it a second
        // time.
        activated_ = true;
        FormActivate();
    }
    // The game is set up by now, so the first frame already shows the finished board; UpdateWindow
    // paints it at once, ahead of the work on the panel.
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    // The protocol, hidden until asked for, is made behind the first frame:
    // its edit control loads the common controls' DLL.
    if (!PanelLog)
        createProtocolPanel();
}

void TForm1::FormActivate()
{
    // The window takes its place before the game is set up and shown, so it does not jump on the
    // screen.
    applyPositionArguments();
    rules_->SetUpGame();
}

void TForm1::applyPositionArguments()
{
    // The window was created centred; the command line may give another place
    // to its outer frame.
    std::vector<std::string> arguments;
    for (const std::wstring &argument : arguments_)
        arguments.push_back(narrow(argument));
    const FramePosition position = framePositionFromArguments(arguments);
    for (const std::string &warning : position.warnings)
        Trace::warning("", warning);
    RECT frame;
    GetWindowRect(window_, &frame);
    const auto [left, top] = position.orCentred(frame.left, frame.top);
    SetWindowPos(window_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The way shared by mouse clicks and a screen reader's presses. A name that clickedCell cannot
// resolve is ignored; whether the cell may be turned is left to the rules.
void TForm1::Image42Click(const std::string &senderName)
{
    if (const auto position = clickedCell(senderName))
        rules_->Image42Click(*position);
}

void TForm1::Timer1Timer()
{
    rules_->Timer1Timer();
}

void TForm1::Timer2Timer()
{
    rules_->Timer2Timer();
}

void TForm1::Timer3Timer()
{
    rules_->Timer3Timer();
}

void TForm1::Label1Click()
{
    // A new game is a new process whose window takes this window's outer frame
    // place: "<left> <top>" after the program's own path. Whether it starts is
    // not checked: this one closes either way.
    RECT frame;
    GetWindowRect(window_, &frame);
    std::vector<std::wstring> arguments;
    for (const std::string &argument : program::restartArguments(frame.left, frame.top))
        arguments.push_back(widen(argument));
    startGameCopy(arguments, secretForRestart());
    // Posted, not sent, so that the click being handled returns before the window is destroyed.
    PostMessageW(window_, WM_CLOSE, 0, 0);
}

void TForm1::Label7Click()
{
    // The browser's answer is not looked at.
    openWebPage(window_, widen(program::webSiteUrl(narrow(webSiteAddress_))));
}

void TForm1::FormKeyDown(WPARAM key, unsigned shift)
{
    // The comparison is exact: Ctrl together with another modifier in the shift value does not
    // count. Virtual key codes of letters equal their capitals, so this matches with or without
    // caps lock.
    if (shift == MK_CONTROL && key == 'P') {
        const bool show = !IsWindowVisible(PanelLog);
        // The logo appears only on this panel, so it is decoded when the panel is first shown.
        if (show && logo_.pixels.empty())
            logo_ = timedPicture(decoder(), IDR_LOGO, "logo.jpg", scale_, main::Logo);
        ShowWindow(PanelLog, show ? SW_SHOW : SW_HIDE);
        announce(EVENT_OBJECT_STATECHANGE, ProtocolChild);
        applyFocus(focus_.protocolShownChanged(show), false);
    }
}

// ---- board view ----

void TForm1::ShowPicture(int position, int picture)
{
    Cell &c = cell(position);
    // The first picture of a cell starts on opaque white. Later ones are laid over what is there,
    // and their transparent pixels let the earlier picture show through.
    if (!c.drawn) {
        const int side = cards_->side();
        c.pixels.assign(std::size_t(side) * std::size_t(side), 0xFFFFFFFFu);
        c.drawn = true;
    }
    cards_->drawInto(c.pixels, picture);
    // A window not yet on the screen is painted whole when it comes, and no
    // one hears of its cells before.
    if (!IsWindowVisible(window_))
        return;
    announce(EVENT_OBJECT_NAMECHANGE, position);
    const RECT image = imageRect(position);
    InvalidateRect(window_, &image, FALSE);
    // Paints now instead of when the queue is next empty, so the picture is visible even if the
    // rules go on working after this call.
    UpdateWindow(window_);
}

void TForm1::SetClickable(int, bool)
{
    // The flag is the rules'; the cursor shows it, and follows at once when
    // the mouse is over the window.
    POINT mouse;
    GetCursorPos(&mouse);
    // Imitates the message a mouse movement would bring. onSetCursor asks isClickable anew, so the
    // flag must already be changed when this method is called for the new cursor to appear.
    if (WindowFromPoint(mouse) == window_)
        SendMessageW(window_, WM_SETCURSOR, reinterpret_cast<WPARAM>(window_), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}

void TForm1::HideCell(int position)
{
    const RECT panel = panelRect(position);
    // The whole panel is repainted, not only the image, since the frame around it belongs to the
    // cell too.
    InvalidateRect(window_, &panel, FALSE);
    announce(EVENT_OBJECT_STATECHANGE, position);
    announce(EVENT_OBJECT_NAMECHANGE, position);
    applyFocus(focus_.cellRemoved(position), false);
}

void TForm1::SetAttemptsText(const std::string &text)
{
    setLabelText(Label3, widen(text), AttemptsChild);
}

void TForm1::SetTimeText(const std::string &text)
{
    setLabelText(Label4, widen(text), TimeChild);
}

void TForm1::setLabelText(Label &label, const std::wstring &text, int child)
{
    // The label keeps its left edge and grows or shrinks to the right.
    RECT old = label.rect();
    label.text = text;
    label.width = textSize(backBuffer_.get(), label.font, label.text).cx;
    // Both the old and the new rectangle are repainted: if the text shrinks from 80 to 72 pixels,
    // the last 8 would otherwise keep remains of the old one.
    InvalidateRect(window_, &old, FALSE);
    const RECT now = label.rect();
    InvalidateRect(window_, &now, FALSE);
    announce(EVENT_OBJECT_NAMECHANGE, child);
}

void TForm1::ShowEndPicture()
{
    // Decoded before the flag is set, so a failure here leaves the board as it was. The picture
    // appears with the next WM_PAINT.
    if (endPicture_.pixels.empty())
        endPicture_ = timedPicture(decoder(), IDR_END, "end.jpg", scale_, main::Board);
    endPictureShown_ = true;
    const RECT board = scale_(BoardBox);
    InvalidateRect(window_, &board, FALSE);
}

void TForm1::ShowScoreDialog()
{
    if (scoreDialog_)
        scoreDialog_->ShowModal();
}

// Clicks, keys and timer ticks that are waiting run inside this call, so the game's state may have
// changed when it returns.
void TForm1::ProcessPendingEvents()
{
    MessageLoop::runPending();
}

void TForm1::StartTimer(GameTimer timer)
{
    // The rules start only a stopped timer: a full interval from now.
    SetTimer(window_, TimerIds[timerIndex(timer)], static_cast<UINT>(intervalOf(timer).count()), nullptr);
}

void TForm1::StopTimer(GameTimer timer)
{
    KillTimer(window_, TimerIds[timerIndex(timer)]);
}

int TForm1::ScreenWidth() const
{
    return screenLayoutSize().cx;
}

int TForm1::ScreenHeight() const
{
    return screenLayoutSize().cy;
}

// Attempts and seconds are read when the sender asks for them, not when this object is made. Both
// functions hold a pointer to the form, so the form must outlive the returned object.
ScoreSending TForm1::scoreSending(ScoreSender send)
{
    return {std::move(send), [this] { return GameScore{rules_->attempts(), rules_->seconds()}; },
            [this](const std::string &text) { AddToProtocol(text); }};
}

void TForm1::AddToProtocol(const std::string &text)
{
    const std::string line = protocolLine(text);
    Trace::line("protocol", line);
    // The break stands before the line, not behind it, so the protocol does not end in an empty
    // line.
    const std::wstring appended = L"\r\n" + withCrLf(widen(line));
    if (!Memo1) {
        protocolBefore_ += appended;
        return;
    }
    // EM_REPLACESEL writes over the current selection. Without moving the caret first, text the
    // user has marked would be replaced and the new line would land in the middle.
    protocolCaretToEnd();
    SendMessageW(Memo1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(appended.c_str()));
    protocolCaretToEnd();
}

void TForm1::protocolCaretToEnd()
{
    // Behind the newest line, which is then in view.
    const auto end = static_cast<WPARAM>(GetWindowTextLengthW(Memo1));
    // Start and end of the selection are the same, so nothing is marked and only the caret moves.
    SendMessageW(Memo1, EM_SETSEL, end, static_cast<LPARAM>(end));
    SendMessageW(Memo1, EM_SCROLLCARET, 0, 0);
}

// ---- window events ----

LRESULT CALLBACK TForm1::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return dispatchToForm(window, message, wParam, lParam, &TForm1::handle);
}

LRESULT TForm1::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: onPaint(); return 0;
    case WM_ERASEBKGND: return 1; // WM_PAINT covers every pixel
    case WM_SETCURSOR: return onSetCursor(wParam, lParam);
    case WM_LBUTTONDOWN: onMouseDown(lParam); return 0;
    case WM_LBUTTONUP: onMouseUp(lParam); return 0;
    case WM_KEYDOWN: keyDown(wParam); return 0;
    case WM_TIMER: onTimer(wParam); return 0;
    case WM_DPICHANGED: onDpiChanged(wParam, lParam); return 0;
    case WM_GETOBJECT: return onGetObject(wParam, lParam);
    case WM_SETFOCUS: announceFocus(); return 0;
    case PressMessage: onPress(static_cast<int>(wParam)); return 0;
    // DestroyWindow brings WM_DESTROY, whose quit message ends the running loop and gives it exit
    // code 0.
    case WM_CLOSE: DestroyWindow(window_); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window_, message, wParam, lParam);
    }
}

void TForm1::onPaint()
{
    const PaintScope scope(window_);
    const auto start = std::chrono::steady_clock::now();
    {
        // Selected only within this block, so that applyDpi never has to delete a bitmap still in
        // use by the device context.
        const Selected bitmap(backBuffer_.get(), backBitmap_.get());
        paint(backBuffer_.get(), scope.area());
        const RECT &a = scope.area();
        // The finished frame reaches the screen in one copy, limited to the part that needs
        // repainting, so half-drawn states do not flicker.
        BitBlt(scope.dc(), a.left, a.top, a.right - a.left, a.bottom - a.top, backBuffer_.get(), a.left, a.top,
               SRCCOPY);
    }
    if (Trace::enabled()) {
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        const RECT &a = scope.area();
        Trace::line("paint", std::to_string(took.count()) + " ms " + std::to_string(a.right - a.left) + "x"
                                 + std::to_string(a.bottom - a.top));
        Trace::firstFrame(a.right - a.left, a.bottom - a.top);
    }
}

LRESULT TForm1::onSetCursor(WPARAM wParam, LPARAM lParam)
{
    return setClientCursor(window_, wParam, lParam, [this](POINT mouse) {
        const Hit hit = hitTest(mouse);
        // The hand appears over the two links and over cells the rules would accept now; a cell
        // that is on the board but locked keeps the arrow.
        const bool hand = hit.kind == Hit::NewGame || hit.kind == Hit::WebSite
                          || (hit.kind == Hit::Cell && rules_->isClickable(hit.position));
        return hand ? IDC_HAND : IDC_ARROW;
    });
}

void TForm1::onMouseDown(LPARAM lParam)
{
    setCues(false);
    pressed_ = hitTest({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    // With the capture, the release arrives here even if the mouse has left the window by then.
    SetCapture(window_);
}

void TForm1::onMouseUp(LPARAM lParam)
{
    ReleaseCapture();
    const Hit released = hitTest({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
    // Press and release must hit the same target; dragging off it before letting go cancels the
    // click. Resetting pressed_ keeps a release without a press from acting, and two hits on
    // nothing match but do nothing in click.
    const Hit pressed = std::exchange(pressed_, Hit{});
    if (released == pressed)
        click(released);
}

void TForm1::onTimer(WPARAM id)
{
    for (GameTimer timer : {GameTimer::Timer1, GameTimer::Timer2, GameTimer::Timer3}) {
        if (id != TimerIds[timerIndex(timer)])
            continue;
        // A tick already queued when the timer stopped is dropped.
        if (!rules_->isTimerRunning(timer))
            return;
        timer == GameTimer::Timer1 ? Timer1Timer() : timer == GameTimer::Timer2 ? Timer2Timer() : Timer3Timer();
    }
}

void TForm1::onDpiChanged(WPARAM wParam, LPARAM lParam)
{
    // Moved to a monitor of another DPI: everything anew at its scale, in
    // the frame Windows suggests.
    applyDpi(HIWORD(wParam));
    // The new frame is taken after applyDpi, so that what is painted at the new size already has
    // the new scale.
    takeSuggestedFrame(window_, lParam);
    InvalidateRect(window_, nullptr, FALSE);
    // Invalidating the main window does not reach its child, so the panel needs its own call.
    InvalidateRect(PanelLog, nullptr, FALSE);
}

LRESULT TForm1::onGetObject(WPARAM wParam, LPARAM lParam)
{
    // Object ids are negative 32-bit numbers. The cast compares just those bits, whether or not
    // lParam arrived sign-extended.
    if (static_cast<LONG>(lParam) == OBJID_CLIENT)
        return accessibleClientObject(window_, wParam);
    return DefWindowProcW(window_, WM_GETOBJECT, wParam, lParam);
}

void TForm1::onPress(int child)
{
    // A screen reader's press waited in the queue; under the modal score
    // dialog (the window is disabled then) nothing acts.
    if (!IsWindowEnabled(window_))
        return;
    // Checked again here, as the cell may have left the board while the press was waiting.
    if (child >= 1 && child <= GameRules::CellCount && focus_.reachesCell(child))
        Image42Click(cell(child).name);
    else if (child == NewGameChild)
        Label1Click();
    else if (child == WebSiteChild)
        Label7Click();
}

LRESULT CALLBACK TForm1::panelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto *form = reinterpret_cast<TForm1 *>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    // Covers the messages that arrive while no form is attached to the panel.
    if (!form)
        return DefWindowProcW(panel, message, wParam, lParam);
    LRESULT result = 0;
    bool handled = false;
    guarded(panel, [&] {
        result = form->handlePanel(panel, message, wParam, lParam);
        handled = true;
    });
    // If the handler is left by an exception, handled stays false and the message is answered with
    // 0.
    return handled ? result : 0;
}

LRESULT TForm1::handlePanel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: onPanelPaint(panel); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_CTLCOLORSTATIC: // a read-only edit control asks for its colours here
    case WM_CTLCOLOREDIT: return onMemoColours(reinterpret_cast<HDC>(wParam));
    case WM_LBUTTONDOWN: setCues(false); return 0;
    case WM_COMMAND: onPanelCommand(wParam, lParam); break;
    default: break;
    }
    return DefWindowProcW(panel, message, wParam, lParam);
}

void TForm1::onPanelPaint(HWND panel)
{
    const PaintScope scope(panel);
    paintPanel(scope.dc());
}

LRESULT TForm1::onMemoColours(HDC dc)
{
    // The text's background must match the returned brush, which fills the rest of the control;
    // otherwise each line would stand on a strip of its own colour. The brush stays owned by the
    // form, as Windows does not delete it.
    SetBkColor(dc, WindowColour);
    SetTextColor(dc, RGB(0, 0, 0));
    return reinterpret_cast<LRESULT>(windowBrush_.get());
}

void TForm1::onPanelCommand(WPARAM wParam, LPARAM lParam)
{
    // A click into the protocol gives it the keyboard.
    if (HIWORD(wParam) == EN_SETFOCUS && reinterpret_cast<HWND>(lParam) == Memo1)
        applyFocus(focus_.moveTo(FocusPlace::Protocol), false);
}

TForm1::Hit TForm1::hitTest(POINT client) const
{
    if (contains(Label1.rect(), client))
        return {Hit::NewGame};
    if (contains(Label7.rect(), client))
        return {Hit::WebSite};
    for (int p = 1; p <= GameRules::CellCount; ++p) {
        // Only the image reacts, not the panel's frame around it.
        if (focus_.reachesCell(p) && contains(imageRect(p), client))
            return {Hit::Cell, p};
    }
    return {};
}

// Reached only after press and release agree. It calls the same handlers as onPress, so mouse and
// screen reader act alike.
void TForm1::click(const Hit &hit)
{
    switch (hit.kind) {
    case Hit::NewGame: Label1Click(); break;
    case Hit::WebSite: Label7Click(); break;
    case Hit::Cell: Image42Click(cell(hit.position).name); break;
    case Hit::Nothing: break;
    }
}

