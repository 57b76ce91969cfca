/*
 * Loads a station's device configuration with one SQL query and copies the row into a
 * TParametrizacaoPeriferico. The query settles which source wins; Row then converts single columns
 * to text, port names, numbers, range-checked integers, parity or flow control. The loader picks
 * the row condition, binds three values, reads the first row and fills the record field by field.
 * A caller gets a filled record, a default one with Parametrizado false, or an exception.
 */
#include "PeripheralParameters.h"

#include "module/AppError.h"
#include "module/DbQuery.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace {

// Station columns, then item columns that replace the station's, then the scale model's.
const char *const kParametersQuery = R"(/*ROTINASBALANCA*/
SELECT COALESCE(B.NOME_MODELO_BALANCA, P.BALANCA) NOME_MODELO_BALANCA,
       COALESCE(B.ROTINA, 'G') ROTINA,
       COALESCE(PBI.ARMAZENA_BUFFER, P.ARMAZENA_BUFFER) ARMAZENA_BUFFER,
       COALESCE(PBI.PORTA, P.PORTA) PORTA,
       COALESCE(PBI.SLEEP, P.SLEEP) SLEEP,
       COALESCE(PBI.CARACTER_ESTAB, P.CARACTER_ESTAB) CARACTER_ESTAB,
       COALESCE(PBI.CARACTER_ZERADA, P.CARACTER_ZERADA) CARACTER_ZERADA,
       COALESCE(PBI.MASCARA_STRING_PESO, P.MASCARA_STRING_PESO) MASCARA_STRING_PESO,
       COALESCE(PBI.UTILIZA_ESTABILIZACAO_BALANCA, P.UTILIZA_ESTABILIZACAO_BALANCA) UTILIZA_ESTABILIZACAO_BALANCA,
       P.UTILIZA_ESTABILIZACAO_BALANCAO,
       COALESCE(PBI.TAMANHO_BUFFER, 0) TAMANHO_BUFFER,
       COALESCE(PBI.TAMANHO_STRING, P.TAMANHO_STRING) TAMANHO_STRING,
       COALESCE(PBI.NUMERO_DECIMAIS, P.NUMERO_DECIMAIS) NUMERO_DECIMAIS,
       COALESCE(PBI.INICIO_STRING, P.INICIO_STRING) INICIO_STRING,
       COALESCE(PBI.FIM_STRING, P.FIM_STRING) FIM_STRING,
       COALESCE(PBI.POSICOES_PESO, P.POSICOES_PESO) POSICOES_PESO,
       COALESCE(PBI.POSICOES_ESTAB, P.POSICOES_ESTAB) POSICOES_ESTAB,
       COALESCE(PBI.QUANTIDADE_VERIFICACAO_PESO, P.QUANTIDADE_VERIFICACAO_PESO) QUANTIDADE_VERIFICACAO_PESO,
       COALESCE(PBI.VARIACAO_VERIFICACAO_PESO, P.VARIACAO_VERIFICACAO_PESO) VARIACAO_VERIFICACAO_PESO,
       COALESCE(PBI.BITS_SEGUNDOS, P.BITS_SEGUNDOS) BITS_SEGUNDOS,
       COALESCE(PBI.BITS_DADOS, P.BITS_DADOS) BITS_DADOS,
       COALESCE(PBI.BITS_PARADA, P.BITS_PARADA) BITS_PARADA,
       COALESCE(PBI.PARIDADE, P.PARIDADE) PARIDADE,
       COALESCE(PBI.CONTROLE_FLUXO, P.CONTROLE_FLUXO) CONTROLE_FLUXO,
       COALESCE(PBI.INTERVALO_PESO, P.INTERVALO_PESO) INTERVALO_PESO,
       P.PORTA_LEITOR, P.TIPO_LEITOR, P.STRING_INICIO_LEITOR, P.STRING_FIM_LEITOR, P.BITS_SEGUNDOS_LEITOR,
       P.BITS_DADOS_LEITOR, P.BITS_PARADA_LEITOR, P.PARIDADE_LEITOR, P.CONTROLE_FLUXO_LEITOR,
       P.ENVIAR_FEEDBACK_LEITOR_SERIAL,
       COALESCE(PBI.FORMA_ENVIO_PESO, B.FORMA_ENVIO_PESO) FORMA_ENVIO_PESO,
       COALESCE(PBI.POSICAO_INICIO_SEQ_PESAGEM, B.POSICAO_INICIO_SEQ_PESAGEM) POSICAO_INICIO_SEQ_PESAGEM,
       COALESCE(PBI.TAMANHO_SEQ_PESAGEM, B.TAMANHO_SEQ_PESAGEM) TAMANHO_SEQ_PESAGEM,
       P.ATIVA_LEITOR_2, P.PORTA_LEITOR_2, P.TIPO_LEITOR_2, P.STRING_INICIO_LEITOR_2, P.STRING_FIM_LEITOR_2,
       P.BITS_SEGUNDOS_LEITOR_2, P.BITS_DADOS_LEITOR_2, P.BITS_PARADA_LEITOR_2, P.PARIDADE_LEITOR_2,
       P.CONTROLE_FLUXO_LEITOR_2, P.ENV_FEEDBACK_LEITOR_SERIAL_2,
       P.PORTA_LEITOR_PH, P.TIPO_LEITOR_PH, P.BITS_SEGUNDOS_LEITOR_PH, P.BITS_DADOS_LEITOR_PH,
       P.BITS_PARADA_LEITOR_PH, P.PARIDADE_LEITOR_PH, P.CONTROLE_FLUXO_LEITOR_PH, P.UTILIZA_LEITOR_PH,
       P.STRING_INICIO_LEITOR_PH, P.STRING_FIM_LEITOR_PH, P.TAMANHO_MEDICAO_PH, P.POSICAO_INICIO_MEDICAO_PH,
       P.NUMERO_DECIMAIS_MEDICAO_PH,
       P.USA_SPOOL_IMPRESSAO_ETIQUETA, P.TERMINAL_SEM_PORTA_SERIAL, P.UTILIZA_RFID,
       P.EQUIP_CLAS_CONFIRMACAO_AUTO, P.EQUIP_CLAS_CARC_INI_STR, P.EQUIP_CLAS_CARC_FIM_STR, P.EQUIP_CLAS_PORTA,
       P.EQUIP_CLAS_BITS_SEGUNDOS, P.EQUIP_CLAS_BITS_DADOS, P.EQUIP_CLAS_BITS_PARADA, P.EQUIP_CLAS_PARIDADE,
       P.EQUIP_CLAS_CONTROLE_FLUXO, P.EQUIP_CLAS_INICIO_TOUCINHO, P.EQUIP_CLAS_TAMANHO_TOUCINHO,
       P.EQUIP_CLAS_INICIO_LOMBO, P.EQUIP_CLAS_TAMANHO_LOMBO, P.EQUIP_CLAS_INICIO_PCM, P.EQUIP_CLAS_TAMANHO_PCM,
       PBI.COMANDO_LEITURA_BALANCA, PBI.PROTOCOLO_CAPTURA_PESO, P.TROCAR_PROD_BALANCA_ZERADA,
       P.PORTA_IMPRESSORA_1, P.PORTA_IMPRESSORA_2, PBI.COMUNICACAO, PBI.IP, PBI.IP_PORTA, P.TERMINAL_DIF,
       PBI.DETECTAR_PORTA_SERIAL, PBI.ID_PARAMETRO_BALANCA_ITEM, P.ID_PARAMETRO_BALANCA
  FROM ORVEX_PCP.PARAMETRO_BALANCA P
  LEFT JOIN ORVEX_PCP.PARAMETRO_BALANCA_ITEM PBI ON PBI.ID_PARAMETRO_BALANCA = P.ID_PARAMETRO_BALANCA
  LEFT JOIN ORVEX_PCP.BALANCA B ON B.ID_BALANCA = PBI.ID_BALANCA
 WHERE P.ESTACAO = :NOME_ESTACAO
   AND P.CODIGO_EMPRESA = CAST(:CODIGO_EMPRESA AS integer)
   AND %1
 ORDER BY PBI.ID_PARAMETRO_BALANCA_ITEM)";

