// hangrix-make-icon ICO_FILE [PNG_FILE]: writes the drawn Hangrix icon as an .ico with the
// sizes 16, 32, 48 and 64, and optionally as a 64-pixel PNG for the desktop entry. The
// committed hangrix.ico and launcher/desktop/hangrix.png are made with it:
//   build/tools/hangrix-make-icon hangrix.ico launcher/desktop/hangrix.png
#include <QFile>

#include <cstdio>
#include <vector>

#include "launcher/icon.hpp"

int main(int argc, char** argv) {
    using namespace hangrix::launcher;
    if (argc < 2 || argc > 3) {
        std::fputs("usage: hangrix-make-icon ICO_FILE [PNG_FILE]\n", stderr);
        return 2;
    }
    std::vector<QImage> images;
    for (int size : ICO_SIZES)
        images.push_back(draw_icon(size));
    QFile ico(QString::fromLocal8Bit(argv[1]));
    if (!ico.open(QIODevice::WriteOnly) || ico.write(ico_bytes(images)) < 0) {
        std::fprintf(stderr, "hangrix-make-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc == 3 && !draw_icon(ICON_SIZE).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "hangrix-make-icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
