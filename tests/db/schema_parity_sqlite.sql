-- Catalogue of the host tables on SQLite, in the same shape as
-- schema_parity_postgres.sql. The sequencia tables stand for PostgreSQL sequences and are
-- left out.
SELECT m.schema_name || '.' || m.name AS tabela,
       p.cid + 1 AS posicao,
       p.name AS coluna,
       upper(p.type) AS tipo,
       p."notnull" AS obrigatoria,
       p.pk AS chave
  FROM (SELECT 'orvex' AS schema_name, name FROM orvex.sqlite_schema WHERE type = 'table'
        UNION ALL SELECT 'orvex_pcp', name FROM orvex_pcp.sqlite_schema WHERE type = 'table'
        UNION ALL SELECT 'orvex_ven', name FROM orvex_ven.sqlite_schema WHERE type = 'table'
        UNION ALL SELECT 'orvex_fis', name FROM orvex_fis.sqlite_schema WHERE type = 'table'
        UNION ALL SELECT 'orvex_mat', name FROM orvex_mat.sqlite_schema WHERE type = 'table'
        UNION ALL SELECT 'orvex_pec', name FROM orvex_pec.sqlite_schema WHERE type = 'table') m
  JOIN pragma_table_info(m.name, m.schema_name) p
 WHERE m.name <> 'sequencia'
 ORDER BY 1, 2;
