#pragma once

// The program's resources (duplora.rc).
#define IDI_DUPLORA 1
#define IDR_BACKGROUND 101
#define IDR_END 102
#define IDR_LOGO 103
#define IDR_CARDS 104
#define IDR_CARDS_MASK 105
// The 1x card strip through its mask as ready pixels (tools/art-pixels), which
// the first frame draws without decoding anything.
#define IDR_CARDS_PIXELS 106
// The 2x and 3x art of each picture, for screens of 192 and 288 dpi: the 1x
// resource's number plus 10 and plus 20.
#define IDR_ART_2X 10
#define IDR_ART_3X 20
#define IDR_BACKGROUND_2X 111
#define IDR_END_2X 112
#define IDR_LOGO_2X 113
#define IDR_CARDS_2X 114
#define IDR_CARDS_MASK_2X 115
#define IDR_BACKGROUND_3X 121
#define IDR_END_3X 122
#define IDR_LOGO_3X 123
#define IDR_CARDS_3X 124
#define IDR_CARDS_MASK_3X 125
