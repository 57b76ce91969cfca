#include "host/DatabasePassword.h"
#include "module/AppError.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtEndian>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// The database password of a service: read from a private file, put into the connection, never
// printed.
class TestHostPassword : public QObject {
    Q_OBJECT
private slots:
    void init();
    void fileIsRead_data();
    void fileIsRead();
    void sourceAndPrecedence_data();
    void sourceAndPrecedence();
    void launcherNeverPrintsThePassword_data();
    void launcherNeverPrintsThePassword();
    void passwordReachesTheDatabaseLogin_data();
    void passwordReachesTheDatabaseLogin();

private:
    QString write(const QString &name, const QByteArray &content, int mode = 0600);
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHostPassword::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qunsetenv("CREDENTIALS_DIRECTORY");
}

QString TestHostPassword::write(const QString &name, const QByteArray &content, int mode) {
    const QString path = m_dir->filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
    return path;
}

void TestHostPassword::fileIsRead_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("checkAccess");
    QTest::addColumn<QString>("password"); // null: refused
    const QString refused;
    QTest::newRow("plain") << QByteArray("Pr1vada") << 0600 << true << "Pr1vada";
    QTest::newRow("line end") << QByteArray("Pr1vada\n") << 0600 << true << "Pr1vada";
    QTest::newRow("dos line end") << QByteArray("Pr1vada\r\n") << 0600 << true << "Pr1vada";
    QTest::newRow("spaces are the password's") << QByteArray(" a b \n") << 0400 << true << " a b ";
    QTest::newRow("utf-8") << QByteArray("lingui\xc3\xa7\x61\n") << 0600 << true << u"linguiça"_qs;
    QTest::newRow("empty") << QByteArray() << 0600 << true << "";
    QTest::newRow("only a line end") << QByteArray("\n") << 0600 << true << "";
    QTest::newRow("largest") << QByteArray(DatabasePassword::kMaxBytes, 'x') << 0600 << true
                             << QString(DatabasePassword::kMaxBytes, QLatin1Char('x'));
    QTest::newRow("too large") << QByteArray(DatabasePassword::kMaxBytes + 1, 'x') << 0600 << true << refused;
    QTest::newRow("two lines") << QByteArray("Pr1vada\noutra\n") << 0600 << true << refused;
    QTest::newRow("two line ends") << QByteArray("Pr1vada\n\n") << 0600 << true << refused;
    QTest::newRow("nul byte") << QByteArray("Pr1\0vada", 8) << 0600 << true << refused;
    QTest::newRow("not utf-8") << QByteArray("Pr1vada\xff") << 0600 << true << refused;
    QTest::newRow("group may read") << QByteArray("Pr1vada") << 0640 << true << refused;
    QTest::newRow("others may read") << QByteArray("Pr1vada") << 0604 << true << refused;
    QTest::newRow("service manager's copy") << QByteArray("Pr1vada") << 0440 << false << "Pr1vada";
}

void TestHostPassword::fileIsRead() {
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, checkAccess);
    QFETCH(QString, password);
    const QString file = write(QStringLiteral("senha"), content, mode);
    try {
        const QString got = DatabasePassword::read(file, checkAccess);
        QVERIFY2(!password.isNull(), "accepted a file it should refuse");
        QCOMPARE(got, password);
    } catch (const AppError &e) {
        QVERIFY2(password.isNull(), qPrintable(e.message()));
        QVERIFY(e.message().contains(file));
        QVERIFY(!e.message().contains(QStringLiteral("Pr1")));
    }
}

void TestHostPassword::sourceAndPrecedence_data() {
    QTest::addColumn<QByteArray>("option");      // the --database-password-file content; null: none
    QTest::addColumn<QByteArray>("credential");  // the credential's content; null: no such file
    QTest::addColumn<bool>("credentialsDirectory");
    QTest::addColumn<QString>("password");       // what the URI ends with
    QTest::newRow("nothing: the URI's own") << QByteArray() << QByteArray() << false << "daUri";
    QTest::newRow("credential") << QByteArray() << QByteArray("credencial\n") << true << "credencial";
    QTest::newRow("no credential of that name") << QByteArray() << QByteArray() << true << "daUri";
    QTest::newRow("empty credential") << QByteArray() << QByteArray("") << true << "daUri";
    QTest::newRow("option") << QByteArray("opcao\n") << QByteArray() << false << "opcao";
    QTest::newRow("option wins") << QByteArray("opcao") << QByteArray("credencial") << true << "opcao";
}

void TestHostPassword::sourceAndPrecedence() {
    QFETCH(QByteArray, option);
    QFETCH(QByteArray, credential);
    QFETCH(bool, credentialsDirectory);
    QFETCH(QString, password);
    const QString optionFile = option.isNull() ? QString() : write(QStringLiteral("opcao"), option);
    if (credentialsDirectory) {
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("credenciais")));
        qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(m_dir->filePath(QStringLiteral("credenciais"))));
        if (!credential.isNull())
            write(QStringLiteral("credenciais/database-password"), credential, 0400);
    }
    DatabaseUri uri = DatabaseUri::parse(QStringLiteral("postgresql://ana:daUri@127.0.0.1:5432/planta"));
    DatabasePassword::apply(uri, optionFile);
    QCOMPARE(uri.password, password);
    QCOMPARE(uri.user, QStringLiteral("ana"));
    QVERIFY(!uri.redacted().contains(password));
}

