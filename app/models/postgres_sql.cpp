/*
 * Rewrites one SQL statement from SQLite's dialect into PostgreSQL's, token by token and without
 * building a syntax tree. An integer primary key is first folded into a one-word marker, then the
 * text is cut into tokens, rewritten in a single forward pass and the marker expanded at the end.
 * CREATE TABLE and ALTER go through a branch of their own for column types; other statements get
 * parameters, ORDER BY items and a few words changed. That pass relies on its count of open
 * parentheses to tell which list a comma or word belongs to.
 */
#include "app/models/postgres_sql.hpp"

#include <algorithm>
#include <cctype>
#include <regex>
#include <vector>

namespace hangrix::models {

namespace {

// A piece of the statement with its exact text, so joining all tokens gives the statement back.
// Space also covers -- comments, and Punct is a single character, which makes || two tokens.
struct Token {
    enum Kind { Word, Param, Literal, Ident, Space, Punct } kind;
    std::string text;
};

std::string upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Cuts the text without rejecting anything: a quote that is never closed simply runs to the end.
// Literals and quoted names stay whole, so a ? or a keyword inside them is not translated.
std::vector<Token> tokenize(std::string_view sql) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        std::size_t j = i + 1;
        Token::Kind kind = Token::Punct;
        if (std::isspace(static_cast<unsigned char>(c))) {
            while (j < sql.size() && std::isspace(static_cast<unsigned char>(sql[j])))
                ++j;
            kind = Token::Space;
        } else if (c == '-' && j < sql.size() && sql[j] == '-') {
            while (j < sql.size() && sql[j] != '\n')
                ++j;
            kind = Token::Space;
        } else if (c == '\'' || c == '"') {
            // For 'it''s' the scan stops at the second quote, sees its twin, jumps both and ends
            // after the last one: one token of seven characters.
            for (;;) {
                while (j < sql.size() && sql[j] != c)
                    ++j;
                if (j + 1 < sql.size() && sql[j + 1] == c) {
                    j += 2;  // a doubled quote inside
                    continue;
                }
                j = std::min(j + 1, sql.size());
                break;
            }
            kind = c == '\'' ? Token::Literal : Token::Ident;
        } else if (c == '?') {
            while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])))
                ++j;
            kind = Token::Param;
        } else if (word_char(c)) {
            while (j < sql.size() && word_char(sql[j]))
                ++j;
            kind = Token::Word;
        }
        out.push_back({kind, std::string(sql.substr(i, j - i))});
        i = j;
    }
    return out;
}

// SQLite's column types as PostgreSQL's, for a column definition that starts at `types[i]`.
// Returns the tokens consumed.
std::size_t column_type(const std::vector<Token>& t, std::size_t i, std::string& out) {
    const std::string w = upper(t[i].text);
    if (w == "INTEGER" || w == "INT" || w == "BIGINT") {
        out += "BIGINT";
    } else if (w == "FLOAT" || w == "REAL" || w == "DOUBLE") {
        out += "DOUBLE PRECISION";
        // Expects exactly one token between the two words; the count of 3 covers DOUBLE, the space
        // and PRECISION.
        if (w == "DOUBLE" && i + 2 < t.size() && upper(t[i + 2].text) == "PRECISION")
            return 3;
    } else if (w == "BOOLEAN") {
        out += "INTEGER";
    } else if (w == "VARCHAR" || w == "CHAR" || w == "TEXT" || w == "DATE" || w == "DATETIME") {
        out += "TEXT COLLATE \"C\"";
        // VARCHAR(n): the length goes, SQLite never enforced it.
        std::size_t j = i + 1;
        while (j < t.size() && t[j].kind == Token::Space)
            ++j;
        if (j < t.size() && t[j].text == "(") {
            while (j < t.size() && t[j].text != ")")
                ++j;
            // VARCHAR(50) is four tokens: the word, both parentheses and the length. The caller
            // skips them all, so the parentheses never reach its depth count.
            return j + 1 - i;
        }
    } else {
        // Unknown types pass unchanged. The IDENTITYKEY marker takes this way too, and must,
        // because translate_to_postgres looks for it afterwards.
        out += t[i].text;
    }
    return 1;
}

