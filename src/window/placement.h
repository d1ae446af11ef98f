#pragma once

// Where a window of `size` pixels starts so that it is centred on a screen of
// `screen` pixels: half the difference, a half rounded to the even neighbour.
constexpr int centre_offset(int screen, int size) {
    const int diff = screen - size;
    const int floor_half = diff >= 0 ? diff / 2 : -((1 - diff) / 2);
    if (diff % 2 == 0) return floor_half;
    return floor_half % 2 == 0 ? floor_half : floor_half + 1;
}
