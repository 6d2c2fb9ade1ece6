#pragma once
// Queries of the package endpoints: links between a package task and its subtasks.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "app/models/records.hpp"

namespace hangrix::models {
class Database;

// A link with the task at its other end (absent when that task no longer exists).
struct LinkedTask {
    TaskRelationship link;
    std::optional<ImportedTask> task;
};

// The package's links ordered by sort_order, each with its child task.
std::vector<LinkedTask> package_children(Database& db, std::int64_t parent_id);
// The task's links as a child, each with its parent task.
std::vector<LinkedTask> task_parents(Database& db, std::int64_t child_id);

// Number of links whose parent is each of the given tasks (tasks without links are missing).
std::map<std::int64_t, std::int64_t> child_counts(Database& db,
                                                  const std::vector<std::int64_t>& parent_ids);

// The aircraft records of the given tasks, by id.
std::map<std::int64_t, Aircraft> aircraft_of_tasks(Database& db,
                                                   const std::vector<ImportedTask>& tasks);

bool link_exists(Database& db, std::int64_t parent_id, std::int64_t child_id);
// One more than the highest sort_order of the package's links (absent or zero counts as 0).
std::int64_t next_sort_order(Database& db, std::int64_t parent_id);

// The aircraft's tasks (parts included) that are the parent of at least one link, ordered by
// ata_section then task_no in the store's text order.
std::vector<ImportedTask> aircraft_packages(Database& db, std::int64_t aircraft_id);

}  // namespace hangrix::models
