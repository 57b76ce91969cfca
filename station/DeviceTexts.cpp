/*
 * Narrows two indexes from both ends of the text and copies what remains; blank-only input gives
 * an empty string.
 */
#include "DeviceTexts.h"

QString trimDeviceText(const QString &text) {
    const auto framing = [](QChar c) { return c.unicode() <= 0x20 || c.unicode() == 0x7f; };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && framing(text.at(from)))
        ++from;
    while (to > from && framing(text.at(to - 1)))
        --to;
    return text.mid(from, to - from);
}
