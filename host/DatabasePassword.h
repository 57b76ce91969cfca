#pragma once

#include "module/DatabaseUri.h"

#include <QString>

// The database password of a station that runs as a service. It comes from a file that only root
// and the service's user can read, never from the command line or the environment (both are
// visible to other users), and it is never printed: errors name the file, not its content.
namespace DatabasePassword {

// The service manager's credential of that name, under $CREDENTIALS_DIRECTORY.
inline constexpr char kCredential[] = "database-password";
// Larger files are refused unread.
inline constexpr qint64 kMaxBytes = 4096;

// The file to read: the one given on the command line, else the service manager's credential
// when it exists, else none (an empty string).
QString sourceFile(const QString &optionFile);

// The password in file: its first line, without the line end. Throws AppError when the file
// cannot be read, is not a regular file, is too large, has more than one line or is not UTF-8;
// with checkAccess, also when group or others may read it (a file the service manager handed
// over is already private).
QString read(const QString &file, bool checkAccess);

// Puts the password from sourceFile(optionFile) into uri. An empty file, or none, leaves uri as
// it is (SQLite and PostgreSQL's trust or peer logins need none).
void apply(DatabaseUri &uri, const QString &optionFile);

} // namespace DatabasePassword
