/*
 * Fetches the thread's messages and sends each through dispatch, which offers key-downs to the
 * preview handler before the normal translation and delivery. The loops may nest: an inner one
 * that takes WM_QUIT off the queue posts it again, so that the outer loops end too.
 */
#include "MessageLoop.h"

namespace MessageLoop {
namespace {

HWND previewWindow = nullptr;
std::function<bool(const MSG &)> previewHandler;

bool previewed(const MSG &message)
{
    if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN)
        return false;
    if (!previewHandler || !(message.hwnd == previewWindow || IsChild(previewWindow, message.hwnd)))
        return false;
    return previewHandler(message);
}

} // namespace

void setKeyPreview(HWND window, std::function<bool(const MSG &)> preview)
{
    previewWindow = window;
    previewHandler = std::move(preview);
}

void dispatch(MSG &message)
{
    // A key the preview takes is not translated either, so no WM_CHAR follows for it.
    if (previewed(message))
        return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

int run()
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        dispatch(message);
    return static_cast<int>(message.wParam);
}

void runPending()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // PM_REMOVE has already taken the quit message; without posting it again the outer
            // loop would wait on.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        dispatch(message);
    }
}

bool runUntil(const std::function<bool()> &done)
{
    MSG message;
    while (!done()) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0)
                PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        dispatch(message);
    }
    return true;
}

} // namespace MessageLoop
