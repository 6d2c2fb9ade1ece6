#pragma once
// One workcard of a workcard package: printed task data, then blank blocks for the technician
// and the inspector to fill in by hand.
#include <string>
#include <vector>

#include "app/models/records.hpp"
#include "reports/layout/document.hpp"
#include "reports/reports.hpp"

namespace hangrix::reports {

enum class CardRole { Parent, Subtask };

// Appends the card's blocks to `story` (7.5 in wide tables); the page break between cards and
// the page decoration belong to the package.
void _append_workcard(std::vector<layout::Block>& story, const models::ImportedTask& task,
                      int card_num, int total_cards, const ReportAircraft& aircraft, CardRole role,
                      const models::ImportedTask& parent_task, const std::string& generated,
                      const std::vector<std::string>& signatures = {});

// Widths in points of the times-at-completion columns, with their labels.
std::vector<std::pair<std::string, double>> _completion_columns(const ReportAircraft& aircraft);

}  // namespace hangrix::reports
