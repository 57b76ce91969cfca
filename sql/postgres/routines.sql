-- Functions of the host database, PostgreSQL 15, in schema public. Load after schema.sql.
--
-- Statements of the station call these by their unqualified names; on SQLite the same names
-- are C++ functions registered on every connection (module/SqliteFunctions.cpp for the
-- generic ones, module/SqliteRoutines.cpp for the host routines), with the same results.
-- orvex_sessao() is created by schema.sql, because the tables and views use it.
-- Numeric arguments are double precision so that integer columns, numbers and untyped
-- parameters all resolve to the one function.

-- ======================================================================
-- generic functions
-- ======================================================================

-- The server's local date and time, whole seconds.
CREATE OR REPLACE FUNCTION public.agora() RETURNS timestamp(0)
    LANGUAGE sql STABLE
    AS $$ SELECT localtimestamp(0) $$;

-- The server's clock as whole seconds since 1970-01-01 UTC: an instant, whatever the session's
-- time zone, for comparing with a station's clock.
CREATE OR REPLACE FUNCTION public.segundos_agora() RETURNS bigint
    LANGUAGE sql VOLATILE
    AS $$ SELECT CAST(floor(extract(epoch FROM clock_timestamp())) AS bigint) $$;

-- The database user of the session.
CREATE OR REPLACE FUNCTION public.usuario_sessao() RETURNS varchar
    LANGUAGE sql STABLE
    AS $$ SELECT session_user::varchar $$;

-- The date-time at 00:00:00 of its day.
CREATE OR REPLACE FUNCTION public.data_sem_hora(p_data timestamp) RETURNS timestamp(0)
    LANGUAGE sql IMMUTABLE
    AS $$ SELECT date_trunc('day', p_data)::timestamp(0) $$;

-- The date-time plus a number of days (fractions are hours, minutes, seconds).
CREATE OR REPLACE FUNCTION public.soma_dias(p_data timestamp, p_dias double precision) RETURNS timestamp(0)
    LANGUAGE sql IMMUTABLE
    AS $$ SELECT (p_data + p_dias * interval '1 day')::timestamp(0) $$;

-- The time of day as HH24:MI text.
CREATE OR REPLACE FUNCTION public.hora_minuto(p_data timestamp) RETURNS varchar
    LANGUAGE sql IMMUTABLE
    AS $$ SELECT to_char(p_data, 'HH24:MI')::varchar $$;

-- Next value of the sequence named 'schema.name' (any letter case, blanks around ignored).
-- The name must be a plain schema-qualified identifier of an existing sequence.
CREATE OR REPLACE FUNCTION public.proximo_valor(p_nome text) RETURNS bigint
    LANGUAGE plpgsql VOLATILE
    AS $$
DECLARE
    v_nome  text := lower(btrim(p_nome));
    v_seq   regclass;
BEGIN
    IF v_nome IS NULL OR v_nome !~ '^[a-z_][a-z0-9_]*\.[a-z_][a-z0-9_]*$' THEN
        RAISE EXCEPTION 'Sequência inválida: %', p_nome USING ERRCODE = '42602';
    END IF;
    v_seq := to_regclass(v_nome);
    IF v_seq IS NULL OR NOT EXISTS (SELECT 1 FROM pg_class WHERE oid = v_seq AND relkind = 'S') THEN
        RAISE EXCEPTION 'Sequência % não existe', v_nome USING ERRCODE = '42P01';
    END IF;
    RETURN nextval(v_seq);
END
$$;

-- ======================================================================
-- host routines
-- ======================================================================

