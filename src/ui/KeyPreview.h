#pragma once

class QKeyEvent;

// A window that sees every key press inside it before the control that has the
// focus, without consuming it. The application object (DuploraApplication)
// delivers the preview.
class KeyPreview {
public:
    virtual ~KeyPreview() = default;
    virtual void previewKeyPress(const QKeyEvent &event) = 0;
};
