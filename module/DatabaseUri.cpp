#include "DatabaseUri.h"

#include "AppError.h"

#include <QDir>
#include <QUrl>
#include <QUrlQuery>

DatabaseUri DatabaseUri::parse(const QString &text) {
    DatabaseUri uri;
    if (text.startsWith(QLatin1String("sqlite:"))) {
        QString rest = text.mid(7);
        const int q = rest.indexOf(QLatin1Char('?'));
        QString query;
        if (q >= 0) {
            query = rest.mid(q + 1);
            rest = rest.left(q);
        }
        if (rest.startsWith(QLatin1String("//")))
            rest = rest.mid(2);
        if (rest.isEmpty())
            throw AppError(QStringLiteral("Endereço de banco de dados sem pasta: %1").arg(text));
        uri.engine = Engine::Sqlite;
        uri.folder = QDir::cleanPath(QDir(rest).absolutePath());
        uri.user = QUrlQuery(query).queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
        if (uri.user.isEmpty())
            uri.user = QStringLiteral("orvex");
        return uri;
    }
    if (text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || url.path().size() < 2)
            throw AppError(QStringLiteral("Endereço de banco de dados inválido: %1")
                               .arg(text.section(QLatin1Char('@'), -1)));
        uri.engine = Engine::Postgres;
        uri.host = url.host();
        uri.port = url.port(5432);
        uri.database = url.path().mid(1);
        uri.user = url.userName(QUrl::FullyDecoded);
        uri.password = url.password(QUrl::FullyDecoded);
        return uri;
    }
    throw AppError(QStringLiteral("Endereço de banco de dados não reconhecido (use sqlite:/pasta ou "
                                  "postgresql://usuario@servidor/banco): %1")
                       .arg(text.section(QLatin1Char('@'), -1)));
}

QString DatabaseUri::redacted() const {
    if (engine == Engine::Sqlite)
        return QStringLiteral("sqlite:%1?user=%2").arg(folder, user);
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host, QString::number(port), database);
}