-- Session formats: ISO date output, and day/month order for dates given as text (the
-- station's short date format is dd/mm/yyyy).
CREATE OR REPLACE FUNCTION public.set_nls_parameters() RETURNS void
    LANGUAGE sql VOLATILE
    AS $$ SELECT set_config('datestyle', 'ISO, DMY', false); $$;

-- Makes the company the session's current company (kept in the setting orvex.empresa).
CREATE OR REPLACE FUNCTION public.pkg_orvex_set_empresa(p_empresa double precision) RETURNS void
    LANGUAGE plpgsql VOLATILE
    AS $$
BEGIN
    IF p_empresa IS NULL OR p_empresa <> trunc(p_empresa) THEN
        RAISE EXCEPTION 'Empresa inválida: %', p_empresa USING ERRCODE = '22023';
    END IF;
    PERFORM set_config('orvex.empresa', (p_empresa::bigint)::text, false);
END
$$;

-- The session's current company; 1 until one is set.
CREATE OR REPLACE FUNCTION public.pkg_orvex_get_empresa() RETURNS integer
    LANGUAGE sql STABLE
    AS $$ SELECT COALESCE(NULLIF(current_setting('orvex.empresa', true), '')::integer, 1) $$;

-- User message for a raw error text: the first line without the leading error codes
-- ("ERROR:", "ORA-20001:", "ERRO_12:", ...), or a generic message when nothing is left.
CREATE OR REPLACE FUNCTION public.pkg_erro_mensagem_erro(p_texto text) RETURNS text
    LANGUAGE plpgsql IMMUTABLE
    AS $$
DECLARE
    v_texto text := COALESCE(p_texto, '');
    v_antes text;
BEGIN
    LOOP
        v_antes := v_texto;
        v_texto := regexp_replace(v_texto,
                                  '^\s*([A-Za-z]+[-_ ]?[0-9]+|ERRO|ERROR|FATAL)\s*:\s*', '', 'i');
        EXIT WHEN v_texto = v_antes;
    END LOOP;
    v_texto := btrim(split_part(replace(v_texto, E'\r', E'\n'), E'\n', 1), E' \t');
    IF v_texto = '' THEN
        RETURN 'Ocorreu um erro inesperado. Consulte as informações técnicas.';
    END IF;
    RETURN v_texto;
END
$$;

-- Records the inconsistencies that accounting runs of this connection left pending.
CREATE OR REPLACE FUNCTION public.pkg_inconsistencia_contabil_grava_inconsistencia() RETURNS void
    LANGUAGE sql VOLATILE
    AS $$
    INSERT INTO orvex_fis.inconsistencia_contabilizacao
           (id_inconsistencia_contabilizacao, sessao, codigo_empresa, data, chave, especie, documento, descricao_erro)
    SELECT nextval('orvex_fis.sq_inconsistencia_contabilizacao'), p.sessao, p.codigo_empresa, p.data, p.chave,
           p.especie, p.documento, p.descricao_erro
      FROM orvex_fis.inconsistencia_pendente p
     WHERE p.sessao IS NOT DISTINCT FROM orvex_sessao()
     ORDER BY p.id_inconsistencia_pendente;
$$;

-- Forgets the inconsistencies pending for this connection.
CREATE OR REPLACE FUNCTION public.pkg_inconsistencia_contabil_zera_inconsistencia() RETURNS void
    LANGUAGE sql VOLATILE
    AS $$
    DELETE FROM orvex_fis.inconsistencia_pendente WHERE sessao IS NOT DISTINCT FROM orvex_sessao();
$$;

-- Records that a label layout was used now.
CREATE OR REPLACE FUNCTION public.pkg_layout_exp_setar_data_utilizacao(p_id_layout_exp double precision) RETURNS void
    LANGUAGE sql VOLATILE
    AS $$
    UPDATE orvex_ven.layout_exp SET data_utilizacao = agora() WHERE id_layout_exp = p_id_layout_exp;
$$;

-- Stores the serial port found for a scale item (blanks around the name removed).
CREATE OR REPLACE FUNCTION public.pkg_parametro_balanca_item_setar_porta_serial_balanca(
        p_id_parametro_balanca_item double precision, p_porta text) RETURNS void
    LANGUAGE sql VOLATILE
    AS $$
    UPDATE orvex_pcp.parametro_balanca_item
       SET porta = btrim(p_porta)
     WHERE id_parametro_balanca_item = p_id_parametro_balanca_item;
$$;

-- 1 when the production order may be produced in the current shift: it has no shift, or the
-- time of day lies in its shift (a shift ending before it starts runs past midnight);
-- 0 outside its shift; null for an unknown order. The line and the mode do not change it.
CREATE OR REPLACE FUNCTION public.pkg_linha_producao_visualiza_op_turno(
        p_id_tabela_pcp double precision, p_id_linha_producao double precision, p_modo text) RETURNS integer
    LANGUAGE sql STABLE
    AS $$
    SELECT CASE
             WHEN t.id_turno IS NULL OR tu.id_turno IS NULL THEN 1
             WHEN hora_minuto(tu.hora_inicio) <= hora_minuto(tu.hora_fim) THEN
                  CASE WHEN hora_minuto(agora()) >= hora_minuto(tu.hora_inicio)
                        AND hora_minuto(agora()) < hora_minuto(tu.hora_fim) THEN 1 ELSE 0 END
             ELSE CASE WHEN hora_minuto(agora()) >= hora_minuto(tu.hora_inicio)
                         OR hora_minuto(agora()) < hora_minuto(tu.hora_fim) THEN 1 ELSE 0 END
           END
      FROM orvex_pcp.tabela_pcp t
      LEFT JOIN orvex_pcp.turno tu ON tu.id_turno = t.id_turno
     WHERE t.id_tabela_pcp = p_id_tabela_pcp;
$$;

-- Production state of an order from its working-hours history: 'Concluída' (order closed),
-- 'Não Iniciada' (no history), 'Iniciada' (latest row open, state A or S), 'Parada'
-- (latest row P), 'Finalizada' (latest row closed); null for an unknown order.
CREATE OR REPLACE FUNCTION public.pkg_historico_horas_tabela_pcp_situacao_tabela_pcp(
        p_id_tabela_pcp double precision) RETURNS varchar
    LANGUAGE sql STABLE
    AS $$
    SELECT CASE
             WHEN t.situacao <> 'A' THEN 'Concluída'
             WHEN h.id_historico_horas_tabela_pcp IS NULL THEN 'Não Iniciada'
             WHEN h.situacao = 'P' THEN 'Parada'
             WHEN h.data_fim IS NULL AND h.situacao IN ('A', 'S') THEN 'Iniciada'
             ELSE 'Finalizada'
           END::varchar
      FROM orvex_pcp.tabela_pcp t
      LEFT JOIN orvex_pcp.historico_horas_tabela_pcp h
        ON h.id_historico_horas_tabela_pcp =
           (SELECT max(h2.id_historico_horas_tabela_pcp)
              FROM orvex_pcp.historico_horas_tabela_pcp h2
             WHERE h2.id_tabela_pcp = t.id_tabela_pcp)
     WHERE t.id_tabela_pcp = p_id_tabela_pcp;
$$;

-- State of the order's latest history row: A started today, S carried on from an earlier
-- day, P paused, F finished; null without history.
CREATE OR REPLACE FUNCTION public.pkg_historico_horas_tabela_pcp_situacao_historico(
        p_id_tabela_pcp double precision) RETURNS varchar
    LANGUAGE sql STABLE
    AS $$
    SELECT h.situacao::varchar
      FROM orvex_pcp.historico_horas_tabela_pcp h
     WHERE h.id_tabela_pcp = p_id_tabela_pcp
     ORDER BY h.id_historico_horas_tabela_pcp DESC
     LIMIT 1;
$$;

-- Label of a separation lot. The destination's mask may hold AAAA (year), AA (year, two
-- digits), MM, DD, PRODUTO (product code) and LOTE (lot number, three digits at least,
-- empty when there is none); without a mask: DDMMAA-PRODUTO-LOTE.
CREATE OR REPLACE FUNCTION public.pkg_lote_separacao_etiqueta_lote(
        p_data timestamp, p_produto text, p_lote double precision, p_formatacao text) RETURNS varchar
    LANGUAGE plpgsql IMMUTABLE
    AS $$
