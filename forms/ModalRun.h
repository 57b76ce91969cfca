#pragma once

#include <functional>

class QWidget;

// Shows a window modally and returns when it closes. Tests replace the runner so that nothing
// waits on a modal window: theirs looks at the window and returns at once.
namespace ModalRun {
using Runner = std::function<void(QWidget *window)>;
void run(QWidget *window);
// An empty runner restores the real one.
void setRunner(Runner runner);
} // namespace ModalRun
