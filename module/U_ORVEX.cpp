/*
 * Runs short SQL statements, most of them through a DbQuery local to the function, and turns the
 * first row into a plain value. Values travel as bound parameters. Table and column names cannot
 * be bound, so the lookups that take them as arguments check them against the patterns in the
 * anonymous namespace before putting them into the SQL text. Decoding hex digits and settling the
 * station's name need no database. The clausula_in functions, the layout stamp and the reading of
 * the session rows change data, so calling them twice is not the same as calling them once.
 */
#include "U_ORVEX.h"

#include "AppError.h"
#include "DbQuery.h"
#include "DbTransaction.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <cctype>
#include <cmath>

namespace {

// With `qualified`, one schema prefix is allowed: "orvex_fis.empresa" passes, "a.b.c" does not.
// Quoted or accented names fail. Blanks are trimmed for the match only; the caller's text goes
// into the SQL with them.
bool isIdentifier(const QString &name, bool qualified) {
    static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z_][A-Za-z0-9_$#]*$)"));
    static const QRegularExpression withSchema(
        QStringLiteral(R"(^[A-Za-z_][A-Za-z0-9_$#]*(\.[A-Za-z_][A-Za-z0-9_$#]*)?$)"));
    return (qualified ? withSchema : plain).match(name.trimmed()).hasMatch();
}

// Allows one function around one bare column: "UPPER( nome )" passes, while "upper(trim(nome))"
// and "upper(t.nome)" are refused.
bool isKeyExpression(const QString &name) {
    static const QRegularExpression wrapped(
        QStringLiteral(R"(^(?i:upper|lower|trim)\s*\(\s*[A-Za-z_][A-Za-z0-9_$#]*\s*\)$)"));
    return isIdentifier(name, false) || wrapped.match(name.trimmed()).hasMatch();
}

// A number key goes as the number it is: a whole one as an integer (its text would be "1e+05" for
// 100000.0), any other as a floating-point number; text and dates as they are.
QVariant keyValue(const QVariant &key) {
    if (key.typeId() == QMetaType::Double || key.typeId() == QMetaType::Float) {
        const double d = key.toDouble();
        // The limit lies just under 2^53 (about 9.007e15), where a double still holds whole
        // numbers exactly and the cast cannot overflow. Infinities and NaN fail isfinite and stay
        // floating-point.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return qlonglong(d);
        return d;
    }
    return key;
}

[[noreturn]] void refuseName(const QString &name) {
    throw AppError(QStringLiteral("Nome inválido para consulta: \"%1\".").arg(name));
}

} // namespace

// Works in two passes, digits to bytes and then bytes to UTF-16 units: "E900" gives the bytes E9
// 00 and so U+00E9. The division drops an odd last digit.
QString HexParaTexto(const QByteArray &hex) {
    const qsizetype byteCount = hex.size() / 2;
    QByteArray bytes;
    bytes.reserve(byteCount + 1);
    for (qsizetype i = 0; i < byteCount; ++i) {
        const char hi = hex[i * 2];
        const char lo = hex[i * 2 + 1];
        // Both digits are tested first because toUInt returns 0 for bad text, which would add a
        // zero byte instead of stopping. The casts matter because isxdigit is undefined for
        // negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(hi)) || !std::isxdigit(static_cast<unsigned char>(lo)))
            break;
        bytes.append(char(QByteArray(1, hi).append(lo).toUInt(nullptr, 16)));
    }
    // A lone low byte still makes a character ("410" is "A").
    if (bytes.size() % 2)
        bytes.append('\0');
    QString text;
    for (qsizetype i = 0; i < bytes.size(); i += 2)
        text.append(QChar(ushort(uchar(bytes[i]) | (uchar(bytes[i + 1]) << 8))));
    return text;
}

QString NomeEmpresa(double codigoEmpresa) {
    if (codigoEmpresa <= 0)
        return QStringLiteral("<Todas>");
    DbQuery q;
    q.prepare(
        QStringLiteral("SELECT razao_social AS NOME FROM orvex_fis.empresa WHERE codigo_empresa = :empresa"));
    q.bind(QStringLiteral("empresa"), codigoEmpresa);
    q.exec();
    return q.next() ? q.value(QStringLiteral("NOME")).toString().toUpper() : QString();
}

