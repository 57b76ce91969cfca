-- Host database of the automated production station, SQLite 3.40.
--
-- Each schema is a database file attached under the schema's name (orvex, orvex_pcp,
-- orvex_ven, orvex_fis, orvex_mat, orvex_pec) before this script runs. Same tables, columns,
-- keys and checks as sql/postgres/schema.sql, with these differences:
--   * foreign keys between schemas are left out (noted beside the column);
--   * dates are TEXT 'YYYY-MM-DD HH:MM:SS', checked for that form;
--   * lengths of text columns are checked, as varchar(n) does on PostgreSQL;
--   * sequences are rows of a table sequencia per schema (see the end);
--   * the per-connection views stamp sessao through INSTEAD OF triggers.
-- Foreign keys are enforced only with PRAGMA foreign_keys = ON on the connection.

-- ======================================================================
-- orvex_fis
-- ======================================================================

-- Companies of the group: name, federal inspection number (SIF) and logo.
CREATE TABLE orvex_fis.empresa (
    codigo_empresa INTEGER NOT NULL,
    razao_social   TEXT NOT NULL CHECK (length(razao_social) <= 120),
    nome_fantasia  TEXT CHECK (length(nome_fantasia) <= 60),
    cnpj           TEXT CHECK (length(cnpj) <= 18),
    sif            INTEGER CHECK (sif >= 0),  -- federal inspection number printed on labels; 0 = none
    logotipo       BLOB,  -- company logo (PNG/BMP) for reports
    ativa          INTEGER NOT NULL DEFAULT 1 CHECK (ativa IN (0, 1)),
    CONSTRAINT pk_empresa PRIMARY KEY (codigo_empresa)
);

