#pragma once
// The per-connection links the TCP receiver families keep: each Link type has
// a `connection` member; the handler owns them in a vector.

#include "platform/TcpConnection.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace ks::tcplinks {

// The link of a connection, or nullptr.
template <class Link>
Link* find(std::vector<std::unique_ptr<Link>>& links, const TcpConnection* connection) {
    for (auto& l : links)
        if (l->connection == connection) return l.get();
    return nullptr;
}

// Forgets a connection's link; its late events never arrive and the
// connection goes on the next event-loop turn.
template <class Link>
void drop(std::vector<std::unique_ptr<Link>>& links, TcpConnection* connection) {
    auto it = std::find_if(links.begin(), links.end(), [&](const auto& l) { return l->connection == connection; });
    if (it == links.end()) return;
    connection->silence();
    connection->deleteLater();
    links.erase(it);
}

}  // namespace ks::tcplinks
