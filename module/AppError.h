#pragma once

#include <QString>
#include <stdexcept>

// The module's exception: carries the text shown to the user exactly as composed.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// A statement that the database refused, or a connection that failed.
class DatabaseError : public AppError {
public:
    using AppError::AppError;
};
