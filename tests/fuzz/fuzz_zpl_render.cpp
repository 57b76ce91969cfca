// Any bytes as ZPL to the label renderer, at any of the three resolutions: pictures or none,
// never a crash, a hang or an allocation beyond the renderer's bounds.
#include "labels/render/ZplPicture.h"
#include "tests/fuzz/FuzzInput.h"

#include <QGuiApplication>

#include <cstdlib>

// Qt's font database keeps what fontconfig hands it until the process ends.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Text needs the application. It lives as long as the process and is never destroyed: its
    // destructor would run after Qt's thread storage is gone.
    static QGuiApplication *app = new QGuiApplication(*argc, *argv);
    Q_UNUSED(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput input(data, size);
    const int dpis[] = {203, 300, 600};
    const int dpi = dpis[input.take<uint8_t>() % 3];
    const QList<ZplPicture> pictures = paintZplLabels(input.rest(), dpi);
    for (const ZplPicture &p : pictures)
        if (p.image.isNull() || p.image.width() > 4000 || p.image.height() > 8000)
            std::abort();
    return 0;
}
