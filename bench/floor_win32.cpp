// The floor of the Windows game's start-up benchmark: the least a Win32
// program can show, an empty window with the game's client area (926 x 650)
// and frame style, built by the same cross compiler with the same flags. Like
// the game it says when its first frame is on the screen: with DUPLORA_TRACE
// set, "startup: first frame ..." on the standard error stream after its first
// WM_PAINT. Built with the Windows tree's tests for bench/run-bench; never
// part of a release.
#include <windows.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr int ClientWidth = 926, ClientHeight = 650;
constexpr DWORD WindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

std::chrono::steady_clock::time_point started;
bool reported = false;

void reportFirstFrame(int width, int height)
{
    if (reported || GetEnvironmentVariableW(L"DUPLORA_TRACE", nullptr, 0) == 0)
        return;
    reported = true;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
    char line[128];
    const int size = std::snprintf(line, sizeof line, "startup: first frame %.1f ms after main %dx%d\n", took.count(),
                                   width, height);
    DWORD written = 0;
    HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
    if (stream && stream != INVALID_HANDLE_VALUE && size > 0)
        WriteFile(stream, line, static_cast<DWORD>(size), &written, nullptr);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        FillRect(dc, &paint.rcPaint, GetSysColorBrush(COLOR_BTNFACE));
        EndPaint(window, &paint);
        reportFirstFrame(paint.rcPaint.right - paint.rcPaint.left, paint.rcPaint.bottom - paint.rcPaint.top);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    started = std::chrono::steady_clock::now();
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = windowProc;
    form.hInstance = instance;
    form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    form.lpszClassName = L"DuploraFloor";
    RegisterClassExW(&form);
    RECT frame{0, 0, ClientWidth, ClientHeight};
    AdjustWindowRectEx(&frame, WindowStyle, FALSE, 0);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    HWND window = CreateWindowExW(0, form.lpszClassName, L"Duplora floor", WindowStyle,
                                  (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2,
                                  width, height, nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