// Picks one item by its id. A station row joined to no item has a null id here and so does not
// match.
const char *const kItemCondition = "PBI.ID_PARAMETRO_BALANCA_ITEM = CAST(:ITEM_BALANCA AS integer)";
// A null PADRAO counts as 1, so a station without items still yields its own row. Comparing
// ITEM_BALANCA with itself is true for a bound number and keeps the parameter in the SQL, so the
// loader can bind the same three names for either condition.
const char *const kDefaultItemCondition =
    "COALESCE(PBI.PADRAO, 1) = 1 AND CAST(:ITEM_BALANCA AS integer) = CAST(:ITEM_BALANCA AS integer)";

// Reads the columns of one row, turning Null into 0, empty text or false, and refusing a value
// that is not a number where a number belongs.
class Row {
public:
    // Holds a reference, not a copy: the query must outlive the Row and already stand on a record,
    // and a later next() would change what the Row reads.
    explicit Row(const DbQuery &q) : m_q(q) {}

    QString text(const char *column) const {
        const QVariant v = m_q.value(QLatin1String(column));
        return v.isValid() ? v.toString() : QString();
    }

    // Port names are upper case in the configuration's style; a device path is kept as it is,
    // because Linux paths are case-sensitive.
    QString port(const char *column) const {
        // com3 becomes COM3, while /dev/ttyUSB0 stays as typed. Only a slash in the first position
        // counts, since the text is not trimmed.
        const QString t = text(column);
        return t.startsWith(QLatin1Char('/')) ? t : QLocale().toUpper(t);
    }

