#pragma once

// Text pages on the current printer ("TSPRN", "PRN") through QPrinter. It needs Qt Widgets, so it
// belongs to the plug-in, which installs it as the label library's page printer.
namespace PagePrinter {
void install();
}