void TestHostPassword::launcherNeverPrintsThePassword_data() {
    QTest::addColumn<bool>("asOption");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("error");
    QTest::newRow("credential, database down") << false << 0400 << "Não foi possível conectar ao banco de dados";
    QTest::newRow("option, database down") << true << 0600 << "Não foi possível conectar ao banco de dados";
    QTest::newRow("option readable by others") << true << 0644 << "chmod 600";
}

void TestHostPassword::launcherNeverPrintsThePassword() {
    QFETCH(bool, asOption);
    QFETCH(int, mode);
    QFETCH(QString, error);
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("credenciais")));
    const QString file = write(QStringLiteral("credenciais/database-password"), "Pr1vada-99\n", mode);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QStringList arguments{QStringLiteral("--database"),
                          QStringLiteral("postgresql://ana@127.0.0.1:%1/planta").arg(port)};
    if (asOption)
        arguments << QStringLiteral("--database-password-file") << file;
    else
        env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), QFileInfo(file).path());
    QProcess host;
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(ORVEX_HOST_BINARY), arguments);
    QVERIFY(host.waitForFinished(60000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 2);
    const QString out = QString::fromUtf8(host.readAllStandardOutput() + host.readAllStandardError());
    QVERIFY2(out.contains(error), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("Pr1vada")), qPrintable(out));
}

namespace {

// Just enough of a PostgreSQL server to ask for a clear-text password, keep it and refuse it.
class PasswordCatcher : public QObject {
public:
    QTcpServer server;
    QStringList passwords;

    PasswordCatcher() {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

private:
    static QByteArray int32(quint32 v) {
        QByteArray b(4, '\0');
        qToBigEndian(v, b.data());
        return b;
    }

    void serve(QTcpSocket *socket) {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const bool started = m_started.contains(socket);
            // Before the start-up message a packet has no type byte.
            const int head = started ? 5 : 4;
            if (buffer.size() < head)
                return;
            const quint32 length = qFromBigEndian<quint32>(buffer.constData() + head - 4);
            if (length < 4 || length > 10000) {
                socket->abort();
                return;
            }
            const qsizetype total = head - 4 + qsizetype(length);
            if (buffer.size() < total)
                return;
            const QByteArray packet = buffer.left(total);
            buffer.remove(0, total);
            if (!started) {
                const quint32 code = qFromBigEndian<quint32>(packet.constData() + 4);
                if (code == 80877103 || code == 80877104) { // SSL or GSS encryption: no
                    socket->write("N");
                    continue;
                }
                m_started.insert(socket);
                socket->write("R" + int32(8) + int32(3)); // clear-text password, please
                continue;
            }
            if (packet.at(0) == 'p') {
                passwords << QString::fromUtf8(packet.mid(5).chopped(1));
                const QByteArray fields = QByteArray("SFATAL") + '\0' + "C28P01" + '\0' +
                                          "Mpassword authentication failed" + '\0' + '\0';
                socket->write("E" + int32(quint32(4 + fields.size())) + fields);
                socket->disconnectFromHost();
            }
            return;
        }
    }

    QHash<QTcpSocket *, QByteArray> m_buffers;
    QSet<QTcpSocket *> m_started;
};

} // namespace

void TestHostPassword::passwordReachesTheDatabaseLogin_data() {
    QTest::addColumn<bool>("asOption");
    QTest::addColumn<QString>("uriPassword");
    QTest::newRow("service credential") << false << QString();
    QTest::newRow("file option") << true << QString();
    QTest::newRow("credential over the URI's") << false << QStringLiteral(":velha");
}

void TestHostPassword::passwordReachesTheDatabaseLogin() {
    QFETCH(bool, asOption);
    QFETCH(QString, uriPassword);
    PasswordCatcher catcher;
    QVERIFY(catcher.server.listen(QHostAddress::LocalHost));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("credenciais")));
    const QString file =
        write(QStringLiteral("credenciais/database-password"), QByteArray("Pr1vada ç'\\x\n"), 0600);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("PGSSLMODE"), QStringLiteral("disable"));
    env.insert(QStringLiteral("PGGSSENCMODE"), QStringLiteral("disable"));
    QStringList arguments{QStringLiteral("--database"), QStringLiteral("postgresql://ana%1@127.0.0.1:%2/planta")
                                                            .arg(uriPassword)
                                                            .arg(catcher.server.serverPort())};
    if (asOption)
        arguments << QStringLiteral("--database-password-file") << file;
    else
        env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), QFileInfo(file).path());
    QProcess host;
    host.setProcessEnvironment(env);
    QSignalSpy finished(&host, &QProcess::finished);
    host.start(QStringLiteral(ORVEX_HOST_BINARY), arguments);
    QVERIFY(finished.wait(60000));
    QCOMPARE(host.exitCode(), 2);
    QVERIFY(!catcher.passwords.isEmpty());
    for (const QString &password : catcher.passwords)
        QCOMPARE(password, u"Pr1vada ç'\\x"_qs);
    const QString out = QString::fromUtf8(host.readAllStandardOutput() + host.readAllStandardError());
    QVERIFY2(out.contains(QStringLiteral("password authentication failed")), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("Pr1vada")) && !out.contains(QStringLiteral("velha")), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestHostPassword)
#include "tst_host_password.moc"