// The try covers the whole query, so a database failure and a company without a logo look the same
// to the caller.
QByteArray LogotipoEmpresa() {
    try {
        DbQuery q;
        q.exec(QStringLiteral(
            "SELECT logotipo FROM orvex_fis.empresa WHERE codigo_empresa = pkg_orvex_get_empresa()"));
        if (!q.next())
            return {};
        const QVariant picture = q.value(QStringLiteral("logotipo"));
        return picture.isValid() ? picture.toByteArray() : QByteArray();
    } catch (const AppError &) {
        return {};
    }
}

// USER is a reserved word in PostgreSQL, so the alias has to stay in quotes.
QString UsuarioBanco() {
    DbQuery q;
    q.exec(QStringLiteral("SELECT usuario_sessao() AS \"USER\""));
    q.next();
    return q.value(QStringLiteral("USER")).toString();
}

// All names are checked before any SQL is built. A key of 100000.0 is bound as the integer 100000,
// while 2.5 stays a double and takes the CAST. There is no ORDER BY, so when several rows match,
// the database decides which comes first.
QVariant BuscaValor(const QString &table, const QString &column, const QString &keyColumn,
                    const QString &condition, const QVariant &key) {
    if (!isIdentifier(table, true))
        refuseName(table);
    if (!isIdentifier(column, false))
        refuseName(column);
    if (!isKeyExpression(keyColumn))
        refuseName(keyColumn);
    const QVariant value = keyValue(key);
    // A fraction is compared as one: PostgreSQL would round it to an integer column's type.
    const QString parameter = value.typeId() == QMetaType::Double
                                  ? QStringLiteral("CAST(:1 AS double precision)")
                                  : QStringLiteral(":1");
    QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = %4").arg(column, table, keyColumn, parameter);
    // The parentheses keep an OR inside the condition from reaching rows of other keys. Only
    // parameter 1 is bound below, so the condition must bring no placeholders of its own.
    if (!condition.isEmpty())
        sql += QStringLiteral("\nAND (%1)").arg(condition);
    DbQuery q;
    q.prepare(sql);
    q.bind(QStringLiteral("1"), value);
    q.exec();
    return q.next() ? q.value(0) : QVariant();
}

QVariant BuscaConfiguracao(const QString &column) {
    if (!isIdentifier(column, false))
        refuseName(column);
    DbQuery q;
    q.exec(QStringLiteral("SELECT %1 FROM orvex.config_orvex").arg(column));
    return q.next() ? q.value(0) : QVariant();
}

// toInt turns a NULL company into 0, so callers get an integer and not a null variant.
QVariant EmpresaAtual() {
    DbQuery q;
    q.exec(QStringLiteral("SELECT pkg_orvex_get_empresa() AS EMPRESA"));
    q.next();
    return QVariant(q.value(QStringLiteral("EMPRESA")).toInt());
}

// An AppError and an empty result both fall through to the throw at the end.
double ProximoSequencial(const QString &sequence) {
    const QString name = sequence.trimmed();
    try {
        DbQuery q;
        q.prepare(QStringLiteral("SELECT proximo_valor(:nome) AS SEQUENCIAL"));
        q.bind(QStringLiteral("nome"), name);
        q.exec();
        if (q.next())
            return q.value(QStringLiteral("SEQUENCIAL")).toDouble();
    } catch (const AppError &) {
    }
    throw AppError(QStringLiteral("Sequence %1 não existe!").arg(name));
}

QDateTime DataHoraServidor() {
    DbQuery q;
    q.exec(QStringLiteral("SELECT agora() AS Data"));
    q.next();
    return q.value(QStringLiteral("Data")).toDateTime();
}

// Ex_F_ProducaoAutomatizada builds the server's time from this value before comparing it with the
// local clock.
qint64 serverEpochSeconds() {
    DbQuery q;
    q.exec(QStringLiteral("SELECT segundos_agora() AS segundos"));
    q.next();
    return q.value(QStringLiteral("segundos")).toLongLong();
}

// InsereClausulaIn only adds rows, so a key used again keeps its earlier values unless they are
// deleted here first.
void ApagaClausulaIn(int chave) {
    DbQuery q;
    q.prepare(QStringLiteral("DELETE FROM orvex.clausula_in WHERE chave = :Chave"));
    q.bind(QStringLiteral("Chave"), chave);
    q.exec();
}

