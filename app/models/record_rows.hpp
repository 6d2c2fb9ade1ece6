#pragma once
// Records stepped one row at a time into one reused record, for the query files of this folder:
// the long lists and the fleet-wide counters never build a row set or a list of records.
#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/models/database.hpp"

namespace hangrix::models {

// A column read straight from the statement into a reused record: text is assigned into the
// string already there, so after the first rows no memory is taken per row. Values of an
// unexpected storage class go through the usual conversions.
template <class F>
void read_column(const RowView& row, int c, F& out) {
    using Type = RowView::Type;
    switch (row.type(c)) {
        case Type::Null:
            out.reset();
            return;
        case Type::Integer:
            from_value(Value{row.integer(c)}, out);
            return;
        case Type::Real:
            from_value(Value{row.real(c)}, out);
            return;
        case Type::Text:
            if constexpr (std::is_same_v<F, Text>) {
                const auto text = row.text(c);
                if (out)
                    out->assign(text);
                else
                    out.emplace(text);
            } else {
                from_value(row.value(c), out);
            }
            return;
    }
}

// Records of R selected with `tail_sql` ("WHERE ... ORDER BY ..."), reading only `columns` (all
// when empty; the others stay absent), handed to `each` one at a time in one reused record that
// `each` may move from.
template <class R, class Each>
void for_each_record(Database& db, const std::vector<std::string_view>& columns,
                     std::string_view tail_sql, const std::vector<Value>& params, Each&& each) {
    // Position of each table column in the result row, or -1 when not read.
    std::vector<int> position;
    std::string sql;
    int n = 0;
    for (const auto& c : columns_of<R>()) {
        const bool wanted = columns.empty() || std::find(columns.begin(), columns.end(),
                                                         std::string_view(c.name)) != columns.end();
        position.push_back(wanted ? n++ : -1);
        if (!wanted)
            continue;
        sql += sql.empty() ? "SELECT \"" : ", \"";
        sql += c.name;
        sql += "\"";
    }
    sql += " FROM \"";
    sql += R::TABLE;
    sql += "\" ";
    sql += tail_sql;
    // One record, refilled for every row: unread columns stay absent, read ones are overwritten.
    R record;
    db.each_row(sql, params, [&](const RowView& row) {
        std::size_t i = 0;
        visit_columns(record, [&](const char*, ColumnKind, auto& field) {
            const int p = position[i++];
            if (p >= 0)
                read_column(row, p, field);
        });
        each(record);
    });
}

}  // namespace hangrix::models
