// Builds the demo plant once, as the scripts leave it, for the tests to copy.
#include "module/AppError.h"
#include "module/Database.h"
#include "module/SchemaInstaller.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "uso: orvex-test-template URI\n";
        return 2;
    }
    try {
        QSqlDatabase db =
            Database::open(DatabaseUri::parse(QString::fromLocal8Bit(argv[1])), QStringLiteral("template"));
        SchemaInstaller::installSchema(db);
        SchemaInstaller::installDemo(db, QString(), QString());
        db.close();
    } catch (const AppError &e) {
        QTextStream(stderr) << e.message() << "\n";
        return 1;
    }
    return 0;
}
