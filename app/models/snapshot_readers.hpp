#pragma once
// Further read units of work that see exactly the data of a running one: a long read split over
// threads still answers from one snapshot.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

namespace hangrix::models {
class Database;

// Up to `n` read units of work on `file`, the SQLite file `db` works on, each seeing the data
// `db`'s transaction sees. `db` must be in a read transaction that has written nothing. Each is
// begun and its data version (data_version.hpp), which every write that changes rows moves,
// compared with `db`'s. Empty when they cannot be had: another store, a database without a data
// version, or a commit that came between `db`'s start and theirs; the caller then reads on `db`
// alone. A reader is for one thread at a time. Throws DatabaseBusy / DatabaseError.
std::vector<std::unique_ptr<Database>> readers_beside(Database& db,
                                                      const std::filesystem::path& file,
                                                      std::size_t n);

}  // namespace hangrix::models
