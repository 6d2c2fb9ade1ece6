/*
 * Runs table creation and the startup upgrades against SQLite files in a temporary directory and
 * reads the outcome back through SQLite's own catalogue and plain SQL. Two query helpers turn
 * column lists and single values into strings, so that expectations compare as text. New databases
 * come from create_all, while an older layout is built by hand and then taken through create_all,
 * run_startup_upgrades and ensure_indexes in that order. The upgrades are then repeated on the
 * same connection, where SQLite's running change counter shows whether a repeat wrote a row.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/models/database.hpp"
#include "app/models/schema.hpp"
#include "tests/support/temp_dir.hpp"

using namespace hangrix::models;
using hangrix::testsupport::TempDir;

namespace {

std::vector<std::string> column_names(Database& db, const std::string& table) {
    std::vector<std::string> names;
    for (const auto& row :
         db.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {Value{table}}))
        names.push_back(std::get<std::string>(row[0]));
    return names;
}

// Looks at the first column of the first row only. No row and a NULL value both give "<null>", so
// an expectation cannot tell them apart. Integers become decimal text; a value that is neither
// integer nor text makes std::get throw.
std::string column_text(Database& db, const std::string& sql) {
    auto rows = db.query(sql);
    if (rows.empty() || std::holds_alternative<std::monostate>(rows[0][0]))
        return "<null>";
    if (auto i = std::get_if<std::int64_t>(&rows[0][0]))
        return std::to_string(*i);
    return std::get<std::string>(rows[0][0]);
}

// The shape of a database written by an earlier version: no time_source columns, no
// task_relationship table, is_part sometimes null.
void make_old_database(const std::filesystem::path& file) {
    // This connection is local to the function, so it is gone before the test opens the same file
    // again.
    Database db(file, std::nullopt);
    db.exec(
        "CREATE TABLE user (id INTEGER NOT NULL, username VARCHAR(80) NOT NULL, email VARCHAR(120) "
        "NOT NULL, "
        "password_hash VARCHAR(256) NOT NULL, role VARCHAR(20), created_at DATETIME, PRIMARY KEY "
        "(id))");
    db.exec(
        "CREATE TABLE aircraft (id INTEGER NOT NULL, tail_number VARCHAR(20) NOT NULL, PRIMARY KEY "
        "(id))");
    db.exec(
        "CREATE TABLE inspection (id INTEGER NOT NULL, aircraft_id INTEGER NOT NULL, "
        "inspection_type VARCHAR(100) NOT NULL, PRIMARY KEY (id))");
    db.exec(
        "CREATE TABLE imported_task (id INTEGER NOT NULL, aircraft_id INTEGER NOT NULL, task_no "
        "VARCHAR(50) NOT NULL, "
        "description TEXT NOT NULL, interval_hrs FLOAT, interval_mos INTEGER, interval_yrs FLOAT, "
        "interval_ldg INTEGER, is_part BOOLEAN, part_number VARCHAR(100), part_serial "
        "VARCHAR(100), PRIMARY KEY (id))");
    db.exec("INSERT INTO inspection VALUES (1, 1, 'Annual')");
    // Values follow the column order above: the ninth is is_part, the tenth part_number. Row 5,
    // for instance, has interval_mos 12, is_part 0 and part number '55-1'.
    const char* rows[] = {
        "(1, 1, 'A', 'null flag, no part number', NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
        "(2, 1, 'B', 'part', NULL, NULL, NULL, NULL, NULL, '123-456', NULL)",
        "(3, 1, 'C', 'N/A only', NULL, 0, NULL, NULL, 0, 'N/A', NULL)",
        "(4, 1, 'D', 'N/A and NSN', NULL, 0, NULL, NULL, 0, 'N/A', 'NSN')",
        "(5, 1, 'E', 'interval with part number', NULL, 12, NULL, NULL, 0, '55-1', NULL)",
        "(6, 1, 'F', 'lower-case n/a counts as real', NULL, NULL, NULL, NULL, 0, 'n/a', NULL)",
    };
    for (const char* r : rows)
        db.exec(std::string("INSERT INTO imported_task VALUES ") + r);
}

}  // namespace

TEST(Schema, TablesHaveTheirColumnsInOrder) {
    TempDir dir;
    Database db(dir / "a.db", std::nullopt);
    create_all(db);
    EXPECT_EQ(column_names(db, "user"),
              (std::vector<std::string>{"id", "username", "email", "password_hash", "role",
                                        "created_at"}));
    EXPECT_EQ(column_names(db, "task_relationship"),
              (std::vector<std::string>{"id", "parent_id", "child_id", "sort_order"}));
    auto task_cols = column_names(db, "imported_task");
    // Must stop the test on a mismatch, because index 26 is read below. With 28 columns,
    // time_source sits at 27 and linked_inspection_id just before it.
    ASSERT_EQ(task_cols.size(), 28u);
    EXPECT_EQ(task_cols.back(), "time_source");
    EXPECT_EQ(task_cols[26], "linked_inspection_id");
    EXPECT_EQ(column_names(db, "aircraft").size(), 27u);
    EXPECT_EQ(column_names(db, "inspection").back(), "created_at");
    // No DEFAULT clauses in fresh tables: the service supplies defaults.
    auto defaults =
        db.query("SELECT COUNT(*) FROM pragma_table_info('aircraft') WHERE dflt_value IS NOT NULL");
    EXPECT_EQ(std::get<std::int64_t>(defaults[0][0]), 0);
}

TEST(Schema, InsertSuppliesDefaultsAndNeverReusesAnId) {
    TempDir dir;
    Database db(dir / "a.db", std::nullopt);
    create_all(db);
    // The database was opened without an access mode, so the write transaction is begun by hand
    // and ends with the commit at the bottom.
    db.begin(Access::Write);
    Aircraft a;
    // SQLite does not enforce the length in VARCHAR(n), so nothing in the database itself would
    // cut or refuse this value.
    a.tail_number = std::string(25, 'X');  // longer than declared: stored whole
    db.insert(a);
    User u;
    u.username = "ann";
    u.email = "ann@example.com";
    u.password_hash = "h";
    db.insert(u);
    auto stored = db.get<Aircraft>(*a.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->total_time, 0.0);
    EXPECT_EQ(stored->total_landings, 0);
    EXPECT_EQ(stored->engine_count, 1);
    EXPECT_EQ(stored->has_apu, false);
    EXPECT_EQ(stored->tail_number->size(), 25u);
    EXPECT_EQ(db.get<User>(*u.id)->role, "technician");
    EXPECT_EQ(stored->created_at->size(), 26u);  // "YYYY-MM-DD HH:MM:SS.ffffff"

    // A plain SQLite integer key hands out the highest existing id plus one, so deleting the
    // newest row is the case where an id would come back. With ann as the only user under id 1,
    // the copy has to get 2 or more.
    db.remove<User>(*u.id);
    User v = u;
    v.id.reset();
    db.insert(v);
    EXPECT_GT(*v.id, *u.id);
    db.commit();
}

TEST(Upgrades, OldDatabaseIsBroughtUpToDateOnce) {
    TempDir dir;
    make_old_database(dir / "old.db");
    Database db(dir / "old.db", std::nullopt);
    // The old tables already exist here; create_all has to leave them and their rows in place,
    // since the checks below read those rows.
    create_all(db);
    std::ostringstream out;
    run_startup_upgrades(db, out);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(column_names(db, "imported_task").back(), "time_source");
    EXPECT_EQ(column_text(db, "SELECT time_source FROM imported_task WHERE id = 1"), "airframe");
    EXPECT_EQ(column_text(db, "SELECT time_source FROM inspection WHERE id = 1"), "airframe");
    EXPECT_EQ(
        column_text(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'task_relationship'"),
        "1");

    // Row 2 has a part number and no interval, so it becomes a part, while the 12 months of row 5
    // keep it at 0. Exactly 'N/A' does not count as a part number, but 'n/a' does. Row 1 must end
    // as a real 0, since a remaining NULL would read "<null>".
    const std::pair<int, const char*> expected[] = {{1, "0"}, {2, "1"}, {3, "0"},
                                                    {4, "0"}, {5, "0"}, {6, "1"}};
    for (auto [id, flag] : expected)
        EXPECT_EQ(
            column_text(db, "SELECT is_part FROM imported_task WHERE id = " + std::to_string(id)),
            flag)
            << "row " << id;

    ensure_indexes(db);
    EXPECT_EQ(
        column_text(db,
                    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'ix_%'"),
        "8");  // the three over columns this old layout lacks are left out

    // A second start changes nothing, writes no row and says nothing.
    auto before = db.query("SELECT * FROM imported_task ORDER BY id");
    // total_changes() counts the rows this connection has inserted, updated or deleted since it
    // was opened. An UPDATE that writes the same value again still raises it, which comparing the
    // rows would not reveal.
    const auto written = db.count("SELECT total_changes()");
    run_startup_upgrades(db, out);
    ensure_indexes(db);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(db.query("SELECT * FROM imported_task ORDER BY id"), before);
    EXPECT_EQ(db.count("SELECT total_changes()"), written);

    // A part made since (a package's subtask) is marked at the next start, and only it.
    db.exec(
        "INSERT INTO imported_task (id, aircraft_id, task_no, description, is_part, "
        "part_number) VALUES (7, 1, 'G', 'new part', 0, '77-1')");
    // Taken after the insert, so the one extra change expected below can only be the upgrade
    // marking row 7.
    const auto then = db.count("SELECT total_changes()");
    run_startup_upgrades(db, out);
    EXPECT_EQ(column_text(db, "SELECT is_part FROM imported_task WHERE id = 7"), "1");
    EXPECT_EQ(db.count("SELECT total_changes()"), then + 1);
}

TEST(Upgrades, MissingIsPartColumnWarnsAndStartGoesOn) {
    TempDir dir;
    {
        Database db(dir / "x.db", std::nullopt);
        db.exec(
            "CREATE TABLE imported_task (id INTEGER NOT NULL, task_no VARCHAR(50), PRIMARY KEY "
            "(id))");
    }
    Database db(dir / "x.db", std::nullopt);
    std::ostringstream out;
    run_startup_upgrades(db, out);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(out.str().rfind("[Hangrix] is_part migration warning: ", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("is_part"), std::string::npos);
    // The failed step must not leave its transaction open, because SQLite refuses a BEGIN inside
    // another one.
    EXPECT_FALSE(db.in_transaction());
}
