/*
 * Builds JSON by appending to one string, with a stack of open containers deciding where commas
 * go. Values pass through before_value(), while key() writes its own comma and sets after_key_ so
 * that the value behind it adds none. The row functions at the end feed a task through field() and
 * date() in ascending key order, so their calls cannot be reordered freely. The text leaves
 * through take(), reply() or hand_over(), and hand_over() allows writing to go on in the middle of
 * a container.
 */
#include "app/routes/tasks_json.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/routes/tasks_common.hpp"
#include "app/rules/status.hpp"
#include "app/rules/tasks.hpp"

namespace hangrix::routes {

void JsonText::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A value at the top level has no container and takes no separator. In [1,2] the first value
    // finds the level empty and only clears the flag; the second finds it cleared and writes the
    // comma.
    if (!levels_.empty()) {
        Level& l = levels_.back();
        if (l.object)
            throw std::logic_error("JSON value without a key");
        if (!l.empty)
            out_ += ',';
        l.empty = false;
    }
}

void JsonText::begin_object() {
    before_value();
    out_ += '{';
    // Pushed after before_value(), which has to judge the comma against the parent and not against
    // this new level.
    levels_.push_back({true, true, {}});
}

void JsonText::end_object() {
    out_ += '}';
    levels_.pop_back();
}

void JsonText::begin_array() {
    before_value();
    out_ += '[';
    levels_.push_back({false, true, {}});
}

void JsonText::end_array() {
    out_ += ']';
    levels_.pop_back();
}

void JsonText::key(std::string_view k) {
    Level& l = levels_.back();
    // A first key has neither a comma nor a predecessor to compare with. The strict comparison
    // rejects a repeated key as well as a smaller one.
    if (!l.empty) {
#ifndef NDEBUG
        // Checked where the tests run; a release build writes tens of keys per row.
        if (!(l.last_key < k))
            throw std::logic_error("JSON keys out of order: " + std::string(k));
#endif
        out_ += ',';
    }
    l.empty = false;
#ifndef NDEBUG
    // Only a view is kept, so the key's characters must live until the next key of the same
    // object; string literals do.
    l.last_key = k;
#endif
    out_ += '"';
    out_.append(k);  // keys are this code's own plain names
    out_ += "\":";
    after_key_ = true;
}

void JsonText::null() {
    before_value();
    out_ += "null";
}

void JsonText::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}

void JsonText::integer(std::int64_t n) {
    before_value();
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room and its error code needs no test.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
}

void JsonText::number(double d) {
    before_value();
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(d)) {
        out_ += "null";
        return;
    }
    // The formatting nlohmann's own dump uses, so both writers give the same text.
    char buf[64];
    char* end = ::nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
    out_.append(buf, end);
}

void JsonText::string(std::string_view s) {
    before_value();
    write_string(s);
}

// Adds the separator but does not check or escape the text.
void JsonText::raw(std::string_view json_value) {
    before_value();
    out_.append(json_value);
}

void JsonText::write_string(std::string_view s) {
    bool plain = true;
    for (char c : s) {
        // As a signed char, a byte from 0x80 up would be negative; the cast makes the range tests
        // work on 0 to 255. One such byte, a quote or a backslash sends the whole string through
        // dump_json.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
            plain = false;
            break;
        }
    }
    if (plain) {
        out_ += '"';
        out_.append(s);
        out_ += '"';
    } else {
        out_ += service::dump_json(nlohmann::json(std::string(s)));
    }
}

void JsonText::date(const models::Text& v, std::string_view column) {
    // Stored dates are almost always in the answer's form already: checked, then written as
    // they are.
    if (v && tasks_common::canonical_date(*v)) {
        // Called only in this branch, because string() and null() below call it themselves. A
        // second call after a key would throw, as after_key_ is already cleared.
        before_value();
        out_ += '"';
        out_ += *v;
        out_ += '"';
        return;
    }
    // Reached by null, empty and differently written dates: 2024-3-5 becomes 2024-03-05. If this
    // throws, the key is already written and the text stays unfinished.
    const auto d = rules::stored_date(v, column);
    if (d)
        string(rules::format_date(*d));
    else
        null();
}

std::string JsonText::take() {
    std::string t = std::move(out_);
    // A moved-from string has an unspecified value, so it is cleared explicitly.
    out_.clear();
    levels_.clear();
    after_key_ = false;
    return t;
}

// The reference may point to stored_, which the next task with a stored kind overwrites; use or
// copy it before calling again.
const std::string& TaskKinds::of(const models::ImportedTask& t) {
    if (t.task_type && !t.task_type->empty()) {
        stored_ = *t.task_type;
        return stored_;
    }
    // A null section shares its entry with an empty one, and a null part flag with false.
    auto key = std::make_pair(t.ata_section.value_or(""), t.is_part.value_or(false));
    auto it = derived_.find(key);
    if (it == derived_.end())
        it = derived_.emplace(std::move(key), rules::get_task_type(t)).first;
    return it->second;
}

void JsonText::hand_over(service::BodyWriter& to) {
    to.write(out_);
    // levels_ and after_key_ stay as they are, so the next row of an open array still begins with
    // its comma.
    out_.clear();
}

service::Reply JsonText::reply(int status) {
    service::Reply r;
    r.status = status;
    r.body = std::move(out_);
    out_.clear();
    return r;
}

void write_task_schedule(JsonText& out, const models::ImportedTask& t) {
    out.field("ata_section", t.ata_section);
    out.field("description", t.description);
    // Not field(), which would also accept this text but write it as stored, without bringing the
    // date to the common form.
    out.key("due_date_est");
    out.date(t.due_date_est, "due_date_est");
    out.field("due_hrs", t.due_hrs);
    out.field("due_ldg", t.due_ldg);
    out.field("id", t.id);
    out.field("interval_hrs", t.interval_hrs);
    out.field("interval_ldg", t.interval_ldg);
    out.field("interval_mos", t.interval_mos);
}

void write_task_last_done(JsonText& out, const models::ImportedTask& t) {
    out.key("last_done_date");
    out.date(t.last_done_date, "last_done_date");
    out.field("last_done_hrs", t.last_done_hrs);
    out.field("last_done_ldg", t.last_done_ldg);
}

void write_task_part(JsonText& out, const models::ImportedTask& t) {
    out.field("part_number", t.part_number);
    out.field("part_serial", t.part_serial);
    out.field("position", t.position);
}

void write_task_remaining(JsonText& out, const models::ImportedTask& t) {
    out.field("remaining_hrs", t.remaining_hrs);
    out.field("remaining_ldg", t.remaining_ldg);
}

void write_task_list_row(JsonText& out, const models::ImportedTask& t, rules::Date today,
                         const models::Real& airframe_hrs, const models::Int& airframe_ldg,
                         TaskKinds& kinds) {
    out.begin_object();
    write_task_schedule(out, t);
    out.field("interval_yrs", t.interval_yrs);
    out.field("is_mandatory", t.is_mandatory);
    out.field("is_on_condition", t.is_on_condition);
    // Computed keys stand where the sort order puts them: is_overdue falls between is_on_condition
    // and is_part.
    out.key("is_overdue");
    out.boolean(rules::is_task_overdue(t, today, airframe_hrs, airframe_ldg));
    out.field("is_part", t.is_part);
    write_task_last_done(out, t);
    write_task_part(out, t);
    write_task_remaining(out, t);
    out.field("task_no", t.task_no);
    out.key("task_type");
    out.string(kinds.of(t));
    out.end_object();
}

}  // namespace hangrix::routes
