-- Catalogue of the host tables on PostgreSQL, in the same shape as
-- schema_parity_sqlite.sql: one row per column, ordered by table and position.
-- Column kinds are the SQLite storage classes the types map to.
SELECT c.table_schema || '.' || c.table_name AS tabela,
       c.ordinal_position AS posicao,
       c.column_name AS coluna,
       CASE
           WHEN c.data_type IN ('integer', 'bigint', 'smallint') THEN 'INTEGER'
           WHEN c.data_type IN ('double precision', 'real', 'numeric') THEN 'REAL'
           WHEN c.data_type = 'bytea' THEN 'BLOB'
           ELSE 'TEXT'
       END AS tipo,
       CASE WHEN c.is_nullable = 'NO' THEN 1 ELSE 0 END AS obrigatoria,
       COALESCE((SELECT k.ordinal_position
                   FROM information_schema.table_constraints tc
                   JOIN information_schema.key_column_usage k
                     ON k.constraint_schema = tc.constraint_schema AND k.constraint_name = tc.constraint_name
                  WHERE tc.constraint_type = 'PRIMARY KEY'
                    AND tc.table_schema = c.table_schema AND tc.table_name = c.table_name
                    AND k.column_name = c.column_name), 0) AS chave
  FROM information_schema.columns c
  JOIN information_schema.tables t
    ON t.table_schema = c.table_schema AND t.table_name = c.table_name AND t.table_type = 'BASE TABLE'
 WHERE c.table_schema IN ('orvex', 'orvex_pcp', 'orvex_ven', 'orvex_fis', 'orvex_mat', 'orvex_pec')
 ORDER BY 1, 2;
