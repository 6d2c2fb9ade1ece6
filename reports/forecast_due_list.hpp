#pragma once
// The due list built by projected date: every item the forecast places within a window, overdue
// first, each with the sentence that explains its date.
#include <string>
#include <vector>

#include "reports/reports.hpp"

namespace hangrix::reports {

struct ForecastRow {
    std::string item;         // task number or inspection type
    std::string description;  // may be empty
    std::string projected_date;
    std::string driver;  // "calendar", "hours" or "landings"
    std::string status;  // "overdue", "due_soon" or "current"
    std::string explanation;
};

// Landscape pages: header band, then one table of the rows in the order given.
// Throws layout::RenderError when the PDF library fails.
std::string generate_forecast_due_list(const ReportAircraft& aircraft,
                                       const std::vector<ForecastRow>& rows, int days,
                                       const Generation& at = generation_now());

}  // namespace hangrix::reports
