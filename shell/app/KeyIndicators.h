#pragma once
// The keyboard's lock indicators as the display reports them. Only an X11
// display can tell; elsewhere (Wayland, offscreen) the state is unknown and the
// status bar leaves its indicators dim. UI thread only.
#include <optional>

struct KeyIndicatorState {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

std::optional<KeyIndicatorState> ReadKeyIndicators();