DECLARE
    v      text := COALESCE(NULLIF(btrim(p_formatacao), ''), 'DDMMAA-PRODUTO-LOTE');
    v_lote text := COALESCE(trunc(p_lote)::bigint::text, '');
BEGIN
    IF p_lote IS NOT NULL AND length(v_lote) < 3 THEN
        v_lote := lpad(v_lote, 3, '0');  -- lpad alone would cut longer numbers
    END IF;
    v := replace(v, 'AAAA', COALESCE(to_char(p_data, 'YYYY'), ''));
    v := replace(v, 'AA', COALESCE(to_char(p_data, 'YY'), ''));
    v := replace(v, 'MM', COALESCE(to_char(p_data, 'MM'), ''));
    v := replace(v, 'DD', COALESCE(to_char(p_data, 'DD'), ''));
    v := replace(v, 'PRODUTO', COALESCE(p_produto, ''));
    v := replace(v, 'LOTE', v_lote);
    RETURN v;
END
$$;

-- Gross weight of a box of the product: net weight + packages × tare (the packaging's own
-- weight when the tare is 0 or null) + pieces × the wrap of each piece, for products
-- wrapped piece by piece. With net weight 0 and one package it is the box's tare. Kg.
CREATE OR REPLACE FUNCTION public.peso_bruto_produto(
        p_sequencial_produto double precision, p_peso_liquido double precision, p_pecas double precision,
        p_volumes double precision, p_tara double precision) RETURNS double precision
    LANGUAGE sql STABLE
    AS $$
    SELECT COALESCE(p_peso_liquido, 0)
         + COALESCE(p_volumes, 0) * CASE WHEN COALESCE(p_tara, 0) > 0 THEN p_tara
                                         ELSE COALESCE(e.peso, 0) END
         + COALESCE(p_pecas, 0) * CASE WHEN pr.embalagem_individual = 1
                                       THEN COALESCE(e.peso_embalagem_plastica, 0) ELSE 0 END
      FROM (SELECT 1) um
      LEFT JOIN orvex_ven.produto pr ON pr.sequencial_produto = p_sequencial_produto
      LEFT JOIN orvex_ven.embalagem e ON e.id_embalagem = pr.id_embalagem;
