#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

// Small routines that ask the database one thing. Each runs on the calling thread's connection,
// holds no state between calls and lets database errors through unchanged, except where noted.

// Hexadecimal digits holding little-endian UTF-16 ("4100" is "A"); stops at the first bad pair.
QString HexParaTexto(const QByteArray &hex);
// "<Todas>" for a code <= 0; else the company's name in upper case, or empty when unknown.
QString NomeEmpresa(double codigoEmpresa);
// The current company's logo as stored (an image file's bytes), or empty when there is none or it
// cannot be read. Whoever draws it decodes it, so the database layer needs no graphics.
QByteArray LogotipoEmpresa();
QString UsuarioBanco();
// SELECT column FROM table WHERE keyColumn = key [AND (condition)]: the first row's value or Null.
// table, column and keyColumn must be plain identifiers (keyColumn may be wrapped in UPPER, LOWER
// or TRIM); the condition is fixed text of the caller. Throws AppError for any other name. A number
// key is compared as the number it is (100000.0 finds the id 100000).
QVariant BuscaValor(const QString &table, const QString &column, const QString &keyColumn,
                    const QString &condition, const QVariant &key);
// A column of the configuration row, or Null. Throws AppError for a name that is not an identifier.
QVariant BuscaConfiguracao(const QString &column);
QVariant EmpresaAtual();
// Throws AppError "Sequence NAME não existe!" for any failure.
double ProximoSequencial(const QString &sequence);
QDateTime DataHoraServidor();
// The server's clock as an instant (seconds since 1970-01-01 UTC); unlike DataHoraServidor it does
// not move with the session's time zone.
qint64 serverEpochSeconds();
void ApagaClausulaIn(int chave);
// Numbers go to NUMERO, dates to DATA, text to CARACTER; any other value throws
// AppError "Tipo de dado inválido!" and inserts nothing.
void InsereClausulaIn(int chave, const QVariant &valor);
// The name under which the station is configured: "ClientName" when it names a remote client,
// else the computer's name; upper case.
QString NomeEstacao();
void SetarDataUtilizacaoLayout(const QString &alias, double idLayout);
// The host's driver-parameter rows ("*BDE*" names) as name=value lines; the rows are consumed.
QString ParametrosSessaoBDE();
