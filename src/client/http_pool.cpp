// The connections kept for the rest of the run: one curl share handle per origin (with the proxy
// and the private authorities the connections were made with) and per thread, holding that
// origin's open connections, its resolved names and its TLS sessions. A connection is only ever
// found again by a request to the same origin through the same proxy, so a credential never rides
// on a connection made for another, and a proxy tunnel is never handed to another origin.
// Requests run on several threads at once (the fetch-ahead of sync and migrate), and curl does not
// support a connection cache used by concurrent threads (two of them can pick the same connection,
// or one close it under the other): each thread keeps connections of its own, and closes them
// when it ends. The lock functions still guard a share against a handle that leaves it from
// another thread.
// TLS sessions are the thread's too: a fetch-ahead thread's first connection to an instance makes
// a full handshake even when another thread holds a session for it. That costs one full handshake
// per thread and instance for a whole run, and under TLS 1.3 a resumed handshake takes as many
// round trips as a full one; a handle has only one share, so a session store across threads would
// mean handing OpenSSL sessions to curl's connections behind its back, which is not worth it.
#include <curl/curl.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/http_hop.h"

namespace tarrow::client::transport {
namespace {

struct Pool {
  CURLSH* share = nullptr;
  // One lock for each kind of data curl shares (and for the share itself).
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void lockData(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Pool*>(user)->locks.at(static_cast<size_t>(data)).lock();
}

void unlockData(CURL*, curl_lock_data data, void* user) {
  static_cast<Pool*>(user)->locks.at(static_cast<size_t>(data)).unlock();
}

// nullptr when curl cannot make or set up the share; the request then goes without one.
CURLSH* makeShare(Pool& pool) {
  CURLSH* share = curl_share_init();
  if (share == nullptr) return nullptr;
  const bool set =
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockData) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockData) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_USERDATA, &pool) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!set) {
    curl_share_cleanup(share);
    return nullptr;
  }
  return share;
}

// The shares made on one thread, by key; their connections are closed when the thread ends.
struct ThreadPools {
  std::map<std::string, std::unique_ptr<Pool>> byKey;

  ThreadPools() = default;
  ThreadPools(const ThreadPools&) = delete;
  ThreadPools& operator=(const ThreadPools&) = delete;
  ~ThreadPools() {
    for (auto& entry : byKey) {
      std::unique_ptr<Pool>& pool = entry.second;
      // A handle still attached (one made here and moved to a thread that outlives this one)
      // keeps the share and its locks to the end of the process.
      if (pool->share != nullptr && curl_share_cleanup(pool->share) != CURLSHE_OK) {
        static_cast<void>(pool.release());
      }
    }
  }
};

}  // namespace

CURLSH* shareFor(const std::string& key) {
  thread_local ThreadPools pools;
  std::unique_ptr<Pool>& pool = pools.byKey[key];
  if (!pool) {
    pool = std::make_unique<Pool>();
    pool->share = makeShare(*pool);
  }
  return pool->share;
}

}  // namespace tarrow::client::transport
