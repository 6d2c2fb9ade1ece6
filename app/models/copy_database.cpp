/*
 * Copies a SQLite database into an empty PostgreSQL one and then compares the two table by table.
 * copy_database recreates the tables from SQLite's own CREATE statements, streams the rows across,
 * adds the indexes, moves the id sequences on and commits it as one transaction. Afterwards
 * summarise reads each table from both stores in the same order and feeds the values to a
 * Checksum. The result is a list of row counts and checksums per table; judging whether they match
 * is left to the caller.
 */
#include "app/models/copy_database.hpp"

#include <charconv>
#include <cstdio>

#include "app/models/database.hpp"
#include "app/models/history.hpp"

namespace hangrix::models {

namespace {

// FNV-1a over a typed text form of each value: equal rows give equal sums on either store.
class Checksum {
  public:
    // The leading letter keeps types apart: integer 1 gives i1; and real 1.0 gives r1;, NULL gives
    // n; and empty text t0:;. The length before a text keeps neighbouring values apart: ab, c
    // mixes t2:ab;t1:c; while a, bc mixes t1:a;t2:bc;.
    void add(const Value& v) {
        if (std::holds_alternative<std::monostate>(v)) {
            mix("n;");
        } else if (auto n = std::get_if<std::int64_t>(&v)) {
            mix("i" + std::to_string(*n) + ";");
        } else if (auto d = std::get_if<double>(&v)) {
            char buf[64];
            // Without a precision, to_chars writes the shortest form that reads back as the same
            // double, independent of the locale, so equal doubles give equal text.
            auto r = std::to_chars(buf, buf + sizeof buf, *d);
            mix("r" + std::string(buf, r.ptr) + ";");
        } else {
            const auto& t = std::get<std::string>(v);
            mix("t" + std::to_string(t.size()) + ":" + t + ";");
        }
    }
    // Sixteen hex digits, padded with zeros, and the terminating null fill the 17 bytes exactly.
    std::string hex() const {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h_));
        return buf;
    }

  private:
    // Continues from the current state, so the order of values matters as much as the values. The
    // bytes are taken as unsigned so that those above 127 are not sign-extended, and the
    // multiplication wraps at 64 bits by definition.
    void mix(const std::string& s) {
        for (unsigned char c : s) {
            h_ ^= c;
            h_ *= 1099511628211ull;
        }
    }
    std::uint64_t h_ = 1469598103934665603ull;
};

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// Ordered by cid, the column's place in the table. The same list names the columns for reading,
// inserting and comparing, which keeps the values aligned.
std::vector<std::string> sqlite_columns(Database& db, const std::string& table) {
    std::vector<std::string> out;
    for (auto& row : db.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {Value{table}}))
        out.push_back(std::get<std::string>(row.at(0)));
    return out;
}

std::string column_list(const std::vector<std::string>& columns) {
    std::string out;
    for (const auto& c : columns)
        out += (out.empty() ? "" : ", ") + quoted(c);
    return out;
}

// Rows in the order of all their columns (text in byte order on both stores), summed.
void summarise(Database& db, const std::string& table, const std::vector<std::string>& columns,
               std::int64_t& rows, std::string& checksum) {
    // Builds a list of output positions, 1, 2, 3 for three columns. Sorting by every column makes
    // the sum independent of how a store arranges its rows; rows that still tie are identical, so
    // their order does not matter.
    std::string order;
    for (std::size_t i = 1; i <= columns.size(); ++i)
        order += (i > 1 ? ", " : "") + std::to_string(i);
    Checksum sum;
    rows = 0;
    db.each_row("SELECT " + column_list(columns) + " FROM " + quoted(table) + " ORDER BY " + order,
                {}, [&](const RowView& row) {
                    for (std::size_t c = 0; c < columns.size(); ++c)
                        sum.add(row.value(static_cast<int>(c)));
                    ++rows;
                });
    checksum = sum.hex();
}

}  // namespace

