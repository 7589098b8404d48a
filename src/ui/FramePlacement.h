#pragma once

#include <QLoggingCategory>
#include <QPoint>
#include <QSize>

#include <functional>

class QWidget;

// Puts a top-level window's outer frame, title bar and borders included, where
// a rule wants it, under any window manager or none.
//
// A window manager draws the frame only once the window is mapped, so its size
// is not known before. The frame is therefore placed twice: at once, with the
// frame guessed from a window of the program that is already framed (else as
// the bare client area), and once more when the window is first exposed and its
// frame is known, if it does not stand where the rule wants it then. A window
// that is not yet created is placed by its frame's corner, which the window
// manager honours exactly (ICCCM north-west gravity).
//
// With QT_LOGGING_RULES="duplora.placement.info=true" each window says once
// where its frame stands when the placement is over, e.g.
//   frame of "Fehler" placed at 260,330 (502x107)
// so that a harness can wait for that instead of guessing a time.
Q_DECLARE_LOGGING_CATEGORY(lcPlacement)

namespace FramePlacement {

// The frame's top-left corner on the screen, for a frame of the given size.
using Rule = std::function<QPoint(QSize frameSize)>;

// Places the top-level window `window` by `rule`, now and once more when its
// frame is known (see above). Call it before the window is shown, or while it
// is being shown (from its showEvent), once its size is final.
void place(QWidget *window, Rule rule);

// A rule that centres the frame on the primary screen (offsets rounded down).
QPoint centredOnScreen(QSize frameSize);

} // namespace FramePlacement