    // Case mapping follows the default QLocale and covers accented letters, so ímpar becomes ÍMPAR
    // for parity().
    QString upper(const char *column) const { return QLocale().toUpper(text(column)); }

    double number(const char *column) const {
        const QVariant v = m_q.value(QLatin1String(column));
        if (!v.isValid())
            return 0;
        bool ok = false;
        double d = 0;
        // Text is trimmed and parsed in the C format: 2.5 is accepted and 2,5 is not, whatever the
        // station's locale.
        if (v.typeId() == QMetaType::QString)
            d = v.toString().trimmed().toDouble(&ok);
        else
            d = v.toDouble(&ok);
        if (!ok || !std::isfinite(d))
            throw AppError(QStringLiteral("'%1' não é um valor numérico válido para %2.")
                               .arg(v.toString(), QLatin1String(column)));
        return d;
    }

    template <typename T> T integer(const char *column) const {
        // Halves round away from zero, so 7.5 becomes 8.
        const double d = std::round(number(column));
        // The range is tested while the value is still a double, as casting an out-of-range double
        // is undefined behaviour. For qint16, 32767.4 rounds to 32767 and passes, while 32767.5
        // rounds to 32768 and throws.
        if (d < double(std::numeric_limits<T>::min()) || d > double(std::numeric_limits<T>::max()))
            throw AppError(QStringLiteral("O valor %1 está fora da faixa permitida para %2.")
                               .arg(QString::number(d, 'f', 0), QLatin1String(column)));
        return static_cast<T>(d);
    }

    qint32 int32(const char *column) const { return integer<qint32>(column); }
    qint16 int16(const char *column) const { return integer<qint16>(column); }
    // Only exactly 1 is true; 0, 2 and -1 are false, and text that is no number still throws.
    bool isOne(const char *column) const { return number(column) == 1; }

