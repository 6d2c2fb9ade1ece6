#pragma once
// JSON text written directly for the long task lists (tens of thousands of rows), byte for byte
// what the service's own dump of the same nlohmann object gives: compact, keys in sorted order
// (the order is checked in debug builds), non-ASCII as \u escapes, numbers formatted the same way.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/models/records.hpp"
#include "app/rules/calendar.hpp"
#include "app/service/http.hpp"

namespace hangrix::routes {

class JsonText {
  public:
    JsonText() { out_.reserve(4096); }
    // Room for the whole answer up front: growing a text of many megabytes copies it over and over.
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // Keys of one object must come in ascending byte order: std::logic_error otherwise (in
    // debug builds).
    void key(std::string_view k);

    void null();
    void boolean(bool b);
    void integer(std::int64_t n);
    void number(double d);
    void string(std::string_view s);
    // A complete JSON value written by another JsonText.
    void raw(std::string_view json_value);

    void value(const models::Int& v) { v ? integer(*v) : null(); }
    void value(const models::Real& v) { v ? number(*v) : null(); }
    void value(const models::Text& v) { v ? string(*v) : null(); }
    void value(const models::Bool& v) { v ? boolean(*v) : null(); }
    // A stored DATE column: "YYYY-MM-DD" or null; rules::RuleError when it is no date.
    void date(const models::Text& v, std::string_view column);

    template <class T>
    void field(std::string_view k, const T& v) {
        key(k);
        value(v);
    }

    const std::string& text() const { return out_; }
    // The text written so far, complete or not; the writer is left empty.
    std::string take();
    // The text as a JSON answer; the writer is left empty.
    service::Reply reply(int status = 200);
    // Hands the text written so far to `to` and goes on where it was (a streamed answer).
    void hand_over(service::BodyWriter& to);

  private:
    void before_value();
    void write_string(std::string_view s);

    struct Level {
        bool object;
        bool empty = true;
        std::string_view last_key;
    };
    std::string out_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

// The kind of each task (rules::get_task_type), remembered per section and part flag for the
// tasks without a stored kind: the kind depends on nothing else, and a list holds thousands of
// tasks in a few dozen sections.
class TaskKinds {
  public:
    const std::string& of(const models::ImportedTask& t);

  private:
    std::map<std::pair<std::string, bool>, std::string> derived_;
    std::string stored_;
};

// Runs of keys that the task rows of the task list, the parts inventory and the fleet list share,
// each a run of neighbours in key order; a row writes its own keys around them.
// ata_section .. interval_mos
void write_task_schedule(JsonText& out, const models::ImportedTask& t);
// last_done_date, last_done_hrs, last_done_ldg
void write_task_last_done(JsonText& out, const models::ImportedTask& t);
// part_number, part_serial, position
void write_task_part(JsonText& out, const models::ImportedTask& t);
// remaining_hrs, remaining_ldg
void write_task_remaining(JsonText& out, const models::ImportedTask& t);

// One row of an aircraft's task list: stored values, plus the kind and the overdue test against
// the airframe's hours and landings.
void write_task_list_row(JsonText& out, const models::ImportedTask& t, rules::Date today,
                         const models::Real& airframe_hrs, const models::Int& airframe_ldg,
                         TaskKinds& kinds);

}  // namespace hangrix::routes
