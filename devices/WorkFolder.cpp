/*
 * Prepares the per-user folder and returns its path once the entry on disk has passed the checks.
 * Each call repeats the sequence of create, open, inspect and tighten, keeping no state in
 * between; a failed check ends in refuse(), which throws.
 */
#include "WorkFolder.h"

#include "module/AppError.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void refuse(const QString &folder, const QString &reason) {
    throw AppError(QStringLiteral("Pasta de trabalho \"%1\" recusada: %2").arg(folder, reason));
}

} // namespace

QString PastaTrabalho() {
    const QString base = QDir::tempPath();
    QDir().mkpath(base);
    const QString folder = QDir(base).filePath(QStringLiteral("QUORVALE-%1").arg(geteuid()));
    const QByteArray encoded = QFile::encodeName(folder);

    // EEXIST is the usual result once the folder exists, but a file or link of that name gives it
    // too; the open below sorts those out.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        refuse(folder, QString::fromLocal8Bit(std::strerror(errno)));
    // Opened without following a link, then checked through the descriptor, so the entry
    // cannot be swapped between the check and the answer.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        refuse(folder, errno == ELOOP || errno == ENOTDIR ? QStringLiteral("não é uma pasta")
                                                          : QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info {};
    const bool statOk = ::fstat(fd, &info) == 0;
    const bool owned = statOk && info.st_uid == geteuid();
    // fchmod runs only on an owned folder with group or other bits set: 0755 & 077 leaves 055, so
    // the mode becomes 0700.
    const bool restricted = owned && ((info.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!owned)
        refuse(folder, QStringLiteral("pertence a outro usuário"));
    if (!restricted)
        refuse(folder, QStringLiteral("não foi possível restringir o acesso"));
    return folder + QLatin1Char('/');
}
