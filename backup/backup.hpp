#pragma once
// The backup component: settings, local archives, Google Drive, the cycle, the schedule and
// restoring an archive.
#include "backup/archive.hpp"
#include "backup/cycle.hpp"
#include "backup/drive.hpp"
#include "backup/error.hpp"
#include "backup/oauth.hpp"
#include "backup/restore.hpp"
#include "backup/scheduler.hpp"
#include "backup/settings.hpp"
