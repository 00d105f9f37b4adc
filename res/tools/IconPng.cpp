// Build tool: writes icon 128 as PNG files for the desktop's icon theme.
// Usage: tx_icon_png OUT32.png OUT16.png
#include <QImage>

#include <cstdio>

#include "res/Resources.h"
#include "res/qt/ResourceImages.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT32.png OUT16.png\n", argv[0]);
        return 2;
    }
    for (int variant = 0; variant < 2; ++variant) {
        const QImage img = IconDibToImage(FindResource(128, ResourceType::Icon, variant));
        if (img.isNull() || !img.save(QString::fromLocal8Bit(argv[1 + variant]), "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1 + variant]);
            return 1;
        }
    }
    return 0;
}
