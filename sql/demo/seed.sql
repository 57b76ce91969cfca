-- Demo plant: one company with four automated lines (one per kind of line equipment) and a
-- station ESTACAO_DEMO, with orders, layouts, pre-labels and a day of production log.
--
-- Runs unchanged on PostgreSQL and SQLite after schema.sql and the routines: plain inserts,
-- dates as 'YYYY-MM-DD HH:MM:SS' text, dates relative to today through agora(),
-- data_sem_hora() and soma_dias(). Ids are below 1000; sequences start at 1000.
--
-- Columns holding the station name ('ESTACAO_DEMO'):
--   orvex_pcp.parametro_balanca.estacao
--   orvex_pcp.lote_entrada.nome_terminal
-- Columns holding the database user name ('orvex'):
--   orvex_pcp.usuario_linha_producao.usuario
--   orvex_pcp.producao_automatica.usuario_criacao
--   orvex_pcp.lote_entrada.usuario_criacao
--   orvex_pcp.pre_etiqueta.user_separacao_amostra
-- The launcher renames both for the machine it runs on.
--
-- Lines (all of company 1, active, automated, deboning process D):
--   1 Torfresma: the station listens on port 9101, the line connects to it
--   2 Aplipack:  the station connects to the line server at 127.0.0.1:9102
--   3 Asuan:     PLC tags of ESTACAO_DEMO on the tag server opc.tcp://127.0.0.1:4840
--   4 serial:    reader on COM1, scale on COM2 (network scale 127.0.0.1:9200 as second item)
--   5 an inactive line, for boxes that must be refused
-- Free pre-labels for today (no log row yet): line 1 304-310, line 2 313-320,
-- line 3 324-330, line 4 336-340.

-- ---------------------------------------------------------------- company and settings

INSERT INTO orvex_fis.empresa (codigo_empresa, razao_social, nome_fantasia, cnpj, sif, logotipo, ativa)
VALUES (1, 'Frigorífico Demonstração Ltda', 'Frigo Demo', '00.000.000/0001-91', 1234, NULL, 1);
-- The logo (sql/demo/logo.png) is bound in by the demo's installer: a picture literal is not portable.

INSERT INTO orvex.empresas_permitidas (codigo_empresa) VALUES (1);

INSERT INTO orvex.config_orvex (id_config_orvex, utiliza_rendimento) VALUES (1, 0);

INSERT INTO orvex_pec.parametros (codigo_empresa, habilitado_ue) VALUES (1, 1);

INSERT INTO orvex_mat.almoxarifado (codigo_almoxarifado, codigo_empresa, descricao, ativo) VALUES
    (10, 1, 'Câmara de resfriados', 1),
    (20, 1, 'Túnel de congelamento', 1),
    (30, 1, 'Matéria-prima desossa', 1);

INSERT INTO orvex_mat.tipo_movimentacao (codigo_tipo_movimentacao, descricao, codigo_especie, entrada_saida) VALUES
    (1, 'Entrada de produção', 'PRD', 'E'),
    (2, 'Entrada de reprocesso', 'REP', 'E'),
    (3, 'Entrada de reclassificação', 'RCL', 'E'),
    (4, 'Entrada de miúdos', 'MIU', 'E'),
    (5, 'Saída para desossa', 'DES', 'S'),
    (6, 'Entrada de industrializado', 'IND', 'E');

INSERT INTO orvex_pcp.parametro_numero_etiqueta (codigo_empresa, formato_numero_caixa, imprime_empresa)
VALUES (1, '00000000', 1);

-- ---------------------------------------------------------------- label layouts

-- 1: box label, ZPL template per printer resolution. Its ^GFA field is the demo company's logo
-- (scripts/demo-logo.py writes it beside the PNG: sql/demo/logo-*.zpl).
INSERT INTO orvex_ven.layout_exp (id_layout_exp, descricao, prefixo, extensao, tipo, id_idioma, sql, ativo,
                                  novo_layout, layout_etiqueta, layout_etiqueta_300dpi, layout_etiqueta_600dpi,
                                  data_utilizacao)