$$;

-- ======================================================================
-- label formats (the same text on SQLite: module/SqliteFormatFunctions.cpp)
-- ======================================================================

-- A number as label text. Mask: "9" digit, "0" digit shown as zero when not significant (and
-- every digit after it), "D" decimal comma, "." decimal point, "G" thousands point, "," comma,
-- "FM" in front trims blanks and the trailing zeros of "9" decimals; one position in front for the
-- sign; too many digits give "#" over the whole width. Empty mask: the number with a decimal comma.
-- The value is taken with 15 significant digits and rounded half away from zero.
CREATE OR REPLACE FUNCTION public.formatar_numero(p_valor double precision, p_mascara text) RETURNS varchar
    LANGUAGE plpgsql IMMUTABLE
    AS $$
DECLARE
    v_mascara   text := COALESCE(p_mascara, '');
    v_fm        boolean := false;
    v_inteiros  text := '';
    v_decimais  text := '';
    v_separador text;
    v_c         text;
    v_abs       numeric;
    v_arred     numeric;
    v_digitos   text;
    v_fracao    text := '';
    v_casas     integer;
    v_posicoes  integer := 0;
    v_zero_em   integer := -1;
    v_inicio    integer;
    v_largura   integer;
    v_corpo     text := '';
    v_posicao   integer := 0;
    v_imprime   boolean := false;
    v_indice    integer;
    v_fim       integer;
    v_brancos   integer;
    v_texto     text;
