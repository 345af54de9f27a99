// The installer window's colours: one constructor from a 0xRRGGBB value and the fixed palette made
// with it. Every colour the window paints comes from here; opacities below 1 are applied where a
// colour is used.
#pragma once

#include <QColor>
#include <QPalette>
#include <cstdint>

namespace varnello::app {

// The opaque sRGB colour with red in bits 16 to 23 of `value`, green in 8 to 15, blue in 0 to 7.
QColor installerHex(std::uint32_t value);

namespace palette {

inline constexpr std::uint32_t kBackground = 0xF6F4EF;  // window and titlebar, behind the waves
inline constexpr std::uint32_t kGold = 0xE0962F;        // progress fill, sweep, waves 1 and 2
inline constexpr std::uint32_t kMuted = 0x7A756C;       // status lines, titlebar controls
inline constexpr std::uint32_t kTitle = 0x1D1C1A;       // the title text
inline constexpr std::uint32_t kTrack = 0xDCD8CF;       // progress track, hovered controls
inline constexpr std::uint32_t kFailure = 0x993B2C;     // a failure message
inline constexpr std::uint32_t kDarkLine = 0x3C3223;    // wave 3, the diagonals, the edge
inline constexpr std::uint32_t kShadow = 0x000000;      // under the icon

// Opacities of the palette's colours where they are drawn translucent.
inline constexpr double kWaveOneOpacity = 0.30;
inline constexpr double kWaveTwoOpacity = 0.18;
inline constexpr double kWaveThreeOpacity = 0.10;
inline constexpr double kDiagonalOpacity = 0.08;
inline constexpr double kShadowOpacity = 0.16;  // of black, under the icon
// The window's 1-pixel edge: about 1.5:1 against a white desktop, still dark against a dark one.
inline constexpr double kEdgeOpacity = 0.16;

// `value` as a colour with `opacity`.
QColor withOpacity(std::uint32_t value, double opacity);

// A light palette for the whole application, so the window looks the same whatever the desktop's
// theme.
QPalette lightPalette();

}  // namespace palette
}  // namespace varnello::app