    TParidadePeriferico parity(const char *column) const {
        const QString p = upper(column).normalized(QString::NormalizationForm_C);
        if (p == QLatin1String("NENHUM"))
            return ppNenhum;
        if (p == QLatin1String("PAR"))
            return ppPar;
        // QStringLiteral is needed here, because QLatin1String would take the two UTF-8 bytes of Í
        // for two characters.
        if (p == QStringLiteral("ÍMPAR"))
            return ppImpar;
        if (p == QLatin1String("MARCA"))
            return ppMarca;
        // Text not matched above ends here, empty text included, so having no parity requires
        // NENHUM to be spelled out.
        return ppEspaco;
    }

    TControleFluxo flowControl(const char *column) const {
        const QString c = upper(column);
        if (c == QLatin1String("HARDWARE"))
            return cfHardware;
        if (c == QLatin1String("SOFTWARE"))
            return cfSoftware;
        // Unlike in parity(), unknown or empty text means none here.
        return cfNenhum;
    }

private:
    const DbQuery &m_q;
};

} // namespace

TParametrizacaoPeriferico CarregarParametrizacaoPeriferico(qint32 codigoEmpresa, const QString &nomeEstacao,
                                                           qint32 itemBalanca) {
    TParametrizacaoPeriferico r;
    DbQuery q;
    // Only the fixed condition text is pasted into the SQL; station, company and item travel as
    // bound parameters. A percent sign followed by a digit elsewhere in the query, as in a LIKE
    // pattern, could be taken for the marker.
    q.prepare(QString::fromLatin1(kParametersQuery)
                  .arg(QLatin1String(itemBalanca != 0 ? kItemCondition : kDefaultItemCondition)));
    q.bind(QStringLiteral("NOME_ESTACAO"), nomeEstacao);
    q.bind(QStringLiteral("CODIGO_EMPRESA"), codigoEmpresa);
    q.bind(QStringLiteral("ITEM_BALANCA"), itemBalanca);
    q.exec();
    // Only the first row is read. When several items qualify as default, ORDER BY puts the lowest
    // item id first and that one wins. An item id that does not belong to the station also ends
    // here, with Parametrizado still false.
    if (!q.next())
        return r;

    const Row c(q);
    r.Parametrizado = true;
    r.ArmazenaBuffer = c.isOne("ARMAZENA_BUFFER");
    r.Balanca = c.upper("NOME_MODELO_BALANCA");
    // The query supplies G when no scale model is joined or its ROTINA is null.
    r.TipoRotinaBalanca = c.upper("ROTINA");
    r.PortaComunicacao = c.port("PORTA");
    r.TempoEspera = c.int32("SLEEP");
    r.CaracterEstab = c.text("CARACTER_ESTAB").left(1);
    r.CaracterOsc = c.text("CARACTER_ZERADA").left(1);
    r.MascaraStringPeso = c.text("MASCARA_STRING_PESO");
    r.UtilizaEstabilizacaoBalanca = c.int32("UTILIZA_ESTABILIZACAO_BALANCA");
    r.UtilizaEstabilizacaoBalancao = c.int32("UTILIZA_ESTABILIZACAO_BALANCAO");
    // Taken from the item alone: without a value there the query gives 0 and the station row is
    // not consulted.
    r.TamanhoBuffer = c.int32("TAMANHO_BUFFER");
    r.TamanhoString = c.int32("TAMANHO_STRING");
    r.NumeroDecimais = c.int32("NUMERO_DECIMAIS");
    // The scale's markers are numeric character codes, while the reader markers further down are
    // strings.
    r.CaracterInicio = c.int32("INICIO_STRING");
    r.CaracterFim = c.int32("FIM_STRING");
    r.PosicoesInicioPeso = c.int32("POSICOES_PESO");
    r.PosicoesInicioEstab = c.int32("POSICOES_ESTAB");
    r.QuantidadeVerificacaoPeso = c.int32("QUANTIDADE_VERIFICACAO_PESO");
    r.VariacaoVerificacaoPeso = c.int32("VARIACAO_VERIFICACAO_PESO");
    r.BitsSegundos = c.int32("BITS_SEGUNDOS");
    r.BitsDados = c.int32("BITS_DADOS");
    // Read with number() because int32() would round 1.5 stop bits to 2.
    r.BitsParada = c.number("BITS_PARADA");
    r.Paridade = c.parity("PARIDADE");
    r.ControleFluxo = c.flowControl("CONTROLE_FLUXO");
    r.IntervaloPeso = c.int32("INTERVALO_PESO");
    // The reader columns come from the station row alone, so the scale items of a station share
    // them.
    r.PortaComunicacaoLeitor = c.port("PORTA_LEITOR");
    r.TipoLeitor = c.text("TIPO_LEITOR");
    r.StringInicioLeitor = c.text("STRING_INICIO_LEITOR");
    r.StringFimLeitor = c.text("STRING_FIM_LEITOR");
    r.BitsSegundosLeitor = c.int32("BITS_SEGUNDOS_LEITOR");
    r.BitsDadosLeitor = c.int32("BITS_DADOS_LEITOR");
    r.BitsParadaLeitor = c.number("BITS_PARADA_LEITOR");
    r.ParidadeLeitor = c.parity("PARIDADE_LEITOR");
    r.ControleFluxoLeitor = c.flowControl("CONTROLE_FLUXO_LEITOR");
    r.EnviarFeedBackLeitorSerial = c.int32("ENVIAR_FEEDBACK_LEITOR_SERIAL");
    // This field and the next two fall back from the item to the scale model, not to the station.
    r.FormaEnvioPeso = c.int32("FORMA_ENVIO_PESO");
    r.PosicaoInicioIndicadorPesagem = c.int32("POSICAO_INICIO_SEQ_PESAGEM");
    r.TamanhoIndicadorPesagem = c.int32("TAMANHO_SEQ_PESAGEM");
    r.AtivaLeitor2 = c.int32("ATIVA_LEITOR_2");
    r.PortaComunicacaoLeitor2 = c.port("PORTA_LEITOR_2");
    r.TipoLeitor2 = c.text("TIPO_LEITOR_2");
    r.StringInicioLeitor2 = c.text("STRING_INICIO_LEITOR_2");
    r.StringFimLeitor2 = c.text("STRING_FIM_LEITOR_2");
    r.BitsSegundosLeitor2 = c.int32("BITS_SEGUNDOS_LEITOR_2");
    r.BitsDadosLeitor2 = c.int32("BITS_DADOS_LEITOR_2");
    r.BitsParadaLeitor2 = c.number("BITS_PARADA_LEITOR_2");
    r.ParidadeLeitor2 = c.parity("PARIDADE_LEITOR_2");
    r.ControleFluxoLeitor2 = c.flowControl("CONTROLE_FLUXO_LEITOR_2");
    r.EnviarFeedBackLeitorSerial2 = c.int32("ENV_FEEDBACK_LEITOR_SERIAL_2");
    r.PortaComunicacaoLeitorPH = c.port("PORTA_LEITOR_PH");
    r.TipoLeitorPH = c.text("TIPO_LEITOR_PH");
    r.BitsSegundosLeitorPH = c.int32("BITS_SEGUNDOS_LEITOR_PH");
    r.BitsDadosLeitorPH = c.int32("BITS_DADOS_LEITOR_PH");
    r.BitsParadaLeitorPH = c.number("BITS_PARADA_LEITOR_PH");
    r.ParidadeLeitorPH = c.parity("PARIDADE_LEITOR_PH");
    r.ControleFluxoLeitorPH = c.flowControl("CONTROLE_FLUXO_LEITOR_PH");
    r.TerminalPossuiLeitorPH = c.int32("UTILIZA_LEITOR_PH");
    r.StringInicioLeitorPH = c.text("STRING_INICIO_LEITOR_PH");
    r.StringFimLeitorPH = c.text("STRING_FIM_LEITOR_PH");
    r.TamanhoMedicaoPH = c.int32("TAMANHO_MEDICAO_PH");
    r.PosicaoInicioMedicaoPH = c.int32("POSICAO_INICIO_MEDICAO_PH");
    r.NumeroDecimaisMedicaoPH = c.int32("NUMERO_DECIMAIS_MEDICAO_PH");
    // Reduced to a bool, whereas the next two fields keep the stored number.
    r.UsaSpoolImpressaoEtiqueta = c.isOne("USA_SPOOL_IMPRESSAO_ETIQUETA");
    r.TerminalSemPortaSerial = c.int32("TERMINAL_SEM_PORTA_SERIAL");
    r.utilizaRFID = c.int32("UTILIZA_RFID");
    r.EquipClasConfirmacaoAuto = c.isOne("EQUIP_CLAS_CONFIRMACAO_AUTO");
    r.EquipClasCarcIniStr = c.text("EQUIP_CLAS_CARC_INI_STR");
    r.EquipClasCarcFimStr = c.text("EQUIP_CLAS_CARC_FIM_STR");
    r.EquipClasPortaComunicacao = c.port("EQUIP_CLAS_PORTA");
    r.EquipClasBitsSegundos = c.int32("EQUIP_CLAS_BITS_SEGUNDOS");
    r.EquipClasBitsDados = c.int32("EQUIP_CLAS_BITS_DADOS");
    r.EquipClasBitsParada = c.int32("EQUIP_CLAS_BITS_PARADA");
    r.EquipClasParidade = c.parity("EQUIP_CLAS_PARIDADE");
    r.EquipClasControleFluxo = c.flowControl("EQUIP_CLAS_CONTROLE_FLUXO");
    // These six positions and sizes are qint16 fields, so a value above 32767 throws instead of
    // wrapping.
    r.PosicaoInicialToucinho = c.int16("EQUIP_CLAS_INICIO_TOUCINHO");
    r.TamanhoToucinho = c.int16("EQUIP_CLAS_TAMANHO_TOUCINHO");
    r.PosicaoInicialLombo = c.int16("EQUIP_CLAS_INICIO_LOMBO");
    r.TamanhoLombo = c.int16("EQUIP_CLAS_TAMANHO_LOMBO");
    r.PosicaoCarneMagra = c.int16("EQUIP_CLAS_INICIO_PCM");
    r.TamanhoCarneMagra = c.int16("EQUIP_CLAS_TAMANHO_PCM");
    // This column and PROTOCOLO_CAPTURA_PESO are taken from the item only, with no station or
    // model fallback.
    r.ComandoLeituraPrix = c.int16("COMANDO_LEITURA_BALANCA");
    // The same column also fills protocoloCapturaPeso below, so the two fields are equal in a
    // loaded record.
    r.protocoloBalancaPrix = c.int16("PROTOCOLO_CAPTURA_PESO");
    r.trocarProdBalancaZerada = c.int16("TROCAR_PROD_BALANCA_ZERADA");
    r.protocoloCapturaPeso = c.int16("PROTOCOLO_CAPTURA_PESO");
    // Read with text(), not port(), so the value keeps its case.
    r.portaImpressora1 = c.text("PORTA_IMPRESSORA_1");
    r.portaImpressora2 = c.text("PORTA_IMPRESSORA_2");
    r.balancaComunicacao = c.text("COMUNICACAO");
    r.balancaIP = c.text("IP");
    r.balancaIpPorta = c.int32("IP_PORTA");
    r.terminalDIF = c.int16("TERMINAL_DIF");
    r.detectar_porta_serial = c.int16("DETECTAR_PORTA_SERIAL");
    // Both ids go into the QVariant as doubles, matching the 0.0 defaults; int32() would reject an
    // id above 2147483647.
    r.id_parametro_balanca_item = c.number("ID_PARAMETRO_BALANCA_ITEM");
    r.id_parametro_balanca = c.number("ID_PARAMETRO_BALANCA");
    return r;
}
