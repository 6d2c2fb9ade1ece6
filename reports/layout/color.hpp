#pragma once
#include <cstdint>

namespace hangrix::reports::layout {

// An RGB colour with components in 0 … 1, as PDF wants them.
struct Color {
    double r = 0;
    double g = 0;
    double b = 0;

    static constexpr Color hex(std::uint32_t rgb) {
        return Color{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                     (rgb & 0xFF) / 255.0};
    }
    friend constexpr bool operator==(const Color&, const Color&) = default;
};

}  // namespace hangrix::reports::layout
