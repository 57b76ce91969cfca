#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <stdexcept>

// Why a label was not printed, and the text the operator is to be shown. The label code only
// reports it; the plug-in shows it in the standard message window (and waits for the operator,
// as a label station always has), a headless station logs it.
struct LabelFailure {
    enum class Kind {
        LayoutMissing,       // no layout with the requested id
        LayoutInactive,      // the layout is switched off
        NoRows,              // the layout's data query found nothing for the box
        LayoutError,         // the layout could not be rendered (query, template, work file)
        WorkFileUnreadable,  // a rendered work file could not be read back
        PortOpen,            // the printer port could not be opened, or the printer is in error
        PortWrite,           // the label did not get through to the printer
        PortClose,           // the printer port could not be closed
        SpoolPrinterMissing, // no such printer in the print system
        SpoolCreate,         // the print system refused the job
        SpoolTransfer,       // the label did not reach the job
        SpoolSchedule,       // the job could not be closed and scheduled
    };

    Kind kind = Kind::LayoutError;
    QString text;
    int fontSize = 0;

    // Whether the printer or the print queue failed (the label may print once it is back), not
    // the layout (which fails again whenever it is tried).
    bool printerFault() const {
        switch (kind) {
        case Kind::LayoutMissing:
        case Kind::LayoutInactive:
        case Kind::NoRows:
        case Kind::LayoutError:
        case Kind::WorkFileUnreadable:
            return false;
        default:
            return true;
        }
    }
};

// Thrown by a label printer whose run ended without printing the label: its failure was reported
// already; the label is still owed.
class LabelNotPrinted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the failures of label runs are shown. Reports come from the generator's thread.
namespace LabelNotices {
using Handler = std::function<void(const LabelFailure &)>;
// Null: failures are only logged.
void setHandler(Handler handler);
// Hands the failure to the handler, which may block until the operator has read it.
void report(const LabelFailure &failure);
} // namespace LabelNotices
