#pragma once

#include <QObject>
#include <QPointer>
#include <QTextStream>
#include <QWidget>

class StationState;

// Prints what the station window shows, for a station without a display: the lines of the
// selector, the production date, the station name, the status line and the log rows with what
// each stands for (VERMELHO general error, AMARELO box already used); then every row that appears
// later. It reads the window's StationState, not its widgets.
class WindowPrinter : public QObject {
    Q_OBJECT
public:
    explicit WindowPrinter(QWidget *window, QTextStream &out, QObject *parent = nullptr);
    void printAll();

private:
    void printRows(int first, int last);

    QPointer<QWidget> m_window;
    QPointer<StationState> m_state;
    QTextStream &m_out;
    int m_printedTopId = -1;
};