BEGIN
    IF p_valor IS NULL THEN
        RETURN NULL;
    END IF;
    v_abs := abs(p_valor::numeric);
    IF v_mascara = '' THEN
        v_texto := replace(trim_scale(v_abs)::text, '.', ',');
        RETURN CASE WHEN p_valor < 0 AND v_abs <> 0 THEN '-' ELSE '' END || v_texto;
    END IF;
    IF upper(left(v_mascara, 2)) = 'FM' THEN
        v_fm := true;
        v_mascara := substr(v_mascara, 3);
    END IF;
    FOR i IN 1 .. length(v_mascara) LOOP
        v_c := upper(substr(v_mascara, i, 1));
        IF v_c IN ('9', '0') THEN
            IF v_separador IS NULL THEN
                v_inteiros := v_inteiros || v_c;
            ELSE
                v_decimais := v_decimais || v_c;
            END IF;
        ELSIF v_c IN ('D', '.') AND v_separador IS NULL THEN
            v_separador := CASE v_c WHEN 'D' THEN ',' ELSE '.' END;
        ELSIF v_c IN ('G', ',') AND v_separador IS NULL THEN
            v_inteiros := v_inteiros || v_c;
        ELSE
            RAISE EXCEPTION 'Formato numérico inválido: %', p_mascara USING ERRCODE = '22023';
        END IF;
    END LOOP;

    v_casas := length(v_decimais);
    v_arred := round(v_abs, v_casas);
    v_digitos := trunc(v_arred)::text;
    IF v_digitos = '0' THEN
        v_digitos := '';
    END IF;
    IF v_casas > 0 THEN
        v_fracao := substr(v_arred::text, strpos(v_arred::text, '.') + 1);
    END IF;
    FOR i IN 1 .. length(v_inteiros) LOOP
        v_c := substr(v_inteiros, i, 1);
        IF v_c IN ('9', '0') THEN
            IF v_c = '0' AND v_zero_em < 0 THEN
                v_zero_em := v_posicoes;
            END IF;
            v_posicoes := v_posicoes + 1;
        END IF;
    END LOOP;
    v_largura := length(v_mascara) + 1;
    IF length(v_digitos) > v_posicoes THEN
        RETURN repeat('#', CASE WHEN v_fm THEN v_largura - 1 ELSE v_largura END);
    END IF;

    -- Digit positions from v_inicio on print; the ones before are blank.
    v_inicio := v_posicoes - length(v_digitos);
    IF v_zero_em >= 0 AND v_zero_em < v_inicio THEN
        v_inicio := v_zero_em;
    END IF;
    IF v_inicio = v_posicoes AND v_casas = 0 AND v_posicoes > 0 THEN
        v_inicio := v_posicoes - 1;
    END IF;
    FOR i IN 1 .. length(v_inteiros) LOOP
        v_c := substr(v_inteiros, i, 1);
        IF v_c IN ('9', '0') THEN
            v_imprime := v_posicao >= v_inicio;
            IF NOT v_imprime THEN
                v_corpo := v_corpo || ' ';
            ELSE
                v_indice := v_posicao - (v_posicoes - length(v_digitos));
                v_corpo := v_corpo || CASE WHEN v_indice >= 0 THEN substr(v_digitos, v_indice + 1, 1) ELSE '0' END;
            END IF;
            v_posicao := v_posicao + 1;
        ELSE
            v_corpo := v_corpo || CASE WHEN NOT v_imprime THEN ' ' WHEN v_c = 'G' THEN '.' ELSE ',' END;
        END IF;
    END LOOP;
    IF v_fm THEN
        v_fim := v_casas;
        WHILE v_fim > 0 AND substr(v_decimais, v_fim, 1) = '9' AND substr(v_fracao, v_fim, 1) = '0' LOOP
            v_fim := v_fim - 1;
        END LOOP;
        v_fracao := left(v_fracao, v_fim);
    END IF;
    IF v_separador IS NOT NULL AND (NOT v_fm OR v_fracao <> '') THEN
        v_corpo := v_corpo || v_separador || v_fracao;
    END IF;

    v_brancos := length(v_corpo) - length(ltrim(v_corpo, ' '));
    v_texto := left(v_corpo, v_brancos)
               || CASE WHEN p_valor < 0 AND v_arred <> 0 THEN '-' ELSE ' ' END
               || substr(v_corpo, v_brancos + 1);
    IF v_fm THEN
        v_texto := btrim(v_texto, ' ');
    END IF;
    RETURN v_texto;
END
$$;

