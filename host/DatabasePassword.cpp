/*
 * Finds the password file, tests and reads it through a single descriptor, and puts the password
 * into the database address. Every refusal goes through refuse(), which throws an AppError with
 * the file's name and the reason.
 */
#include "DatabasePassword.h"

#include "module/AppError.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DatabasePassword {

namespace {

[[noreturn]] void refuse(const QString &file, const QString &reason) {
    throw AppError(QStringLiteral("Arquivo de senha do banco de dados \"%1\" recusado: %2").arg(file, reason));
}

// Reads errno, so call it before anything else can change it; read() takes the text before it
// closes the descriptor.
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Overwrites the bytes read before they are freed.
struct Wiped {
    QByteArray bytes;
    ~Wiped() { bytes.fill('\0'); }
};

} // namespace

QString sourceFile(const QString &optionFile) {
    // A file named by the option wins even if it does not exist, and read() then refuses it; a
    // missing credential just means no file.
    if (!optionFile.isEmpty())
        return optionFile;
    const QString credentials = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (credentials.isEmpty())
        return QString();
    const QString file = QDir(credentials).filePath(QLatin1String(kCredential));
    return QFile::exists(file) ? file : QString();
}

QString read(const QString &file, bool checkAccess) {
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer, before the regular-file
    // test can refuse it.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        refuse(file, systemError());
    struct stat info {};
    // Asking the descriptor and not the path makes the tests apply to the very file that is read.
    if (::fstat(fd, &info) != 0) {
        const QString reason = systemError();
        ::close(fd);
        refuse(file, reason);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        refuse(file, QStringLiteral("não é um arquivo comum"));
    }
    // The mask covers each permission of group and others: mode 0600 passes, 0640 leaves 040 and
    // is refused.
    if (checkAccess && (info.st_mode & 077) != 0) {
        ::close(fd);
        refuse(file, QStringLiteral("outros usuários podem lê-lo (use chmod 600)"));
    }
    if (info.st_size > kMaxBytes) {
        ::close(fd);
        refuse(file, QStringLiteral("maior que %1 bytes").arg(kMaxBytes));
    }
    Wiped content;
    // The extra byte reveals a file over the limit: 4096 bytes pass, a 4097th is refused.
    content.bytes.resize(kMaxBytes + 1);
    qsizetype total = 0;
    while (total < content.bytes.size()) {
        const ssize_t n = ::read(fd, content.bytes.data() + total, size_t(content.bytes.size() - total));
        // A signal interrupted the read before any data came; try again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const QString reason = systemError();
            ::close(fd);
            refuse(file, reason);
        }
        if (n == 0)
            break;
        total += n;
    }
    ::close(fd);
    // The file may have grown since fstat.
    if (total > kMaxBytes)
        refuse(file, QStringLiteral("maior que %1 bytes").arg(kMaxBytes));
    content.bytes.truncate(total);
    // One line end is removed, LF or CRLF. A second one stays and is refused below as another
    // line.
    if (content.bytes.endsWith('\n'))
        content.bytes.chop(1);
    if (content.bytes.endsWith('\r'))
        content.bytes.chop(1);
    if (content.bytes.contains('\n') || content.bytes.contains('\r') || content.bytes.contains('\0'))
        refuse(file, QStringLiteral("a senha deve ocupar uma única linha"));
    // Stateless makes a character cut off at the end count as an error.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens in this conversion, so hasError() means something only after it.
    const QString password = utf8(content.bytes);
    if (utf8.hasError())
        refuse(file, QStringLiteral("não está em UTF-8"));
    return password;
}

void apply(DatabaseUri &uri, const QString &optionFile) {
    const QString file = sourceFile(optionFile);
    if (file.isEmpty())
        return;
    // Only a file named on the command line is checked: the service manager's copy is private to
    // the service's user already, though an access list may show it as group-readable.
    const QString password = read(file, !optionFile.isEmpty());
    if (!password.isEmpty())
        uri.password = password;
}

} // namespace DatabasePassword