VALUES (1, 'Etiqueta de caixa (ZPL)', 'CX', 'zpl', 'C', 1,
'SELECT p.codigo_produto AS "CODIGO_PRODUTO",
       substr(''000000000'' || p.codigo_produto, length(p.codigo_produto) + 1) AS "CODIGO_BARRAS",
       p.descricao AS "DESCRICAO",
       e.razao_social AS "EMPRESA",
       e.sif AS "SIF",
       CAST(:NUMERO_CAIXA AS varchar(30)) AS "NUMERO_CAIXA",
       CAST(:PESO_LIQUIDO AS double precision) AS "PESO_LIQUIDO",
       data_sem_hora(:DATA_PRODUCAO) AS "DATA_PRODUCAO",
       data_sem_hora(:DATA_VALIDADE) AS "DATA_VALIDADE"
  FROM orvex_ven.produto p, orvex_fis.empresa e
 WHERE p.codigo_produto = :CODIGO_PRODUTO
   AND e.codigo_empresa = :CODIGO_EMPRESA', 1, 1,
'^XA^CI28^PW800^LL560
^FO30,20^A0N,28,28^FD<<EMPRESA>>^FS
^FO560,20^A0N,28,28^FDSIF <<SIF>>^FS
^FO30,70^A0N,40,40^FD<<DESCRICAO>>^FS
^FO30,130^A0N,26,26^FDProduto: <<CODIGO_PRODUTO>>^FS
^FO30,170^A0N,34,34^FDPeso líquido: <<PESO_LIQUIDO>> kg^FS
^FO30,220^A0N,26,26^FDProdução: <<DATA_PRODUCAO>>^FS
^FO400,220^A0N,26,26^FDValidade: <<DATA_VALIDADE>>^FS
^FO30,260^A0N,26,26^FDCaixa: <<NUMERO_CAIXA>>^FS
^FO30,310^BY2^BCN,140,Y,N,N^FD<<CODIGO_BARRAS>><<NUMERO_CAIXA>>^FS
^FO640,330^GFA,2048,2048,16,J0gJF,I01gJF8,I03gJFC,I07gJFE,I0gLF,001gLF8,003gLFC,007gLFE,00IFgH0IF,01FFEgH07FF8,03FFCgH03FFC,07FF8gH01FFE,0IFgJ0IF,1FFEgJ07FF83FFCgJ03FFC7FF8gJ01FFEIFgL0IFFFEgL07FFFFCgL03FFFF8gL01FFFFgN0FF:::::FFI0PF00NFK0FF:::::::FFI0FFP0FFL0FFI0FF:::::::::::::::FFI0NFJ0FFL0FFI0FF:::::::FFI0FFP0FFL0FFI0FF:::::::::::::::FFI0FFP0NFK0FF:::::::FFgN0FF:::::::::FFI0gHFI0FF:::::::FFgN0FF:::::::FF8gL01FFFFCgL03FFFFEgL07FFIFgL0IF7FF8gJ01FFE3FFCgJ03FFC1FFEgJ07FF80IFgJ0IF,07FF8gH01FFE,03FFCgH03FFC,01FFEgH07FF8,00IFgH0IF,007gLFE,003gLFC,001gLF8,I0gLF,I07gJFE,I03gJFC,I01gJF8,J0gJF,^FS
^XZ',
'^XA^CI28^PW1200^LL840
^FO45,30^A0N,42,42^FD<<EMPRESA>>^FS
^FO840,30^A0N,42,42^FDSIF <<SIF>>^FS
^FO45,105^A0N,60,60^FD<<DESCRICAO>>^FS
^FO45,195^A0N,39,39^FDProduto: <<CODIGO_PRODUTO>>^FS
^FO45,255^A0N,51,51^FDPeso líquido: <<PESO_LIQUIDO>> kg^FS
^FO45,330^A0N,39,39^FDProdução: <<DATA_PRODUCAO>>^FS
^FO600,330^A0N,39,39^FDValidade: <<DATA_VALIDADE>>^FS
^FO45,390^A0N,39,39^FDCaixa: <<NUMERO_CAIXA>>^FS
^FO45,465^BY3^BCN,210,Y,N,N^FD<<CODIGO_BARRAS>><<NUMERO_CAIXA>>^FS
^FO960,495^GFA,4608,4608,24,L0gVF,:K01gVFC,K07gVFE,:K0gXF8,J03gXFC,:J07gYF,I01hF8,:I03hFE,I0JFCgR03JF,:001JF8gS0JFC,007IFEgT07IFE,:00JFCgT01JF8,03JFgV0JFC,:07IFEgV03JF,1JF8gV01JF8:3JFgX07IFEJFCgX03JF:JF8gY0JFIFEh07IF:IFCh01IFIFhH0IF::::::::IFJ03TFC003QFCM0IF:::::::::::IFJ03FFCT03FFCN03FFCJ0IF:::::::::::::::::::::::IFJ03QFCK03FFCN03FFCJ0IF:::::::::::IFJ03FFCT03FFCN03FFCJ0IF:::::::::::::::::::::::IFJ03FFCT03QFCM0IF:::::::::::IFhH0IF::::::::::::::IFJ03gRFCJ0IF:::::::::::IFhH0IF:::::::::::IFCh01IF:IFEh07IFJF8gY0JF:JFCgX03JF3JFgX07IFE:1JF8gV01JF807IFEgV03JF,:03JFgV0JFC,00JFCgT01JF8,:007IFEgT07IFE,001JF8gS0JFC,:I0JFCgR03JF,I03hFE,:I01hF8,J07gYF,:J03gXFC,K0gXF8,:K07gVFE,K01gVFC,:L0gVF,^FS
^XZ',
'^XA^CI28^PW2400^LL1680
^FO90,60^A0N,84,84^FD<<EMPRESA>>^FS
^FO1680,60^A0N,84,84^FDSIF <<SIF>>^FS
^FO90,210^A0N,120,120^FD<<DESCRICAO>>^FS
^FO90,390^A0N,78,78^FDProduto: <<CODIGO_PRODUTO>>^FS
^FO90,510^A0N,102,102^FDPeso líquido: <<PESO_LIQUIDO>> kg^FS
^FO90,660^A0N,78,78^FDProdução: <<DATA_PRODUCAO>>^FS
^FO1200,660^A0N,78,78^FDValidade: <<DATA_VALIDADE>>^FS
^FO90,780^A0N,78,78^FDCaixa: <<NUMERO_CAIXA>>^FS
^FO90,930^BY6^BCN,420,Y,N,N^FD<<CODIGO_BARRAS>><<NUMERO_CAIXA>>^FS
^FO1920,990^GFA,18432,18432,48,R0iRF,::Q07iRFE,::P03iTFC,::O01iVF8,::O0iXF,::N07iXFE,::M03jFC,::L01jHF8,::L0OFiL0OF,::K07NF8iL01NFE,::J03NFCiN03NFC,::I01NFEiP07NF8,::I0OFiR0OF,::007NF8iR01NFE,::03NFCiT03NFC,::1NFEiV07NF8::OFiX0OF::NF8iX01NF::MFCj03MF::LFEjH07LF::LFjJ0LF:::::::::::::::::LFO0gPFL0gJFU0LF:::::::::::::::::::::::LFO0LFgP0LFX0LFO0LF:::::::::::::::::::::::::::::::::::::::::::::::LFO0gJFR0LFX0LFO0LF:::::::::::::::::::::::LFO0LFgP0LFX0LFO0LF:::::::::::::::::::::::::::::::::::::::::::::::LFO0LFgP0gJFU0LF:::::::::::::::::::::::LFjJ0LF:::::::::::::::::::::::::::::LFO0iLFO0LF:::::::::::::::::::::::LFjJ0LF:::::::::::::::::::::::LFEjH07LF::MFCj03MF::NF8iX01NF::OFiX0OF::1NFEiV07NF8::03NFCiT03NFC,::007NF8iR01NFE,::I0OFiR0OF,::I01NFEiP07NF8,::J03NFCiN03NFC,::K07NF8iL01NFE,::L0OFiL0OF,::L01jHF8,::M03jFC,::N07iXFE,::O0iXF,::O01iVF8,::P03iTFC,::Q07iRFE,::R0iRF,::^FS
^XZ',
NULL);

-- 2: box label built from records and fields of a data query (the lines are ZPL too).
INSERT INTO orvex_ven.layout_exp (id_layout_exp, descricao, prefixo, extensao, tipo, id_idioma, sql, ativo,
                                  novo_layout, layout_etiqueta, layout_etiqueta_300dpi, layout_etiqueta_600dpi,
                                  data_utilizacao)
