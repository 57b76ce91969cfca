#pragma once

#include <QHash>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

// The module's connection component. Normally bound to the host's open connection (DBSync); when a
// statement runs before that, it connects by itself from its own parameters.
class ModuleDatabase {
public:
    static constexpr const char *AliasName = "Data_Base";

    // Parameters as NAME=VALUE lines; the design-time ones come from the installation's settings.
    QStringList Params;

    void bindHandle(const QString &hostConnection);
    void unbind();
    bool isBound() const { return !m_handle.isEmpty(); }
    QString handle() const { return m_handle; }
    QString param(const QString &name) const;
    void replaceParams(const QString &lines);

private:
    QString m_handle;
};

// Switches translated captions among the three languages.
class LanguageDispatcher {
public:
    static QStringList languageNames() { return {"Portuguese", "Spanish", "English"}; }
    int ActiveLanguage = 1;
};

// Translations of the toolkit's own texts, loaded from an INI file whose groups are languages
// (Language1, Language2 ...) holding text=translation pairs.
class Localizer {
public:
    bool Active = false;
    int Language = 0;
    bool loadFromFile(const QString &path);
    QString translate(const QString &text) const;
    int languageCount() const { return int(m_languages.size()); }

private:
    QList<QHash<QString, QString>> m_languages;
};

class TDataModule_Library : public QObject {
    Q_OBJECT
public:
    // `settingsFile` holds the installation's settings: database URI, role, role password,
    // default company. Empty: the user's configuration file of the module.
    explicit TDataModule_Library(const QString &settingsFile = QString(), QObject *parent = nullptr);
    ~TDataModule_Library() override;

    ModuleDatabase Database1;
    LanguageDispatcher siLangDispatcher_Main;
    Localizer cxLocalizer;

    void DataModuleCreate();
    // Session settings of a connection the module opened by itself: role, NLS, default company.
    void Database1AfterConnect();
    void SetEmpresa(double codigoEmpresa);

    // The folder of the host's executable, where the toolkit's translation file lives.
    static QString hostFolder();

private:
    void connectBySelf();
    QString m_settingsFile;
    QString m_ownConnection;
};
