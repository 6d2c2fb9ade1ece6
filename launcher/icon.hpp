#pragma once
// The tray icon image: the shipped hangrix.ico, or the same picture drawn.
#include <QByteArray>
#include <QImage>

#include <filesystem>
#include <vector>

namespace hangrix::launcher {

inline constexpr int ICON_SIZE = 64;

// The Hangrix picture (navy disc, accent ring, white aircraft from above) at `size` x `size`
// pixels, RGBA with a transparent background. The coordinates are those of the 64-pixel
// picture, scaled.
QImage draw_icon(int size = ICON_SIZE);

// The tray image, 64 x 64 RGBA: `icon_file` when it loads as an image, else draw_icon(). A
// missing or unreadable file is not an error and is not logged.
QImage _make_icon(const std::filesystem::path& icon_file);

// An .ico file holding each image as a 32-bit bitmap with alpha (readable everywhere,
// Windows' shell included). Images must be at most 256 pixels wide and high.
QByteArray ico_bytes(const std::vector<QImage>& images);

// The sizes of the shipped hangrix.ico.
inline const std::vector<int> ICO_SIZES = {16, 32, 48, 64};

}  // namespace hangrix::launcher