VALUES (2, 'Etiqueta de caixa (campos)', 'CX', 'txt', 'C', 1,
'SELECT p.codigo_produto AS "CODIGO_PRODUTO",
       p.descricao AS "DESCRICAO",
       CAST(:NUMERO_CAIXA AS varchar(30)) AS "NUMERO_CAIXA",
       CAST(:PESO_LIQUIDO AS double precision) AS "PESO_LIQUIDO",
       data_sem_hora(:DATA_VALIDADE) AS "DATA_VALIDADE"
  FROM orvex_ven.produto p
 WHERE p.codigo_produto = :CODIGO_PRODUTO', 1, 0, NULL, NULL, NULL, NULL);

INSERT INTO orvex_ven.layout_exp_registro (id_layout_exp_registro, id_layout_exp, ordem, descricao, fixo) VALUES
    (21, 2, 1, 'Início', 0),
    (22, 2, 2, 'Descrição', 0),
    (23, 2, 3, 'Peso', 0),
    (24, 2, 4, 'Validade', 1),
    (25, 2, 5, 'Código de barras', 0),
    (26, 2, 6, 'Fim', 0);

INSERT INTO orvex_ven.layout_exp_campo (id_layout_exp_campo, id_layout_exp_registro, ordem, tipo, conteudo, formato,
                                        tamanho, elimina_espaco_vazio) VALUES
    (211, 21, 1, 'C', '^XA^CI28^PW800^LL400', NULL, NULL, 0),
    (221, 22, 1, 'C', '^FO30,30^A0N,36,36^FD', NULL, NULL, 0),
    (222, 22, 2, 'V', 'DESCRICAO', NULL, NULL, 1),
    (223, 22, 3, 'C', '^FS', NULL, NULL, 0),
    (231, 23, 1, 'C', '^FO30,90^A0N,28,28^FDPeso: ', NULL, NULL, 0),
    (232, 23, 2, 'V', 'PESO_LIQUIDO', '99990D000', NULL, 1),
    (233, 23, 3, 'C', ' kg^FS', NULL, NULL, 0),
    (241, 24, 1, 'C', '^FO30,140^A0N,28,28^FDValidade: ', NULL, 30, 1),
    (242, 24, 2, 'V', 'DATA_VALIDADE', 'DD/MM/YYYY', 10, 0),
    (243, 24, 3, 'C', '^FS', NULL, 3, 0),
    (251, 25, 1, 'C', '^FO30,190^BY2^BCN,100,Y,N,N^FD', NULL, NULL, 0),
    (252, 25, 2, 'V', 'NUMERO_CAIXA', NULL, NULL, 1),
    (253, 25, 3, 'C', '^FS', NULL, NULL, 0),
    (261, 26, 1, 'C', '^XZ', NULL, NULL, 0);

-- 3: error label; the label request passes the id of the error row as NUMERO_CAIXA.
INSERT INTO orvex_ven.layout_exp (id_layout_exp, descricao, prefixo, extensao, tipo, id_idioma, sql, ativo,
                                  novo_layout, layout_etiqueta, layout_etiqueta_300dpi, layout_etiqueta_600dpi,
                                  data_utilizacao)
VALUES (3, 'Etiqueta de erro (ZPL)', 'ER', 'zpl', 'E', 1,
'SELECT CAST(pa.id_producao_automatica AS varchar(20)) AS "ID_REGISTRO",
       COALESCE(pa.mensagem_erro, '''') AS "MENSAGEM",
       COALESCE(CAST(pa.id_pre_etiqueta AS varchar(20)), '''') AS "PRE_ETIQUETA",
       COALESCE(l.descricao, '''') AS "LINHA",
       hora_minuto(pa.data_criacao) AS "HORA"
  FROM orvex_pcp.producao_automatica pa
  LEFT JOIN orvex_pcp.linha_producao l ON l.id_linha_producao = pa.id_linha_producao
 WHERE pa.id_producao_automatica = CAST(:NUMERO_CAIXA AS integer)', 1, 1,
'^XA^CI28^PW800^LL400
^FO30,20^A0N,40,40^FDCAIXA REJEITADA^FS
^FO30,80^A0N,26,26^FDLinha: <<LINHA>>^FS
^FO30,120^A0N,26,26^FDPré-etiqueta: <<PRE_ETIQUETA>>  Hora: <<HORA>>^FS
^FO30,170^FB740,4,4,L^A0N,28,28^FD<<MENSAGEM>>^FS
^FO30,300^BY2^BCN,80,Y,N,N^FD<<ID_REGISTRO>>^FS
^XZ',
'^XA^CI28^PW1200^LL600
^FO45,30^A0N,60,60^FDCAIXA REJEITADA^FS
^FO45,120^A0N,39,39^FDLinha: <<LINHA>>^FS
^FO45,180^A0N,39,39^FDPré-etiqueta: <<PRE_ETIQUETA>>  Hora: <<HORA>>^FS
^FO45,255^FB1110,4,4,L^A0N,42,42^FD<<MENSAGEM>>^FS
^FO45,450^BY3^BCN,120,Y,N,N^FD<<ID_REGISTRO>>^FS
^XZ',
'^XA^CI28^PW2400^LL1200
^FO90,60^A0N,120,120^FDCAIXA REJEITADA^FS
^FO90,240^A0N,78,78^FDLinha: <<LINHA>>^FS
^FO90,360^A0N,78,78^FDPré-etiqueta: <<PRE_ETIQUETA>>  Hora: <<HORA>>^FS
^FO90,510^FB2220,4,4,L^A0N,84,84^FD<<MENSAGEM>>^FS
^FO90,900^BY6^BCN,240,Y,N,N^FD<<ID_REGISTRO>>^FS
^XZ',
NULL);

-- 4: an inactive layout (a material whose layout is switched off gets no label).
INSERT INTO orvex_ven.layout_exp (id_layout_exp, descricao, prefixo, extensao, tipo, id_idioma, sql, ativo,
                                  novo_layout, layout_etiqueta, layout_etiqueta_300dpi, layout_etiqueta_600dpi,
                                  data_utilizacao)
VALUES (4, 'Etiqueta antiga (desativada)', 'CX', 'zpl', 'C', 1,
'SELECT p.codigo_produto AS "CODIGO_PRODUTO" FROM orvex_ven.produto p WHERE p.codigo_produto = :CODIGO_PRODUTO',
0, 1, '^XA^FO30,30^A0N,30,30^FD<<CODIGO_PRODUTO>>^FS^XZ', NULL, NULL, NULL);

-- ---------------------------------------------------------------- products

INSERT INTO orvex_mat.material (codigo_material, descricao, codigo_almoxarifado, id_layout_exp, ativo) VALUES
    (501, 'Cortes bovinos resfriados', 10, 1, 1),
    (502, 'Cortes bovinos congelados', 20, 1, 1),
    (503, 'Miúdos bovinos congelados', 20, 1, 1),
    (504, 'Costela bovina com osso', 10, 2, 1),
    (590, 'Matéria-prima bovina', 30, 4, 1);

INSERT INTO orvex_ven.linha (sequencial_linha, descricao, origem) VALUES
    (1, 'Cortes bovinos', 'P'),
    (2, 'Miúdos bovinos', 'P'),
    (9, 'Matéria-prima', 'M');

INSERT INTO orvex_ven.embalagem (id_embalagem, descricao, peso, utiliza_embalagem_plastica, peso_embalagem_plastica) VALUES
    (1, 'Caixa papelão 20 kg', 0.450, 0, 0),
    (2, 'Caixa papelão 10 kg com saco plástico', 0.300, 1, 0.040),
    (3, 'Caixa reforçada 25 kg', 0.650, 0, 0);

INSERT INTO orvex_pcp.grupo_produto (id_grupo, descricao) VALUES
    (1, 'Traseiro bovino'),
    (2, 'Dianteiro bovino'),
    (3, 'Miúdos bovinos');

INSERT INTO orvex_ven.produto (sequencial_produto, codigo_produto, descricao, sequencial_linha, codigo_material,
                               id_embalagem, id_grupo, codigo_barras, peso_liquido, peso_bruto, tara_producao,
                               permite_peso_padrao, tipo_peso_padrao, variacao_peso_padrao_minimo,
                               variacao_peso_padrao_maximo, tipo_classificacao, utiliza_gancheira, tara_gancheira,
                               tara_carretilha, dias_validade, calcula_validade_sobre, quantidade_embalagem,
                               embalagem_individual, embalagem_coletiva, exige_etiqueta_interna, ativo) VALUES
    (1, '1001', 'PICANHA BOVINA RESFRIADA', 1, 501, 1, 1, '7890000010018', 20.0, 20.5, 0,
     0, NULL, 0, 0, NULL, 0, 0, 0, 60, 'E', 1, 0, 1, 0, 1),
    (2, '1002', 'CONTRAFILÉ BOVINO RESFRIADO', 1, 501, 1, 1, '7890000010025', 20.0, 20.5, 0,
     0, NULL, 0, 0, NULL, 0, 0, 0, 60, 'E', 1, 0, 1, 0, 1),
    (3, '1003', 'FRALDINHA BOVINA CONGELADA PESO PADRÃO', 1, 502, 2, 1, '7890000010032', 10.0, 10.4, 0,
     1, 'V', 0.5, 0.3, NULL, 0, 0, 0, 365, 'E', 1, 1, 1, 0, 1),
    (4, '1004', 'ACÉM BOVINO RESFRIADO', 1, 501, 1, 2, '7890000010049', 20.0, 20.5, 0,
     0, NULL, 0, 0, NULL, 0, 0, 0, 60, 'E', 1, 0, 1, 0, 1),
    (5, '1005', 'FÍGADO BOVINO CONGELADO', 2, 503, 2, 3, '7890000010056', 10.0, 10.3, 0.35,
     0, NULL, 0, 0, NULL, 0, 0, 0, 365, 'E', 1, 1, 1, 0, 1),
    (6, '1006', 'COSTELA BOVINA COM OSSO', 1, 504, 3, 2, '7890000010063', 25.0, 25.7, 0,
     0, NULL, 0, 0, 'CCO', 1, 0, 0, 45, 'A', 1, 0, 1, 0, 1),
    (90, '9001', 'TRASEIRO BOVINO (MATÉRIA-PRIMA)', 9, 590, NULL, NULL, NULL, NULL, NULL, 0,
     0, NULL, 0, 0, NULL, 0, 0, 0, 7, 'A', NULL, 0, 0, 0, 1),
    (91, '9002', 'DIANTEIRO BOVINO (MATÉRIA-PRIMA)', 9, 590, NULL, NULL, NULL, NULL, NULL, 0,
     0, NULL, 0, 0, NULL, 0, 0, 0, 7, 'A', NULL, 0, 0, 0, 1);

INSERT INTO orvex_pcp.grupo_materia_prima (id_grupo_materia_prima, id_grupo, sequencial_produto) VALUES
    (1, 1, 90),
    (2, 2, 91);

INSERT INTO orvex_pcp.familia_composicao_produto (id_familia_composicao_produto, id_grupo, sequencial_produto) VALUES
    (1, 1, 6),
    (2, 2, 1);

-- ---------------------------------------------------------------- destinations and sales orders

INSERT INTO orvex_pec.destino_abate (id_destino_abate, descricao, sigla, mercado_interno, tipo_destino,
                                     modelo_rastreabilidade, utiliza_controle_peca, data_producao_data_abate,
                                     utiliza_separacao_lote, qtde_maxima_kg_lote, tempo_parada_lote,
                                     controle_lote_por_op, utiliza_coleta_lote, coleta_primeira_caixa_lote,
                                     coleta_ultima_caixa_lote, coleta_aleatoria_caixa_lote, qtde_caixa_coleta_lote,
                                     formatacao_lote, pallet_distinto, exige_etiqueta_interna, ativo) VALUES
    (1, 'MERCADO INTERNO', 'MI', 1, 'D', 'N', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, NULL, 0, 0, 1),
    (2, 'EXPORTAÇÃO UNIÃO EUROPEIA', 'UE', 0, 'E', 'S', 1, 0, 1, 500, 0.0833, 0, 1, 1, 0, 1, 2,
     'DDMMAA-PRODUTO-LOTE', 1, 1, 1),
    (3, 'EXPORTAÇÃO ÁSIA', 'AS', 0, 'E', 'B', 0, 1, 1, 1000, 0.5, 1, 0, 0, 0, 0, 0,
     'AAAAMMDD/LOTE', 0, 0, 1);

INSERT INTO orvex_ven.ordem_venda (id_ordem_venda, codigo_empresa, id_destino_abate, codigo_cliente, data_emissao, situacao) VALUES
    (1, 1, 2, 7001, soma_dias(data_sem_hora(agora()), -10), 'A'),
    (2, 1, 3, 7002, soma_dias(data_sem_hora(agora()), -5), 'A'),
    (3, 1, 1, 7003, soma_dias(data_sem_hora(agora()), -2), 'A');

-- ---------------------------------------------------------------- production lines

INSERT INTO orvex_pcp.turno (id_turno, codigo_empresa, descricao, hora_inicio, hora_fim) VALUES
    (1, 1, 'Turno A', '2000-01-01 05:00:00', '2000-01-01 13:48:00'),
    (2, 1, 'Turno B', '2000-01-01 13:48:00', '2000-01-01 22:36:00'),
    (3, 1, 'Turno C', '2000-01-01 22:36:00', '2000-01-01 05:00:00');

INSERT INTO orvex_pcp.linha_producao (id_linha_producao, codigo_empresa, descricao, ativa, codigo_almoxarifado_producao,
                                      fornecedor_esteira_automat, utiliza_esteira_automatizada,
                                      id_layout_pre_etq_produto, id_layout_pre_etq_quantidade, tipo_processo,
                                      codigo_fabrica, desativar_controle_pc_produz, permite_selecionar_op,
                                      lote_abate_etiqueta_op_destino, informar_qtde_pecas, possui_etapas_producao,
                                      localiza_op_said_prod_codbarra, identifica_produto_produzir,
                                      permite_alt_dt_impres_sd_prd, id_layout_etq_entrada_desossa,
                                      id_layout_pre_etq_erro, imprime_etiqueta_erro, timeout_pesagem,
                                      host_automatizacao, port_automatizacao) VALUES
    (1, 1, 'LINHA 1 - TORFRESMA', 1, 10, 'Torfresma', 1, NULL, NULL, 'D', '001', 1, 0, 0, 1, 0, 0, 1, 0, NULL,
     3, 1, 7000, '127.0.0.1', 9101),
    (2, 1, 'LINHA 2 - APLIPACK', 1, 10, 'Aplipack', 1, NULL, NULL, 'D', '002', 1, 0, 0, 1, 0, 0, 1, 0, NULL,
     3, 1, 7000, '127.0.0.1', 9102),
    (3, 1, 'LINHA 3 - ASUAN', 1, 10, 'Asuan', 1, NULL, NULL, 'D', '003', 1, 0, 0, 1, 0, 0, 1, 0, NULL,
     3, 0, 7000, '127.0.0.1', 4840),
    (4, 1, 'LINHA 4 - BALANÇA E LEITOR SERIAL', 1, 10, NULL, 1, NULL, NULL, 'D', '004', 1, 1, 0, 1, 0, 0, 1, 0, NULL,
     3, 1, 3000, NULL, NULL),
    (5, 1, 'LINHA 5 - DESATIVADA', 0, 10, NULL, 1, NULL, NULL, 'D', '005', 1, 0, 0, 1, 0, 0, 1, 0, NULL,
     3, 1, 7000, NULL, NULL);

INSERT INTO orvex_pcp.usuario_linha_producao (usuario, id_linha_producao) VALUES
    ('orvex', 1),
    ('orvex', 2),
    ('orvex', 3),
    ('orvex', 4),
    ('orvex', 5);

INSERT INTO orvex_pcp.processo (id_processo, codigo_empresa, descricao, pesagem_entrada, pesagem_saida, ativo) VALUES
    (1, 1, 'DESOSSA E EMBALAGEM', 'A', 'M', 1),
    (2, 1, 'CLASSIFICAÇÃO DE CORTES', 'M', 'M', 1),
    (3, 1, 'PESAGEM AUTOMÁTICA', 'A', 'A', 1);

-- Process 1 is the first manual-exit process of every line: the order items carry it.
INSERT INTO orvex_pcp.linha_producao_processo (id_linha_producao_processo, id_linha_producao, id_processo, sequencia,
                                               agrupar, imprimir_etiqueta, codigo_almoxarifado) VALUES
    (11, 1, 1, 1, 'DES', 1, 10),
    (12, 1, 3, 2, 'PES', 1, 10),
    (21, 2, 1, 1, 'DES', 1, 10),
    (22, 2, 2, 2, 'DES', 1, 10),
    (31, 3, 1, 1, 'DES', 1, 10),
    (41, 4, 1, 1, 'DES', 1, 10),
    (51, 5, 1, 1, 'DES', 1, 10);

-- ---------------------------------------------------------------- production orders

INSERT INTO orvex_pcp.parametro_lote (id_parametro_lote, codigo_empresa, descricao, numero_lote, operacao) VALUES
    (1, 1, 'LOTE DE PRODUÇÃO', '1', 'P'),
    (2, 1, 'LOTE DE REPROCESSO', 'R1', 'RP');

-- 100 is the company's standing order (no programming date) on line 1; the others are
-- programmed for today.
INSERT INTO orvex_pcp.tabela_pcp (id_tabela_pcp, codigo_empresa, id_linha_producao, descricao, data_programacao,
                                  situacao, prioridade, operacao, origem, id_ordem_venda, id_familia, id_turno,
                                  data_criacao) VALUES
    (100, 1, 1, 'PRODUÇÃO CONTÍNUA', NULL, 'A', 9, 'P', 'P', NULL, NULL, NULL, soma_dias(data_sem_hora(agora()), -30)),
    (101, 1, 1, 'PICANHA - LINHA 1', data_sem_hora(agora()), 'A', 1, 'P', 'P', NULL, 1, NULL, data_sem_hora(agora())),
    (102, 1, 2, 'CORTES RESFRIADOS - LINHA 2', data_sem_hora(agora()), 'A', 2, 'P', 'P', NULL, 1, NULL, data_sem_hora(agora())),
    (103, 1, 3, 'ACÉM E FÍGADO - LINHA 3', data_sem_hora(agora()), 'A', 1, 'P', 'P', NULL, 2, NULL, data_sem_hora(agora())),
    (104, 1, 4, 'COSTELA E PICANHA - LINHA 4', data_sem_hora(agora()), 'A', 1, 'P', 'P', NULL, 1, NULL, data_sem_hora(agora())),
    (105, 1, 2, 'CONTRAFILÉ EXPORTAÇÃO UE', data_sem_hora(agora()), 'A', 1, 'P', 'P', 1, 1, NULL, data_sem_hora(agora()));

INSERT INTO orvex_pcp.parametros (codigo_empresa, id_tabela_pcp, utiliza_controle_producao, hora_inicio_dia, producao,
                                  reprocessamento, reclassificacao, miudos, desossa, tipo_mov_industrializado,
                                  atualiza_tara_embalagem, informar_layout_reprocesso, impressao_automatica_producao,
                                  impressao_automatica_miudos, impressao_automatica_tendal, sql_carne_com_osso,
                                  utiliza_estocagem_producao, utiliza_estocagem_miudos, tara_carretilha,
                                  tara_gancheira, desmontar_pallet_ler_etq_exp, imprime_lote_abate_testeira,
                                  utiliza_controle_paradas, id_motivo_estorno)
VALUES (1, 100, 0, '2000-01-01 00:00:00', 1, 2, 3, 4, 5, 6, 0, 1, 1, 1, 0, NULL, 0, 0, 2.0, 1.5, 0, 0, 0, NULL);

INSERT INTO orvex_pcp.item_tabela_pcp (id_item_tabela_pcp, id_tabela_pcp, sequencial_produto, situacao,
                                       prioridade_producao, id_processo, quantidade_produzir, tolerancia,
                                       tipo_unidade_medida, qtd_minima_pecas, qtd_maxima_pecas, limite_minimo_peso,
                                       limite_maximo_peso, dias_validade, data_producao, data_abate, data_etiqueta,
                                       id_parametro_lote, id_ordem_venda, id_idioma, id_layout_exp,
                                       id_layout_exp_reprocesso, sexo, dias_congelamento, tara_embalagem,
                                       tara_ordem_producao, fator_rastreabilidade_desossa, imprime_etiqueta_pallet,
                                       id_layout_etiqueta_pallet, quantidade_produzida_pallet,
                                       unidade_produzida_pallet, enderecar_automaticamente, id_endereco_almoxarifado) VALUES
    (201, 100, 1, 'A', 1, 1, 100000, 0, 'P', 1, 30, 15, 25, 60, NULL, NULL, NULL, NULL, NULL, 1, 1, 2, NULL, 0, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL),
    (202, 100, 2, 'A', 1, 1, 100000, 0, 'P', 1, 30, 15, 25, 60, NULL, NULL, NULL, NULL, NULL, 1, 1, 2, NULL, 0, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL),
    (203, 100, 3, 'A', 1, 1, 100000, 0, 'P', 1, 30, 7, 13, 365, NULL, NULL, NULL, NULL, NULL, 1, 1, 2, NULL, 30, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL),
    (204, 100, 4, 'A', 1, 1, 100000, 0, 'P', 1, 30, 15, 25, 60, NULL, NULL, NULL, NULL, NULL, 1, 1, 2, NULL, 0, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL),
    (205, 100, 5, 'A', 1, 1, 100000, 0, 'P', 1, 30, 7, 13, 365, NULL, NULL, NULL, NULL, NULL, 1, 1, 2, NULL, 30, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL),
    (206, 100, 6, 'A', 1, 1, 100000, 0, 'P', 1, 30, 18, 32, 45, NULL, NULL, NULL, NULL, NULL, 1, 2, 2, NULL, 0, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL),
    (211, 101, 1, 'A', 1, 1, 2000, 5, 'P', 4, 20, 15, 25, 60, NULL, NULL, NULL, 1, NULL, 1, 1, 2, NULL, 0, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL),
    (221, 102, 1, 'A', 1, 1, 1000, 0, 'P', 4, 20, 15, 25, 60, NULL, NULL, NULL, NULL, NULL, 1, 1, 2, NULL, 0, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL),
    (222, 102, 3, 'A', 2, 1, 500, 0, 'P', 4, 20, 7, 13, 365, NULL, NULL, NULL, NULL, NULL, 1, 1, 2, NULL, 30, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL),
    (231, 103, 4, 'A', 1, 1, 200, 0, 'U', 4, 20, 15, 25, 60, NULL, NULL, NULL, NULL, NULL, 1, 1, 2, NULL, 0, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL),
    (232, 103, 5, 'A', 2, 1, 200, 0, 'U', 4, 30, 7, 13, 365, NULL, NULL, NULL, NULL, NULL, 1, 1, 2, NULL, 30, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL),
    (241, 104, 6, 'A', 1, 1, 3000, 0, 'P', 2, 12, 18, 32, 45, NULL, NULL, NULL, NULL, NULL, 1, 2, 2, NULL, 0, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL),
    (242, 104, 1, 'A', 2, 1, 1000, 0, 'P', 4, 20, 15, 25, 60, NULL, NULL, NULL, NULL, NULL, 1, 1, 2, NULL, 0, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL),
    (251, 105, 2, 'A', 1, 1, 1000, 0, 'P', 4, 20, 15, 25, 60, NULL, NULL, NULL, NULL, 1, 1, 1, 2, 'M', 0, NULL, NULL, 1, 0, NULL, NULL, NULL, 0, NULL);

INSERT INTO orvex_pcp.historico_horas_tabela_pcp (id_historico_horas_tabela_pcp, id_tabela_pcp, situacao, data_inicio, data_fim) VALUES
    (1, 100, 'S', soma_dias(data_sem_hora(agora()), -30), NULL),
    (2, 101, 'A', data_sem_hora(agora()), NULL),
    (3, 102, 'A', data_sem_hora(agora()), NULL),
    (4, 103, 'A', data_sem_hora(agora()), NULL),
    (5, 104, 'A', data_sem_hora(agora()), NULL),
    (6, 105, 'A', data_sem_hora(agora()), NULL);

-- Raw material that entered order 101 (deboning weighings) and today's slaughter.
INSERT INTO orvex_pcp.ordem_producao (id_ordem_producao, id_tabela_pcp, id_linha_producao, codigo_empresa, data_producao, situacao) VALUES
    (1, 101, 1, 1, data_sem_hora(agora()), 'A');

INSERT INTO orvex_pec.pesagem_desossa (id_pesagem_desossa, id_ordem_producao, sequencial_produto, peso, quantidade, data_pesagem) VALUES
    (1, 1, 90, 61.2, 1, data_sem_hora(agora())),
    (2, 1, 90, 58.9, 1, data_sem_hora(agora())),
    (3, 1, 90, 63.4, 1, data_sem_hora(agora())),
    (4, 1, 91, 55.0, 1, data_sem_hora(agora()));

INSERT INTO orvex_pec.ordem_compra_gado (id_ordem_compra_gado, codigo_empresa, data_abate, quantidade_animais) VALUES
    (1, 1, data_sem_hora(agora()), 2);

INSERT INTO orvex_pec.lote_abate (id_lote_abate, id_ordem_compra_gado, numero_lote, quantidade_animais) VALUES
    (1, 1, 1, 2);

INSERT INTO orvex_pec.registro_abate (id_registro_abate, id_lote_abate, sequencia, cracha, sexo, resultado_classificacao) VALUES
    (1, 1, 1, '000101', 'M', 'EX'),
    (2, 1, 2, '000102', 'F', 'NR');

INSERT INTO orvex_pec.carcaca_pesagem (id_carcaca_pesagem, id_registro_abate, banda, peso, data_pesagem, id_item_tabela_pcp) VALUES
    (1, 1, 1, 132.4, data_sem_hora(agora()), 241),
    (2, 1, 2, 130.9, data_sem_hora(agora()), 241),
    (3, 2, 1, 118.2, data_sem_hora(agora()), NULL),
    (4, 2, 2, 119.0, data_sem_hora(agora()), NULL);

-- ---------------------------------------------------------------- station ESTACAO_DEMO

INSERT INTO orvex_pcp.balanca (id_balanca, descricao, nome_modelo_balanca, rotina, forma_envio_peso,
                               posicao_inicio_seq_pesagem, tamanho_seq_pesagem) VALUES
    (1, 'INDICADOR SERIAL', 'GENERICO SERIAL', 'G', 0, NULL, NULL),
    (2, 'INDICADOR DE REDE', 'GENERICO TCP', 'G', 0, NULL, NULL),
    (3, 'INDICADOR PRT1', 'PRT1', 'G', 1, 10, 4);

-- Scale frame: STX, then "E 020.512" (E stable, O oscillating; weight at 3, seven
-- characters, three implied decimals), then CR. The reader's packets end with a line feed.
INSERT INTO orvex_pcp.parametro_balanca (
    id_parametro_balanca, codigo_empresa, estacao, balanca, porta, sleep, caracter_estab, caracter_zerada,
    mascara_string_peso, utiliza_estabilizacao_balanca, utiliza_estabilizacao_balancao, tamanho_string,
    numero_decimais, inicio_string, fim_string, posicoes_peso, posicoes_estab, quantidade_verificacao_peso,
    variacao_verificacao_peso, bits_segundos, bits_dados, bits_parada, paridade, controle_fluxo, intervalo_peso,
    armazena_buffer, porta_leitor, tipo_leitor, string_inicio_leitor, string_fim_leitor, bits_segundos_leitor,
    bits_dados_leitor, bits_parada_leitor, paridade_leitor, controle_fluxo_leitor, enviar_feedback_leitor_serial,
    ativa_leitor_2, porta_leitor_2, tipo_leitor_2, string_inicio_leitor_2, string_fim_leitor_2,
    bits_segundos_leitor_2, bits_dados_leitor_2, bits_parada_leitor_2, paridade_leitor_2, controle_fluxo_leitor_2,
    env_feedback_leitor_serial_2, porta_leitor_ph, tipo_leitor_ph, bits_segundos_leitor_ph, bits_dados_leitor_ph,
    bits_parada_leitor_ph, paridade_leitor_ph, controle_fluxo_leitor_ph, utiliza_leitor_ph, string_inicio_leitor_ph,
    string_fim_leitor_ph, tamanho_medicao_ph, posicao_inicio_medicao_ph, numero_decimais_medicao_ph,
    usa_spool_impressao_etiqueta, terminal_sem_porta_serial, utiliza_rfid, equip_clas_confirmacao_auto,
    equip_clas_carc_ini_str, equip_clas_carc_fim_str, equip_clas_porta, equip_clas_bits_segundos,
    equip_clas_bits_dados, equip_clas_bits_parada, equip_clas_paridade, equip_clas_controle_fluxo,
    equip_clas_inicio_toucinho, equip_clas_tamanho_toucinho, equip_clas_inicio_lombo, equip_clas_tamanho_lombo,
    equip_clas_inicio_pcm, equip_clas_tamanho_pcm, trocar_prod_balanca_zerada, porta_impressora_1,
    porta_impressora_2, terminal_dif, resolucao_impressora_zebra, plc_comunicacao, plc_tag_server,
    plc_tag_identificador, plc_tag_read_item1, plc_tag_write_item1)
VALUES (
    1, 1, 'ESTACAO_DEMO', 'GENERICO SERIAL', 'COM2', 50, 'E', 'O',
    NULL, 1, 1, 7,
    3, 2, 13, 3, 1, 3,
    0, 9600, 8, 1, 'Nenhum', 'Nenhum', 1,
    0, 'COM1', 'S', NULL, '
', 9600,
    8, 1, 'Nenhum', 'Nenhum', 0,
    0, NULL, NULL, NULL, NULL,
    NULL, NULL, NULL, NULL, NULL,
    NULL, NULL, NULL, NULL, NULL,
    NULL, NULL, NULL, 0, NULL,
    NULL, NULL, NULL, NULL,
    0, 0, 0, 0,
    NULL, NULL, NULL, NULL,
    NULL, NULL, NULL, NULL,
    NULL, NULL, NULL, NULL,
    NULL, NULL, 0, 'tcp://127.0.0.1:9100',
    'GENERIC', 0, '1', 'OPCUA', 'opc.tcp://127.0.0.1:4840',
    'ns=1;s=Linha3.DadosProntos', 'ns=1;s=Linha3.Dados', 'ns=1;s=Linha3.ErpDisponivel');

-- Item 1 (default) takes the station's frame and line settings; item 2 is a network scale
-- whose frames are cut at ten characters after STX.
INSERT INTO orvex_pcp.parametro_balanca_item (
    id_parametro_balanca_item, id_parametro_balanca, id_balanca, descricao, padrao, comunicacao, porta, ip, ip_porta,
    detectar_porta_serial, sleep, caracter_estab, caracter_zerada, mascara_string_peso, utiliza_estabilizacao_balanca,
    tamanho_buffer, tamanho_string, numero_decimais, inicio_string, fim_string, posicoes_peso, posicoes_estab,
    quantidade_verificacao_peso, variacao_verificacao_peso, bits_segundos, bits_dados, bits_parada, paridade,
    controle_fluxo, intervalo_peso, armazena_buffer, forma_envio_peso, posicao_inicio_seq_pesagem,
    tamanho_seq_pesagem, comando_leitura_balanca, protocolo_captura_peso) VALUES
    (1, 1, 1, 'BALANÇA DA LINHA', 1, 'S', 'COM2', NULL, NULL,
     0, NULL, NULL, NULL, NULL, NULL,
     0, NULL, NULL, NULL, NULL, NULL, NULL,
     NULL, NULL, NULL, NULL, NULL, NULL,
     NULL, NULL, NULL, NULL, NULL,
     NULL, NULL, 0),
    (2, 1, 2, 'BALANÇA DE REDE', 0, 'I', NULL, '127.0.0.1', 9200,
     0, 50, 'E', 'O', NULL, 1,
     10, 7, 3, 2, 13, 3, 1,
     3, 0, NULL, NULL, NULL, NULL,
     NULL, 1, 0, NULL, NULL,
     NULL, NULL, 0);

-- ---------------------------------------------------------------- separation lot and pre-labels

-- Today's first lot of product 1002 (order 105, destination UE): its first box was drawn
-- as a sample that is still to be taken.
INSERT INTO orvex_pcp.lote_separacao (id_lote_separacao, codigo_empresa, data_lote, sequencial_produto, sequencia_lote,
                                      peso_limite_lote, peso_produzido, total_amostras, situacao)
VALUES (700, 1, data_sem_hora(agora()), 2, 1, 500, 40.35, 3, 'A');

INSERT INTO orvex_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto, id_tabela_pcp,
                                    data_emissao, data_criacao, peso_liquido, tara, pecas, id_lote_separacao,
                                    sequencia_etiqueta, amostra, amostra_automatica, user_separacao_amostra,
                                    data_separacao_amostra, data_coleta_amostra, ultima_etiqueta_lote) VALUES
    (301, 'T100301', 1, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (302, 'T100302', 1, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (303, 'T100303', 1, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (304, 'T100304', 1, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (305, 'T100305', 1, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (306, 'T100306', 1, 2, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (307, 'T100307', 1, 2, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (308, 'T100308', 1, 3, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (309, 'T100309', 1, 3, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (310, 'T100310', 1, 6, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (311, 'AP00311', 2, 2, 105, data_sem_hora(agora()), soma_dias(agora(), -40 / 1440.0), 20.12, 0.45, 12, 700, 1, 'S', 1, 'orvex', soma_dias(agora(), -40 / 1440.0), NULL, 0),
    (312, 'AP00312', 2, 2, 105, data_sem_hora(agora()), soma_dias(agora(), -34 / 1440.0), 20.23, 0.45, 11, 700, 2, 'N', 0, NULL, NULL, NULL, 0),
    (313, 'AP00313', 2, 2, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (314, 'AP00314', 2, 2, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (315, 'AP00315', 2, 2, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (316, 'AP00316', 2, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (317, 'AP00317', 2, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (318, 'AP00318', 2, 3, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (319, 'AP00319', 2, 3, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (320, 'AP00320', 2, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (321, 'A300321', 3, 4, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (322, 'A300322', 3, 4, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (323, 'A300323', 3, 5, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (324, 'A300324', 3, 4, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (325, 'A300325', 3, 4, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (326, 'A300326', 3, 4, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (327, 'A300327', 3, 5, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (328, 'A300328', 3, 5, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (329, 'A300329', 3, 5, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (330, 'A300330', 3, 4, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (331, 'S400331', 4, 6, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (332, 'S400332', 4, 6, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (333, 'S400333', 4, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (334, 'S400334', 4, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (335, 'S400335', 4, 5, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (336, 'S400336', 4, 6, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (337, 'S400337', 4, 6, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (338, 'S400338', 4, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (339, 'S400339', 4, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (340, 'S400340', 4, 6, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (341, 'D500341', 5, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0),
    (342, 'D500342', 5, 1, NULL, data_sem_hora(agora()), data_sem_hora(agora()), NULL, NULL, NULL, NULL, NULL, 'N', 0, NULL, NULL, NULL, 0);

-- The printer's stock ahead of the simulated lines 1 to 4: 5,000 free pre-labels each, the
-- products in turn in the mix of that line's free pre-labels above (linesim's DemoBoxes walks
-- these ranges with the same mix).
INSERT INTO orvex_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto, data_emissao,
                                    data_criacao, amostra, amostra_automatica, ultima_etiqueta_lote)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999)
SELECT 110000 + i, 'T' || (110000 + i), 1, CAST(substr('1122336', i % 7 + 1, 1) AS integer),
       hoje.d, hoje.d, 'N', 0, 0
FROM n, (SELECT data_sem_hora(agora()) AS d) hoje;
INSERT INTO orvex_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto, data_emissao,
                                    data_criacao, amostra, amostra_automatica, ultima_etiqueta_lote)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999)
SELECT 220000 + i, 'AP' || (20000 + i), 2, CAST(substr('22211331', i % 8 + 1, 1) AS integer),
       hoje.d, hoje.d, 'N', 0, 0
FROM n, (SELECT data_sem_hora(agora()) AS d) hoje;
INSERT INTO orvex_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto, data_emissao,
                                    data_criacao, amostra, amostra_automatica, ultima_etiqueta_lote)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999)
SELECT 330000 + i, 'A' || (330000 + i), 3, CAST(substr('4445554', i % 7 + 1, 1) AS integer),
       hoje.d, hoje.d, 'N', 0, 0
FROM n, (SELECT data_sem_hora(agora()) AS d) hoje;
INSERT INTO orvex_pcp.pre_etiqueta (id_pre_etiqueta, id_alfa, id_linha_producao, sequencial_produto, data_emissao,
                                    data_criacao, amostra, amostra_automatica, ultima_etiqueta_lote)
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999)
SELECT 440000 + i, 'S' || (440000 + i), 4, CAST(substr('66116', i % 5 + 1, 1) AS integer),
       hoje.d, hoje.d, 'N', 0, 0
FROM n, (SELECT data_sem_hora(agora()) AS d) hoje;

-- ---------------------------------------------------------------- today's production log

-- Boxes recorded today. Times are set below together with the log rows.
INSERT INTO orvex_pcp.lote_entrada (id_lote_entrada, numero_caixa, data_producao, sequencial_produto, peso, tipo_movimento,
                                    especie_movimento, data_validade, quantidade, tipo_embalagem, tara_total, estorno,
                                    segunda_via, liberado, reprocessamento, reimpressao, producao, codigo_almoxarifado,
                                    tara_embalagem, tara_caixa, data_etiqueta, usuario_criacao, id_idioma,
                                    data_impressa, sexo, origem, nome_terminal, id_tabela_pcp, id_item_tabela_pcp,
                                    id_parametro_lote, id_linha_producao, codigo_sif, utiliza_processo_producao,
                                    peso_recipiente, qtde_vara, tara_total_vara, id_ordem_venda, data_abate,
                                    peso_padrao_real, id_processo, data_criacao) VALUES
    (601, '00000601001', data_sem_hora(agora()), 1, 20.07, 1, 'PRD', soma_dias(data_sem_hora(agora()), 60), 12, '1', 0.45, 0,
     0, 0, 0, 0, 1, 10, 0, 0.45, agora(), 'orvex', 1, data_sem_hora(agora()), NULL, 'P', 'ESTACAO_DEMO', 101, 211,
     1, 1, 1234, 0, 0, 0, 0, NULL, agora(), NULL, 1, agora()),
    (602, '00000602001', data_sem_hora(agora()), 1, 19.84, 1, 'PRD', soma_dias(data_sem_hora(agora()), 60), 11, '1', 0.45, 0,
     0, 0, 0, 0, 1, 10, 0, 0.45, agora(), 'orvex', 1, data_sem_hora(agora()), NULL, 'P', 'ESTACAO_DEMO', 101, 211,
     1, 1, 1234, 0, 0, 0, 0, NULL, agora(), NULL, 1, agora()),
    (603, '00000603002', data_sem_hora(agora()), 2, 20.23, 1, 'PRD', soma_dias(data_sem_hora(agora()), 60), 11, '1', 0.45, 0,
     0, 0, 0, 0, 1, 10, 0, 0.45, agora(), 'orvex', 1, data_sem_hora(agora()), 'M', 'P', 'ESTACAO_DEMO', 105, 251,
     NULL, 2, 1234, 0, 0, 0, 0, 1, agora(), NULL, 1, agora()),
    (604, '00000604003', data_sem_hora(agora()), 4, 20.31, 1, 'PRD', soma_dias(data_sem_hora(agora()), 60), 9, '1', 0.45, 0,
     0, 0, 0, 0, 1, 10, 0, 0.45, agora(), 'orvex', 1, data_sem_hora(agora()), NULL, 'P', 'ESTACAO_DEMO', 103, 231,
     NULL, 3, 1234, 0, 0, 0, 0, NULL, agora(), NULL, 1, agora()),
    (605, '00000605004', data_sem_hora(agora()), 6, 21.45, 1, 'PRD', soma_dias(data_sem_hora(agora()), 45), 6, '1', 4.15, 0,
     0, 0, 0, 0, 1, 10, 0, 0.65, agora(), 'orvex', 1, data_sem_hora(agora()), NULL, 'P', 'ESTACAO_DEMO', 104, 241,
     NULL, 4, 1234, 0, 0, 0, 0, NULL, agora(), NULL, 1, agora()),
    (606, '00000606001', data_sem_hora(agora()), 1, 20.12, 1, 'PRD', soma_dias(data_sem_hora(agora()), 60), 12, '1', 0.45, 0,
     0, 0, 0, 0, 1, 10, 0, 0.45, agora(), 'orvex', 1, data_sem_hora(agora()), NULL, 'P', 'ESTACAO_DEMO', 101, 211,
     1, 1, 1234, 0, 0, 0, 0, NULL, agora(), NULL, 1, agora());

-- One row per cycle, oldest first; successes, refused boxes (texts of the station's error
-- codes) and reading failures without a pre-label.
INSERT INTO orvex_pcp.producao_automatica (id_producao_automatica, id_linha_producao, id_pre_etiqueta, id_lote_entrada,
                                           data_producao, data_criacao, usuario_criacao, string_plc, mensagem_erro,
                                           id_tabela_pcp, origem_automatica) VALUES
    (101, 1, 301, 601, data_sem_hora(agora()), agora(), 'orvex', '0000010010000000301R1012%20520g',
     'Gerado Lote Entrada', 101, 1),
    (102, 1, 302, 602, data_sem_hora(agora()), agora(), 'orvex', '0000010010000000302R1011%20290g',
     'Gerado Lote Entrada', 101, 1),
    (103, 1, 301, NULL, NULL, agora(), 'orvex', '0000010010000000301R1012%20520g',
     'ERROR_0005: Código com etiqueta de caixa gerada (Caixa já utilizada)', NULL, 1),
    (104, 1, NULL, NULL, NULL, agora(), 'orvex', 'ERRO1',
     'ERROR_0024: Timeout do leitor (ERRO1) Torfresma', NULL, 1),
    (105, 2, 311, NULL, data_sem_hora(agora()), agora(), 'orvex', '0000010020000000311R1012%20570g',
     'ERROR_0020: Caixa selecionada para amostra.', 105, 1),
    (106, 2, 312, 603, data_sem_hora(agora()), agora(), 'orvex', '0000010020000000312R1011%20680g',
     'Gerado Lote Entrada', 105, 1),
    (107, 2, NULL, NULL, NULL, agora(), 'orvex', '',
     'ERROR_0023: Não leitura de pré-etiqueta na Aplipack', NULL, 1),
    (108, 3, 321, 604, data_sem_hora(agora()), agora(), 'orvex', '0000010040000000321R1009%20760g',
     'Gerado Lote Entrada', 103, 1),
    (109, 3, 322, NULL, data_sem_hora(agora()), agora(), 'orvex', '0000010040000000322R1010%14210g',
     'ERROR_0008: Peso abaixo do permitido', 103, 1),
    (110, 3, 323, NULL, NULL, agora(), 'orvex', '0000010050000000323R1000%10150g',
     'ERROR_0010: Não leitura de quantidade de peças', NULL, 1),
    (111, 4, 331, 605, data_sem_hora(agora()), agora(), 'orvex', '0000010060000000331R1006%25600g',
     'Gerado Lote Entrada', 104, 1),
    (112, 4, 332, NULL, data_sem_hora(agora()), agora(), 'orvex', '0000010060000000332R1007%37400g',
     'ERROR_0009: Peso acima do permitido', 104, 1),
    (113, 4, 333, NULL, data_sem_hora(agora()), agora(), 'orvex', '0000010010000000333R1002%20450g',
     'ERROR_0011: Quantidade de peças abaixo do permitido', 104, 1),
    (114, 4, 335, NULL, NULL, agora(), 'orvex', '0000010050000000335R1008%10300g',
     'ERROR_0006: Código sem ordem de produção', NULL, 1),
    (115, 4, NULL, NULL, NULL, agora(), 'orvex', '0000010010000099999R1012%20100g',
     'ERROR_0004: Código não gerado no encaixotamento (Caixa não existe)', NULL, 1),
    (116, 5, 341, NULL, NULL, agora(), 'orvex', '0000010010000000341R1012%20300g',
     'ERROR_0014: Linha de produção não está ativa ou não pertence a linha automática', NULL, 1),
    (117, 4, 334, NULL, NULL, agora(), 'orvex', '00000X0010000000334R1012%20300g',
     'ERROR_9999: Erro geral-''00000X001'' is not a valid integer value', NULL, 1),
    (118, 1, 303, 606, data_sem_hora(agora()), agora(), 'orvex', '0000010010000000303R1012%20570g',
     'Gerado Lote Entrada', 101, 1);

-- Spread the log over the last two hours (or over the first minutes of the day when the day
-- is younger than that), oldest row first; lot entries take the time of their row.
UPDATE orvex_pcp.producao_automatica
   SET data_criacao = CASE
         WHEN soma_dias(agora(), (id_producao_automatica - 118) * 7 / 1440.0) >= data_sem_hora(agora())
         THEN soma_dias(agora(), (id_producao_automatica - 118) * 7 / 1440.0)
         ELSE soma_dias(data_sem_hora(agora()), (id_producao_automatica - 100) / 86400.0)
       END
 WHERE id_producao_automatica BETWEEN 101 AND 118;

UPDATE orvex_pcp.lote_entrada
   SET data_etiqueta = (SELECT pa.data_criacao FROM orvex_pcp.producao_automatica pa
                         WHERE pa.id_lote_entrada = lote_entrada.id_lote_entrada),
       data_criacao = (SELECT pa.data_criacao FROM orvex_pcp.producao_automatica pa
                        WHERE pa.id_lote_entrada = lote_entrada.id_lote_entrada)
 WHERE id_lote_entrada BETWEEN 601 AND 606;