// A differing checksum does not throw, and by then the copy has been committed: the caller has to
// look at the returned comparisons.
std::vector<TableComparison> copy_database(const std::filesystem::path& sqlite_file,
                                           const std::string& postgres_url) {
    if (store_of(sqlite_file) != Store::Sqlite || store_of(postgres_url) != Store::Postgres)
        throw DatabaseError(1, "the copy goes from a SQLite file to a postgresql:// database");
    std::error_code ec;
    // With the error code, a path that cannot be examined ends in the DatabaseError below instead
    // of a filesystem exception.
    if (!std::filesystem::exists(sqlite_file, ec))
        throw DatabaseError(1, "no database at " + sqlite_file.string());
    Database src(sqlite_file, Access::Read);
    Database dst(postgres_url, std::nullopt);
    if (!dst.table_names().empty())
        throw DatabaseError(1, "the PostgreSQL database is not empty: copy into a new one");
    const auto tables = src.table_names();

    // Tables, rows, indexes, sequences and version are written in this one transaction. PostgreSQL
    // includes CREATE statements in it, so a failure before the commit leaves the target empty and
    // the copy can be started again.
    dst.begin(Access::Write);
    // The layout as the SQLite file has it (its CREATE statements, translated), then the rows.
    for (const auto& table : tables) {
        auto rows = src.query("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?",
                              {Value{table}});
        dst.exec(std::get<std::string>(rows.at(0).at(0)));
        // A table keyed otherwise than by one whole number keeps SQLite's rowids, which its
        // change history names the records by.
        history::add_row_key(dst, table);
        // Asks the target, since add_row_key gives the extra column only to some tables. Where it
        // exists, SQLite's rowid is selected last and inserted last, matching the extra
        // placeholder.
        const bool row_key = dst.has_column(table, history::ROW_KEY);
        const auto columns = sqlite_columns(src, table);
        std::string marks;
        for (std::size_t i = 0; i < columns.size() + (row_key ? 1 : 0); ++i)
            marks += i ? ", ?" : "?";
        const std::string insert = "INSERT INTO " + quoted(table) + " (" + column_list(columns) +
                                   (row_key ? ", " + quoted(history::ROW_KEY) : std::string()) +
                                   ") VALUES (" + marks + ")";
        // Reused for each row, so its size must equal the number of selected columns and of
        // placeholders: three columns and a row key make four.
        std::vector<Value> values(columns.size() + (row_key ? 1 : 0));
        src.each_row("SELECT " + column_list(columns) + (row_key ? ", rowid" : "") + " FROM " +
                         quoted(table),
                     {}, [&](const RowView& row) {
                         for (std::size_t c = 0; c < values.size(); ++c)
                             values[c] = row.value(static_cast<int>(c));
                         dst.exec(insert, values);
                     });
    }
    // Built after the rows, so that the inserts need not maintain them. Indexes without SQL text
    // are those SQLite made for PRIMARY KEY and UNIQUE; the CREATE TABLE statements bring their
    // own.
    for (auto& row : src.query("SELECT sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                               "NULL ORDER BY name"))
        dst.exec(std::get<std::string>(row.at(0)));
    // Past every id the source handed out, deleted rows included (AUTOINCREMENT's record).
    const bool sequences = src.has_table("sqlite_sequence");
    for (const auto& table : tables) {
        // The ids were inserted explicitly, which does not advance an identity sequence. Without
        // this step a later insert could be given an id that is already taken.
        auto identity = dst.query(
            "SELECT column_name FROM information_schema.columns WHERE table_schema = "
            "current_schema() AND table_name = ? AND is_identity = 'YES'",
            {Value{table}});
        if (identity.empty())
            continue;
        const auto column = std::get<std::string>(identity.at(0).at(0));
        std::int64_t highest =
            src.count("SELECT COALESCE(MAX(" + quoted(column) + "), 0) FROM " + quoted(table));
        if (sequences)
            highest = std::max(highest,
                               src.count("SELECT COALESCE(MAX(seq), 0) FROM sqlite_sequence WHERE "
                                         "name = ?",
                                         {Value{table}}));
        // The last argument says whether the value counts as used. With 40 as the highest id but
        // 57 on record, 57 and true make the next id 58. With nothing on record, 1 and false make
        // it 1, as the sequence does not accept 0.
        dst.query("SELECT setval(pg_get_serial_sequence(?, ?), ?, ?)",
                  {Value{quoted(table)}, Value{column}, Value{std::max<std::int64_t>(highest, 1)},
                   Value{std::string(highest > 0 ? "true" : "false")}});
    }
    dst.set_user_version(src.user_version());
    dst.commit();
    dst.exec("ANALYZE");  // the planner's statistics of the new rows, before the first request

    std::vector<TableComparison> out;
    // Reads the target again after the commit, so the comparison covers what was stored, not what
    // was sent. The columns come from the source, so an added row key takes no part in the
    // checksum.
    dst.begin(Access::Read);
    for (const auto& table : tables) {
        TableComparison c;
        c.table = table;
        const auto columns = sqlite_columns(src, table);
        summarise(src, table, columns, c.source_rows, c.source_checksum);
        summarise(dst, table, columns, c.target_rows, c.target_checksum);
        out.push_back(std::move(c));
    }
    dst.commit();
    src.commit();
    return out;
}

}  // namespace hangrix::models
