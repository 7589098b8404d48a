// The program entry of the Windows game.
#include "GameStart.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return playGame();
}
