#pragma once

#include <QObject>
#include <QPointer>
#include <QTextStream>
#include <QWidget>

// Prints what the station window shows, for a station without a display: the lines of the
// selector, the production date, the station name, the status line and the grid rows with their
// colours; then every row that appears later.
class WindowPrinter : public QObject {
    Q_OBJECT
public:
    explicit WindowPrinter(QWidget *window, QTextStream &out, QObject *parent = nullptr);
    void printAll();

private:
    void printRows(int first, int last);
    void watchGrid();

    QPointer<QWidget> m_window;
    QTextStream &m_out;
    int m_printedTopId = -1;
};