-- Inconsistencies of the last failed online accounting run, listed to the user and then emptied.
-- Each session sees and empties only its own rows: stations share the table.
-- ids drawn from sq_inconsistencia_contabilizacao
CREATE TABLE orvex_fis.inconsistencia_contabilizacao (
    id_inconsistencia_contabilizacao INTEGER NOT NULL,
    sessao                           TEXT NOT NULL CHECK (length(sessao) <= 64),  -- session that recorded it
    codigo_empresa                   INTEGER NOT NULL REFERENCES empresa (codigo_empresa),
    data                             TEXT NOT NULL CHECK (data GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    chave                            TEXT CHECK (length(chave) <= 60),
    especie                          TEXT CHECK (length(especie) <= 20),
    documento                        TEXT CHECK (length(documento) <= 60),
    descricao_erro                   TEXT NOT NULL,
    CONSTRAINT pk_inconsistencia_contabilizacao PRIMARY KEY (id_inconsistencia_contabilizacao)
);

-- Inconsistencies that an accounting run of this connection raised and that have not been recorded yet.
CREATE TABLE orvex_fis.inconsistencia_pendente (
    id_inconsistencia_pendente INTEGER NOT NULL,
    sessao                     TEXT NOT NULL CHECK (length(sessao) <= 64),  -- session that raised it
    codigo_empresa             INTEGER NOT NULL REFERENCES empresa (codigo_empresa),
    data                       TEXT NOT NULL CHECK (data GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    chave                      TEXT CHECK (length(chave) <= 60),
    especie                    TEXT CHECK (length(especie) <= 20),
    documento                  TEXT CHECK (length(documento) <= 60),
    descricao_erro             TEXT NOT NULL,
    criado                     TEXT NOT NULL DEFAULT (datetime('now', 'localtime')) CHECK (criado GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    CONSTRAINT pk_inconsistencia_pendente PRIMARY KEY (id_inconsistencia_pendente)
);

-- ======================================================================
-- orvex
-- ======================================================================

-- System-wide configuration: one row (id 1), one column per setting.
CREATE TABLE orvex.config_orvex (
    id_config_orvex    INTEGER NOT NULL CHECK (id_config_orvex = 1),
    utiliza_rendimento INTEGER DEFAULT 0 CHECK (utiliza_rendimento IN (0, 1)),  -- yield control by production order
    CONSTRAINT pk_config_orvex PRIMARY KEY (id_config_orvex)
);

-- Companies whose production lines may be used.
CREATE TABLE orvex.empresas_permitidas (
    codigo_empresa INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    CONSTRAINT pk_empresas_permitidas PRIMARY KEY (codigo_empresa)
);

-- Rows behind the per-connection view orvex.clausula_in (key lists joined instead of long IN lists).
CREATE TABLE orvex.clausula_in_dados (
    id_clausula_in INTEGER NOT NULL,
    sessao         TEXT NOT NULL CHECK (length(sessao) <= 64),
    chave          INTEGER NOT NULL,  -- list key
    numero         REAL,
    data           TEXT,  -- written as text by some callers: no form check
    caracter       TEXT CHECK (length(caracter) <= 4000),
    criado         TEXT NOT NULL DEFAULT (datetime('now', 'localtime')) CHECK (criado GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    CONSTRAINT pk_clausula_in_dados PRIMARY KEY (id_clausula_in)
);

-- Rows behind the per-connection view orvex.orvex_session (name/value rows the host leaves for the module).
CREATE TABLE orvex.orvex_session_dados (
    id_orvex_session INTEGER NOT NULL,
    sessao           TEXT NOT NULL CHECK (length(sessao) <= 64),
    name             TEXT NOT NULL CHECK (length(name) <= 100),
    c_value          TEXT CHECK (length(c_value) <= 4000),
    n_value          REAL,  -- gives the order of the rows
    criado           TEXT NOT NULL DEFAULT (datetime('now', 'localtime')) CHECK (criado GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    CONSTRAINT pk_orvex_session_dados PRIMARY KEY (id_orvex_session)
);

-- ======================================================================
-- orvex_mat
-- ======================================================================

-- Warehouses (stock locations) of a company.
CREATE TABLE orvex_mat.almoxarifado (
    codigo_almoxarifado INTEGER NOT NULL,
    codigo_empresa      INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    descricao           TEXT NOT NULL CHECK (length(descricao) <= 60),
    ativo               INTEGER NOT NULL DEFAULT 1 CHECK (ativo IN (0, 1)),
    CONSTRAINT pk_almoxarifado PRIMARY KEY (codigo_almoxarifado)
);

-- Stock movement types; codigo_especie is the movement kind recorded on lot entries.
CREATE TABLE orvex_mat.tipo_movimentacao (
    codigo_tipo_movimentacao INTEGER NOT NULL,
    descricao                TEXT NOT NULL CHECK (length(descricao) <= 60),
    codigo_especie           TEXT NOT NULL CHECK (length(codigo_especie) <= 10),
    entrada_saida            TEXT NOT NULL DEFAULT 'E' CHECK (entrada_saida IN ('E', 'S')) CHECK (length(entrada_saida) <= 1),
    CONSTRAINT pk_tipo_movimentacao PRIMARY KEY (codigo_tipo_movimentacao)
);

-- Materials; a product's material gives its warehouse and its label layout.
CREATE TABLE orvex_mat.material (
    codigo_material     INTEGER NOT NULL,
    descricao           TEXT NOT NULL CHECK (length(descricao) <= 100),
    codigo_almoxarifado INTEGER REFERENCES almoxarifado (codigo_almoxarifado),
    id_layout_exp       INTEGER,  -- label layout of the material's products; refers to orvex_ven.layout_exp.id_layout_exp
    ativo               INTEGER NOT NULL DEFAULT 1 CHECK (ativo IN (0, 1)),
    CONSTRAINT pk_material PRIMARY KEY (codigo_material)
);

-- ======================================================================
-- orvex_ven
-- ======================================================================

-- Label layouts: a ZPL template per printer resolution (novo_layout 1) or a data query with records and fields.
CREATE TABLE orvex_ven.layout_exp (
    id_layout_exp          INTEGER NOT NULL,
    descricao              TEXT NOT NULL CHECK (length(descricao) <= 100),
    prefixo                TEXT CHECK (length(prefixo) <= 20),
    extensao               TEXT CHECK (length(extensao) <= 10),
    tipo                   TEXT CHECK (length(tipo) <= 10),
    id_idioma              INTEGER,
    sql                    TEXT,  -- data query; named parameters from the label vocabulary
    ativo                  INTEGER NOT NULL DEFAULT 1 CHECK (ativo IN (0, 1)),
    novo_layout            INTEGER DEFAULT 0 CHECK (novo_layout IN (0, 1)),  -- 1 = ZPL template layout
    layout_etiqueta        TEXT,  -- ZPL for 203 dpi
    layout_etiqueta_300dpi TEXT,
    layout_etiqueta_600dpi TEXT,
    data_utilizacao        TEXT CHECK (data_utilizacao GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),  -- last time a label was printed with it
    CONSTRAINT pk_layout_exp PRIMARY KEY (id_layout_exp)
);

-- Records (output lines) of a field-query layout.
CREATE TABLE orvex_ven.layout_exp_registro (
    id_layout_exp_registro INTEGER NOT NULL,
    id_layout_exp          INTEGER NOT NULL REFERENCES layout_exp (id_layout_exp),
    ordem                  INTEGER NOT NULL CHECK (ordem >= 0),
    descricao              TEXT CHECK (length(descricao) <= 60),
    fixo                   INTEGER NOT NULL DEFAULT 0 CHECK (fixo IN (0, 1)),  -- 1 = fixed-width fields
    CONSTRAINT pk_layout_exp_registro PRIMARY KEY (id_layout_exp_registro),
    CONSTRAINT uk_layout_exp_registro_1 UNIQUE (id_layout_exp, ordem)
);

-- Fields of a layout record: a constant text or a column of the data query.
CREATE TABLE orvex_ven.layout_exp_campo (
    id_layout_exp_campo    INTEGER NOT NULL,
    id_layout_exp_registro INTEGER NOT NULL REFERENCES layout_exp_registro (id_layout_exp_registro),
    ordem                  INTEGER NOT NULL CHECK (ordem >= 0),
    tipo                   TEXT NOT NULL DEFAULT 'C' CHECK (length(tipo) <= 1),  -- V value, U hex-encoded Unicode value, other = constant
    conteudo               TEXT CHECK (length(conteudo) <= 4000),
    formato                TEXT CHECK (length(formato) <= 60),  -- number or date mask
    tamanho                INTEGER CHECK (tamanho >= 0),
    elimina_espaco_vazio   INTEGER NOT NULL DEFAULT 0 CHECK (elimina_espaco_vazio IN (0, 1)),
    CONSTRAINT pk_layout_exp_campo PRIMARY KEY (id_layout_exp_campo),
    CONSTRAINT uk_layout_exp_campo_1 UNIQUE (id_layout_exp_registro, ordem)
);

-- Sales lines (product families); origem is the production origin code of their products.
CREATE TABLE orvex_ven.linha (
    sequencial_linha INTEGER NOT NULL,
    descricao        TEXT NOT NULL CHECK (length(descricao) <= 60),
    origem           TEXT NOT NULL CHECK (length(origem) <= 2),
    CONSTRAINT pk_linha PRIMARY KEY (sequencial_linha)
);

-- Packaging: box weight and optional plastic wrap.
CREATE TABLE orvex_ven.embalagem (
    id_embalagem               INTEGER NOT NULL,
    descricao                  TEXT NOT NULL CHECK (length(descricao) <= 60),
    peso                       REAL NOT NULL DEFAULT 0 CHECK (peso >= 0),  -- kg
    utiliza_embalagem_plastica INTEGER NOT NULL DEFAULT 0 CHECK (utiliza_embalagem_plastica IN (0, 1)),
    peso_embalagem_plastica    REAL NOT NULL DEFAULT 0 CHECK (peso_embalagem_plastica >= 0),  -- kg, per piece
    CONSTRAINT pk_embalagem PRIMARY KEY (id_embalagem)
);

-- Products: code, weights, standard-weight data, tares, validity, packaging and material.
CREATE TABLE orvex_ven.produto (
    sequencial_produto          INTEGER NOT NULL,
    codigo_produto              TEXT NOT NULL CHECK (length(codigo_produto) <= 20),
    descricao                   TEXT NOT NULL CHECK (length(descricao) <= 120),
    sequencial_linha            INTEGER NOT NULL REFERENCES linha (sequencial_linha),
    codigo_material             INTEGER,  -- refers to orvex_mat.material.codigo_material
    id_embalagem                INTEGER REFERENCES embalagem (id_embalagem),
    id_grupo                    INTEGER,  -- refers to orvex_pcp.grupo_produto.id_grupo
    codigo_barras               TEXT CHECK (length(codigo_barras) <= 40),
    peso_liquido                REAL CHECK (peso_liquido >= 0),  -- standard net weight per box, kg
    peso_bruto                  REAL CHECK (peso_bruto >= 0),  -- nominal gross weight per box, kg
    tara_producao               REAL NOT NULL DEFAULT 0 CHECK (tara_producao >= 0),  -- fixed production tare, kg; 0 = use the box's tare
    permite_peso_padrao         INTEGER NOT NULL DEFAULT 0 CHECK (permite_peso_padrao IN (0, 1)),
    tipo_peso_padrao            TEXT CHECK (length(tipo_peso_padrao) <= 1),  -- V = standard weight with a variation
    variacao_peso_padrao_minimo REAL NOT NULL DEFAULT 0 CHECK (variacao_peso_padrao_minimo >= 0),
    variacao_peso_padrao_maximo REAL NOT NULL DEFAULT 0 CHECK (variacao_peso_padrao_maximo >= 0),
    tipo_classificacao          TEXT CHECK (length(tipo_classificacao) <= 3),  -- CCO = hung on trolley and hanger rack
    utiliza_gancheira           INTEGER NOT NULL DEFAULT 0 CHECK (utiliza_gancheira IN (0, 1)),
    tara_gancheira              REAL NOT NULL DEFAULT 0 CHECK (tara_gancheira >= 0),
    tara_carretilha             REAL NOT NULL DEFAULT 0 CHECK (tara_carretilha >= 0),
    dias_validade               INTEGER CHECK (dias_validade >= 0),
    calcula_validade_sobre      TEXT CHECK (length(calcula_validade_sobre) <= 1),  -- E or null: from the label date; other: from the slaughter date
    quantidade_embalagem        REAL CHECK (quantidade_embalagem >= 0),
    embalagem_individual        INTEGER NOT NULL DEFAULT 0 CHECK (embalagem_individual IN (0, 1)),  -- 1 = each piece wrapped
    embalagem_coletiva          INTEGER NOT NULL DEFAULT 1 CHECK (embalagem_coletiva IN (0, 1)),  -- 1 = pieces packed together in the box
    exige_etiqueta_interna      INTEGER NOT NULL DEFAULT 0 CHECK (exige_etiqueta_interna IN (0, 1)),
    ativo                       INTEGER NOT NULL DEFAULT 1 CHECK (ativo IN (0, 1)),
    CONSTRAINT pk_produto PRIMARY KEY (sequencial_produto),
    CONSTRAINT uk_produto_1 UNIQUE (codigo_produto)
);

-- Sales orders; their destination decides separation lots and piece control.
CREATE TABLE orvex_ven.ordem_venda (
    id_ordem_venda   INTEGER NOT NULL,
    codigo_empresa   INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    id_destino_abate INTEGER,  -- refers to orvex_pec.destino_abate.id_destino_abate
    codigo_cliente   INTEGER,
    data_emissao     TEXT NOT NULL CHECK (data_emissao GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    situacao         TEXT NOT NULL DEFAULT 'A' CHECK (situacao IN ('A', 'F', 'C')) CHECK (length(situacao) <= 1),
    CONSTRAINT pk_ordem_venda PRIMARY KEY (id_ordem_venda)
);

-- ======================================================================
-- orvex_pec
-- ======================================================================

-- Slaughter parameters of a company.
CREATE TABLE orvex_pec.parametros (
    codigo_empresa INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    habilitado_ue  INTEGER NOT NULL DEFAULT 0 CHECK (habilitado_ue IN (0, 1)),  -- plant enabled for the European Union
    CONSTRAINT pk_parametros PRIMARY KEY (codigo_empresa)
);

-- Slaughter destinations (markets): traceability model, piece control, separation lots and sampling.
CREATE TABLE orvex_pec.destino_abate (
    id_destino_abate            INTEGER NOT NULL,
    descricao                   TEXT NOT NULL CHECK (length(descricao) <= 60),
    sigla                       TEXT CHECK (length(sigla) <= 10),
    mercado_interno             INTEGER NOT NULL DEFAULT 0 CHECK (mercado_interno IN (0, 1)),
    tipo_destino                TEXT NOT NULL DEFAULT 'D' CHECK (length(tipo_destino) <= 1),
    modelo_rastreabilidade      TEXT CHECK (length(modelo_rastreabilidade) <= 1),  -- N, S or B
    utiliza_controle_peca       INTEGER NOT NULL DEFAULT 0 CHECK (utiliza_controle_peca IN (0, 1)),
    data_producao_data_abate    INTEGER NOT NULL DEFAULT 0 CHECK (data_producao_data_abate IN (0, 1)),
    utiliza_separacao_lote      INTEGER NOT NULL DEFAULT 0 CHECK (utiliza_separacao_lote IN (0, 1)),
    qtde_maxima_kg_lote         REAL NOT NULL DEFAULT 0 CHECK (qtde_maxima_kg_lote >= 0),
    tempo_parada_lote           REAL NOT NULL DEFAULT 0 CHECK (tempo_parada_lote >= 0),  -- days
    controle_lote_por_op        INTEGER NOT NULL DEFAULT 0 CHECK (controle_lote_por_op IN (0, 1)),
    utiliza_coleta_lote         INTEGER NOT NULL DEFAULT 0 CHECK (utiliza_coleta_lote IN (0, 1)),
    coleta_primeira_caixa_lote  INTEGER NOT NULL DEFAULT 0 CHECK (coleta_primeira_caixa_lote IN (0, 1)),
    coleta_ultima_caixa_lote    INTEGER NOT NULL DEFAULT 0 CHECK (coleta_ultima_caixa_lote IN (0, 1)),
    coleta_aleatoria_caixa_lote INTEGER NOT NULL DEFAULT 0 CHECK (coleta_aleatoria_caixa_lote IN (0, 1)),
    qtde_caixa_coleta_lote      INTEGER NOT NULL DEFAULT 0 CHECK (qtde_caixa_coleta_lote >= 0),
    formatacao_lote             TEXT CHECK (length(formatacao_lote) <= 40),  -- lot label mask: AAAA AA MM DD PRODUTO LOTE
    pallet_distinto             INTEGER NOT NULL DEFAULT 0 CHECK (pallet_distinto IN (0, 1)),
    exige_etiqueta_interna      INTEGER NOT NULL DEFAULT 0 CHECK (exige_etiqueta_interna IN (0, 1)),
    ativo                       INTEGER NOT NULL DEFAULT 1 CHECK (ativo IN (0, 1)),
    CONSTRAINT pk_destino_abate PRIMARY KEY (id_destino_abate)
);

-- Cattle purchase orders, by slaughter date.
CREATE TABLE orvex_pec.ordem_compra_gado (
    id_ordem_compra_gado INTEGER NOT NULL,
    codigo_empresa       INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    data_abate           TEXT NOT NULL CHECK (data_abate GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    quantidade_animais   INTEGER NOT NULL DEFAULT 0 CHECK (quantidade_animais >= 0),
    CONSTRAINT pk_ordem_compra_gado PRIMARY KEY (id_ordem_compra_gado)
);

-- Slaughter lots of a purchase order.
CREATE TABLE orvex_pec.lote_abate (
    id_lote_abate        INTEGER NOT NULL,
    id_ordem_compra_gado INTEGER NOT NULL REFERENCES ordem_compra_gado (id_ordem_compra_gado),
    numero_lote          INTEGER NOT NULL,
    quantidade_animais   INTEGER NOT NULL DEFAULT 0 CHECK (quantidade_animais >= 0),
    CONSTRAINT pk_lote_abate PRIMARY KEY (id_lote_abate)
);

-- Slaughter record of one carcass of a lot, with its classification result.
CREATE TABLE orvex_pec.registro_abate (
    id_registro_abate       INTEGER NOT NULL,
    id_lote_abate           INTEGER NOT NULL REFERENCES lote_abate (id_lote_abate),
    sequencia               INTEGER NOT NULL,  -- carcass number in the lot
    cracha                  TEXT CHECK (length(cracha) <= 20),
    sexo                    TEXT CHECK (length(sexo) <= 1),
    resultado_classificacao TEXT CHECK (length(resultado_classificacao) <= 2),  -- EX, NR, ...
    CONSTRAINT pk_registro_abate PRIMARY KEY (id_registro_abate),
    CONSTRAINT uk_registro_abate_1 UNIQUE (id_lote_abate, sequencia)
);

-- Carcass (side) weighings, assigned to a production order item.
CREATE TABLE orvex_pec.carcaca_pesagem (
    id_carcaca_pesagem INTEGER NOT NULL,
    id_registro_abate  INTEGER NOT NULL REFERENCES registro_abate (id_registro_abate),
    banda              INTEGER NOT NULL DEFAULT 1 CHECK (banda IN (1, 2)),
    peso               REAL NOT NULL CHECK (peso >= 0),
    data_pesagem       TEXT NOT NULL CHECK (data_pesagem GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    id_item_tabela_pcp INTEGER,  -- refers to orvex_pcp.item_tabela_pcp.id_item_tabela_pcp
    CONSTRAINT pk_carcaca_pesagem PRIMARY KEY (id_carcaca_pesagem)
);

-- Deboning weighings of raw material entering a production order.
CREATE TABLE orvex_pec.pesagem_desossa (
    id_pesagem_desossa INTEGER NOT NULL,
    id_ordem_producao  INTEGER NOT NULL,  -- refers to orvex_pcp.ordem_producao.id_ordem_producao
    sequencial_produto INTEGER NOT NULL,  -- refers to orvex_ven.produto.sequencial_produto
    peso               REAL NOT NULL CHECK (peso >= 0),
    quantidade         REAL NOT NULL DEFAULT 1 CHECK (quantidade >= 0),
    data_pesagem       TEXT NOT NULL CHECK (data_pesagem GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    CONSTRAINT pk_pesagem_desossa PRIMARY KEY (id_pesagem_desossa)
);

-- ======================================================================
-- orvex_pcp
-- ======================================================================

-- Product groups (raw-material groups) for the raw-material balance.
CREATE TABLE orvex_pcp.grupo_produto (
    id_grupo  INTEGER NOT NULL,
    descricao TEXT NOT NULL CHECK (length(descricao) <= 60),
    CONSTRAINT pk_grupo_produto PRIMARY KEY (id_grupo)
);

-- Raw materials (products) that feed a product group.
CREATE TABLE orvex_pcp.grupo_materia_prima (
    id_grupo_materia_prima INTEGER NOT NULL,
    id_grupo               INTEGER NOT NULL REFERENCES grupo_produto (id_grupo),
    sequencial_produto     INTEGER NOT NULL,  -- refers to orvex_ven.produto.sequencial_produto
    CONSTRAINT pk_grupo_materia_prima PRIMARY KEY (id_grupo_materia_prima),
    CONSTRAINT uk_grupo_materia_prima_1 UNIQUE (id_grupo, sequencial_produto)
);

-- Composition families: a product and a group that share raw material.
CREATE TABLE orvex_pcp.familia_composicao_produto (
    id_familia_composicao_produto INTEGER NOT NULL,
    id_grupo                      INTEGER NOT NULL REFERENCES grupo_produto (id_grupo),
    sequencial_produto            INTEGER NOT NULL,  -- refers to orvex_ven.produto.sequencial_produto
    CONSTRAINT pk_familia_composicao_produto PRIMARY KEY (id_familia_composicao_produto),
    CONSTRAINT uk_familia_composicao_produto_1 UNIQUE (id_grupo, sequencial_produto)
);

-- Work shifts; an order tied to a shift is offered only while the shift runs.
CREATE TABLE orvex_pcp.turno (
    id_turno       INTEGER NOT NULL,
    codigo_empresa INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    descricao      TEXT NOT NULL CHECK (length(descricao) <= 40),
    hora_inicio    TEXT NOT NULL CHECK (hora_inicio GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),  -- only the time of day counts
    hora_fim       TEXT NOT NULL CHECK (hora_fim GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),  -- only the time of day counts; before hora_inicio = ends next day
    CONSTRAINT pk_turno PRIMARY KEY (id_turno)
);

-- Production lines: supplier of the line equipment, connection, options and layouts.
CREATE TABLE orvex_pcp.linha_producao (
    id_linha_producao              INTEGER NOT NULL,
    codigo_empresa                 INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    descricao                      TEXT NOT NULL CHECK (length(descricao) <= 60),
    ativa                          INTEGER NOT NULL DEFAULT 1 CHECK (ativa IN (0, 1)),
    codigo_almoxarifado_producao   INTEGER,  -- refers to orvex_mat.almoxarifado.codigo_almoxarifado
    fornecedor_esteira_automat     TEXT CHECK (length(fornecedor_esteira_automat) <= 20),  -- Asuan, Aplipack, Torfresma; other or null = serial scale and reader
    utiliza_esteira_automatizada   INTEGER NOT NULL DEFAULT 0 CHECK (utiliza_esteira_automatizada IN (0, 1)),
    id_layout_pre_etq_produto      INTEGER,  -- refers to orvex_ven.layout_exp.id_layout_exp
    id_layout_pre_etq_quantidade   INTEGER,  -- refers to orvex_ven.layout_exp.id_layout_exp
    tipo_processo                  TEXT CHECK (length(tipo_processo) <= 2),  -- D deboning, E, M, I, T, RE, RP
    codigo_fabrica                 TEXT CHECK (length(codigo_fabrica) <= 10),  -- factory code appended to box numbers
    desativar_controle_pc_produz   INTEGER DEFAULT 0 CHECK (desativar_controle_pc_produz IN (0, 1)),
    permite_selecionar_op          INTEGER NOT NULL DEFAULT 0 CHECK (permite_selecionar_op IN (0, 1)),
    lote_abate_etiqueta_op_destino INTEGER DEFAULT 0 CHECK (lote_abate_etiqueta_op_destino IN (0, 1)),
    informar_qtde_pecas            INTEGER DEFAULT 0 CHECK (informar_qtde_pecas IN (0, 1)),
    possui_etapas_producao         INTEGER DEFAULT 0 CHECK (possui_etapas_producao IN (0, 1)),
    localiza_op_said_prod_codbarra INTEGER DEFAULT 0 CHECK (localiza_op_said_prod_codbarra IN (0, 1)),
    identifica_produto_produzir    INTEGER DEFAULT 0 CHECK (identifica_produto_produzir IN (0, 1)),
    permite_alt_dt_impres_sd_prd   INTEGER DEFAULT 0 CHECK (permite_alt_dt_impres_sd_prd IN (0, 1)),
    id_layout_etq_entrada_desossa  INTEGER,  -- refers to orvex_ven.layout_exp.id_layout_exp
    id_layout_pre_etq_erro         INTEGER,  -- refers to orvex_ven.layout_exp.id_layout_exp
    imprime_etiqueta_erro          INTEGER DEFAULT 0 CHECK (imprime_etiqueta_erro IN (0, 1)),  -- 1 = print an error label for a failed box
    timeout_pesagem                INTEGER NOT NULL DEFAULT 7000 CHECK (timeout_pesagem > 0),  -- weighing window, ms
    host_automatizacao             TEXT CHECK (length(host_automatizacao) <= 100),  -- line server (Aplipack) or tag server host
    port_automatizacao             INTEGER CHECK (port_automatizacao BETWEEN 1 AND 65535),
    CONSTRAINT pk_linha_producao PRIMARY KEY (id_linha_producao)
);

-- Production lines granted to a database user.
CREATE TABLE orvex_pcp.usuario_linha_producao (
    usuario           TEXT NOT NULL CHECK (length(usuario) <= 64),
    id_linha_producao INTEGER NOT NULL REFERENCES linha_producao (id_linha_producao),
    CONSTRAINT pk_usuario_linha_producao PRIMARY KEY (usuario, id_linha_producao)
);

-- Production processes and how their entry and exit are weighed (A automatic, M manual).
CREATE TABLE orvex_pcp.processo (
    id_processo     INTEGER NOT NULL,
    codigo_empresa  INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    descricao       TEXT NOT NULL CHECK (length(descricao) <= 60),
    pesagem_entrada TEXT NOT NULL DEFAULT 'M' CHECK (pesagem_entrada IN ('A', 'M')) CHECK (length(pesagem_entrada) <= 1),
    pesagem_saida   TEXT NOT NULL DEFAULT 'M' CHECK (pesagem_saida IN ('A', 'M')) CHECK (length(pesagem_saida) <= 1),
    ativo           INTEGER NOT NULL DEFAULT 1 CHECK (ativo IN (0, 1)),
    CONSTRAINT pk_processo PRIMARY KEY (id_processo)
);

-- Processes of a line, in sequence; agrupar joins sibling processes.
CREATE TABLE orvex_pcp.linha_producao_processo (
    id_linha_producao_processo INTEGER NOT NULL,
    id_linha_producao          INTEGER NOT NULL REFERENCES linha_producao (id_linha_producao),
    id_processo                INTEGER NOT NULL REFERENCES processo (id_processo),
    sequencia                  INTEGER NOT NULL,
    agrupar                    TEXT CHECK (length(agrupar) <= 10),
    imprimir_etiqueta          INTEGER NOT NULL DEFAULT 1 CHECK (imprimir_etiqueta IN (0, 1)),
    codigo_almoxarifado        INTEGER,  -- refers to orvex_mat.almoxarifado.codigo_almoxarifado
    CONSTRAINT pk_linha_producao_processo PRIMARY KEY (id_linha_producao_processo),
    CONSTRAINT uk_linha_producao_processo_1 UNIQUE (id_linha_producao, id_processo)
);

-- Lot parameters of order items: lot number and its operation (RP reprocess, RC reclassify).
CREATE TABLE orvex_pcp.parametro_lote (
    id_parametro_lote INTEGER NOT NULL,
    codigo_empresa    INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    descricao         TEXT NOT NULL CHECK (length(descricao) <= 60),
    numero_lote       TEXT CHECK (length(numero_lote) <= 20),
    operacao          TEXT CHECK (length(operacao) <= 2),
    CONSTRAINT pk_parametro_lote PRIMARY KEY (id_parametro_lote)
);

-- Production orders; data_programacao null = generic (standing) order.
CREATE TABLE orvex_pcp.tabela_pcp (
    id_tabela_pcp     INTEGER NOT NULL,
    codigo_empresa    INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    id_linha_producao INTEGER NOT NULL REFERENCES linha_producao (id_linha_producao),
    descricao         TEXT NOT NULL CHECK (length(descricao) <= 100),
    data_programacao  TEXT CHECK (data_programacao GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),  -- production day; null = generic order
    situacao          TEXT NOT NULL DEFAULT 'A' CHECK (situacao IN ('A', 'F', 'C')) CHECK (length(situacao) <= 1),
    prioridade        INTEGER NOT NULL DEFAULT 1,
    operacao          TEXT NOT NULL DEFAULT 'P' CHECK (length(operacao) <= 2),  -- P production, RE, RP, ...
    origem            TEXT CHECK (length(origem) <= 2),
    id_ordem_venda    INTEGER,  -- refers to orvex_ven.ordem_venda.id_ordem_venda
    id_familia        INTEGER,
    id_turno          INTEGER REFERENCES turno (id_turno),
    data_criacao      TEXT NOT NULL DEFAULT (datetime('now', 'localtime')) CHECK (data_criacao GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    CONSTRAINT pk_tabela_pcp PRIMARY KEY (id_tabela_pcp)
);

-- Items of a production order: product, planned quantity, box limits, dates and layouts.
CREATE TABLE orvex_pcp.item_tabela_pcp (
    id_item_tabela_pcp            INTEGER NOT NULL,
    id_tabela_pcp                 INTEGER NOT NULL REFERENCES tabela_pcp (id_tabela_pcp),
    sequencial_produto            INTEGER NOT NULL,  -- refers to orvex_ven.produto.sequencial_produto
    situacao                      TEXT NOT NULL DEFAULT 'A' CHECK (situacao IN ('A', 'C')) CHECK (length(situacao) <= 1),
    prioridade_producao           INTEGER NOT NULL DEFAULT 1,
    id_processo                   INTEGER REFERENCES processo (id_processo),
    quantidade_produzir           REAL CHECK (quantidade_produzir >= 0),  -- boxes (unit U) or kg
    tolerancia                    REAL NOT NULL DEFAULT 0 CHECK (tolerancia >= 0),  -- percent
    tipo_unidade_medida           TEXT CHECK (length(tipo_unidade_medida) <= 1),  -- U boxes, P kg; null = U
    qtd_minima_pecas              INTEGER CHECK (qtd_minima_pecas >= 0),
    qtd_maxima_pecas              INTEGER CHECK (qtd_maxima_pecas >= 0),
    limite_minimo_peso            REAL CHECK (limite_minimo_peso >= 0),
    limite_maximo_peso            REAL CHECK (limite_maximo_peso >= 0),
    dias_validade                 INTEGER CHECK (dias_validade >= 0),
    data_producao                 TEXT CHECK (data_producao GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    data_abate                    TEXT CHECK (data_abate GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    data_etiqueta                 TEXT CHECK (data_etiqueta GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    id_parametro_lote             INTEGER REFERENCES parametro_lote (id_parametro_lote),
    id_ordem_venda                INTEGER,  -- refers to orvex_ven.ordem_venda.id_ordem_venda
    id_idioma                     INTEGER,
    id_layout_exp                 INTEGER,  -- refers to orvex_ven.layout_exp.id_layout_exp
    id_layout_exp_reprocesso      INTEGER,  -- refers to orvex_ven.layout_exp.id_layout_exp
    sexo                          TEXT CHECK (length(sexo) <= 1),
    dias_congelamento             INTEGER CHECK (dias_congelamento >= 0),
    tara_embalagem                REAL CHECK (tara_embalagem >= 0),
    tara_ordem_producao           REAL CHECK (tara_ordem_producao >= 0),
    fator_rastreabilidade_desossa REAL CHECK (fator_rastreabilidade_desossa >= 0),
    imprime_etiqueta_pallet       INTEGER DEFAULT 0 CHECK (imprime_etiqueta_pallet IN (0, 1)),
    id_layout_etiqueta_pallet     INTEGER,  -- refers to orvex_ven.layout_exp.id_layout_exp
    quantidade_produzida_pallet   REAL CHECK (quantidade_produzida_pallet >= 0),
    unidade_produzida_pallet      TEXT CHECK (length(unidade_produzida_pallet) <= 1),  -- C boxes, other kg
    enderecar_automaticamente     INTEGER DEFAULT 0 CHECK (enderecar_automaticamente IN (0, 1)),
    id_endereco_almoxarifado      INTEGER,
    CONSTRAINT pk_item_tabela_pcp PRIMARY KEY (id_item_tabela_pcp)
);

-- Working-hours history of a production order: one row per start, pause or continuation.
CREATE TABLE orvex_pcp.historico_horas_tabela_pcp (
    id_historico_horas_tabela_pcp INTEGER NOT NULL,
    id_tabela_pcp                 INTEGER NOT NULL REFERENCES tabela_pcp (id_tabela_pcp),
    situacao                      TEXT NOT NULL CHECK (situacao IN ('A', 'S', 'P', 'F')) CHECK (length(situacao) <= 1),  -- A started today, S carried on from an earlier day, P paused, F finished
    data_inicio                   TEXT NOT NULL CHECK (data_inicio GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    data_fim                      TEXT CHECK (data_fim GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    CONSTRAINT pk_historico_horas_tabela_pcp PRIMARY KEY (id_historico_horas_tabela_pcp)
);

-- Deboning production orders of a production order (raw material entering a line).
CREATE TABLE orvex_pcp.ordem_producao (
    id_ordem_producao INTEGER NOT NULL,
    id_tabela_pcp     INTEGER NOT NULL REFERENCES tabela_pcp (id_tabela_pcp),
    id_linha_producao INTEGER NOT NULL REFERENCES linha_producao (id_linha_producao),
    codigo_empresa    INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    data_producao     TEXT NOT NULL CHECK (data_producao GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    situacao          TEXT NOT NULL DEFAULT 'A' CHECK (situacao IN ('A', 'F', 'C')) CHECK (length(situacao) <= 1),
    CONSTRAINT pk_ordem_producao PRIMARY KEY (id_ordem_producao)
);

-- Production parameters of a company: standing order, day start, movement types, tares, label options.
CREATE TABLE orvex_pcp.parametros (
    codigo_empresa                INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    id_tabela_pcp                 INTEGER REFERENCES tabela_pcp (id_tabela_pcp),  -- standing (generic) order
    utiliza_controle_producao     INTEGER DEFAULT 0 CHECK (utiliza_controle_producao IN (0, 1)),
    hora_inicio_dia               TEXT CHECK (hora_inicio_dia GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),  -- time of day at which the production day turns
    producao                      INTEGER,  -- refers to orvex_mat.tipo_movimentacao.codigo_tipo_movimentacao
    reprocessamento               INTEGER,  -- refers to orvex_mat.tipo_movimentacao.codigo_tipo_movimentacao
    reclassificacao               INTEGER,  -- refers to orvex_mat.tipo_movimentacao.codigo_tipo_movimentacao
    miudos                        INTEGER,  -- refers to orvex_mat.tipo_movimentacao.codigo_tipo_movimentacao
    desossa                       INTEGER,  -- refers to orvex_mat.tipo_movimentacao.codigo_tipo_movimentacao
    tipo_mov_industrializado      INTEGER,  -- refers to orvex_mat.tipo_movimentacao.codigo_tipo_movimentacao
    atualiza_tara_embalagem       INTEGER DEFAULT 0 CHECK (atualiza_tara_embalagem IN (0, 1)),
    informar_layout_reprocesso    INTEGER DEFAULT 0 CHECK (informar_layout_reprocesso IN (0, 1)),
    impressao_automatica_producao INTEGER DEFAULT 0 CHECK (impressao_automatica_producao IN (0, 1)),
    impressao_automatica_miudos   INTEGER DEFAULT 0 CHECK (impressao_automatica_miudos IN (0, 1)),
    impressao_automatica_tendal   INTEGER DEFAULT 0 CHECK (impressao_automatica_tendal IN (0, 1)),
    sql_carne_com_osso            TEXT,
    utiliza_estocagem_producao    INTEGER DEFAULT 0 CHECK (utiliza_estocagem_producao IN (0, 1)),
    utiliza_estocagem_miudos      INTEGER DEFAULT 0 CHECK (utiliza_estocagem_miudos IN (0, 1)),
    tara_carretilha               REAL NOT NULL DEFAULT 0 CHECK (tara_carretilha >= 0),
    tara_gancheira                REAL NOT NULL DEFAULT 0 CHECK (tara_gancheira >= 0),
    desmontar_pallet_ler_etq_exp  INTEGER DEFAULT 0 CHECK (desmontar_pallet_ler_etq_exp IN (0, 1)),
    imprime_lote_abate_testeira   INTEGER DEFAULT 0 CHECK (imprime_lote_abate_testeira IN (0, 1)),
    utiliza_controle_paradas      INTEGER DEFAULT 0 CHECK (utiliza_controle_paradas IN (0, 1)),
    id_motivo_estorno             INTEGER,
    CONSTRAINT pk_parametros PRIMARY KEY (codigo_empresa)
);

-- Box numbering of a company: number mask and whether the factory code is appended.
CREATE TABLE orvex_pcp.parametro_numero_etiqueta (
    codigo_empresa       INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    formato_numero_caixa TEXT CHECK (length(formato_numero_caixa) <= 30),
    imprime_empresa      INTEGER NOT NULL DEFAULT 0 CHECK (imprime_empresa IN (0, 1)),
    CONSTRAINT pk_parametro_numero_etiqueta PRIMARY KEY (codigo_empresa)
);

-- Separation lots: boxes of a product grouped per production day up to a weight limit.
CREATE TABLE orvex_pcp.lote_separacao (
    id_lote_separacao  INTEGER NOT NULL,
    codigo_empresa     INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    data_lote          TEXT NOT NULL CHECK (data_lote GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    sequencial_produto INTEGER NOT NULL,  -- refers to orvex_ven.produto.sequencial_produto
    sequencia_lote     INTEGER NOT NULL CHECK (sequencia_lote >= 1),
    peso_limite_lote   REAL NOT NULL DEFAULT 0,
    peso_produzido     REAL NOT NULL DEFAULT 0,
    total_amostras     INTEGER NOT NULL DEFAULT 0 CHECK (total_amostras >= 0),
    situacao           TEXT NOT NULL DEFAULT 'A' CHECK (situacao IN ('A', 'F')) CHECK (length(situacao) <= 1),
    CONSTRAINT pk_lote_separacao PRIMARY KEY (id_lote_separacao),
    CONSTRAINT uk_lote_separacao_1 UNIQUE (data_lote, sequencia_lote)
);

-- Pre-labels: one per box on the line, read back by the station; separation lot and sample marks.
CREATE TABLE orvex_pcp.pre_etiqueta (
    id_pre_etiqueta        INTEGER NOT NULL,
    id_alfa                TEXT CHECK (length(id_alfa) <= 20),  -- alphanumeric identifier read by Aplipack lines
    id_linha_producao      INTEGER NOT NULL REFERENCES linha_producao (id_linha_producao),
    sequencial_produto     INTEGER,  -- refers to orvex_ven.produto.sequencial_produto
    id_tabela_pcp          INTEGER REFERENCES tabela_pcp (id_tabela_pcp),
    data_emissao           TEXT NOT NULL DEFAULT (datetime('now', 'localtime')) CHECK (data_emissao GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    data_criacao           TEXT NOT NULL DEFAULT (datetime('now', 'localtime')) CHECK (data_criacao GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    peso_liquido           REAL,
    tara                   REAL,
    pecas                  INTEGER CHECK (pecas >= 0),
    id_lote_separacao      INTEGER REFERENCES lote_separacao (id_lote_separacao),
    sequencia_etiqueta     INTEGER CHECK (sequencia_etiqueta >= 1),
    amostra                TEXT NOT NULL DEFAULT 'N' CHECK (amostra IN ('S', 'N')) CHECK (length(amostra) <= 1),
    amostra_automatica     INTEGER NOT NULL DEFAULT 0 CHECK (amostra_automatica IN (0, 1)),
    user_separacao_amostra TEXT CHECK (length(user_separacao_amostra) <= 64),
    data_separacao_amostra TEXT CHECK (data_separacao_amostra GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    data_coleta_amostra    TEXT CHECK (data_coleta_amostra GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),  -- sample taken; written by the quality team
    ultima_etiqueta_lote   INTEGER NOT NULL DEFAULT 0 CHECK (ultima_etiqueta_lote IN (0, 1)),
    CONSTRAINT pk_pre_etiqueta PRIMARY KEY (id_pre_etiqueta),
    CONSTRAINT uk_pre_etiqueta_1 UNIQUE (id_alfa)
);

-- Lot entries: one per recorded box (stock entry of finished product).
CREATE TABLE orvex_pcp.lote_entrada (
    id_lote_entrada           INTEGER NOT NULL,
    numero_caixa              TEXT CHECK (length(numero_caixa) <= 30),
    data_producao             TEXT NOT NULL CHECK (data_producao GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    sequencial_produto        INTEGER NOT NULL,  -- refers to orvex_ven.produto.sequencial_produto
    peso                      REAL NOT NULL,  -- net kg
    tipo_movimento            INTEGER,  -- refers to orvex_mat.tipo_movimentacao.codigo_tipo_movimentacao
    especie_movimento         TEXT CHECK (length(especie_movimento) <= 10),
    data_validade             TEXT CHECK (data_validade GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    quantidade                REAL NOT NULL DEFAULT 0 CHECK (quantidade >= 0),  -- pieces
    tipo_embalagem            TEXT CHECK (length(tipo_embalagem) <= 2),
    tara_total                REAL NOT NULL DEFAULT 0,
    estorno                   INTEGER NOT NULL DEFAULT 0 CHECK (estorno IN (0, 1)),
    segunda_via               INTEGER NOT NULL DEFAULT 0 CHECK (segunda_via IN (0, 1)),
    liberado                  INTEGER NOT NULL DEFAULT 0 CHECK (liberado IN (0, 1)),
    reprocessamento           INTEGER NOT NULL DEFAULT 0 CHECK (reprocessamento IN (0, 1)),
    reimpressao               INTEGER NOT NULL DEFAULT 0 CHECK (reimpressao IN (0, 1)),
    producao                  INTEGER NOT NULL DEFAULT 1 CHECK (producao IN (0, 1)),
    codigo_almoxarifado       INTEGER,  -- refers to orvex_mat.almoxarifado.codigo_almoxarifado
    tara_embalagem            REAL,
    tara_caixa                REAL,
    data_etiqueta             TEXT CHECK (data_etiqueta GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    usuario_criacao           TEXT NOT NULL CHECK (length(usuario_criacao) <= 64),
    id_idioma                 INTEGER,
    data_impressa             TEXT CHECK (data_impressa GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    sexo                      TEXT CHECK (length(sexo) <= 1),
    origem                    TEXT CHECK (length(origem) <= 2),
    nome_terminal             TEXT CHECK (length(nome_terminal) <= 64),  -- station name
    id_tabela_pcp             INTEGER REFERENCES tabela_pcp (id_tabela_pcp),
    id_item_tabela_pcp        INTEGER REFERENCES item_tabela_pcp (id_item_tabela_pcp),
    id_parametro_lote         INTEGER REFERENCES parametro_lote (id_parametro_lote),
    id_linha_producao         INTEGER REFERENCES linha_producao (id_linha_producao),
    codigo_sif                INTEGER,
    utiliza_processo_producao INTEGER NOT NULL DEFAULT 0 CHECK (utiliza_processo_producao IN (0, 1)),
    peso_recipiente           REAL NOT NULL DEFAULT 0,
    qtde_vara                 REAL NOT NULL DEFAULT 0,
    tara_total_vara           REAL NOT NULL DEFAULT 0,
    id_ordem_venda            INTEGER,  -- refers to orvex_ven.ordem_venda.id_ordem_venda
    data_abate                TEXT CHECK (data_abate GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    peso_padrao_real          REAL,  -- measured net weight of a box recorded at the standard weight
    id_processo               INTEGER REFERENCES processo (id_processo),
    data_criacao              TEXT NOT NULL DEFAULT (datetime('now', 'localtime')) CHECK (data_criacao GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    CONSTRAINT pk_lote_entrada PRIMARY KEY (id_lote_entrada)
);

-- Production log of the automated stations: one row per box cycle, with the error text when it failed.
CREATE TABLE orvex_pcp.producao_automatica (
    id_producao_automatica INTEGER NOT NULL,
    id_linha_producao      INTEGER NOT NULL,  -- 0 when no line was known
    id_pre_etiqueta        INTEGER,  -- as read; may name no pre-label
    id_lote_entrada        INTEGER REFERENCES lote_entrada (id_lote_entrada),
    data_producao          TEXT CHECK (data_producao GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    data_criacao           TEXT NOT NULL DEFAULT (datetime('now', 'localtime')) CHECK (data_criacao GLOB '[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'),
    usuario_criacao        TEXT NOT NULL CHECK (length(usuario_criacao) <= 64),
    string_plc             TEXT,  -- reading string of the box
    mensagem_erro          TEXT,  -- empty text or error code text; exception rows add the message
    id_tabela_pcp          INTEGER REFERENCES tabela_pcp (id_tabela_pcp),
    origem_automatica      INTEGER NOT NULL DEFAULT 1 CHECK (origem_automatica IN (0, 1)),  -- 1 = written by an automated station
    CONSTRAINT pk_producao_automatica PRIMARY KEY (id_producao_automatica)
);

-- Scale models: decoding routine and weighing sequence-number layout.
CREATE TABLE orvex_pcp.balanca (
    id_balanca                 INTEGER NOT NULL,
    descricao                  TEXT NOT NULL CHECK (length(descricao) <= 60),
    nome_modelo_balanca        TEXT CHECK (length(nome_modelo_balanca) <= 60),
    rotina                     TEXT CHECK (length(rotina) <= 1),  -- G generic, F fixed; null = G
    forma_envio_peso           INTEGER,
    posicao_inicio_seq_pesagem INTEGER,
    tamanho_seq_pesagem        INTEGER,
    CONSTRAINT pk_balanca PRIMARY KEY (id_balanca)
);

-- Devices of a workstation (by company and station name): scale defaults, readers, PH meter, classifier, printers, PLC tags.
CREATE TABLE orvex_pcp.parametro_balanca (
    id_parametro_balanca           INTEGER NOT NULL,
    codigo_empresa                 INTEGER NOT NULL,  -- refers to orvex_fis.empresa.codigo_empresa
    estacao                        TEXT NOT NULL CHECK (length(estacao) <= 64),  -- station name
    balanca                        TEXT CHECK (length(balanca) <= 60),  -- scale model name when no item names one
    porta                          TEXT CHECK (length(porta) <= 100),
    sleep                          INTEGER CHECK (sleep >= 0),  -- ms before each scale string is decoded
    caracter_estab                 TEXT CHECK (length(caracter_estab) <= 10),
    caracter_zerada                TEXT CHECK (length(caracter_zerada) <= 10),
    mascara_string_peso            TEXT CHECK (length(mascara_string_peso) <= 40),
    utiliza_estabilizacao_balanca  INTEGER,
    utiliza_estabilizacao_balancao INTEGER,
    tamanho_string                 INTEGER CHECK (tamanho_string >= 0),
    numero_decimais                INTEGER CHECK (numero_decimais >= 0),
    inicio_string                  INTEGER CHECK (inicio_string BETWEEN 0 AND 255),  -- character code; 0 = none
    fim_string                     INTEGER CHECK (fim_string BETWEEN 0 AND 255),  -- character code; 0 = none
    posicoes_peso                  INTEGER CHECK (posicoes_peso >= 0),
    posicoes_estab                 INTEGER CHECK (posicoes_estab >= 0),
    quantidade_verificacao_peso    INTEGER CHECK (quantidade_verificacao_peso >= 0),
    variacao_verificacao_peso      REAL,
    bits_segundos                  INTEGER,
    bits_dados                     INTEGER,
    bits_parada                    REAL,
    paridade                       TEXT CHECK (length(paridade) <= 10),  -- Nenhum, Par, Ímpar, Marca, Espaço
    controle_fluxo                 TEXT CHECK (length(controle_fluxo) <= 10),  -- Nenhum, Hardware, Software
    intervalo_peso                 INTEGER,
    armazena_buffer                INTEGER,
    porta_leitor                   TEXT CHECK (length(porta_leitor) <= 100),
    tipo_leitor                    TEXT CHECK (length(tipo_leitor) <= 1),  -- S serial, L keyboard
    string_inicio_leitor           TEXT CHECK (length(string_inicio_leitor) <= 10),
    string_fim_leitor              TEXT CHECK (length(string_fim_leitor) <= 10),
    bits_segundos_leitor           INTEGER,
    bits_dados_leitor              INTEGER,
    bits_parada_leitor             REAL,
    paridade_leitor                TEXT CHECK (length(paridade_leitor) <= 10),
    controle_fluxo_leitor          TEXT CHECK (length(controle_fluxo_leitor) <= 10),
    enviar_feedback_leitor_serial  INTEGER,
    ativa_leitor_2                 INTEGER,
    porta_leitor_2                 TEXT CHECK (length(porta_leitor_2) <= 100),
    tipo_leitor_2                  TEXT CHECK (length(tipo_leitor_2) <= 1),
    string_inicio_leitor_2         TEXT CHECK (length(string_inicio_leitor_2) <= 10),
    string_fim_leitor_2            TEXT CHECK (length(string_fim_leitor_2) <= 10),
    bits_segundos_leitor_2         INTEGER,
    bits_dados_leitor_2            INTEGER,
    bits_parada_leitor_2           REAL,
    paridade_leitor_2              TEXT CHECK (length(paridade_leitor_2) <= 10),
    controle_fluxo_leitor_2        TEXT CHECK (length(controle_fluxo_leitor_2) <= 10),
    env_feedback_leitor_serial_2   INTEGER,
    porta_leitor_ph                TEXT CHECK (length(porta_leitor_ph) <= 100),
    tipo_leitor_ph                 TEXT CHECK (length(tipo_leitor_ph) <= 1),
    bits_segundos_leitor_ph        INTEGER,
    bits_dados_leitor_ph           INTEGER,
    bits_parada_leitor_ph          REAL,
    paridade_leitor_ph             TEXT CHECK (length(paridade_leitor_ph) <= 10),
    controle_fluxo_leitor_ph       TEXT CHECK (length(controle_fluxo_leitor_ph) <= 10),
    utiliza_leitor_ph              INTEGER,
    string_inicio_leitor_ph        TEXT CHECK (length(string_inicio_leitor_ph) <= 10),
    string_fim_leitor_ph           TEXT CHECK (length(string_fim_leitor_ph) <= 10),
    tamanho_medicao_ph             INTEGER,
    posicao_inicio_medicao_ph      INTEGER,
    numero_decimais_medicao_ph     INTEGER,
    usa_spool_impressao_etiqueta   INTEGER,
    terminal_sem_porta_serial      INTEGER DEFAULT 0,
    utiliza_rfid                   INTEGER,
    equip_clas_confirmacao_auto    INTEGER,
    equip_clas_carc_ini_str        TEXT CHECK (length(equip_clas_carc_ini_str) <= 10),
    equip_clas_carc_fim_str        TEXT CHECK (length(equip_clas_carc_fim_str) <= 10),
    equip_clas_porta               TEXT CHECK (length(equip_clas_porta) <= 100),
    equip_clas_bits_segundos       INTEGER,
    equip_clas_bits_dados          INTEGER,
    equip_clas_bits_parada         REAL,
    equip_clas_paridade            TEXT CHECK (length(equip_clas_paridade) <= 10),
    equip_clas_controle_fluxo      TEXT CHECK (length(equip_clas_controle_fluxo) <= 10),
    equip_clas_inicio_toucinho     INTEGER,
    equip_clas_tamanho_toucinho    INTEGER,
    equip_clas_inicio_lombo        INTEGER,
    equip_clas_tamanho_lombo       INTEGER,
    equip_clas_inicio_pcm          INTEGER,
    equip_clas_tamanho_pcm         INTEGER,
    trocar_prod_balanca_zerada     INTEGER,
    porta_impressora_1             TEXT CHECK (length(porta_impressora_1) <= 200),  -- device path, GENERIC, TSPRN/PRN or tcp://host:port
    porta_impressora_2             TEXT CHECK (length(porta_impressora_2) <= 200),
    terminal_dif                   INTEGER,
    resolucao_impressora_zebra     TEXT CHECK (length(resolucao_impressora_zebra) <= 1),  -- 1 = 203 dpi, 2 = 300 dpi, 3 = 600 dpi
    plc_comunicacao                TEXT CHECK (length(plc_comunicacao) <= 20),
    plc_tag_server                 TEXT CHECK (length(plc_tag_server) <= 200),
    plc_tag_identificador          TEXT CHECK (length(plc_tag_identificador) <= 200),  -- tag the PLC raises when a box is ready
    plc_tag_read_item1             TEXT CHECK (length(plc_tag_read_item1) <= 200),  -- array tag of the 32 box data items
    plc_tag_write_item1            TEXT CHECK (length(plc_tag_write_item1) <= 200),  -- tag the station raises when it is ready
    CONSTRAINT pk_parametro_balanca PRIMARY KEY (id_parametro_balanca),
    CONSTRAINT uk_parametro_balanca_1 UNIQUE (codigo_empresa, estacao)
);

-- Scales of a workstation: port or network address, frame layout and line settings (override the station's).
CREATE TABLE orvex_pcp.parametro_balanca_item (
    id_parametro_balanca_item     INTEGER NOT NULL,
    id_parametro_balanca          INTEGER NOT NULL REFERENCES parametro_balanca (id_parametro_balanca),
    id_balanca                    INTEGER REFERENCES balanca (id_balanca),
    descricao                     TEXT CHECK (length(descricao) <= 60),
    padrao                        INTEGER,  -- 1 = the station's default scale
    comunicacao                   TEXT CHECK (length(comunicacao) <= 1),  -- S serial, I network
    porta                         TEXT CHECK (length(porta) <= 100),
    ip                            TEXT CHECK (length(ip) <= 100),
    ip_porta                      INTEGER CHECK (ip_porta BETWEEN 1 AND 65535),
    detectar_porta_serial         INTEGER,
    sleep                         INTEGER CHECK (sleep >= 0),
    caracter_estab                TEXT CHECK (length(caracter_estab) <= 10),
    caracter_zerada               TEXT CHECK (length(caracter_zerada) <= 10),
    mascara_string_peso           TEXT CHECK (length(mascara_string_peso) <= 40),
    utiliza_estabilizacao_balanca INTEGER,
    tamanho_buffer                INTEGER CHECK (tamanho_buffer >= 0),
    tamanho_string                INTEGER CHECK (tamanho_string >= 0),
    numero_decimais               INTEGER CHECK (numero_decimais >= 0),
    inicio_string                 INTEGER CHECK (inicio_string BETWEEN 0 AND 255),
    fim_string                    INTEGER CHECK (fim_string BETWEEN 0 AND 255),
    posicoes_peso                 INTEGER CHECK (posicoes_peso >= 0),
    posicoes_estab                INTEGER CHECK (posicoes_estab >= 0),
    quantidade_verificacao_peso   INTEGER CHECK (quantidade_verificacao_peso >= 0),
    variacao_verificacao_peso     REAL,
    bits_segundos                 INTEGER,
    bits_dados                    INTEGER,
    bits_parada                   REAL,
    paridade                      TEXT CHECK (length(paridade) <= 10),
    controle_fluxo                TEXT CHECK (length(controle_fluxo) <= 10),
    intervalo_peso                INTEGER,
    armazena_buffer               INTEGER,
    forma_envio_peso              INTEGER,
    posicao_inicio_seq_pesagem    INTEGER,
    tamanho_seq_pesagem           INTEGER,
    comando_leitura_balanca       INTEGER,
    protocolo_captura_peso        INTEGER,  -- capture protocol: 0 conventional, 1 PRT1, 2 other
    CONSTRAINT pk_parametro_balanca_item PRIMARY KEY (id_parametro_balanca_item)
);

-- ======================================================================
-- sequences: valor is the last value handed out; proximo_valor('schema.nome')
-- adds 1 to the row nome of schema.sequencia and returns the new value.
-- First value 1000: the demo seed uses ids below 1000.
-- ======================================================================

CREATE TABLE orvex_fis.sequencia (
    nome  TEXT NOT NULL,
    valor INTEGER NOT NULL CHECK (valor >= 0),
    CONSTRAINT pk_sequencia PRIMARY KEY (nome)
);
INSERT INTO orvex_fis.sequencia (nome, valor) VALUES ('sq_inconsistencia_contabilizacao', 999);

CREATE TABLE orvex_pcp.sequencia (
    nome  TEXT NOT NULL,
    valor INTEGER NOT NULL CHECK (valor >= 0),
    CONSTRAINT pk_sequencia PRIMARY KEY (nome)
);
INSERT INTO orvex_pcp.sequencia (nome, valor) VALUES ('sq_producao_automatica', 999);
INSERT INTO orvex_pcp.sequencia (nome, valor) VALUES ('sq_lote_entrada', 999);
INSERT INTO orvex_pcp.sequencia (nome, valor) VALUES ('sq_numero_caixa', 999);
INSERT INTO orvex_pcp.sequencia (nome, valor) VALUES ('sq_lote_separacao', 999);
INSERT INTO orvex_pcp.sequencia (nome, valor) VALUES ('sq_pre_etiqueta', 999);

-- ======================================================================
-- indexes for the station's lookups
-- ======================================================================

CREATE INDEX orvex.ix_clausula_in_dados_sessao ON clausula_in_dados (sessao, chave);
CREATE INDEX orvex.ix_orvex_session_dados_sessao ON orvex_session_dados (sessao);
CREATE INDEX orvex_pcp.ix_producao_automatica_data ON producao_automatica (data_criacao);
CREATE INDEX orvex_pcp.ix_producao_automatica_pre ON producao_automatica (id_pre_etiqueta);
CREATE INDEX orvex_pcp.ix_lote_entrada_item ON lote_entrada (id_item_tabela_pcp);
CREATE INDEX orvex_pcp.ix_lote_entrada_tabela ON lote_entrada (id_tabela_pcp, sequencial_produto);
CREATE INDEX orvex_pcp.ix_item_tabela_pcp_tabela ON item_tabela_pcp (id_tabela_pcp, sequencial_produto);
CREATE INDEX orvex_pcp.ix_pre_etiqueta_lote ON pre_etiqueta (id_lote_separacao);
CREATE INDEX orvex_pcp.ix_lote_separacao_data ON lote_separacao (data_lote, sequencial_produto);
CREATE INDEX orvex_pcp.ix_parametro_balanca_item_pai ON parametro_balanca_item (id_parametro_balanca);

-- ======================================================================
-- per-connection views: each connection sees and writes only its own rows.
-- Deletes and updates match rows by value: identical rows of one session
-- are interchangeable.
-- ======================================================================

CREATE VIEW orvex.clausula_in AS
    SELECT chave, numero, data, caracter
      FROM clausula_in_dados
     WHERE sessao = orvex_sessao();

CREATE TRIGGER orvex.clausula_in_insere INSTEAD OF INSERT ON clausula_in
BEGIN
    INSERT INTO clausula_in_dados (sessao, chave, numero, data, caracter)
    VALUES (orvex_sessao(), NEW.chave, NEW.numero, NEW.data, NEW.caracter);
END;

CREATE TRIGGER orvex.clausula_in_altera INSTEAD OF UPDATE ON clausula_in
BEGIN
    UPDATE clausula_in_dados
       SET chave = NEW.chave, numero = NEW.numero, data = NEW.data, caracter = NEW.caracter
     WHERE sessao = orvex_sessao()
       AND chave IS OLD.chave AND numero IS OLD.numero
       AND data IS OLD.data AND caracter IS OLD.caracter;
END;

CREATE TRIGGER orvex.clausula_in_apaga INSTEAD OF DELETE ON clausula_in
BEGIN
    DELETE FROM clausula_in_dados
     WHERE sessao = orvex_sessao()
       AND chave IS OLD.chave AND numero IS OLD.numero
       AND data IS OLD.data AND caracter IS OLD.caracter;
END;

CREATE VIEW orvex.orvex_session AS
    SELECT name, c_value, n_value
      FROM orvex_session_dados
     WHERE sessao = orvex_sessao();

CREATE TRIGGER orvex.orvex_session_insere INSTEAD OF INSERT ON orvex_session
BEGIN
    INSERT INTO orvex_session_dados (sessao, name, c_value, n_value)
    VALUES (orvex_sessao(), NEW.name, NEW.c_value, NEW.n_value);
END;

CREATE TRIGGER orvex.orvex_session_altera INSTEAD OF UPDATE ON orvex_session
BEGIN
    UPDATE orvex_session_dados
       SET name = NEW.name, c_value = NEW.c_value, n_value = NEW.n_value
     WHERE sessao = orvex_sessao()
       AND name IS OLD.name AND c_value IS OLD.c_value AND n_value IS OLD.n_value;
END;

CREATE TRIGGER orvex.orvex_session_apaga INSTEAD OF DELETE ON orvex_session
BEGIN
    DELETE FROM orvex_session_dados
     WHERE sessao = orvex_sessao()
       AND name IS OLD.name AND c_value IS OLD.c_value AND n_value IS OLD.n_value;
END;
