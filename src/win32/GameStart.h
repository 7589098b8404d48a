#pragma once

#include <functional>

class TForm1;
class TForm2;

// The whole game: the settings, COM, the screen check, the two windows and
// the message loop until the end. beforeLoop, if given, sees the windows once
// the main one is shown (a test build reads them from there).
int playGame(const std::function<void(TForm1 &, TForm2 &)> &beforeLoop = {});
