#pragma once

#include <QSqlDatabase>

// A transaction on the calling thread's connection (Database::forThread). The outermost one is a
// real transaction, taken for writing at once on SQLite (BEGIN IMMEDIATE), so two stations never
// both read and then both fail to write; one opened inside it is a savepoint, so that an inner
// piece of work can be undone without undoing the box around it. Rolled back unless committed.
// Throws DatabaseError when the database refuses to begin or commit.
class DbTransaction {
public:
    DbTransaction();
    ~DbTransaction();
    DbTransaction(const DbTransaction &) = delete;
    DbTransaction &operator=(const DbTransaction &) = delete;

    void commit();
    void rollback();
    // Whether this one is the outermost of its thread: the one whose commit is durable.
    bool outermost() const { return m_level == 1; }
    // Whether the calling thread is inside a transaction.
    static bool active();

private:
    void end(bool keep);
    QSqlDatabase m_db;
    int m_level = 0;
    bool m_open = false;
};
