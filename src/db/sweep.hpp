#pragma once

#include "base/result.hpp"
#include "db/connection.hpp"

namespace nivora::db {

// Deletes every node that no session links any more, with the edges at either end of it; the
// node's review state goes with it by the foreign key, its review_log rows stay. Opens no
// transaction of its own: a caller that needs all-or-nothing runs it inside its own.
Result<void> purge_orphan_nodes(Connection& connection);

// What follows any deletion of sessions: the node sweep above, then the search rows whose
// message is gone. Deleting the sessions' messages first (delete_messages) leaves it little to do.
Result<void> purge_orphans(Connection& connection);

} // namespace nivora::db
