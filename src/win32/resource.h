#pragma once

// The program's resources (duplora.rc).
#define IDI_DUPLORA 1
#define IDR_BACKGROUND 101
#define IDR_END 102
#define IDR_LOGO 103
#define IDR_CARDS 104
#define IDR_CARDS_MASK 105