-- A date-time as label text. Mask: YYYY YYY YY Y RRRR RR Q MM MON MONTH WW W IW DDD DD D DY DAY
-- HH24 HH12 HH MI SS SSSSS AM PM; FM switches fill mode (no leading zeros, names not padded) on and
-- off. Portuguese names, Sunday the first day (D = 1), in the letter case the mask writes them
-- (MONTH, Month, month); MONTH padded to 9 characters and DAY to 13. Text in double quotes, blanks
-- and ASCII punctuation copied; anything else raises "Formato de data inválido". Empty mask:
-- DD/MM/YYYY.
CREATE OR REPLACE FUNCTION public.formatar_data(p_valor timestamp, p_mascara text) RETURNS varchar
    LANGUAGE plpgsql IMMUTABLE
    AS $$
DECLARE
    v_mascara text := COALESCE(NULLIF(p_mascara, ''), 'DD/MM/YYYY');
    v_meses   text[] := ARRAY['janeiro', 'fevereiro', 'março', 'abril', 'maio', 'junho', 'julho', 'agosto',
                              'setembro', 'outubro', 'novembro', 'dezembro'];
    v_dias    text[] := ARRAY['domingo', 'segunda-feira', 'terça-feira', 'quarta-feira', 'quinta-feira',
                              'sexta-feira', 'sábado'];
    v_saida   text := '';
    v_i       integer := 1;
    v_n       integer;
    v_fim     integer;
    v_fm      boolean := false;
    v_c       text;
    v_el      text;    -- the element found at v_i, upper case
    v_valor   integer; -- its number
    v_largura integer; -- its width, zero-padded unless in fill mode
    v_nome    text;    -- or its name, lower case
    v_modelo  text;
    v_hora    integer;
    v_ano     integer;
    v_mes     integer;
    v_dia     integer;
