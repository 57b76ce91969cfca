/*
 * Finds the named parameters a layout's data query uses and gives them typed values from the label
 * record. For a template, templateParameters scans the SQL with sqlParameterNames, walks the
 * vocabulary and calls layoutParameter for each name the query uses. layoutParameter checks the
 * name against the layout kind's vocabulary, then picks the matching label field or looks the
 * value up. The two kinds differ in their names and in how they treat missing values, so most
 * changes here have to be considered for both. The vocabularies are built once and then only read.
 */
#include "LayoutParameters.h"

#include "labels/LabelRunKnown.h"
#include "module/AppError.h"
#include "module/U_ORVEX.h"

namespace {

// ASCII letters, digits and the underscore, as the query layer reads placeholder names.
bool caractereNome(QChar c) {
    // Compares code units instead of asking Qt for letters, so an accented letter ends a name.
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// A missing value stays a Null instead of turning into 0, which the query would take as a real
// number.
QVariant numero(const QVariant &valor) {
    if (!valor.isValid() || valor.isNull())
        return {};
    return valor.toDouble();
}

// An invalid date becomes an empty variant, so that isNull and isValid tell the reader there is no
// value.
QVariant data(const QDateTime &valor) {
    return valor.isValid() ? QVariant(valor) : QVariant();
}

QVariant dataVariante(const QVariant &valor) {
    if (!valor.isValid() || valor.isNull())
        return {};
    return valor.toDateTime();
}

// Field-query layouts take these as plain numbers: a Null has no number.
QVariant numeroObrigatorio(const QVariant &valor, const QString &nome) {
    if (!valor.isValid() || valor.isNull())
        throw AppError(QStringLiteral("O parâmetro %1 não tem valor e deve ser um número.").arg(nome));
    bool ok = false;
    const double n = valor.toDouble(&ok);
    if (!ok)
        throw AppError(
            QStringLiteral("O valor %1 do parâmetro %2 não é um número.").arg(valor.toString(), nome));
    return n;
}

QVariant empresaDaEtiqueta(const TEtiqueta &e, LayoutKind tipo) {
    if (e.idLinhaProducao == 0)
        return e.codigoEmpresa;
    // The requester may have read the line's company with its own reads.
    const LabelRunKnown *known = e.known.get();
    // The company read beforehand counts only if it was marked as known and belongs to this same
    // line; otherwise the database is asked.
    const QVariant empresa =
        known && known->lineCompanyKnown && known->lineId == e.idLinhaProducao
            ? known->lineCompany
            : BuscaValor(QStringLiteral("ORVEX_PCP.LINHA_PRODUCAO"), QStringLiteral("CODIGO_EMPRESA"),
                         QStringLiteral("ID_LINHA_PRODUCAO"), QString(), e.idLinhaProducao);
    // Text made only of spaces counts as no company too.
    const bool vazia = !empresa.isValid() || empresa.isNull() || empresa.toString().trimmed().isEmpty();
    if (vazia && tipo == LayoutKind::FieldQuery)
        return e.codigoEmpresa;
    return empresa;
}

// Both sides are put in upper case, so the station matches however its name was typed. The id is
// handed on as text because MAQUINA is a string parameter.
QVariant maquina() {
    const QVariant id =
        BuscaValor(QStringLiteral("ORVEX_PCP.PARAMETRO_BALANCA"), QStringLiteral("ID_PARAMETRO_BALANCA"),
                   QStringLiteral("UPPER(ESTACAO)"), QString(), NomeEstacao().toUpper());
    return id.isValid() && !id.isNull() ? QVariant(id.toString()) : QVariant();
}

// Names must be in upper case, since layoutParameter raises the requested name before searching
// here. Each one also needs its own branch there.
const QStringList &vocabularioCampos() {
    static const QStringList nomes = {
        QStringLiteral("ID_LOTE_ENTRADA"),
        QStringLiteral("NUMERO_CAIXA"),
        QStringLiteral("ID_IDIOMA"),
        QStringLiteral("MAQUINA"),
        QStringLiteral("DATA_IMPRESSA"),
        QStringLiteral("DATA_PRODUCAO"),
        QStringLiteral("PESO"),
        QStringLiteral("NUMERO_LOTE"),
        QStringLiteral("DATA_VALIDADE"),
        QStringLiteral("QUANTIDADE"),
        QStringLiteral("CODIGO_PRODUTO"),
        QStringLiteral("TARA_CAIXA"),
        QStringLiteral("TARA_EMBALAGEM"),
        QStringLiteral("PESO_BRUTO"),
        QStringLiteral("PESO_LIQUIDO"),
        QStringLiteral("SEQUENCIAL_PRODUTO"),
        QStringLiteral("CODIGO_EMPRESA"),
        QStringLiteral("EMPRESA"),
        QStringLiteral("CLIENTE"),
        QStringLiteral("CODIGO_FABRICA"),
        QStringLiteral("PRODUTO_SIMILAR"),
        QStringLiteral("SEQUENCIAL_PRODUTO_SIMILAR"),
        QStringLiteral("ID_CARCACA_PESAGEM"),
        QStringLiteral("CRACHA"),
        QStringLiteral("DATA_ABATE"),
        QStringLiteral("EMPRESA_CONECTADA"),
        QStringLiteral("ID_PALLET"),
        QStringLiteral("ID_GANCHEIRA"),
        QStringLiteral("BANDA"),
    };
    return nomes;
}

// Works on a copy, so the field-query names stay unchanged. indexOf compares whole entries, so
// DATA lands between DATA_PRODUCAO and PESO and is not misplaced by PESO_BRUTO.
const QStringList &vocabularioModelo() {
    static const QStringList nomes = [] {
        QStringList n = vocabularioCampos();
        n.insert(n.indexOf(QStringLiteral("PESO")), QStringLiteral("DATA"));
        n << QStringLiteral("RASTREABILIDADE") << QStringLiteral("ID_TABELA_PCP")
          << QStringLiteral("ID_ITEM_TABELA_PCP");
        return n;
    }();
    return nomes;
}

} // namespace

// Duplicates are dropped by exact spelling only: "A = :X AND B = ':Y' AND C::date = :x" gives X
// and x.
QStringList sqlParameterNames(const QString &sql) {
    QStringList nomes;
    QChar aspas;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (!aspas.isNull()) {
            // A doubled quote closes the text and opens it again at once, so 'it''s :A' still
            // hides :A. The other kind of quote inside is plain text.
            if (c == aspas)
                aspas = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            aspas = c;
            continue;
        }
        // Both colons of a cast are passed over: the first is not followed by a name character,
        // the second has a colon before it. A colon at the very end names nothing.
        if (c != QLatin1Char(':') || (i > 0 && sql[i - 1] == QLatin1Char(':')) || i + 1 >= sql.size() ||
            !caractereNome(sql[i + 1]))
            continue;
        qsizetype fim = i + 1;
        while (fim < sql.size() && caractereNome(sql[fim]))
            ++fim;
        const QString nome = sql.mid(i + 1, fim - i - 1);
        if (!nomes.contains(nome))
            nomes << nome;
        // Leaves i on the name's last character, as the loop's increment then moves past it: for
        // ":AB," fim is 3 and i becomes 2.
        i = fim - 1;
    }
    return nomes;
}

