// The Windows game with a probe inside: what a screen reader reads, written
// down from within the game's process, where Wine answers MSAA (it does not
// between processes). Built for the tests only, never into duplora.exe.
//
// DUPLORA_ACCESSIBILITY_PROBE names the file it writes (UTF-8). Whenever what
// the main window's client object tells has changed, a block
//   snapshot
//   child N role R state S name NAME
//   ...
//   focus N
//   end
// and for each event the window announces, "event focus|name|state N". Once,
// at the start: "control protocol NAME" and "control name-field NAME", the
// names of the protocol's and the score dialog's edit controls.
//
// DUPLORA_PROBE_DPI_CHANGE="DPI FILE" sends the main window WM_DPICHANGED for
// that DPI once FILE exists (the test makes it when the window manager has
// placed the window), as Windows does when the window is moved to a monitor of
// another scaling (which an X server cannot show Wine), with the frame Windows
// would suggest: the same top left, the client area scaled. Without a
// snapshot file the probe only does this.
#include "Dpi.h"
#include "GameStart.h"
#include "Gdi.h"
#include "Unit1.h"
#include "Unit2.h"

#include <oleacc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
std::unique_ptr<std::FILE, FileCloser> out;
HWND board = nullptr;
std::string last;
int changeToDpi = 0;
std::wstring changeWhen; // the file whose existence triggers the change

// A COM pointer released at the end of its scope.
struct Released {
    IAccessible *object = nullptr;
    ~Released()
    {
        if (object)
            object->Release();
    }
};

std::string text(BSTR value)
{
    std::string result = value ? narrow(std::wstring(value, SysStringLen(value))) : std::string();
    SysFreeString(value);
    return result;
}

IAccessible *clientObject(HWND window)
{
    IAccessible *object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                          reinterpret_cast<void **>(&object))))
        return nullptr;
    return object;
}

std::string nameOf(HWND control)
{
    const Released object{clientObject(control)};
    if (!object.object)
        return "(no object)";
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    object.object->get_accName(self, &name);
    return text(name);
}

std::string snapshot()
{
    const Released client{clientObject(board)};
    if (!client.object)
        return "no object\n";
    long count = 0;
    client.object->get_accChildCount(&count);
    std::string lines;
    for (long id = 1; id <= count; ++id) {
        VARIANT child;
        VariantInit(&child);
        child.vt = VT_I4;
        child.lVal = id;
        BSTR name = nullptr;
        client.object->get_accName(child, &name);
        VARIANT role, state;
        VariantInit(&role);
        VariantInit(&state);
        client.object->get_accRole(child, &role);
        client.object->get_accState(child, &state);
        lines += "child " + std::to_string(id) + " role " + std::to_string(role.vt == VT_I4 ? role.lVal : -1)
                 + " state " + std::to_string(state.vt == VT_I4 ? state.lVal : -1) + " name " + text(name) + "\n";
    }
    VARIANT focus;
    VariantInit(&focus);
    client.object->get_accFocus(&focus);
    lines += "focus " + std::to_string(focus.vt == VT_I4 ? focus.lVal : -1) + "\n";
    VariantClear(&focus);
    return lines;
}

void write(const std::string &lines)
{
    std::fputs(lines.c_str(), out.get());
    std::fflush(out.get());
}

void changeDpi(HWND window, int dpi);

void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD)
{
    if (!IsWindow(board))
        return;
    if (changeToDpi && GetFileAttributesW(changeWhen.c_str()) != INVALID_FILE_ATTRIBUTES)
        changeDpi(board, std::exchange(changeToDpi, 0));
    if (!out)
        return;
    const std::string now = snapshot();
    if (now == last)
        return;
    last = now;
    write("snapshot\n" + now + "end\n");
}

void CALLBACK event(HWINEVENTHOOK, DWORD what, HWND window, LONG object, LONG child, DWORD, DWORD)
{
    if (window != board || object != OBJID_CLIENT)
        return;
    const char *kind = what == EVENT_OBJECT_FOCUS         ? "focus"
                       : what == EVENT_OBJECT_NAMECHANGE  ? "name"
                       : what == EVENT_OBJECT_STATECHANGE ? "state"
                                                          : nullptr;
    if (kind)
        write(std::string("event ") + kind + " " + std::to_string(child) + "\n");
}

void changeDpi(HWND window, int dpi)
{
    // The frame around the scaled client area, its borders as they are drawn
    // now: Wine keeps the frame at the system's DPI, where Windows would scale it.
    RECT frame, client;
    GetWindowRect(window, &frame);
    GetClientRect(window, &client);
    frame.right += Scale(dpi)(TForm1::ClientWidth) - client.right;
    frame.bottom += Scale(dpi)(TForm1::ClientHeight) - client.bottom;
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&frame));
}

void installProbe(TForm1 &form1, TForm2 &form2)
{
    board = form1.handle();
    wchar_t change[MAX_PATH];
    if (const DWORD length = GetEnvironmentVariableW(L"DUPLORA_PROBE_DPI_CHANGE", change, MAX_PATH);
        length > 0 && length < MAX_PATH) {
        const std::wstring words(change);
        changeToDpi = _wtoi(words.c_str());
        changeWhen = words.substr(std::min(words.find(L' '), words.size() - 1) + 1);
    }
    // Read on the game's own thread, between its messages, as often as a
    // reader would notice a change.
    SetTimer(nullptr, 0, 50, &tick);

    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"DUPLORA_ACCESSIBILITY_PROBE", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    out.reset(_wfopen(path, L"wb"));
    if (!out)
        return;
    // The edit controls are the panel's and the dialog's only EDIT children.
    const HWND panel = FindWindowExW(board, nullptr, L"DuploraPanelLog", nullptr);
    write("control protocol " + nameOf(FindWindowExW(panel, nullptr, L"EDIT", nullptr)) + "\n");
    write("control name-field " + nameOf(FindWindowExW(form2.handle(), nullptr, L"EDIT", nullptr)) + "\n");
    SetWinEventHook(EVENT_OBJECT_FOCUS, EVENT_OBJECT_NAMECHANGE, nullptr, &event, GetCurrentProcessId(), 0,
                    WINEVENT_OUTOFCONTEXT);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return playGame(installProbe);
}
