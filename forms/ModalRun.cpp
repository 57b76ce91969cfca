/*
 * Blocks the caller until a window closes: a replacement runner takes over if one is set, a
 * QDialog uses its own exec(), and another widget gets a local event loop that ends when it is
 * hidden or destroyed.
 */
#include "ModalRun.h"

#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>

namespace {
ModalRun::Runner runner;

// Ends the loop when the window is hidden or goes away.
class CloseWatcher : public QObject {
public:
    CloseWatcher(QWidget *window, QEventLoop &loop) : m_loop(loop) { window->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Hide)
            m_loop.quit();
        return false;
    }

private:
    QEventLoop &m_loop;
};
} // namespace

void ModalRun::setRunner(Runner r) {
    runner = std::move(r);
}

void ModalRun::run(QWidget *window) {
    if (runner) {
        runner(window);
        return;
    }
    if (auto *dialog = qobject_cast<QDialog *>(window)) {
        dialog->exec();
        return;
    }
    QEventLoop loop;
    QPointer<QWidget> guard(window);
    CloseWatcher watcher(window, loop);
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    // A window hidden or deleted during show() has already sent its quit, which a loop not yet
    // running ignores, so exec() would never return.
    if (guard && guard->isVisible())
        loop.exec();
    if (guard)
        guard->removeEventFilter(&watcher);
}
