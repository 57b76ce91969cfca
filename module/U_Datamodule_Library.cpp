/*
 * Supplies the module's database connection and prepares its session. The constructor turns the
 * settings into parameters and registers connectBySelf() as the connector. That function opens a
 * connection only when no host handle is bound and none was opened before, then has
 * Database1AfterConnect() set role, NLS parameters and company. Separately, the toolkit's
 * translations are loaded from an INI file beside the executable, and texts without a translation
 * pass through unchanged.
 */
#include "U_Datamodule_Library.h"

#include "AppError.h"
#include "Database.h"
#include "DbQuery.h"
#include "ModuleSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

void ModuleDatabase::bindHandle(const QString &hostConnection) {
    // A non-empty name also makes isBound() true, which keeps connectBySelf() from opening a
    // second connection.
    m_handle = hostConnection;
    Database::setPrimary(hostConnection);
}

void ModuleDatabase::unbind() {
    m_handle.clear();
    Database::setPrimary(QString());
}

QString ModuleDatabase::param(const QString &name) const {
    // The equals sign belongs to the prefix, so "DATABASE" does not match "DATABASE URI=...". The
    // first matching line wins, and later equals signs stay in the value.
    const QString prefix = name + QLatin1Char('=');
    for (const QString &line : Params)
        if (line.startsWith(prefix, Qt::CaseInsensitive))
            return line.mid(prefix.size());
    return {};
}

void ModuleDatabase::replaceParams(const QString &lines) {
    Params = lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool Localizer::loadFromFile(const QString &path) {
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return false;
    // Cleared only once the file has been read without error, so a failed load keeps the earlier
    // languages.
    m_languages.clear();
    for (int n = 1;; ++n) {
        const QString group = QStringLiteral("Language%1").arg(n);
        // Groups must be numbered without gaps: with Language1 and Language3, only the first is
        // loaded.
        if (!ini.childGroups().contains(group))
            break;
        ini.beginGroup(group);
        QHash<QString, QString> texts;
        for (const QString &key : ini.childKeys())
            texts.insert(key, ini.value(key).toString());
        ini.endGroup();
        m_languages.append(texts);
    }
    return true;
}

QString Localizer::translate(const QString &text) const {
    // Language counts from 1, and 0 means no translation.
    if (!Active || Language < 1 || Language > m_languages.size())
        return text;
    return m_languages[Language - 1].value(text, text);
}

TDataModule_Library::TDataModule_Library(const QString &settingsFile, QObject *parent)
    : QObject(parent), m_settingsFile(settingsFile) {
    if (m_settingsFile.isEmpty())
        m_settingsFile = ModuleSettings::file();
    const QSettings settings(m_settingsFile, QSettings::IniFormat);
    Database1.Params = {
        QStringLiteral("DATABASE URI=") + settings.value(QStringLiteral("database/uri")).toString(),
        QStringLiteral("DEFAULT COMPANY=") +
            settings.value(QStringLiteral("database/default_company"), 1).toString(),
    };
    // The lambda captures this, so the destructor takes the connector away before anything else.
    Database::setConnector([this] { connectBySelf(); });
    DataModuleCreate();
}

TDataModule_Library::~TDataModule_Library() {
    Database::setConnector(nullptr);
    if (!m_ownConnection.isEmpty()) {
        Database::setPrimary(QString());
        // The temporary QSqlDatabase is gone before removeDatabase(), which needs the connection
        // out of use; false keeps the lookup from opening it again.
        QSqlDatabase::database(m_ownConnection, false).close();
        QSqlDatabase::removeDatabase(m_ownConnection);
    }
}

QString TDataModule_Library::hostFolder() {
    return QCoreApplication::applicationDirPath();
}

void TDataModule_Library::DataModuleCreate() {
    const QString path = QDir(hostFolder()).filePath(QStringLiteral("traducaodevexpress.ini"));
    // QSettings reports no error for a missing file, so loadFromFile() would succeed with no
    // languages.
    if (!QFileInfo::exists(path))
        return;
    if (!cxLocalizer.loadFromFile(path))
        return;
    // Picks the first language, or 0 when the file held none.
    cxLocalizer.Language = qMin(1, cxLocalizer.languageCount());
    cxLocalizer.Active = true;
}

void TDataModule_Library::connectBySelf() {
    if (Database1.isBound() || !m_ownConnection.isEmpty())
        return;
    const QString uriText = Database1.param(QStringLiteral("DATABASE URI"));
    if (uriText.isEmpty())
        throw DatabaseError(QStringLiteral("Nenhuma conexão com o banco de dados foi configurada."));
    const QString name = QStringLiteral("Data_Base");
    Database::open(DatabaseUri::parse(uriText), name);
    // Recorded only after open() succeeded, so an exception there leaves the name empty and a
    // later call tries again.
    m_ownConnection = name;
    // Must precede the session setup, which fetches its connection through Database::forThread().
    Database::setPrimary(name);
    try {
        Database1AfterConnect();
    } catch (const AppError &) {
        // Not left half set up: the next statement connects again from the start.
        Database::setPrimary(QString());
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
        m_ownConnection.clear();
        throw;
    }
}

void TDataModule_Library::Database1AfterConnect() {
    QSqlDatabase db = Database::forThread();
    const QSettings settings(m_settingsFile, QSettings::IniFormat);
    const QString role = settings.value(QStringLiteral("database/role")).toString().trimmed();
    if (!role.isEmpty() && Database::engine(db) == Engine::Postgres) {
        // Accepts plain identifiers: "app_user" passes, "app-user" raises the error.
        static const QRegularExpression identifier(QStringLiteral(R"(^[A-Za-z_][A-Za-z0-9_$]*$)"));
        if (!identifier.match(role).hasMatch())
            throw AppError(QStringLiteral("Nome de papel inválido nas configurações."));
        // The role's password setting is for engines whose SET ROLE takes one; PostgreSQL
        // checks membership instead.
        // SET ROLE cannot be prepared; set_config is the same and takes the name as a value.
        DbQuery q(db);
        // The last argument, false, makes the role last for the session instead of the current
        // transaction.
        q.prepare(QStringLiteral("SELECT set_config('role', :papel, false)"));
        q.bind(QStringLiteral("papel"), role);
        q.exec();
    }
    DbQuery nls(db);
    nls.exec(QStringLiteral("SELECT set_nls_parameters()"));
    bool ok = false;
    double empresa = Database1.param(QStringLiteral("DEFAULT COMPANY")).toDouble(&ok);
    // A missing or non-numeric company falls back to 1.
    if (!ok)
        empresa = 1;
    DbQuery company(db);
    company.prepare(QStringLiteral("SELECT pkg_orvex_set_empresa(:empresa)"));
    company.bind(QStringLiteral("empresa"), empresa);
    company.exec();
    // Reported last, once role, NLS parameters and company are all in place.
    Database::sessionChanged();
}

// Changes the company on the current session only. Database1.Params is not updated, so a
// connection opened later starts from DEFAULT COMPANY again.
void TDataModule_Library::SetEmpresa(double codigoEmpresa) {
    DbQuery q;
    q.prepare(QStringLiteral("SELECT pkg_orvex_set_empresa(:empresa)"));
    q.bind(QStringLiteral("empresa"), codigoEmpresa);
    q.exec();
    Database::sessionChanged();
}
