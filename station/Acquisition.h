#pragma once

#include "ErrorCodes.h"

#include <QString>
#include <optional>

// Why an acquisition found no box to produce: the code and the text the error row stores (the
// code's text, maybe with what the line sent).
struct AcquisitionFailure {
    ErrorCode code;
    QString text;
};

// What an acquisition returns for one line message or reader scan: the box's reading string
// (empty: nothing to handle, or what could not be read) and, when it failed, why.
struct Acquisition {
    QString reading;
    std::optional<AcquisitionFailure> failure;

    static Acquisition failed(ErrorCode code, const QString &reading = QString()) {
        return {reading, AcquisitionFailure{code, errorText(code)}};
    }
    static Acquisition failed(ErrorCode code, const QString &reading, const QString &text) {
        return {reading, AcquisitionFailure{code, text}};
    }
    QString errorMessage() const { return failure ? failure->text : QString(); }
    void fail(ErrorCode code) { failure = AcquisitionFailure{code, errorText(code)}; }
};
