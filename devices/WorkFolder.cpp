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

[[noreturn]] void recusar(const QString &pasta, const QString &motivo) {
    throw AppError(QStringLiteral("Pasta de trabalho \"%1\" recusada: %2").arg(pasta, motivo));
}

} // namespace

QString PastaTrabalho() {
    const QString base = QDir::tempPath();
    QDir().mkpath(base);
    const QString pasta = QDir(base).filePath(QStringLiteral("QUORVALE-%1").arg(geteuid()));
    const QByteArray nome = QFile::encodeName(pasta);

    if (::mkdir(nome.constData(), 0700) != 0 && errno != EEXIST)
        recusar(pasta, QString::fromLocal8Bit(std::strerror(errno)));
    // Opened without following a link, then checked through the descriptor, so the entry
    // cannot be swapped between the check and the answer.
    const int fd = ::open(nome.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        recusar(pasta, errno == ELOOP || errno == ENOTDIR ? QStringLiteral("não é uma pasta")
                                                          : QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info {};
    const bool lida = ::fstat(fd, &info) == 0;
    const bool minha = lida && info.st_uid == geteuid();
    const bool fechada = minha && ((info.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!minha)
        recusar(pasta, QStringLiteral("pertence a outro usuário"));
    if (!fechada)
        recusar(pasta, QStringLiteral("não foi possível restringir o acesso"));
    return pasta + QLatin1Char('/');
}
