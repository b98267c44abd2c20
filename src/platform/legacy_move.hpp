#pragma once

namespace nivora::platform {

// Moves the data left by the program's two earlier names into data_dir(), before anything
// opens it. Earlier folders ("app.tansilo.desktop", then "app.morvel.desktop") are renamed to
// the current one only when nothing exists there yet. Inside the current folder an earlier
// database ("<name>.db" with its "-wal" and "-shm" companions) becomes "nivora.db" as one set,
// and only when none of "nivora.db", "nivora.db-wal", "nivora.db-shm" exists: a write-ahead log
// carries no mark of its database, so a companion moved alone could be replayed onto the
// wrong one. A failed folder rename, or a set that cannot be moved whole (moved back first),
// ends the step. Nothing is deleted; no error is reported; safe to repeat. Renames go
// through rename_path (fs.hpp).
void migrate_legacy_data_dir();

} // namespace nivora::platform
