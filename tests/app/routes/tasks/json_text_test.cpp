// The direct JSON writer of the long lists gives exactly the service's own dump.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "app/routes/tasks_json.hpp"
#include "app/service/http.hpp"

using hangrix::routes::JsonText;
using hangrix::service::dump_json;
using hangrix::service::json;

// Builds the same document twice, through the writer and as a json value, and compares the final
// text. The key prefixes a_ to d_ keep the keys in rising order, which the writer demands.
TEST(JsonText, SameTextAsTheServiceDump) {
    // Includes values whose text is easy to get wrong: negative zero, exponents, and NaN, which
    // JSON has no number for.
    const double numbers[] = {
        0.0,  -0.0, 0.1,  100.0,           1234.56,
        1e21, 1e-7, -3.5, 123456789012.25, std::numeric_limits<double>::quiet_NaN()};
    // The lone 0xff is not valid UTF-8; the writer must treat it just as dump_json does.
    const std::string strings[] = {"",
                                   "plain",
                                   "quote \" and \\ slash /",
                                   "tab\tline\nbell\x07",
                                   "Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x9b\xab",
                                   "bad \xff byte",
                                   "\x7f"};
    JsonText out;
    json expected = json::object();
    out.begin_object();
    out.key("a_numbers");
    out.begin_array();
    expected["a_numbers"] = json::array();
    for (double d : numbers) {
        out.number(d);
        expected["a_numbers"].push_back(d);
    }
    out.end_array();
    out.key("b_strings");
    out.begin_array();
    expected["b_strings"] = json::array();
    for (const auto& s : strings) {
        out.string(s);
        expected["b_strings"].push_back(s);
    }
    out.end_array();
    out.key("c_mixed");
    out.begin_array();
    out.value(hangrix::models::Int{-42});
    // A default Bool holds no value and is written as null, unlike the false below.
    out.value(hangrix::models::Bool{});
    out.value(hangrix::models::Text{"x"});
    out.boolean(false);
    out.begin_object();
    out.end_object();
    out.end_array();
    expected["c_mixed"] = json::array({-42, nullptr, "x", false, json::object()});
    out.key("d_dates");
    out.begin_array();
    // The date comes out padded, as 2024-01-05, and an absent one as null.
    out.date(std::string("2024-1-5"), "due");
    out.date(std::nullopt, "due");
    out.end_array();
    expected["d_dates"] = json::array({"2024-01-05", nullptr});
    out.end_object();
    EXPECT_EQ(out.text(), dump_json(expected));
}

TEST(JsonText, KeysOutOfOrderAreAProgrammingError) {
    JsonText out;
    out.begin_object();
    out.key("b");
    // Gives "b" its value, so only the order of the keys is left to cause the throw.
    out.null();
    EXPECT_THROW(out.key("a"), std::logic_error);
}