void InsereClausulaIn(int chave, const QVariant &valor) {
    QString column;
    QVariant dados = valor;
    // A null variant can still carry a type such as int; mapping it to UnknownType sends it to the
    // default branch, which throws before any statement is prepared.
    switch (valor.isNull() ? QMetaType::UnknownType : valor.typeId()) {
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::Double:
        column = QStringLiteral("NUMERO");
        break;
    case QMetaType::QDate:
    case QMetaType::QDateTime:
        column = QStringLiteral("DATA");
        break;
    case QMetaType::QString:
        column = QStringLiteral("CARACTER");
        break;
    case QMetaType::QByteArray:
        column = QStringLiteral("CARACTER");
        // Latin-1 maps each byte to the character of the same number, so the value is bound as
        // text and not as binary data.
        dados = QString::fromLatin1(valor.toByteArray());
        break;
    default:
        throw AppError(QStringLiteral("Tipo de dado inválido!"));
    }
    DbQuery q;
    q.prepare(QStringLiteral("INSERT INTO orvex.clausula_in ( chave , %1 ) VALUES ( :CHAVE , :DADOS )")
                  .arg(column));
    q.bind(QStringLiteral("CHAVE"), chave);
    q.bind(QStringLiteral("DADOS"), dados);
    q.exec();
}

// The comparisons are case-sensitive and use the trimmed name: "PC1" is too short and gives way to
// the computer's name, "CAIXA01" is kept.
QString NomeEstacao() {
    const QString v = qEnvironmentVariable("ClientName");
    const QString trimmed = v.trimmed();
    const bool useComputer = trimmed.isEmpty() || trimmed == QLatin1String("Console") ||
                             trimmed == QLatin1String("MS Sans Serif") || trimmed.size() <= 3 ||
                             v.contains(QLatin1Char('?')) || v.contains(QChar(0x00FF));
    if (!useComputer)
        return v.toUpper();
    // "linha-embalagem-02.local" becomes "LINHA-EMBALAGEM": computers whose names differ only
    // after the fifteenth character share one station name.
    return QSysInfo::machineHostName().section(QLatin1Char('.'), 0, 0).left(15).toUpper();
}

// The `true` given to set_config limits the setting to the current transaction. Alone, the
// statement is its own transaction; inside a caller's, the setting would also govern the commit of
// the caller's other work, hence the test for an active one.
void SetarDataUtilizacaoLayout(const QString &alias, double idLayout) {
    Q_UNUSED(alias); // every thread's statements already run on that thread's connection
    DbQuery q;
    // A label run stamps its layout's row after every label, and every station prints the same
    // layouts: on its own (outside a transaction) the stamp's commit does not wait for the server's
    // disk, so the row's lock is not held through a disk sync. A server that crashes may lose the
    // last fraction of a second of stamps, which the next label writes again.
    if (q.engine() == Engine::Postgres && !DbTransaction::active())
        q.prepare(QStringLiteral("SELECT set_config('synchronous_commit', 'off', true), "
                                 "pkg_layout_exp_setar_data_utilizacao(:id_layout_exp)"));
    else
        q.prepare(QStringLiteral("SELECT pkg_layout_exp_setar_data_utilizacao(:id_layout_exp)"));
    q.bind(QStringLiteral("id_layout_exp"), idLayout);
    q.exec();
}

// A row named "*BDE*LANGUAGE" with value 2 becomes the line "LANGUAGE=2". DBSync hands these lines
// to replaceParams and then reads LANGUAGE from them.
QString ParametrosSessaoBDE() {
    const QString marker = QStringLiteral("*BDE*");
    DbQuery q;
    q.exec(QStringLiteral("SELECT name, c_value FROM orvex.orvex_session WHERE substr(name, 1, 5) = '*BDE*' "
                          "ORDER BY n_value"));
    QString lines;
    while (q.next()) {
        QString name = q.value(QStringLiteral("name")).toString();
        name.remove(marker);
        lines += name + QLatin1Char('=') + q.value(QStringLiteral("c_value")).toString() + QLatin1Char('\n');
    }
    // The delete comes after the loop has read the rows; a second call finds none of them and
    // returns an empty text unless new ones were written.
    DbQuery del;
    del.exec(QStringLiteral("DELETE FROM orvex.orvex_session WHERE substr(name, 1, 5) = '*BDE*'"));
    return lines;
}