BEGIN
    IF p_valor IS NULL THEN
        RETURN NULL;
    END IF;
    v_n := length(v_mascara);
    v_hora := extract(hour FROM p_valor)::integer;
    v_ano := extract(year FROM p_valor)::integer;
    v_mes := extract(month FROM p_valor)::integer;
    v_dia := extract(day FROM p_valor)::integer;
    WHILE v_i <= v_n LOOP
        v_c := substr(v_mascara, v_i, 1);
        v_el := NULL;
        v_valor := NULL;
        v_nome := NULL;
        v_largura := 0;
        IF v_c = '"' THEN
            v_fim := strpos(substr(v_mascara, v_i + 1), '"');
            IF v_fim = 0 THEN
                RAISE EXCEPTION 'Formato de data inválido: %', p_mascara USING ERRCODE = '22007';
            END IF;
            v_saida := v_saida || substr(v_mascara, v_i + 1, v_fim - 1);
            v_i := v_i + v_fim + 1;
            CONTINUE;
        END IF;
        -- Longest first where one element begins another.
        v_el := CASE
            WHEN upper(substr(v_mascara, v_i, 5)) IN ('MONTH', 'SSSSS') THEN upper(substr(v_mascara, v_i, 5))
            WHEN upper(substr(v_mascara, v_i, 4)) IN ('YYYY', 'RRRR', 'HH24', 'HH12') THEN upper(substr(v_mascara, v_i, 4))
            WHEN upper(substr(v_mascara, v_i, 3)) IN ('YYY', 'MON', 'DDD', 'DAY') THEN upper(substr(v_mascara, v_i, 3))
            WHEN upper(substr(v_mascara, v_i, 2)) IN ('FM', 'YY', 'RR', 'MM', 'MI', 'WW', 'IW', 'DD', 'DY', 'HH', 'SS', 'AM', 'PM')
                THEN upper(substr(v_mascara, v_i, 2))
            WHEN upper(v_c) IN ('Y', 'Q', 'W', 'D') THEN upper(v_c)
        END;
        IF v_el IS NULL THEN
            IF ascii(v_c) > 127 OR v_c ~ '[A-Za-z0-9]' THEN
                RAISE EXCEPTION 'Formato de data inválido: %', p_mascara USING ERRCODE = '22007';
            END IF;
            v_saida := v_saida || v_c;
            v_i := v_i + 1;
            CONTINUE;
        END IF;
        v_modelo := substr(v_mascara, v_i, 2);
        CASE v_el
            WHEN 'FM' THEN v_fm := NOT v_fm;
            WHEN 'YYYY', 'RRRR' THEN v_valor := v_ano; v_largura := 4;
            WHEN 'YYY' THEN v_valor := v_ano % 1000; v_largura := 3;
            WHEN 'YY', 'RR' THEN v_valor := v_ano % 100; v_largura := 2;
            WHEN 'Y' THEN v_valor := v_ano % 10; v_largura := 1;
            WHEN 'Q' THEN v_valor := (v_mes - 1) / 3 + 1; v_largura := 1;
            WHEN 'MONTH' THEN v_nome := v_meses[v_mes]; v_largura := 9;
            WHEN 'MON' THEN v_nome := left(v_meses[v_mes], 3);
            WHEN 'MM' THEN v_valor := v_mes; v_largura := 2;
            WHEN 'MI' THEN v_valor := extract(minute FROM p_valor)::integer; v_largura := 2;
            WHEN 'WW' THEN v_valor := (extract(doy FROM p_valor)::integer - 1) / 7 + 1; v_largura := 2;
            WHEN 'W' THEN v_valor := (v_dia - 1) / 7 + 1; v_largura := 1;
            WHEN 'IW' THEN v_valor := extract(week FROM p_valor)::integer; v_largura := 2;
            WHEN 'DDD' THEN v_valor := extract(doy FROM p_valor)::integer; v_largura := 3;
            WHEN 'DD' THEN v_valor := v_dia; v_largura := 2;
            WHEN 'DAY' THEN v_nome := v_dias[extract(dow FROM p_valor)::integer + 1]; v_largura := 13;
            WHEN 'DY' THEN v_nome := left(v_dias[extract(dow FROM p_valor)::integer + 1], 3);
            WHEN 'D' THEN v_valor := extract(dow FROM p_valor)::integer + 1; v_largura := 1;
            WHEN 'HH24' THEN v_valor := v_hora; v_largura := 2;
            WHEN 'HH12', 'HH' THEN v_valor := CASE WHEN v_hora % 12 = 0 THEN 12 ELSE v_hora % 12 END; v_largura := 2;
            WHEN 'SSSSS' THEN v_valor := floor(extract(epoch FROM p_valor::time))::integer; v_largura := 5;
            WHEN 'SS' THEN v_valor := floor(extract(second FROM p_valor))::integer; v_largura := 2;
            WHEN 'AM', 'PM' THEN
                v_saida := v_saida || CASE WHEN v_c ~ '[a-z]'
                                           THEN CASE WHEN v_hora < 12 THEN 'am' ELSE 'pm' END
                                           ELSE CASE WHEN v_hora < 12 THEN 'AM' ELSE 'PM' END END;
        END CASE;
        IF v_valor IS NOT NULL THEN
            v_saida := v_saida || CASE WHEN v_fm THEN v_valor::text ELSE lpad(v_valor::text, v_largura, '0') END;
        ELSIF v_nome IS NOT NULL THEN
            -- Spelled out: upper() of a non-ASCII letter depends on the cluster's locale.
            IF substr(v_modelo, 1, 1) ~ '[a-z]' THEN
                NULL;
            ELSIF substr(v_modelo, 2, 1) ~ '[a-z]' OR length(v_modelo) < 2 THEN
                v_nome := upper(left(v_nome, 1)) || substr(v_nome, 2);
            ELSE
                v_nome := translate(upper(v_nome), 'çáéíóúâêôãõ', 'ÇÁÉÍÓÚÂÊÔÃÕ');
            END IF;
            IF NOT v_fm AND v_largura > 0 THEN
                v_nome := rpad(v_nome, v_largura);
            END IF;
            v_saida := v_saida || v_nome;
        END IF;
        v_i := v_i + length(v_el);
    END LOOP;
    RETURN v_saida;
END
$$;