QStringList layoutVocabulary(LayoutKind tipo) {
    return tipo == LayoutKind::FieldQuery ? vocabularioCampos() : vocabularioModelo();
}

std::optional<TParametrosEtiqueta> layoutParameter(const QString &nome, const TEtiqueta &e, LayoutKind tipo) {
    const QString n = nome.toUpper();
    if (!layoutVocabulary(tipo).contains(n))
        return std::nullopt;
    const bool campos = tipo == LayoutKind::FieldQuery;
    // The entry keeps the caller's spelling of the name, not the upper-case one used for matching,
    // and carries its type code even when the value is Null.
    auto texto = [&](const QVariant &v) { return TParametrosEtiqueta{nome, v, ftString}; };
    auto real = [&](const QVariant &v) { return TParametrosEtiqueta{nome, v, ftFloat}; };
    auto dataHora = [&](const QVariant &v) { return TParametrosEtiqueta{nome, v, ftDateTime}; };

    if (n == QLatin1String("ID_LOTE_ENTRADA"))
        return real(numero(e.idLoteEntrada));
    if (n == QLatin1String("NUMERO_CAIXA"))
        return texto(e.numeroCaixa);
    if (n == QLatin1String("ID_IDIOMA"))
        return real(numero(e.idIdioma));
    if (n == QLatin1String("MAQUINA"))
        return texto(maquina());
    if (n == QLatin1String("DATA_IMPRESSA"))
        return dataHora(data(e.dataImpressa));
    if (n == QLatin1String("DATA_PRODUCAO") || n == QLatin1String("DATA"))
        return dataHora(data(e.dataProducao));
    // PESO is the net weight; the gross weight is given only as PESO_BRUTO.
    if (n == QLatin1String("PESO") || n == QLatin1String("PESO_LIQUIDO"))
        return real(e.pesoLiquido);
    if (n == QLatin1String("NUMERO_LOTE"))
        return real(e.numeroLote);
    if (n == QLatin1String("DATA_VALIDADE")) {
        // Field-query layouts take the expiry day alone.
        if (campos)
            return dataHora(e.dataValidade.isValid() ? QVariant(e.dataValidade.date()) : QVariant());
        return dataHora(data(e.dataValidade));
    }
    if (n == QLatin1String("QUANTIDADE"))
        return real(double(e.qtdPC));
    if (n == QLatin1String("CODIGO_PRODUTO"))
        return texto(e.codigoProduto);
    if (n == QLatin1String("TARA_CAIXA"))
        return real(e.taraCaixa);
    if (n == QLatin1String("TARA_EMBALAGEM"))
        return real(e.taraEmbalagem);
    if (n == QLatin1String("PESO_BRUTO"))
        return real(e.pesoBruto);
    if (n == QLatin1String("SEQUENCIAL_PRODUTO"))
        return real(e.sequencialProduto);
    if (n == QLatin1String("CODIGO_EMPRESA") || n == QLatin1String("EMPRESA"))
        return real(numero(empresaDaEtiqueta(e, tipo)));
    if (n == QLatin1String("CLIENTE"))
        return real(numero(e.codigoCliente));
    if (n == QLatin1String("CODIGO_FABRICA"))
        return texto(e.codigoFabricaCodBar);
    if (n == QLatin1String("PRODUTO_SIMILAR")) {
        // Without a similar product, a field-query layout gets a string value and a template gets
        // a Null.
        if (campos)
            return texto(e.codigoProdutoSimilar.isNull() ? QString() : e.codigoProdutoSimilar.toString());
        return texto(e.codigoProdutoSimilar.isNull() ? QVariant()
                                                     : QVariant(e.codigoProdutoSimilar.toString()));
    }
    if (n == QLatin1String("SEQUENCIAL_PRODUTO_SIMILAR"))
        return real(campos ? numeroObrigatorio(e.sequencialProdutoSimilar, n)
                           : numero(e.sequencialProdutoSimilar));
    if (n == QLatin1String("ID_CARCACA_PESAGEM"))
        return real(campos ? numeroObrigatorio(e.idCarcacaPesagem, n) : numero(e.idCarcacaPesagem));
    if (n == QLatin1String("CRACHA"))
        return texto(e.cracha);
    if (n == QLatin1String("DATA_ABATE"))
        return dataHora(dataVariante(e.dataAbate));
    // Comes from EmpresaAtual and not from the label, so it can differ from CODIGO_EMPRESA.
    if (n == QLatin1String("EMPRESA_CONECTADA"))
        return real(numero(EmpresaAtual()));
    if (n == QLatin1String("ID_PALLET"))
        return real(numero(e.idPallet));
    if (n == QLatin1String("ID_GANCHEIRA"))
        return real(numero(e.idGancheira));
    if (n == QLatin1String("BANDA"))
        return TParametrosEtiqueta{nome, e.banda, ftInteger};
    if (n == QLatin1String("RASTREABILIDADE"))
        return texto(e.rastreabilidade);
    if (n == QLatin1String("ID_TABELA_PCP"))
        return real(numero(e.idTabelaPcp));
    // Only ID_ITEM_TABELA_PCP is left at this point. A name added to a vocabulary without a branch
    // above would silently get this value.
    return real(numero(e.idItemTabelaPcp));
}

// The outer loop sets the order and the break allows one entry per vocabulary name: a query with
// :peso and :PESO gets a single entry, spelled as the first. Names outside the vocabulary are left
// out without an error.
TParametrosEtiquetaList templateParameters(const QString &sql, const TEtiqueta &etiqueta) {
    const QStringList usados = sqlParameterNames(sql);
    TParametrosEtiquetaList lista;
    for (const QString &nome : layoutVocabulary(LayoutKind::Template))
        for (const QString &usado : usados)
            if (usado.compare(nome, Qt::CaseInsensitive) == 0) {
                // The optional holds a value here, because the name has just matched the
                // vocabulary that layoutParameter checks.
                lista.Add(*layoutParameter(usado, etiqueta, LayoutKind::Template));
                break;
            }
    return lista;
}
