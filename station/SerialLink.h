#pragma once

#include "Cycle.h"
#include "LineLink.h"
#include "devices/DeviceFailure.h"
#include "devices/PeripheralParameters.h"
#include "devices/U_RotinaBalanca.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>

// What a serial station needs to know of its devices, read from the database before its link
// starts: the default scale item and one device per scale port.
struct SerialStationSetup {
    TParametrizacaoPeriferico parametroPeriferico; // the default scale item
    // Position of the default item's port among the station's ports (INDICE of Q_Balanca).
    int defaultPortIndex = 0;
    // Communication of the device of each scale port, in port order (FListaDeBalanca): "S" a
    // serial port, "I" a TCP client, anything else no device.
    QStringList scaleDevices;
};

// The station's own barcode reader and scale (a line whose supplier is none of the network ones).
// The devices live on the link's thread: each reader packet, trimmed, is one message of
// messages(), kept until the reading thread takes it, so a box scanned while the previous one is
// still in its cycle waits for the next cycle. The scale's texts are kept for the weighing window.
class SerialLink : public LineLink {
    Q_OBJECT
public:
    static const QString NoScales;
    static const QString NoSerialPort;
    // The reading string when the reader's text does not have the expected length.
    static const QString ZeroWeight;
    static constexpr int kReadingLength = 25;

    // Reads the station's scale items and parameters on the calling thread's connection. False
    // with `error` when the station cannot be served (no default scale, no serial port).
    static bool load(const CycleSnapshot &snapshot, SerialStationSetup *setup, QString *error);

    explicit SerialLink(SerialStationSetup setup);
    ~SerialLink() override;

    void wake() override;

    // One reader scan turned into its cycle: LeituraEsteira, then the cycle with its result.
    // Runs on the reading thread; `stop` ends the weighing at once.
    CycleOutcome process(ProductionCycle &cycle, const QString &scan, const std::atomic<bool> &stop);
    // The reading string for a reader scan, or why there is none; `cycle` gets the pre-label's
    // line and that line's error-label option. Throws BadLineInput for a pre-label number that is
    // not a number, AppError on database errors.
    Acquisition LeituraEsteira(ProductionCycle &cycle, const QString &scan, const std::atomic<bool> &stop);
    // The weight of one scale text in kilograms, empty outside a weighing window.
    QString LeituraGenerica(const QString &vString, const std::atomic<bool> &stop);

protected:
    bool setUp(QString *error) override;
    void tearDown() override;
    void send(const QByteArray &) override {}

private:
    struct Devices;
    void SetarConfiguracaoLeitor();
    void SetarConfiguracaoBalanca();
    void SetarConfiguracaoBalancaGenerica();
    void report(const DeviceFailure &failure);
    // The link's thread: a reader or scale port that went away, and the timer's tries to open it.
    void portLost(const DeviceFailure &failure, bool scale);
    void reopenLostPorts();
    void portBack(const QString &port);
    void keepScaleText(const QString &text, bool network);
    // Empties what the scale sent so far: a weighing counts only texts sent during it.
    void clearScaleTexts();
    // Waits until the scale sends, `deadline` passes or a stop is asked; takes what it sent.
    QString waitForScale(const QDeadlineTimer &deadline, const std::atomic<bool> &stop);
    void pauseFor(int ms, const std::atomic<bool> &stop);

    SerialStationSetup m_setup;
    TBalanca objBalanca; // reading thread only
    Devices *m_devices = nullptr;
    std::atomic<bool> m_weighing{false};
    double m_weightToStore = 0; // Peso_Gravar

    QMutex m_mutex;
    QWaitCondition m_changed;
    QString m_scaleText;    // last serial scale text, trimmed
    QString m_networkScale; // TCP scale bytes not yet taken
};
