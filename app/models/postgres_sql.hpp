#pragma once
// The one dialect layer between the stores. Every statement of app/models is written once, in
// SQLite's dialect, and PostgreSQL runs the translation below. A statement runs the same on both
// when it keeps to these rules:
//
//  - parameters are ? or ?N (bound values only; never text pasted into SQL);
//  - LIKE and NOT LIKE take one literal or one parameter as the pattern (|| of such is fine):
//    they become ILIKE ... ESCAPE '' (ASCII letters in either case, no escape character);
//  - ORDER BY items get NULLS FIRST (ascending) or NULLS LAST (DESC): SQLite's order of NULL;
//    all but a bare id, the key, which is never NULL (so its index gives the order);
//  - CREATE INDEX keys get the same NULLS clauses, so that an index holds NULL where SQLite's
//    does and gives the order an ORDER BY of its columns asks for;
//  - the table user is quoted (a keyword in PostgreSQL); other names must not be keywords;
//  - a list of ids travels as JSON array text: IN (SELECT CAST(value AS INTEGER) FROM
//    json_each(?)) becomes json_array_elements_text;
//  - CREATE TABLE and ALTER TABLE ... ADD COLUMN use the types of records.hpp: INTEGER becomes
//    BIGINT, FLOAT/REAL DOUBLE PRECISION, BOOLEAN INTEGER (0 and 1, as SQLite keeps them),
//    VARCHAR(n)/TEXT/DATE/DATETIME TEXT COLLATE "C" (no length limit; byte order, as SQLite's
//    BINARY); INTEGER [NOT NULL] PRIMARY KEY [AUTOINCREMENT] becomes an identity column that
//    never hands an id out twice; FOREIGN KEY clauses are dropped (SQLite runs with foreign keys
//    off, so neither store enforces them).
//
// Not translated, so not to be used: INSERT OR REPLACE/IGNORE (write INSERT ... ON CONFLICT
// (key) DO UPDATE SET c = excluded.c / DO NOTHING), IS / IS NOT with a value (IS NULL, IS NOT
// NULL, IS DISTINCT FROM are fine), TRUE/FALSE literals (1/0), date and time functions (dates
// are text computed in C++), typeof, printf, GLOB, group_concat, total, rowid, PRAGMA and
// sqlite_master (Database::has_table, has_column, user_version), DEFAULT CURRENT_TIMESTAMP
// (stamps come from Database::now_stamp), double-quoted string literals, LIMIT -1.
// SUM of whole numbers comes back whole and AVG as a real on both.
#include <string>
#include <string_view>

namespace hangrix::models {

std::string translate_to_postgres(std::string_view sql);

}  // namespace hangrix::models