std::string translate_tokens(const std::vector<Token>& t) {
    std::string out;
    int depth = 0;
    // A bare ? takes the number after the highest one so far, as in SQLite: "?2, ?" becomes "$2,
    // $3".
    int highest_param = 0;
    // ORDER BY lists being read, by the depth of parentheses they stand at.
    struct OrderList {
        int depth;
        bool desc = false, nulls = false, any = false;
        int words = 0;         // significant tokens of the item
        bool only_id = false;  // the item is the key column id, which is never NULL
    };
    // A stack, since a subquery or window inside an ORDER BY item can open a list of its own; the
    // innermost list is at the back.
    std::vector<OrderList> orders;
    auto end_item = [&] {
        auto& o = orders.back();
        // An id is never NULL: no NULLS clause, so that its index gives the order.
        if (o.any && !o.nulls && !o.only_id) {
            // The clause goes before the trailing white space, so that "a LIMIT 1" turns into "a
            // NULLS FIRST LIMIT 1" with its words still apart.
            std::size_t keep = out.size();
            while (keep > 0 && std::isspace(static_cast<unsigned char>(out[keep - 1])))
                --keep;
            const std::string space = out.substr(keep);
            out.resize(keep);
            out += o.desc ? " NULLS LAST" : " NULLS FIRST";
            out += space;
        }
        o.desc = o.nulls = o.any = o.only_id = false;
        o.words = 0;
    };

    // Data definition: column types are translated, foreign keys dropped.
    std::size_t first = 0;
    while (first < t.size() && t[first].kind == Token::Space)
        ++first;
    auto next_word = [&](std::size_t from) {
        while (from < t.size() && t[from].kind == Token::Space)
            ++from;
        return from;
    };
    const bool create_table = first < t.size() && upper(t[first].text) == "CREATE" &&
                              next_word(first + 1) < t.size() &&
                              upper(t[next_word(first + 1)].text) == "TABLE";
    const bool alter_table = first < t.size() && upper(t[first].text) == "ALTER";
    // CREATE [UNIQUE] INDEX: its key list is read as an ORDER BY list, so that each key keeps
    // NULL where SQLite's index has it and the index gives the order ORDER BY asks for.
    bool index_keys = false;
    if (first < t.size() && upper(t[first].text) == "CREATE") {
        std::size_t w = next_word(first + 1);
        if (w < t.size() && upper(t[w].text) == "UNIQUE")
            w = next_word(w + 1);
        index_keys = w < t.size() && upper(t[w].text) == "INDEX";
    }
    bool expect_name = false, expect_type = false, skipping = false;

    for (std::size_t i = 0; i < t.size(); ++i) {
        const Token& k = t[i];
        // Empty for anything but a bare word, so the keyword tests below can't match a literal or
        // a quoted name.
        const std::string w = k.kind == Token::Word ? upper(k.text) : std::string();

        if (create_table || alter_table) {
            if (skipping) {
                // The depth falls inside the condition, so the closing parentheses of the key's
                // own column lists are counted too. Only the table's last one, at depth 0, or a
                // comma at depth 1 ends the skipping.
                if (k.text == "(")
                    ++depth;
                else if (k.text == ")" && --depth == 0) {
                    skipping = false;
                    out += "\n)";
                } else if (k.text == "," && depth == 1) {
                    skipping = false;
                    out += ",";
                    expect_name = true;
                }
                continue;
            }
            if (k.kind == Token::Space) {
                out += k.text;
                continue;
            }
            // "(x INTEGER, FOREIGN KEY (x) REFERENCES b (id))" loses the comma already written and
            // everything up to the last parenthesis, leaving x as the only column. When another
            // item follows, the comma is written again.
            if (create_table && depth == 1 && expect_name && w == "FOREIGN") {
                // Drop the comma before it as well.
                std::size_t keep = out.size();
                while (keep > 0 && std::isspace(static_cast<unsigned char>(out[keep - 1])))
                    --keep;
                if (keep > 0 && out[keep - 1] == ',')
                    out.resize(keep - 1);
                skipping = true;
                expect_name = false;
                continue;
            }
            // The first word after a column name is its type. The loop's own ++i accounts for one
            // of the consumed tokens, hence the minus 1.
            if (expect_type) {
                expect_type = false;
                if (k.kind == Token::Word) {
                    i += column_type(t, i, out) - 1;
                    continue;
                }
            }
            if (expect_name) {
                expect_name = false;
                // These words open a table constraint in the place of a column name, so the word
                // after them must not be read as a type.
                static const char* constraints[] = {"UNIQUE", "PRIMARY", "CHECK", "CONSTRAINT"};
                if (std::none_of(std::begin(constraints), std::end(constraints),
                                 [&](const char* c) { return w == c; }))
                    expect_type = true;
            }
            if (w == "AUTOINCREMENT")
                continue;
            if (k.text == "(") {
                if (++depth == 1 && create_table)
                    expect_name = true;
            } else if (k.text == ")") {
                --depth;
            } else if (k.text == "," && depth == 1 && create_table) {
                // Only commas directly inside the table's parentheses start a new column; those in
                // UNIQUE (a, b) stand at depth 2.
                expect_name = true;
            } else if (w == "COLUMN" && alter_table) {
                expect_name = true;
            }
            if (w == "USER")
                out += "\"user\"";
            else
                out += k.text;
            continue;
        }

        switch (k.kind) {
            case Token::Param: {
                int n = k.text.size() > 1 ? std::stoi(k.text.substr(1)) : highest_param + 1;
                highest_param = std::max(highest_param, n);
                out += "$" + std::to_string(n);
                if (!orders.empty())
                    orders.back().any = true;
                continue;
            }
            case Token::Space:
                out += k.text;
                continue;
            default:
                break;
        }
        if (k.text == "(") {
            ++depth;
            // With "(a, b DESC)" the list opens here and the keys come out as "a NULLS FIRST, b
            // DESC NULLS LAST". Clearing the flag keeps later parentheses from opening another key
            // list.
            if (index_keys && depth == 1) {
                index_keys = false;
                out += k.text;
                orders.push_back({depth});
                continue;
            }
        } else if (k.text == ")") {
            // Tested before the depth falls, so a list within a subquery or a window ends at the
            // parenthesis around it, while the one closing a function call inside an item ends
            // nothing.
            if (!orders.empty() && orders.back().depth == depth) {
                end_item();
                orders.pop_back();
            }
            --depth;
        } else if (k.text == "," && !orders.empty() && orders.back().depth == depth) {
            end_item();
            out += ",";
            continue;
        }
        // These words end the list only at its own depth; a LIMIT in a nested subquery leaves the
        // outer list open.
        if (!orders.empty() && orders.back().depth == depth && (w == "LIMIT" || w == "OFFSET")) {
            end_item();
            orders.pop_back();
        }
        if (w == "BY" && !out.empty()) {
            // ORDER BY: the word before, spaces between.
            std::size_t p = out.size();
            while (p > 0 && std::isspace(static_cast<unsigned char>(out[p - 1])))
                --p;
            // Looks back at the output, where ORDER was copied unchanged, so GROUP BY and
            // PARTITION BY open no list.
            if (p >= 5 && upper(out.substr(p - 5, 5)) == "ORDER") {
                out += k.text;
                orders.push_back({depth});
                continue;
            }
        }
        if (!orders.empty() && orders.back().depth == depth && k.text != ")") {
            auto& o = orders.back();
            if (w == "DESC") {
                o.desc = true;
            } else if (w == "NULLS") {
                o.nulls = true;
            } else if (w != "ASC") {
                o.any = true;
                // True only while the item is that single token: "u.id" counts three and "id + 1"
                // counts three, so both get a NULLS clause. DESC isn't counted, so "id DESC" still
                // goes without one.
                o.only_id = ++o.words == 1 && (w == "ID" || k.text == "\"id\"");
            }
        }
        if (w == "USER") {
            out += "\"user\"";
        } else if (w == "JSON_EACH") {
            out += "json_array_elements_text";
        } else if (w == "LIKE") {
            out += "ILIKE";
            // The pattern: operands joined by ||, then ESCAPE '' unless one is given.
            std::size_t j = i + 1;
            // Each operand has to be a single token. In "? || '%'" the loop takes the parameter,
            // both bars and the literal, then stops, as no further bars follow.
            for (;;) {
                j = next_word(j);
                if (j >= t.size())
                    break;
                j += 1;  // the operand
                std::size_t a = next_word(j);
                if (a + 1 < t.size() && t[a].text == "|" && t[a + 1].text == "|") {
                    j = a + 2;
                    continue;
                }
                break;
            }
            for (std::size_t m = i + 1; m < j && m < t.size(); ++m) {
                const Token& p = t[m];
                // The pattern's tokens bypass the main loop, so parameters are numbered here by
                // the same rule; otherwise later bare ? marks would get wrong numbers.
                if (p.kind == Token::Param) {
                    int n = p.text.size() > 1 ? std::stoi(p.text.substr(1)) : highest_param + 1;
                    highest_param = std::max(highest_param, n);
                    out += "$" + std::to_string(n);
                } else {
                    out += p.text;
                }
            }
            // Without a clause PostgreSQL treats backslash as an escape in patterns, which SQLite
            // doesn't. A clause already written is left for the main loop to copy.
            const std::size_t after = next_word(j);
            if (!(after < t.size() && upper(t[after].text) == "ESCAPE"))
                out += " ESCAPE ''";
            i = j - 1;
            continue;
        } else {
            out += k.text;
        }
    }
    // A list that runs to the end of the statement has no closing token, so its last item gets its
    // clause here.
    while (!orders.empty()) {
        end_item();
        orders.pop_back();
    }
    return out;
}

}  // namespace

std::string translate_to_postgres(std::string_view sql) {
    std::string text(sql);
    if (text.find("PRIMARY KEY") != std::string::npos ||
        text.find("primary key") != std::string::npos) {
        // Has to run before the tokens are translated, or INTEGER would already be BIGINT. "id
        // INTEGER NOT NULL PRIMARY KEY" becomes "id IDENTITYKEY", while a table's PRIMARY KEY (a,
        // b) doesn't match. Being static, the pattern is compiled once.
        static const std::regex key(
            R"(\bINTEGER\s+(NOT\s+NULL\s+)?PRIMARY\s+KEY(\s+AUTOINCREMENT)?)",
            std::regex::icase | std::regex::ECMAScript);
        text = std::regex_replace(text, key, "IDENTITYKEY");
    }
    std::string out = translate_tokens(tokenize(text));
    const std::string mark = "IDENTITYKEY";
    // Ends because the replacement doesn't contain the marker. The marker is replaced wherever it
    // appears, so no statement may use that word itself. BY DEFAULT still lets an INSERT give its
    // own id.
    for (std::size_t p; (p = out.find(mark)) != std::string::npos;)
        out.replace(p, mark.size(), "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
    return out;
}

}  // namespace hangrix::models
