#pragma once
// Narrowing a connection collection by the parameters of a Connections query: the connections
// that match every given parameter, and with a limit the first ones in a fixed order (process id,
// then TCP before UDP before Unix, then ports, or the socket path).

#include <optional>

#include "qnl_hostinfo/network_windows.hpp"
#include "qnl_posture/host_query.hpp"

namespace qnl_posture {

namespace pe = qnl_posture_evidence;

struct ConnectionCollection {
  qnl_hostinfo::ConnectionsByPid connections;
  qnl_wire::UtcTimestamp collected_at;
};

// Whether any of the five parameters is given (the collection is filtered only then).
bool narrows(const NetworkQuery::Connections& q);

// Absent exactly when `collection` is. A process without a matching connection is left out; a
// tcp_state never matches UDP or Unix, a port never matches Unix. With a limit the kept
// connections are the first `limit` of the stable order above.
std::optional<ConnectionCollection> filter_connections(std::optional<ConnectionCollection> collection,
                                                       const NetworkQuery::Connections& q);

}  // namespace qnl_posture
