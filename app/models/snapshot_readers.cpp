#include "app/models/snapshot_readers.hpp"

#include "app/models/data_version.hpp"
#include "app/models/database.hpp"

namespace hangrix::models {

std::vector<std::unique_ptr<Database>> readers_beside(Database& db,
                                                      const std::filesystem::path& file,
                                                      std::size_t n) {
    std::vector<std::unique_ptr<Database>> out;
    if (db.store() != Store::Sqlite || file.empty() || db.file_name().empty())
        return out;
    const DataVersion version = data_version(db);
    if (version.epoch.empty())
        return out;
    for (std::size_t i = 0; i < n; ++i) {
        auto reader = std::make_unique<Database>(file, Access::Read);
        // Its first read fixes its snapshot: the same data as db's when nothing was committed
        // in between.
        if (!(data_version(*reader) == version))
            return {};
        out.push_back(std::move(reader));
    }
    return out;
}

}  // namespace hangrix::models
