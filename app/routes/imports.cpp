// The import previews: a report file parsed into its header and records, with counts, and
// nothing stored. The commit lives in imports_commit.cpp.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/aircraft_queries.hpp"
#include "app/models/database.hpp"
#include "app/routes/imports_commit.hpp"
#include "app/routes/request_values.hpp"
#include "app/routes/routes.hpp"
#include "importers/camp_report.hpp"
#include "importers/csv_report.hpp"
#include "importers/error.hpp"
#include "importers/pdf_text.hpp"
#include "importers/spreadsheet.hpp"
#include "importers/status_report.hpp"
#include "importers/text.hpp"

namespace hangrix::routes {

using service::Context;
using service::Guard;
using service::HttpError;
using service::json;
using service::Reply;
using service::Request;
using service::Tx;

namespace {

// The upload saved for the PDF reader under a generated name (owner-only, as mkstemp makes it),
// removed when this goes out of scope, whatever happened in between.
class TemporaryPdf {
  public:
    // Either leaves a complete, closed file at path() or throws with nothing left behind. The
    // destructor does not run for an object whose constructor throws, so the failure path has to
    // remove the file itself.
    explicit TemporaryPdf(std::string_view content) {
        std::string name =
            (std::filesystem::temp_directory_path() / "hangrix-import-XXXXXX.pdf").string();
        // The 4 is the length of the ".pdf" suffix, which must follow the six X characters
        // directly; change one and the other must follow. mkstemps writes the generated name into
        // this buffer, so path_ can be set only afterwards.
        int fd = ::mkstemps(name.data(), 4);
        if (fd < 0)
            throw HttpError(500, std::string("Could not save the upload: ") + std::strerror(errno));
        path_ = name;
        bool written = write_all(fd, content);
        int saved = errno;
        // The descriptor is closed whether or not the writing succeeded, and a failing close
        // counts as a failed save, since a write error may be reported only there.
        bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            remove();
            throw HttpError(500, std::string("Could not save the upload: ") + std::strerror(saved));
        }
    }
    ~TemporaryPdf() { remove(); }
    // Copying is forbidden because two objects owning one path would mean that the first one
    // destroyed removes the file under the other.
    TemporaryPdf(const TemporaryPdf&) = delete;
    TemporaryPdf& operator=(const TemporaryPdf&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    // write may take fewer bytes than offered, so the loop drops what was taken and offers the
    // rest. An interrupted call is tried again; other errors end the loop with errno still set for
    // the caller. Empty data succeeds at once and leaves an empty file.
    static bool write_all(int fd, std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::write(fd, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Runs from the destructor, so it must not throw: the error_code form of remove reports
    // failure without an exception, and the result is ignored. Clearing path_ makes a second call
    // do nothing.
    void remove() noexcept {
        if (path_.empty())
            return;
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        path_.clear();
    }

    std::filesystem::path path_;
};

// Changes only A to Z and leaves other bytes alone, so UTF-8 file names pass through intact and
// the locale has no influence.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A value as a condition reads it: null, false, 0, "" and empty lists or objects are false.
bool truthy(const json& record, const char* key) {
    // A missing key counts as false. The call below is qualified because this overload hides the
    // one-argument truthy of the enclosing namespace.
    auto it = record.find(key);
    return it != record.end() && routes::truthy(*it);
}

bool any_truthy(const json& record, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (truthy(record, k))
            return true;
    return false;
}

// A PDF read in one layout that gave no records: whether the other layout reads it.
std::string layout_hint(const importers::PdfPages& pages, bool read_as_camp) {
    // The other parser is tried on the pages already extracted, so the PDF is not read a second
    // time. A ParseError there only means that the other layout does not fit either; it counts as
    // 0 records and gives the general advice instead of failing the preview.
    std::size_t other = 0;
    try {
        other = read_as_camp ? importers::parse_status_report(pages).tasks.size()
                             : importers::parse_camp_report(pages).tasks.size();
    } catch (const importers::ParseError&) {
        other = 0;
    }
    const std::string tried =
        read_as_camp ? "\u201cCAMP Systems report\u201d" : "\u201cStatus report\u201d";
    const std::string alternative =
        read_as_camp ? "\u201cStatus report\u201d" : "\u201cCAMP Systems report\u201d";
    // With 12 records found by the other parser the hint names that layout and says "12 records";
    // with 1 it says "1 record".
    if (other > 0)
        return "No records were found with the " + tried + " layout, but the " + alternative +
               " layout reads " + std::to_string(other) + (other == 1 ? " record" : " records") +
               " from this file: choose that layout and upload it again.";
    return "No records were found with the " + tried + " layout. If the report comes from " +
           "another service, choose the " + alternative + " layout and upload it again.";
}

// On-condition, scheduled and one-time exclude one another and add up to the total, with
// on-condition tested first: a record with that flag and an interval of 100 hours counts as
// on-condition only. A due date or due hours is enough for scheduled. Overdue is counted across
// all three.
json pdf_summary(const importers::ParsedReport& report) {
    std::int64_t scheduled = 0, on_condition = 0, one_time = 0, overdue = 0;
    for (const auto& t : report.tasks) {
        if (truthy(t, "is_on_condition"))
            ++on_condition;
        else if (any_truthy(t, {"interval_hrs", "interval_mos", "interval_yrs", "due_date_est",
                                "due_hrs"}))
            ++scheduled;
        else
            ++one_time;
        if (truthy(t, "is_overdue"))
            ++overdue;
    }
    return {{"total", report.tasks.size()},
            {"scheduled", scheduled},
            {"on_condition", on_condition},
            {"one_time", one_time},
            {"overdue", overdue}};
}

// Counts differently from pdf_summary: scheduled, one-time and not applicable add up to the total,
// while on-condition and overdue are counted on top. A record with a 100-hour interval and the
// on-condition flag appears under both scheduled and on_condition. A due date without an interval
// leaves a record one-time.
json csv_summary(const importers::ParsedReport& report) {
    std::int64_t scheduled = 0, on_condition = 0, one_time = 0, not_applicable = 0, overdue = 0;
    for (const auto& t : report.tasks) {
        const bool interval = any_truthy(t, {"interval_hrs", "interval_mos", "interval_ldg"});
        const bool na = truthy(t, "is_not_applicable");
        // Not applicable outranks the interval, so such a record is left out of both scheduled and
        // one-time.
        if (interval && !na)
            ++scheduled;
        if (!interval && !na)
            ++one_time;
        if (na)
            ++not_applicable;
        if (truthy(t, "is_on_condition"))
            ++on_condition;
        if (truthy(t, "is_overdue"))
            ++overdue;
    }
    return {{"total", report.tasks.size()},     {"scheduled", scheduled},
            {"on_condition", on_condition},     {"one_time", one_time},
            {"not_applicable", not_applicable}, {"overdue", overdue}};
}

// Names a record as a person counts, from 1: index 2 with task number 32-10 gives "Record 3
// (32-10)". An index past the end of the tasks still gets its plain number.
std::string record_name(const importers::ParsedReport& report, std::size_t index) {
    std::string name = "Record " + std::to_string(index + 1);
    if (index < report.tasks.size()) {
        // The record is const here, so the "task_no" key must be present, with null or empty text
        // standing for no number; a const lookup of a missing key is undefined.
        const json& no = report.tasks[index]["task_no"];
        if (no.is_string() && !no.get_ref<const std::string&>().empty())
            name += " (" + no.get<std::string>() + ")";
    }
    return name;
}

const char* date_words(const std::string& field) {
    return field == "due_date_est" ? "due date" : "last done date";
}

// What the reviewer should look at before importing: dates that are no real dates (imported
// as empty) and task numbers given more than once (imported as one task: the last selected
// record's values win). Each: {"index", "field" or "task_no", "message"}.
json preview_warnings(const importers::ParsedReport& report) {
    // The list is built in three passes: dates the reader set aside in unread_dates, date texts
    // still standing in the records, then repeated task numbers. An empty result makes the callers
    // leave out the "warnings" key.
    json out = json::array();
    auto bad_date = [&](std::size_t index, const std::string& field, const std::string& text) {
        out.push_back({{"index", index},
                       {"field", field},
                       {"message", record_name(report, index) + ": the " + date_words(field) +
                                       " \u201c" + text +
                                       "\u201d is not a real date and would be imported as "
                                       "empty; correct it before importing."}});
    };
    // These entries carry the text as the report had it together with the index of its record, so
    // the message can quote what was written.
    for (const auto& u : report.unread_dates)
        bad_date(u["index"].get<std::size_t>(), u["field"].get<std::string>(),
                 u["text"].get<std::string>());
    // A report reader that keeps a date as written when it is no date.
    for (std::size_t i = 0; i < report.tasks.size(); ++i) {
        for (const char* field : {"last_done_date", "due_date_est"}) {
            auto it = report.tasks[i].find(field);
            if (it == report.tasks[i].end() || !it->is_string())
                continue;
            const auto& text = it->get_ref<const std::string&>();
            // Empty text is a date not given and draws no warning; other text must parse as year,
            // month and day.
            if (!text.empty() &&
                !importers::text::parse_date(text, importers::text::DateFormat::YearMonthDay))
                bad_date(i, field, text);
        }
    }
    // Records without a task number are left out, so they are not reported as repeats of one
    // another. The map is ordered, which gives the warnings in task number order, and each list of
    // positions rises because the records are walked from the front.
    std::map<std::string, std::vector<std::size_t>> by_number;
    for (std::size_t i = 0; i < report.tasks.size(); ++i) {
        const json& no = report.tasks[i]["task_no"];
        if (no.is_string() && !no.get_ref<const std::string&>().empty())
            by_number[no.get<std::string>()].push_back(i);
    }
    for (const auto& [no, at] : by_number) {
        if (at.size() < 2)
            continue;
        // Positions are joined as a sentence and counted from 1: positions 0, 3 and 6 become "1, 4
        // and 7", and two positions become "1 and 4".
        std::string records;
        for (std::size_t k = 0; k < at.size(); ++k)
            records += (k == 0               ? ""
                        : k + 1 == at.size() ? " and "
                                             : ", ") +
                       std::to_string(at[k] + 1);
        // The warning is attached to the first of the records; the message names the others.
        out.push_back({{"index", at.front()},
                       {"task_no", no},
                       {"message", "Task number " + no + " appears " + std::to_string(at.size()) +
                                       " times (records " + records +
                                       "): they are imported as one task, with the values of "
                                       "the last one selected."}});
    }
    return out;
}

const service::UploadedFile& uploaded_file(const Request& req) {
    // The form field must be called "file". Both previews come through here, so a request without
    // it gets the same 400 from either.
    const auto* file = req.file("file");
    if (!file)
        throw HttpError(400, "No file uploaded");
    return *file;
}

Reply import_preview(Context& ctx, const Request& req) {
    const auto& file = uploaded_file(req);
    // Only the file name is judged here, in any letter case; whether the content is a PDF shows
    // when the pages are read.
    if (!ends_with(ascii_lower(file.filename), ".pdf"))
        throw HttpError(400, "Only PDF files are supported");
    auto format_it = req.form.find("report_format");
    // Spaces and letter case are ignored, so " CAMP " selects the CAMP reader. An unknown value is
    // not refused: anything but "camp" goes to the status report reader.
    const std::string format = importers::text::to_lower(importers::text::strip(
        format_it == req.form.end() ? std::string_view("traxxall") : format_it->second));

    importers::ParsedReport report;
    std::optional<std::string> tail;
    std::optional<std::string> hint;
    {
        importers::PdfPages pages;
        {
            // The upload goes to disk only because the reader takes a path. The inner block
            // removes the file as soon as the pages are in memory, before the parsing starts, and
            // also when the reading throws.
            TemporaryPdf pdf(file.content);
            pages = importers::read_pdf_pages(pdf.path(), ctx.config.program_dir);
        }
        if (format == "camp") {
            report = importers::parse_camp_report(pages);
            // The CAMP reader puts the tail number in its header, where it is accepted only as
            // text; for the status layout it is taken from the pages by a separate function.
            if (auto it = report.header.find("tail_number");
                it != report.header.end() && it->is_string())
                tail = it->get<std::string>();
        } else {
            tail = importers::extract_tail_number(pages);
            report = importers::parse_status_report(pages);
        }
        // The pages are still in scope at this point, which lets layout_hint try the other parser
        // on them. The block then frees them before the database is used.
        if (report.tasks.empty())
            hint = layout_hint(pages, format == "camp");
    }

    json aircraft_id = nullptr;
    if (tail && !tail->empty()) {
        // The database is opened only now, so a slow report holds no lock while it is read.
        auto& db = ctx.database();
        // The route is registered with Tx::None, so the handler begins its own transaction, and
        // read access is enough for the lookup. Without a tail number the database is left
        // untouched.
        db.begin(models::Access::Read);
        if (auto a = models::find_aircraft_by_tail(db, *tail))
            aircraft_id = *a->id;
    }
    json out = {{"tail_number", tail ? json(*tail) : json(nullptr)},
                {"aircraft_exists", !aircraft_id.is_null()},
                {"aircraft_id", aircraft_id},
                {"header", report.header},
                {"summary", pdf_summary(report)},
                {"tasks", report.tasks_json()}};
    if (hint)
        out["hint"] = *hint;
    if (json w = preview_warnings(report); !w.empty())
        out["warnings"] = std::move(w);
    return Reply::json(out);
}

Reply import_csv_preview(Context& ctx, const Request& req) {
    const auto& file = uploaded_file(req);
    const std::string name = ascii_lower(file.filename);
    // The extension decides which reader gets the content, so a workbook named .csv would be
    // parsed as plain text.
    const bool workbook = ends_with(name, ".xlsx") || ends_with(name, ".xls");
    if (!workbook && !ends_with(name, ".csv"))
        throw HttpError(400, "Please upload a CSV or Excel file (.csv, .xls, .xlsx)");
    // The source is passed back to the client as given; the parsing does not depend on it.
    auto source_it = req.form.find("report_source");
    const std::string source = source_it == req.form.end() ? "unknown" : source_it->second;

    // A workbook is first turned into CSV text, so both kinds of file go through the same parser
    // and give records of the same form.
    const importers::ParsedReport report =
        workbook ? importers::parse_csv_report(
                       importers::spreadsheet_to_csv(file.content, ctx.config.program_dir))
                 : importers::parse_csv_report(file.content);

    json tail = nullptr;
    // The header value is copied as it stands, whatever its JSON type; a header without the key
    // gives null.
    if (auto it = report.header.find("tail_number"); it != report.header.end())
        tail = *it;
    json out = {{"tail_number", tail},
                {"aircraft_exists", false},
                {"aircraft_id", nullptr},
                {"header", report.header},
                {"source", "csv"},
                {"report_source", source},
                {"summary", csv_summary(report)},
                {"tasks", report.tasks_json()}};
    // An empty result is still a normal answer, with the hint explaining what the file needs.
    if (report.tasks.empty())
        out["hint"] =
            "No maintenance items were found. The file needs a first row of column names such "
            "as \u201cItem Code\u201d and \u201cDescription\u201d, as the maintenance item "
            "export gives them; a PDF status report is imported as a PDF instead.";
    if (json w = preview_warnings(report); !w.empty())
        out["warnings"] = std::move(w);
    return Reply::json(out);
}

}  // namespace

void add_import_routes(service::RouteTable& t) {
    // The previews hold no database while a report is read.
    t.push_back({"POST", "/api/import/preview", Guard::LoginRequired, Tx::None, import_preview,
                 service::LARGE_BODY_LIMIT});
    t.push_back({"POST", "/api/import/csv-preview", Guard::LoginRequired, Tx::None,
                 import_csv_preview, service::LARGE_BODY_LIMIT});
    // The commit runs inside a write transaction that is already open when import_commit is
    // called; the handler commits it itself and then begins further ones.
    t.push_back({"POST", "/api/import/commit", Guard::LoginRequired, Tx::Write, import_commit,
                 service::LARGE_BODY_LIMIT});
}

}  // namespace hangrix::routes
